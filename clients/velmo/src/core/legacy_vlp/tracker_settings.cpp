// Device operations that read and change the tracker's settings: device
// information, display area, lens configuration, track box, name, geometry
// mounting, configuration keys, frequencies, modes, face types, extensions
// and the eye selection of combined gaze.
#include <cstring>

#include "clients/velmo/src/core/legacy_vlp/tracker_operation_shape.h"

using namespace kavri_tracker;

namespace {

constexpr vlp_value_type_t U32 = VLP_VALUE_TYPE_U32;
constexpr vlp_value_type_t P3 = VLP_VALUE_TYPE_POINT3D;
constexpr vlp_value_type_t TEXT = VLP_VALUE_TYPE_STRING;

constexpr uint32_t kLowBlinkExtension = 1;

// A u32 answer into the caller's word.
template <class Build>
tracker_error_t get_u32(tracker_t* tracker, const member_t& member, uint32_t* out, Build build,
                        tracker_error_t null_error = TRACKER_ERROR_INTERNAL) {
  // The version gate comes before the pointer test, so a tracker below the member's version
  // answers NOT_SUPPORTED even when out is null.
  if (below_version(tracker, member)) return TRACKER_ERROR_NOT_SUPPORTED;
  if (!out) return fail(tracker, member, null_error);
  // The kind list describes the answer and the lambda reads it by index, so the two must change
  // together: one U32 here, read as values[0].value.u32.
  return request(tracker, member, build, {U32}, [&](const vlp_value_t* values) {
    *out = values[0].value.u32;
    return TRACKER_ERROR_NO_ERROR;
  });
}

// A text answer cut to 63 characters.
template <class Build>
tracker_error_t get_name(tracker_t* tracker, const member_t& member, char (*out)[TRACKER_NAME_SIZE], Build build) {
  // The parameter is a pointer to a whole array, not to a char, so the compiler holds callers to a
  // buffer of exactly TRACKER_NAME_SIZE.
  if (!out) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  return request(tracker, member, build, {TEXT}, [&](const vlp_value_t* values) {
    // `sizeof *out` is the size of the array. With a plain char pointer the same expression would
    // give 1 and cut every name to nothing.
    copy_text(*out, sizeof *out, values[0].value.string);
    return TRACKER_ERROR_NO_ERROR;
  });
}

template <class Build>
tracker_error_t set_text(tracker_t* tracker, const member_t& member, const char* text, Build build) {
  // The text itself is already inside `build`; the parameter serves only this test, which has to
  // come first so that no request is built around a null string.
  if (!text) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  return command(tracker, member, build);
}

// A string array, one receiver call per element.
template <class Build>
tracker_error_t enumerate_texts(tracker_t* tracker, const member_t& member, tracker_text_receiver_t receiver,
                                void* user_data, Build build) {
  if (!receiver) return fail(tracker, member, TRACKER_ERROR_INVALID_PARAMETER);
  return request(tracker, member, build, {VLP_VALUE_TYPE_STRING_ARRAY}, [&](const vlp_value_t* values) {
    const auto& array = values[0].value.string_array;
    // The receiver gets the strings of the answer itself, not copies, so it should copy what it
    // wants to keep. An empty array means no calls and still success.
    for (uint32_t i = 0; i < array.count; ++i) receiver(array.values[i], user_data);
    return TRACKER_ERROR_NO_ERROR;
  });
}

template <class Build>
tracker_error_t enumerate_extensions(tracker_t* tracker, const member_t& member, tracker_extension_receiver_t receiver,
                                     void* user_data, Build build) {
  // A null receiver is INTERNAL here but INVALID_PARAMETER in enumerate_texts. Callers may tell
  // the two apart, so keep each code when merging or moving these helpers.
  if (!receiver) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  return request(tracker, member, build, {VLP_VALUE_TYPE_EXTENSION_LIST}, [&](const vlp_value_t* values) {
    const auto* elements = static_cast<const vlp_extension_t*>(values[0].value.list.elements);
    for (uint32_t i = 0; i < values[0].value.list.count; ++i) {
      // A fresh zeroed record is made for each element, so nothing of one extension, such as the
      // tail of a longer name, shows up in the next.
      tracker_extension_t extension{};
      extension.first = elements[i].first;
      extension.second = elements[i].second;
      copy_text(extension.name, sizeof extension.name, elements[i].text);
      extension.third = elements[i].third;
      // The record lives for one turn of the loop. A receiver that stores the pointer instead of
      // the contents is left with a dead address.
      receiver(&extension, user_data);
    }
    return TRACKER_ERROR_NO_ERROR;
  });
}

// Low-blink mode lies behind extension 1: enabling it is a request of its own.
tracker_error_t enable_low_blink_extension(tracker_t* tracker, const member_t& member) {
  // The request borrows the caller's name, so a failure to enable is reported under the public
  // function that was called. The version is 0 rather than the caller's.
  const tracker_error_t enabled = command(tracker, member_t{member.name, 0, kRequestTimeoutUs, false},
                                          TRACKER_BUILD(vlp_extension_enable(tid, kLowBlinkExtension, buffer, size)));
  // Success passes straight through; an error goes through fail with the caller's own member, and
  // the public functions then stop before their real request.
  return enabled == TRACKER_ERROR_NO_ERROR ? enabled : fail(tracker, member, enabled);
}

}  // namespace

