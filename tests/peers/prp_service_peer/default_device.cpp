/*
 * Builds the values that DeviceScript starts from: the connect response, one value for each
 * property and the elements of the enumerable ones. Each function returns a fresh copy and keeps
 * no state, so a caller can change what it got without affecting others. What a function does not
 * set is zero or empty.
 */
#include "tests/peers/prp_service_peer/default_device.h"

#include <cstring>
#include <initializer_list>

namespace kavri_test {

namespace {

// Replaces the list's content and sets its count. T is deduced from the array and from the values,
// so both must have the same type.
template <class T, size_t N>
void fill(T (&list)[N], uint32_t* count, std::initializer_list<T> values) {
  *count = 0;
  for (T value : values) {
    // Values beyond the capacity are dropped and the count stays at N, so it never points past the
    // array.
    if (*count < N) list[(*count)++] = value;
  }
}

// Cuts a long text to capacity - 1 characters and always terminates it, which strncpy alone does
// not do for a text that fills the space. The capacity must be at least 1.
void copy_text(char* destination, size_t capacity, const char* text) {
  std::strncpy(destination, text, capacity - 1);
  destination[capacity - 1] = '\0';
}

}  // namespace

prp_command_device_connect_response_t default_connect_response() {
  prp_command_device_connect_response_t response{};
  copy_text(response.runtime_build_version, sizeof response.runtime_build_version, "peer-1");
  fill(response.property_gets, &response.property_get_count,
       {PRP_PROPERTY_ENUM_DISPLAY_AREA, PRP_PROPERTY_ENUM_DEVICE_NAME, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY});
  fill(response.property_sets, &response.property_set_count,
       {PRP_PROPERTY_ENUM_DISPLAY_AREA, PRP_PROPERTY_ENUM_DEVICE_NAME, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY});
  fill(response.property_notifications, &response.property_notification_count,
       {PRP_PROPERTY_ENUM_DEVICE_NAME, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY});
  // The remote camera is offered here while default_enumeration has no elements for it, so by
  // default its enumeration is an empty list.
  fill(response.property_enumerations, &response.property_enumeration_count,
       {PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, PRP_PROPERTY_ENUM_REMOTE_CAMERA});
  fill(response.streams, &response.stream_count, {PRP_STREAM_ENUM_GAZE_POINT, PRP_STREAM_ENUM_GAZE_ORIGIN});
  fill(response.commands, &response.command_count,
       {PRP_COMMAND_ENUM_DEVICE_CONNECT, PRP_COMMAND_ENUM_STREAM_START, PRP_COMMAND_ENUM_STREAM_STOP,
        PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START, PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP,
        PRP_COMMAND_ENUM_CUSTOM_STREAM_START, PRP_COMMAND_ENUM_CUSTOM_STREAM_STOP, PRP_COMMAND_ENUM_CALIBRATION_START,
        PRP_COMMAND_ENUM_CALIBRATION_STOP, PRP_COMMAND_ENUM_TIMESTAMP_GET, PRP_COMMAND_ENUM_COMPOUND_STREAM_START,
        PRP_COMMAND_ENUM_COMPOUND_STREAM_STOP, PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_START,
        PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_STOP});
  // Readers look at the first compound_stream_count entries only, so the count has to grow with
  // each entry added.
  response.compound_stream_count = 1;
  prp_compound_stream_capability_t& compound = response.compound_streams[0];
  compound.compound_stream = PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ;
  fill(compound.streams, &compound.stream_count,
       {PRP_STREAM_ENUM_USER_POSITION_GUIDE_XY, PRP_STREAM_ENUM_USER_POSITION_GUIDE_Z});
  prp_type_device_info_t& info = response.device_info;
  copy_text(info.serial_number, sizeof info.serial_number, "PEER0001");
  copy_text(info.model, sizeof info.model, "Peer");
  copy_text(info.generation, sizeof info.generation, "G1");
  copy_text(info.firmware_version, sizeof info.firmware_version, "1.0");
  return response;
}

prp_property_union_t default_property(prp_property_enum_t property) {
  prp_property_union_t value;
  // Clears the whole union, not just one member, so a property without a case below reads as zero
  // through whichever member is used.
  std::memset(&value, 0, sizeof value);
  switch (property) {
    case PRP_PROPERTY_ENUM_DISPLAY_AREA:
      // Corners 0 and 1 form the left edge, 1 and 2 the bottom edge. The area is 0.5 wide, and
      // from bottom to top it rises 0.15 in y while z goes from 0.1 to 0.
      value.display_area.corners[0] = {-0.25f, 0.15f, 0.0f};
      value.display_area.corners[1] = {-0.25f, 0.0f, 0.1f};
      value.display_area.corners[2] = {0.25f, 0.0f, 0.1f};
      break;
    case PRP_PROPERTY_ENUM_DEVICE_NAME:
      copy_text(value.device_name.text, sizeof value.device_name.text, "peer");
      break;
    case PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY:
      value.advanced_gaze_output_frequency = 60.0f;
      break;
    default:
      break;
  }
  return value;
}

std::vector<prp_enumerable_property_union_t> default_enumeration(prp_property_enum_t property) {
  std::vector<prp_enumerable_property_union_t> elements;
  // DeviceScript stores no entry for a property whose list is empty.
  if (property != PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY) return elements;
  for (float frequency : {30.0f, 60.0f, 120.0f}) {
    prp_enumerable_property_union_t element;
    std::memset(&element, 0, sizeof element);
    element.advanced_gaze_output_frequency = frequency;
    elements.push_back(element);
  }
  return elements;
}

}  // namespace kavri_test
