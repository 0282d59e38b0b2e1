// What the research layer shares for reporting: status conversions, the
// parameter check, and the execution thread that delivers log messages,
// stream errors and internal notifications in the order they were queued.
// Internal: none of these names leaves the libraries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavri/kavri.h"
#include "kavri/kavri_orv.h"
#include "research/callback_gate.h"

// Block starts of the device-engine and firmware-upgrade status codes.
extern const int KAVRI_ORV_STATUS_VE_START;
extern const int KAVRI_ORV_STATUS_FWUPGRADE_START;

// Unknown inputs print a line to standard output and give a fallback: 200,
// 400, image type 3, validity 2.
int convert_ve_error_code(int ve_error);
int convert_fwupgrade_error_code(int fwupgrade_result);
int convert_ve_eye_image_type(uint32_t ve_type);
int convert_ve_calibration_eye_validity(int ve_validity);
// 0 faults, 1 warnings: the device engine's state 4 and 5; anything else -1.
int convert_orv_state_to_ve_state(int state_kind);

// 10 when the tracker or any of the count pointers after it is NULL, or when
// the tracker is not one of the library's live trackers (eyetrackercache.h),
// else 0. Every entry point that takes a tracker checks it here.
int check_eyetracker(const KavriOrvEyeTracker* tracker, int count, ...);

// Log sources and the application's logger.
enum { ORV_LOG_SOURCE_DEVICE_ENGINE = 0, ORV_LOG_SOURCE_RESEARCH = 1, ORV_LOG_SOURCE_FWUPGRADE = 2 };
enum { ORV_LOG_MESSAGE_MAX = 1023 };
void log_message(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void velmo_log_callback(void* context, kavri_log_level_t level, const char* text);
void fwupgrade_log_callback(void* context, const char* text);
// 0, or 11 when a logger is set and function is not NULL.
int set_logger(KavriOrvLogger function);

// The tracker texts stream-error delivery reads: 0 address, 2 serial number,
// into 256 bytes. The eye tracker object installs its reader; without one
// both texts are empty.
using orv_tracker_text_reader = void (*)(KavriOrvEyeTracker* tracker, int index, char* out);
void stream_errors_set_tracker_reader(orv_tracker_text_reader reader);

// The stream-error subscriber list; the tracker's task thread adds and
// removes. Insert gives 0, or 1 when memory runs out.
int stream_error_list_insert(KavriOrvEyeTracker* tracker, KavriOrvStreamErrorCallback callback, void* user_data);
// Unlinks the first node of a tracker with this address and this callback
// and gives it back (null when none) for the remover to retire
// (callback_gate_retire) once it holds no lock and is off the task thread.
callback_gate_t* stream_error_list_remove(const char* address, KavriOrvStreamErrorCallback callback);
void clear_stream_error_callbacks();
// Drops every subscriber node of the tracker (before the tracker is freed).
void stream_error_list_remove_tracker(KavriOrvEyeTracker* tracker);
// Source 0: the application reported it.
void report_stream_error(KavriOrvEyeTracker* tracker, int status, int source, const char* message);

// Text of a stream error for delivery (per library: error and source texts).
int stream_error_index(int source, int status);
void format_stream_error(char* out, size_t size, int source, int error_index, const char* address,
                         const char* serial_number, int status, const char* message);

// Internal notifications: at most one callback per notification, found by tracker.
using orv_internal_notification_callback = void (*)(KavriOrvNotification* notification, int32_t key);
// 0, or 1 when the key is taken (or memory runs out).
int add_internal_notification_callback(int32_t key, KavriOrvEyeTracker* tracker,
                                       orv_internal_notification_callback callback);
// Returns once no other thread is calling it any more.
void remove_internal_notification_callback(int32_t key);
size_t internal_notification_callback_count();
void report_notification(KavriOrvEyeTracker* tracker, KavriOrvNotification notification);
// Runs the function on the execution thread once everything queued before it
// (notifications, log lines, stream errors) has been delivered; false when it
// cannot be queued.
bool execution_thread_post(void (*function)(void* data), void* data);

// Set by the library's lifecycle: the API context the system time stamp reads
// and the initialised flag.
void kavri_orv_set_lifecycle_state(kavri_api_t* api, int initialized);
// The initialised flag, read atomically: threads of the library and of the
// application read it while initialisation or termination writes it.
int kavri_orv_is_initialized();
kavri_api_t* kavri_orv_get_api();

// Returns once everything queued for the execution thread before the call
// has been delivered.
void execution_thread_flush();