tracker_error_t tracker_get_device_info(tracker_t* tracker, tracker_device_info_t* info) {
  const member_t member{"tracker_get_device_info"};
  if (!info) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  // All four answers are strings, so the kind list cannot catch a mix-up. Only the index order
  // separates them: serial number, model, generation, firmware version.
  return request(tracker, member, TRACKER_BUILD(vlp_info_get_unit_information(tid, buffer, size)),
                 {TEXT, TEXT, TEXT, TEXT}, [&](const vlp_value_t* values) {
                   copy_text(info->serial_number, sizeof info->serial_number, values[0].value.string);
                   copy_text(info->model, sizeof info->model, values[1].value.string);
                   copy_text(info->generation, sizeof info->generation, values[2].value.string);
                   copy_text(info->firmware_version, sizeof info->firmware_version, values[3].value.string);
                   return TRACKER_ERROR_NO_ERROR;
                 });
}

tracker_error_t tracker_get_display_area(tracker_t* tracker, tracker_display_area_t* area) {
  const member_t member{"tracker_get_display_area"};
  if (!area) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  // The three points fill the area in the order its fields are declared, so reordering
  // tracker_display_area_t would silently swap corners.
  return request(tracker, member, TRACKER_BUILD(vlp_xconfig_get(tid, buffer, size)), {P3, P3, P3},
                 [&](const vlp_value_t* values) {
                   *area = {point_of(values[0]), point_of(values[1]), point_of(values[2])};
                   return TRACKER_ERROR_NO_ERROR;
                 });
}

tracker_error_t tracker_set_display_area(tracker_t* tracker, const tracker_display_area_t* area) {
  const member_t member{"tracker_set_display_area", 0, kRequestTimeoutUs, false};
  if (!area) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  // The builder takes addresses, so the converted points sit in a local array that lives until
  // command returns. Their order is top left, top right, bottom left.
  const vlp_point3d_t points[] = {wire_point(area->top_left), wire_point(area->top_right),
                                  wire_point(area->bottom_left)};
  return command(tracker, member,
                 TRACKER_BUILD(vlp_xconfig_set(tid, &points[0], &points[1], &points[2], buffer, size)));
}

tracker_error_t tracker_display_area_writable(tracker_t* tracker, uint32_t* writable) {
  // The version given here is tested by get_u32, which answers NOT_SUPPORTED without sending the
  // request when the tracker is below it.
  return get_u32(tracker, {"tracker_display_area_writable", 0x00010001}, writable,
                 TRACKER_BUILD(vlp_info_xconfig_get_writable(tid, buffer, size)));
}

