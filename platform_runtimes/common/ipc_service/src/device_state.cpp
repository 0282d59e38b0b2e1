/*
 * Turns a module's record of a device into PRP numbers and keeps the result, so that connect
 * responses and support checks are answered without a call to the module. device_state_connect
 * writes the state, translating the lists through the tables below; device_state_copy_state and
 * the getters copy parts of it out. device_state_reset empties it and raises the pending-shutdown
 * flag, which device_state_check_states reads and lowers in one step. Between create and destroy,
 * the functions that touch the stored data hold the state's mutex throughout, so a reader meets
 * the data either before or after a change.
 */
#include "platform_runtimes/common/ipc_service/src/device_state.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"

namespace pris {

namespace {

// The capability section lies in the response exactly as in the state.
constexpr size_t kSectionStart = offsetof(prp_command_device_connect_response_t, property_gets);
constexpr size_t kSectionEnd =
    offsetof(prp_command_device_connect_response_t, compound_stream_count) + sizeof(uint32_t);
// Equal sizes alone would miss two members that changed places, so the offsets of an inner list
// and of the last count are compared too. The single memcpy in device_state_copy_state relies on
// all three.
static_assert(sizeof(device_capabilities_t) == kSectionEnd - kSectionStart, "capability section");
static_assert(offsetof(device_capabilities_t, commands) ==
                  offsetof(prp_command_device_connect_response_t, commands) - kSectionStart,
              "capability section");
static_assert(offsetof(device_capabilities_t, compound_stream_count) ==
                  offsetof(prp_command_device_connect_response_t, compound_stream_count) - kSectionStart,
              "capability section");
static_assert(sizeof(uint32_t[9]) == sizeof(prp_type_geometry_mounting_t), "nine geometry words");

// Module command → PRP command (0: not listed).
constexpr uint32_t kCommands[] = {17, 18, 15, 9, 10, 11, 13, 12, 14, 16, 2, 22, 0, 0, 21, 25, 26, 27, 28, 29, 30, 31, 32, 35};
// Module property → PRP property (0: not listed).
constexpr uint32_t kProperties[] = {1, 15, 4, 8, 10, 7, 6, 3, 2, 9, 12, 16, 13, 14, 5, 0, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27};
// Module stream → PRP stream (0: not listed; 8, user presence, becomes a property).
constexpr uint32_t kStreams[] = {1,  2,  8,  9,  3,  4,  5,  6,  0,  12, 13, 14, 15, 16, 7,  10, 17, 18,
                                 11, 22, 19, 20, 21, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
// Module compound stream → PRP compound stream.
constexpr uint32_t kCompoundStreams[] = {1, 3, 4, 2};

// Granted to every device: stream, property-notification, custom-stream,
// compound-stream and algorithm-debug starts and stops.
constexpr prp_command_enum_t kGrantedCommands[] = {
    PRP_COMMAND_ENUM_STREAM_START,          PRP_COMMAND_ENUM_STREAM_STOP,
    PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START, PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP,
    PRP_COMMAND_ENUM_CUSTOM_STREAM_START,   PRP_COMMAND_ENUM_CUSTOM_STREAM_STOP,
    PRP_COMMAND_ENUM_COMPOUND_STREAM_START, PRP_COMMAND_ENUM_COMPOUND_STREAM_STOP,
    PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_START, PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_STOP};

// A value past the table's end and a gap inside it both give 0, which callers take as "leave out".
// In kStreams, module stream 2 gives 8, stream 8 gives 0 by its entry, and stream 36 gives 0
// because the table has 36 entries.
template <size_t N>
uint32_t lookup(const uint32_t (&table)[N], uint32_t value) {
  return value < N ? table[value] : 0;
}

// A module list's entries: its count read unsigned and cut to its capacity.
uint32_t count_of(uint32_t count) { return std::min<uint32_t>(count, PLATMOD_CAPABILITY_LIST_CAPACITY); }

// Appends to a fixed list while `room` allows; a module that lists more than
// a list holds loses the rest, never writes past it.
template <typename T, size_t N>
void append(T (&list)[N], uint32_t& count, uint32_t value, size_t room = N) {
  // `room` below N keeps places free for later entries. With N = 32 and room = 22, values go in
  // while the count is 0 to 21; the next one is dropped and the count stays 22.
  if (count < std::min(room, N)) list[count++] = static_cast<T>(value);
}

// Copies a module text into a PRP text, cut to the smaller and terminated.
template <size_t To, size_t From>
void copy_text(char (&to)[To], const char (&from)[From]) {
  // One place is kept for the terminator, and the source needs none of its own: from an
  // unterminated char[8] to a char[4], length is 3 and the zero lands at index 3.
  const size_t length = strnlen(from, std::min(To, From) - 1);
  std::memcpy(to, from, length);
  to[length] = '\0';
}

// Expects caps.command_count to be set already: unlike the other counts it is not zeroed here,
// since device_state_connect has put the connect command in the first place. Values without a PRP
// counterpart are left out; duplicates from the module are kept, except in the notification table.
// The caller holds the state's mutex.
void translate_capabilities(device_capabilities_t& caps, const platmod_device_list_changed_data_t& module) {
  constexpr size_t kGranted = std::size(kGrantedCommands);
  // Module commands leave room for the granted ten.
  const platmod_capability_list_t& commands = module.commands;
  for (uint32_t i = 0; i < count_of(commands.count); ++i) {
    const uint32_t command = lookup(kCommands, commands.values[i]);
    if (command != 0) append(caps.commands, caps.command_count, command, PRP_CONNECT_COMMAND_CAPACITY - kGranted);
  }
  // Has to follow the module's commands. Entered first, these ten would count against the module's
  // limit and cost it ten more places.
  for (prp_command_enum_t command : kGrantedCommands) append(caps.commands, caps.command_count, command);

  bool user_presence = false;
  caps.stream_count = 0;
  for (uint32_t i = 0; i < count_of(module.streams.count); ++i) {
    const uint32_t stream = module.streams.values[i];
    // Only noted here: the notification table is wiped further down, so an entry made at this
    // point would be lost.
    if (stream == PLATMOD_STREAM_USER_PRESENCE) {
      user_presence = true;
      continue;
    }
    const uint32_t prp = lookup(kStreams, stream);
    if (prp != 0) append(caps.streams, caps.stream_count, prp);
  }

  caps.property_enumeration_count = 0;
  for (uint32_t i = 0; i < count_of(module.property_enumeration.count); ++i) {
    const uint32_t property = lookup(kProperties, module.property_enumeration.values[i]);
    if (property != 0) append(caps.property_enumerations, caps.property_enumeration_count, property);
  }

  // Slots are addressed by property, so the table is cleared in full and its count is a fixed
  // size, not the number of hits. Module property 2 becomes PRP 4 and goes to slot 4; listed
  // twice, it writes the same slot again.
  std::fill(std::begin(caps.property_notifications), std::end(caps.property_notifications), PRP_PROPERTY_ENUM_INVALID);
  if (user_presence) caps.property_notifications[PRP_PROPERTY_ENUM_USER_PRESENCE] = PRP_PROPERTY_ENUM_USER_PRESENCE;
  for (uint32_t i = 0; i < count_of(module.property_notification.count); ++i) {
    const uint32_t property = lookup(kProperties, module.property_notification.values[i]);
    if (property != 0) caps.property_notifications[property] = static_cast<prp_property_enum_t>(property);
  }
  caps.property_notifications[PRP_PROPERTY_ENUM_FIELD_OF_USE] = PRP_PROPERTY_ENUM_FIELD_OF_USE;
  caps.property_notification_count = PRP_PROPERTYCOUNT;

  // Field of use always closes the get list.
  caps.property_get_count = 0;
  for (uint32_t i = 0; i < count_of(module.property_get.count); ++i) {
    const uint32_t property = lookup(kProperties, module.property_get.values[i]);
    if (property != 0)
      append(caps.property_gets, caps.property_get_count, property, PRP_CONNECT_PROPERTY_CAPACITY - 1);
  }
  append(caps.property_gets, caps.property_get_count, PRP_PROPERTY_ENUM_FIELD_OF_USE);

  caps.property_set_count = 0;
  for (uint32_t i = 0; i < count_of(module.property_set.count); ++i) {
    const uint32_t property = lookup(kProperties, module.property_set.values[i]);
    if (property != 0) append(caps.property_sets, caps.property_set_count, property);
  }

  caps.compound_stream_count = 0;
  for (uint32_t i = 0; i < count_of(module.compound_stream_count); ++i) {
    const platmod_compound_stream_capability_t& descriptor = module.compound_streams[i];
    // kCompoundStreams is indexed directly, without lookup, so this bound guards the access and
    // the table needs an entry for each kind up to it. Kind 1 becomes 3. A kind beyond the bound
    // is passed over without using a place.
    if (descriptor.compound_stream > PLATMOD_COMPOUND_STREAM_USER_POSITION_GUIDE) continue;
    if (caps.compound_stream_count >= PRP_CONNECT_COMPOUND_STREAM_CAPACITY) break;
    prp_compound_stream_capability_t& entry = caps.compound_streams[caps.compound_stream_count++];
    // The place may hold an entry of an earlier connect; clearing it puts stream_count back to 0,
    // where append starts.
    entry = {};
    entry.compound_stream = static_cast<prp_compound_stream_enum_t>(kCompoundStreams[descriptor.compound_stream]);
    const uint32_t members = std::min<uint32_t>(descriptor.stream_count, PLATMOD_COMPOUND_STREAM_MEMBER_CAPACITY);
    for (uint32_t m = 0; m < members; ++m) {
      const uint32_t stream = lookup(kStreams, descriptor.streams[m]);
      if (stream != 0) append(entry.streams, entry.stream_count, stream);
    }
  }
}

void copy_device_information(device_state_t& state, const platmod_device_information_t& info) {
  copy_text(state.device_info.serial_number, info.serial_number);
  copy_text(state.device_info.model, info.model);
  copy_text(state.device_info.generation, info.generation);
  copy_text(state.device_info.firmware_version, info.firmware_version);
  copy_text(state.device_info.fifth_text, info.fifth_text);
  for (size_t i = 0; i < std::size(info.short_texts); ++i)
    copy_text(state.device_info.short_texts[i], info.short_texts[i]);
  for (size_t i = 0; i < std::size(info.internal_texts); ++i)
    copy_text(state.device_info_internal.texts[i], info.internal_texts[i]);
}

template <typename T, size_t N>
bool listed(const T (&list)[N], uint32_t count, uint32_t value) {
  // A count larger than the array is capped, so the search stays inside it; with a count of 0 the
  // range is empty and the answer is false.
  const uint32_t searched = std::min<uint32_t>(count, N);
  return std::find(list, list + searched, static_cast<T>(value)) != list + searched;
}

}  // namespace

bool device_state_create(sif_ctx* context, device_state_t* state) {
  // Sets the mutex alone; the other fields keep what the caller put there. Without a context, or
  // when no mutex results, the pointer is null and the answer false.
  if (!state) return false;
  state->mutex = context ? sif_mutex_create(context) : nullptr;
  return state->mutex != nullptr;
}

void device_state_destroy(device_state_t* state) {
  if (!state || !state->mutex) return;
  sif_mutex_destroy(state->mutex);
  state->mutex = nullptr;
}

void device_state_connect(device_state_t* state, const device_list_change_data_t* change) {
  if (!state || !change) return;
  pr_ipc_util::scoped_lock_t lock(state->mutex);
  const platmod_device_list_changed_data_t& module = change->data;
  device_capabilities_t& caps = state->capabilities;
  // A record without capabilities cuts the command list to this one entry and leaves the other
  // lists as they were, which is empty after a reset. Information and geometry likewise keep their
  // old values when their flags are not set, whereas the firmware flag and the handle are written
  // each time.
  caps.commands[0] = PRP_COMMAND_ENUM_DEVICE_CONNECT;
  caps.command_count = 1;
  if (module.capabilities_present == 1) translate_capabilities(caps, module);
  if (module.geometry_mounting_present == 1)
    std::memcpy(state->geometry_mounting, module.geometry_mounting, sizeof state->geometry_mounting);
  if (module.device_information_present != 0) copy_device_information(*state, module.device_information);
  state->firmware_upgrading = module.firmware_upgrading == 1;
  state->device_handle = change->device_handle;
}

void device_state_reset(device_state_t* state, uint64_t handle) {
  if (!state) return;
  pr_ipc_util::scoped_lock_t lock(state->mutex);
  state->capabilities = {};
  state->device_info = {};
  state->firmware_upgrading = false;
  std::memset(state->geometry_mounting, 0, sizeof state->geometry_mounting);
  // Handle and flag change under one lock, so device_state_check_states cannot see the new handle
  // without the shutdown request.
  state->device_handle = handle;
  state->pending_shutdown = true;
}

void device_state_reset_pending_shutdown(device_state_t* state) {
  if (!state) return;
  pr_ipc_util::scoped_lock_t lock(state->mutex);
  state->pending_shutdown = false;
}

void device_state_check_states(device_state_t* state, uint64_t handle, bool* handle_differs, bool* pending_shutdown) {
  if (!state) return;
  pr_ipc_util::scoped_lock_t lock(state->mutex);
  // Comparing, reading and clearing share one lock, so a reset is either seen by this call or
  // waits for the next. The flag is cleared even when the caller passes no place for it; to look
  // at the handle alone, use device_state_get_device_handle.
  if (handle_differs) *handle_differs = handle != state->device_handle;
  if (pending_shutdown) *pending_shutdown = state->pending_shutdown;
  state->pending_shutdown = false;
}

bool device_state_get_pending_shutdown(device_state_t* state) {
  if (!state) return false;
  pr_ipc_util::scoped_lock_t lock(state->mutex);
  return state->pending_shutdown;
}

void device_state_copy_state(device_state_t* state, prp_command_device_connect_response_t* response) {
  if (!state || !response) return;
  pr_ipc_util::scoped_lock_t lock(state->mutex);
  response->firmware_upgrade_in_progress = state->firmware_upgrading;
  std::memcpy(reinterpret_cast<uint8_t*>(response) + kSectionStart, &state->capabilities, sizeof state->capabilities);
  response->device_info = state->device_info;
  response->device_info_internal = state->device_info_internal;
  std::memcpy(&response->geometry_mounting, state->geometry_mounting, sizeof state->geometry_mounting);
}

void device_state_get_device_info(device_state_t* state, prp_type_device_info_t* info,
                                  prp_type_device_info_internal_t* internal) {
  if (!state) return;
  pr_ipc_util::scoped_lock_t lock(state->mutex);
  if (info) *info = state->device_info;
  if (internal) *internal = state->device_info_internal;
}

uint64_t device_state_get_device_handle(device_state_t* state) {
  if (!state) return 0;
  pr_ipc_util::scoped_lock_t lock(state->mutex);
  return state->device_handle;
}

namespace {

// The four supported-tests: the value among the list's first `count` entries.
template <typename T, size_t N>
bool supported(device_state_t* state, T (device_capabilities_t::*list)[N], uint32_t device_capabilities_t::*count,
               uint32_t value) {
  // The member pointers choose the list and its count, and both are read under one lock, so a
  // connect cannot change one between the two reads. A null state supports nothing.
  if (!state) return false;
  pr_ipc_util::scoped_lock_t lock(state->mutex);
  return listed(state->capabilities.*list, state->capabilities.*count, value);
}

}  // namespace

bool device_state_command_supported(device_state_t* state, prp_command_enum_t command) {
  return supported(state, &device_capabilities_t::commands, &device_capabilities_t::command_count, command);
}

bool device_state_property_set_supported(device_state_t* state, prp_property_enum_t property) {
  return supported(state, &device_capabilities_t::property_sets, &device_capabilities_t::property_set_count, property);
}

bool device_state_property_get_supported(device_state_t* state, prp_property_enum_t property) {
  return supported(state, &device_capabilities_t::property_gets, &device_capabilities_t::property_get_count, property);
}

bool device_state_property_enumeration_supported(device_state_t* state, prp_property_enum_t property) {
  return supported(state, &device_capabilities_t::property_enumerations,
                   &device_capabilities_t::property_enumeration_count, property);
}

}  // namespace pris