tracker_error_t tracker_get_lens_configuration(tracker_t* tracker, tracker_lens_configuration_t* lens) {
  const member_t member{"tracker_get_lens_configuration", 0x00010004};
  // The gate precedes the pointer test, as in get_u32, so a null lens on a tracker below the
  // version gives NOT_SUPPORTED, not INTERNAL.
  if (below_version(tracker, member)) return TRACKER_ERROR_NOT_SUPPORTED;
  if (!lens) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  // Both answers are points and fill the structure by position: values[0] becomes its first field
  // and values[1] its second, the order the setter also sends.
  return request(tracker, member, TRACKER_BUILD(vlp_lens_configuration_get(tid, buffer, size)), {P3, P3},
                 [&](const vlp_value_t* values) {
                   *lens = {point_of(values[0]), point_of(values[1])};
                   return TRACKER_ERROR_NO_ERROR;
                 });
}

tracker_error_t tracker_set_lens_configuration(tracker_t* tracker, const tracker_lens_configuration_t* lens) {
  const member_t member{"tracker_set_lens_configuration", 0x00010004, kRequestTimeoutUs, false};
  // Reader, setter and writable query of the lens configuration all name the same version; raise
  // or lower it in all three together.
  if (below_version(tracker, member)) return TRACKER_ERROR_NOT_SUPPORTED;
  if (!lens) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  const vlp_point3d_t points[] = {wire_point(lens->first), wire_point(lens->second)};
  return command(tracker, member, TRACKER_BUILD(vlp_lens_configuration_set(tid, &points[0], &points[1], buffer, size)));
}

tracker_error_t tracker_lens_configuration_writable(tracker_t* tracker, uint32_t* writable) {
  return get_u32(tracker, {"tracker_lens_configuration_writable", 0x00010004}, writable,
                 TRACKER_BUILD(vlp_info_lens_configuration_get_writable(tid, buffer, size)));
}

tracker_error_t tracker_get_track_box(tracker_t* tracker, tracker_track_box_t* box) {
  const member_t member{"tracker_get_track_box"};
  if (!box) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  return request(tracker, member, TRACKER_BUILD(vlp_info_get_head_movement_box(tid, buffer, size)),
                 {P3, P3, P3, P3, P3, P3, P3, P3}, [&](const vlp_value_t* values) {
                   // The bound of 8 must equal the number of P3 entries in the kind list above,
                   // since values holds one entry per listed kind. The points keep the order they
                   // arrive in.
                   for (int i = 0; i < 8; ++i) box->points[i] = point_of(values[i]);
                   return TRACKER_ERROR_NO_ERROR;
                 });
}

tracker_error_t tracker_get_device_name(tracker_t* tracker, char (*name)[TRACKER_NAME_SIZE]) {
  return get_name(tracker, {"tracker_get_device_name"}, name, TRACKER_BUILD(vlp_name_get(tid, buffer, size)));
}

tracker_error_t tracker_set_device_name(tracker_t* tracker, const char* name) {
  // The name is used twice: inside the build expression, and as the argument that set_text tests
  // for null before anything is built.
  return set_text(tracker, {"tracker_set_device_name", 0, kRequestTimeoutUs, false}, name,
                  TRACKER_BUILD(vlp_name_set(tid, name, buffer, size)));
}

tracker_error_t tracker_get_geometry_mounting(tracker_t* tracker, tracker_geometry_mounting_t* mounting) {
  const member_t member{"tracker_get_geometry_mounting", 0x00010002};
  if (below_version(tracker, member)) return TRACKER_ERROR_NOT_SUPPORTED;
  if (!mounting) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  // The position in the kind list fixes which member may be read: index 0 as u32, 1 and 2 as
  // float, 3 and 4 as points. Inserting a kind shifts every index after it.
  return request(tracker, member, TRACKER_BUILD(vlp_geometry_mounting_get(tid, buffer, size)),
                 {U32, VLP_VALUE_TYPE_FLOAT, VLP_VALUE_TYPE_FLOAT, P3, P3}, [&](const vlp_value_t* values) {
                   *mounting = {values[0].value.u32, values[1].value.f, values[2].value.f, point_of(values[3]),
                                point_of(values[4])};
                   return TRACKER_ERROR_NO_ERROR;
                 });
}

tracker_error_t tracker_get_configuration_key(tracker_t* tracker, uint8_t* value, const char* key) {
  const member_t member{"tracker_get_configuration_key"};
  // Both pointers are tested up front: the key is needed to build the request and the value only
  // once the answer is there.
  if (!value || !key) return fail(tracker, member, TRACKER_ERROR_INVALID_PARAMETER);
  return request(tracker, member, TRACKER_BUILD(vlp_config_get_key(tid, key, buffer, size)),
                 {VLP_VALUE_TYPE_CONFIG_KEY}, [&](const vlp_value_t* values) {
                   // Exactly TRACKER_CONFIGURATION_KEY_SIZE bytes are written whatever the key.
                   // The caller passes a bare pointer, so its buffer must be at least that large;
                   // nothing here can check it.
                   std::memcpy(value, values[0].value.config_key, TRACKER_CONFIGURATION_KEY_SIZE);
                   return TRACKER_ERROR_NO_ERROR;
                 });
}

// ---- Frequencies: on the wire a pair is (paired, output).

tracker_error_t tracker_enumerate_frequencies(tracker_t* tracker, tracker_frequency_pair_receiver_t receiver,
                                              void* user_data) {
  const member_t member{"tracker_enumerate_frequencies"};
  if (!receiver) return fail(tracker, member, TRACKER_ERROR_INVALID_PARAMETER);
  // The receiver is called with the pair turned round: a wire pair with first 60 and second 120
  // arrives as receiver(120, 60, user_data), output before paired.
  return request(tracker, member, TRACKER_BUILD(vlp_frequencies_enumerate(tid, buffer, size)),
                 {VLP_VALUE_TYPE_U32_PAIR_LIST}, [&](const vlp_value_t* values) {
                   const auto* pairs = static_cast<const vlp_u32_pair_t*>(values[0].value.list.elements);
                   for (uint32_t i = 0; i < values[0].value.list.count; ++i)
                     receiver(pairs[i].second, pairs[i].first, user_data);
                   return TRACKER_ERROR_NO_ERROR;
                 });
}

tracker_error_t tracker_get_frequencies(tracker_t* tracker, uint32_t* output, uint32_t* paired) {
  const member_t member{"tracker_get_frequencies"};
  // Both results are required, even for a caller interested in one. They are written together in
  // the callback, so an error found here leaves both as they were.
  if (!output || !paired) return fail(tracker, member, TRACKER_ERROR_INVALID_PARAMETER);
  return request(tracker, member, TRACKER_BUILD(vlp_frequencies_get(tid, buffer, size)), {VLP_VALUE_TYPE_U32_PAIR},
                 [&](const vlp_value_t* values) {
                   *output = values[0].value.u32_pair.second;
                   *paired = values[0].value.u32_pair.first;
                   return TRACKER_ERROR_NO_ERROR;
                 });
}

tracker_error_t tracker_set_frequencies(tracker_t* tracker, uint32_t output, uint32_t paired) {
  return command(tracker, {"tracker_set_frequencies", 0, kRequestTimeoutUs, false},
                 TRACKER_BUILD(vlp_frequencies_set(tid, output, paired, buffer, size)));
}

tracker_error_t tracker_enumerate_output_frequencies(tracker_t* tracker, tracker_output_frequency_receiver_t receiver,
                                                     void* user_data) {
  const member_t member{"tracker_enumerate_output_frequencies"};
  if (!receiver) return fail(tracker, member, TRACKER_ERROR_INVALID_PARAMETER);
  // This list holds single floats, unlike the u32 pairs of tracker_enumerate_frequencies, and
  // belongs with the framerate get and set requests below.
  return request(tracker, member, TRACKER_BUILD(vlp_framerate_enumerate(tid, buffer, size)),
                 {VLP_VALUE_TYPE_FLOAT_ARRAY}, [&](const vlp_value_t* values) {
                   const auto& array = values[0].value.float_array;
                   // The receiver runs once per value, in the order of the answer and before this
                   // function returns, so user_data need only live for the call.
                   for (uint32_t i = 0; i < array.count; ++i) receiver(array.values[i], user_data);
                   return TRACKER_ERROR_NO_ERROR;
                 });
}

tracker_error_t tracker_set_output_frequency(tracker_t* tracker, float frequency) {
  return command(tracker, {"tracker_set_output_frequency", 0, kRequestTimeoutUs, false},
                 TRACKER_BUILD(vlp_framerate_set(tid, frequency, buffer, size)));
}

tracker_error_t tracker_get_output_frequency(tracker_t* tracker, float* frequency) {
  const member_t member{"tracker_get_output_frequency"};
  // A null pointer is INTERNAL here, while the pair functions above answer INVALID_PARAMETER.
  if (!frequency) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  return request(tracker, member, TRACKER_BUILD(vlp_framerate_get(tid, buffer, size)), {VLP_VALUE_TYPE_FLOAT},
                 [&](const vlp_value_t* values) {
                   *frequency = values[0].value.f;
                   return TRACKER_ERROR_NO_ERROR;
                 });
}

// ---- Modes, face types, extensions, eye selection.

tracker_error_t tracker_get_lowblinkmode(tracker_t* tracker, uint32_t* mode) {
  const member_t member{"tracker_get_lowblinkmode"};
  // get_u32 tests the pointer again, but only after the extension request. Testing it here first
  // keeps a call with a null mode from changing anything on the device.
  if (!mode) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  // Even reading the mode enables the extension, so this getter has a side effect on the device.
  // If enabling fails, the mode is not asked for and *mode stays untouched.
  if (const tracker_error_t enabled = enable_low_blink_extension(tracker, member)) return enabled;
  return get_u32(tracker, member, mode, TRACKER_BUILD(vlp_lowblinkmode_get(tid, buffer, size)));
}

tracker_error_t tracker_set_lowblinkmode(tracker_t* tracker, uint32_t mode) {
  const member_t member{"tracker_set_lowblinkmode", 0, kRequestTimeoutUs, false};
  // The order matters: extension first, then the mode. If the second request fails the extension
  // stays enabled, since nothing here turns it off again.
  if (const tracker_error_t enabled = enable_low_blink_extension(tracker, member)) return enabled;
  return command(tracker, member, TRACKER_BUILD(vlp_lowblinkmode_set(tid, mode, buffer, size)));
}

tracker_error_t tracker_get_illumination_mode(tracker_t* tracker, char (*mode)[TRACKER_NAME_SIZE]) {
  return get_name(tracker, {"tracker_get_illumination_mode"}, mode,
                  TRACKER_BUILD(vlp_diode_config_get(tid, buffer, size)));
}

tracker_error_t tracker_set_illumination_mode(tracker_t* tracker, const char* mode) {
  // The mode is sent as the text given, with no comparison against the names that
  // tracker_enumerate_illumination_modes lists.
  return set_text(tracker, {"tracker_set_illumination_mode", 0, kRequestTimeoutUs, false}, mode,
                  TRACKER_BUILD(vlp_diode_config_set(tid, mode, buffer, size)));
}

tracker_error_t tracker_enumerate_illumination_modes(tracker_t* tracker, tracker_text_receiver_t receiver,
                                                     void* user_data) {
  return enumerate_texts(tracker, {"tracker_enumerate_illumination_modes"}, receiver, user_data,
                         TRACKER_BUILD(vlp_diode_config_enumerate(tid, buffer, size)));
}

tracker_error_t tracker_get_face_type(tracker_t* tracker, char (*face_type)[TRACKER_NAME_SIZE]) {
  return get_name(tracker, {"tracker_get_face_type"}, face_type, TRACKER_BUILD(vlp_face_type_get(tid, buffer, size)));
}

tracker_error_t tracker_set_face_type(tracker_t* tracker, const char* face_type) {
  return set_text(tracker, {"tracker_set_face_type", 0, kRequestTimeoutUs, false}, face_type,
                  TRACKER_BUILD(vlp_face_type_set(tid, face_type, buffer, size)));
}

tracker_error_t tracker_enumerate_face_types(tracker_t* tracker, tracker_text_receiver_t receiver, void* user_data) {
  return enumerate_texts(tracker, {"tracker_enumerate_face_types"}, receiver, user_data,
                         TRACKER_BUILD(vlp_face_type_enumerate(tid, buffer, size)));
}

tracker_error_t tracker_enumerate_extensions(tracker_t* tracker, tracker_extension_receiver_t receiver,
                                             void* user_data) {
  // The available and the enabled list share one answer format, so both go through
  // enumerate_extensions and differ only in the request they build.
  return enumerate_extensions(tracker, {"tracker_enumerate_extensions"}, receiver, user_data,
                              TRACKER_BUILD(vlp_extension_enumerate_available(tid, buffer, size)));
}

tracker_error_t tracker_enumerate_enabled_extensions(tracker_t* tracker, tracker_extension_receiver_t receiver,
                                                     void* user_data) {
  return enumerate_extensions(tracker, {"tracker_enumerate_enabled_extensions"}, receiver, user_data,
                              TRACKER_BUILD(vlp_extension_enumerate_enabled(tid, buffer, size)));
}

tracker_error_t tracker_enable_extension(tracker_t* tracker, uint32_t extension) {
  // Takes any extension id as given. Extension 1 need not be enabled this way before using the
  // low-blink functions, which do it themselves on each call.
  return command(tracker, {"tracker_enable_extension", 0, kRequestTimeoutUs, false},
                 TRACKER_BUILD(vlp_extension_enable(tid, extension, buffer, size)));
}

tracker_error_t tracker_get_enabled_eye(tracker_t* tracker, tracker_enabled_eye_t* eye) {
  const member_t member{"tracker_get_enabled_eye", 0x00010007};
  // The pointer comes before the gate here.
  if (!eye) return fail(tracker, member, TRACKER_ERROR_INVALID_PARAMETER);
  // The caller's eye is passed as the uint32_t pointer of get_u32, so tracker_enabled_eye_t has to
  // remain the same type as uint32_t; a real enum would not compile.
  const tracker_error_t result =
      get_u32(tracker, member, eye, TRACKER_BUILD(vlp_combined_gaze_eye_selection_get(tid, buffer, size)));
  // The raw answer sits in *eye first and is converted in place, only after success: on an error
  // there may be no answer to convert.
  if (result == TRACKER_ERROR_NO_ERROR) *eye = eye_selection(*eye);
  return result;
}

tracker_error_t tracker_set_enabled_eye(tracker_t* tracker, tracker_enabled_eye_t eye) {
  // The same eye_selection converts in both directions. A value that is set reads back unchanged
  // only if applying the mapping twice gives the value it started from.
  return command(tracker, {"tracker_set_enabled_eye", 0x00010007, kRequestTimeoutUs, false},
                 TRACKER_BUILD(vlp_combined_gaze_eye_selection_set(tid, eye_selection(eye), buffer, size)));
}
