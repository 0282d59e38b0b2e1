/*
 * Answers whether a device offers a stream, state, property, command or capability, from the lists
 * in the connect response kept in the device. Public stream and state numbers are first translated
 * by position tables or a switch into PRP enums, where a number without a counterpart becomes the
 * INVALID value and counts as unsupported. The PRP value is then searched for in the matching
 * list, with the list's count cut to its capacity. In the full library a device with a legacy
 * module has its stream questions, and a few others, answered by that module instead. The
 * capability queries at the end combine these lookups and report through an out parameter beside
 * the error code. The functions here take no lock themselves.
 */
#include "clients/velmo/src/core/device_support.h"

#include <initializer_list>

#include "flavor/flavor.h"
#if !KAVRI_LEAN
#include "clients/velmo/src/core/legacy_vlp/platmod_extensions.h"
#endif

namespace {

// Linear search over the first entries of a fixed-size array; an empty list gives false. List and
// value must have the same enum type, since both deduce T, so a stream cannot be looked up in a
// property list by mistake.
template <class T>
bool listed(const T* list, uint32_t count, uint32_t capacity, T value) {
  // The count comes from the response, not from the array, so it is cut to the array's size before
  // the scan. With a count of 5 and a capacity of 4, entries 0 to 3 are compared and nothing past
  // the array is read.
  if (count > capacity) count = capacity;
  for (uint32_t i = 0; i < count; ++i) {
    if (list[i] == value) return true;
  }
  return false;
}

// Gives a reference into the device, so a lookup copies none of the lists; it stays valid only as
// long as the device does.
const prp_command_device_connect_response_t& response_of(const kavri_device_t* device) {
  return device->connect_response;
}

// Stops at the first command the device lacks. An empty list would give true, so a caller has to
// name at least one command.
bool all_commands(const kavri_device_t* device, std::initializer_list<prp_command_enum_t> commands) {
  for (prp_command_enum_t command : commands) {
    if (!command_supported(device, command)) return false;
  }
  return true;
}

// Looks only at the general wearable compound stream. A column that the device lists solely under
// the wearable consumer or advanced compound stream does not count here.
bool wearable_has(const kavri_device_t* device, prp_stream_enum_t column) {
  return compound_stream_has_column(device, PRP_COMPOUND_STREAM_ENUM_WEARABLE, column);
}

}  // namespace

// Translates by position in the table, so the order of the entries must follow the numeric values
// of the public states.
prp_property_enum_t prp_property_from_kavri_state(kavri_state_t state) {
  // States 4 and 5 hold INVALID to keep the later entries in place: state 6 must still land on the
  // calibration id and state 7 on the calibration active property.
  static constexpr prp_property_enum_t map[] = {
      PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, PRP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE, PRP_PROPERTY_ENUM_DEVICE_PAUSED,
      PRP_PROPERTY_ENUM_EXCLUSIVE_MODE,    PRP_PROPERTY_ENUM_INVALID,            PRP_PROPERTY_ENUM_INVALID,
      PRP_PROPERTY_ENUM_CALIBRATION_ID,    PRP_PROPERTY_ENUM_CALIBRATION_ACTIVE,
  };
  // The unsigned cast lets one comparison catch both ends: a state of -1 becomes 4294967295, fails
  // the size test and gives INVALID, as 8 does.
  const auto index = static_cast<uint32_t>(state);
  return index < sizeof map / sizeof map[0] ? map[index] : PRP_PROPERTY_ENUM_INVALID;
}

// A state counts as supported when its property can be read; whether it can also be set or
// notified is not considered. INVALID is refused before the lookup, so a state without a property
// never depends on what the response lists.
bool state_supported(const kavri_device_t* device, kavri_state_t state) {
  const prp_property_enum_t property = prp_property_from_kavri_state(state);
  return property != PRP_PROPERTY_ENUM_INVALID && property_get_supported(device, property);
}

// Reading, setting, enumerating and notifying have separate lists in the response, so support for
// one says nothing about the others. A caller must ask about the operation it is going to perform.
bool property_get_supported(const kavri_device_t* device, prp_property_enum_t property) {
  const auto& r = response_of(device);
  return listed(r.property_gets, r.property_get_count, PRP_CONNECT_PROPERTY_CAPACITY, property);
}

bool property_set_supported(const kavri_device_t* device, prp_property_enum_t property) {
  const auto& r = response_of(device);
  return listed(r.property_sets, r.property_set_count, PRP_CONNECT_PROPERTY_CAPACITY, property);
}

bool property_enumerate_supported(const kavri_device_t* device, prp_property_enum_t property) {
  const auto& r = response_of(device);
  return listed(r.property_enumerations, r.property_enumeration_count, PRP_CONNECT_PROPERTY_CAPACITY, property);
}

// Only user presence is diverted to the legacy module; the other properties of such a device are
// still looked up in the response's notification list.
bool property_notification_supported(const kavri_device_t* device, prp_property_enum_t property) {
#if !KAVRI_LEAN
  // A legacy tracker's user presence is its presence stream.
  if (device->legacy_module && property == PRP_PROPERTY_ENUM_USER_PRESENCE)
    return platmod_vlp_supports_stream(device->legacy_module, KAVRI_STREAM_ID_PRESENCE);
#endif
  const auto& r = response_of(device);
  return listed(r.property_notifications, r.property_notification_count, PRP_CONNECT_PROPERTY_CAPACITY, property);
}

bool command_supported(const kavri_device_t* device, prp_command_enum_t command) {
  const auto& r = response_of(device);
  return listed(r.commands, r.command_count, PRP_CONNECT_COMMAND_CAPACITY, command);
}

// True when the compound stream itself is listed, whatever columns it carries;
// compound_stream_has_column answers for a single column.
bool supports_compound_stream_internal(const kavri_device_t* device, prp_compound_stream_enum_t compound) {
  // Streams without a compound counterpart arrive here as INVALID, and refusing it first keeps
  // them from matching an entry that holds the same value.
  if (compound == PRP_COMPOUND_STREAM_ENUM_INVALID) return false;
  const auto& r = response_of(device);
  const uint32_t count = r.compound_stream_count < PRP_CONNECT_COMPOUND_STREAM_CAPACITY
                             ? r.compound_stream_count
                             : PRP_CONNECT_COMPOUND_STREAM_CAPACITY;
  for (uint32_t i = 0; i < count; ++i) {
    if (r.compound_streams[i].compound_stream == compound) return true;
  }
  return false;
}

// The compound stream and the column must be found in the same entry: a column listed under
// another compound stream does not count. An entry that matches the compound stream but lacks the
// column does not end the search, so a later entry for the same compound stream can still give
// true.
bool compound_stream_has_column(const kavri_device_t* device, prp_compound_stream_enum_t compound,
                                prp_stream_enum_t column) {
  const auto& r = response_of(device);
  const uint32_t count = r.compound_stream_count < PRP_CONNECT_COMPOUND_STREAM_CAPACITY
                             ? r.compound_stream_count
                             : PRP_CONNECT_COMPOUND_STREAM_CAPACITY;
  for (uint32_t i = 0; i < count; ++i) {
    const prp_compound_stream_capability_t& entry = r.compound_streams[i];
    if (entry.compound_stream == compound &&
        listed(entry.streams, entry.stream_count, PRP_CONNECT_STREAM_CAPACITY, column))
      return true;
  }
  return false;
}

prp_stream_enum_t prp_stream_enum_from_stream(kavri_stream_t stream) {
  // The lean library's devices carry the sync port as a PRP stream; the full
  // library's only through a legacy module.
#if KAVRI_LEAN
  constexpr prp_stream_enum_t kDigitalSyncPort = PRP_STREAM_ENUM_DIGITAL_SYNC_PORT;
#else
  // With INVALID here, supports_stream finds no PRP stream for the sync port and ends in its
  // default case, so a full library device without a legacy module reports it as unsupported.
  constexpr prp_stream_enum_t kDigitalSyncPort = PRP_STREAM_ENUM_INVALID;
#endif
  // Indexed by the public stream number, so entries must not be moved or removed. Numbers 3, 8, 9
  // and 10 are INVALID because they are no plain PRP stream: user presence is a property
  // notification, and the other three are compound streams. Number 12, for example, gives the
  // responsive gaze point.
  static constexpr prp_stream_enum_t map[] = {
      PRP_STREAM_ENUM_GAZE_POINT,       PRP_STREAM_ENUM_GAZE_ORIGIN,   PRP_STREAM_ENUM_EYE_POSITION_NORMALIZED,
      PRP_STREAM_ENUM_INVALID,          PRP_STREAM_ENUM_HEADPOSE,      PRP_STREAM_ENUM_ADVANCED_GAZE,
      kDigitalSyncPort,                 PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE, PRP_STREAM_ENUM_INVALID,
      PRP_STREAM_ENUM_INVALID,          PRP_STREAM_ENUM_INVALID,       PRP_STREAM_ENUM_WEARABLE_FOVEATED,
      PRP_STREAM_ENUM_RESPONSIVE_GAZE_POINT,
#if KAVRI_LEAN
      PRP_STREAM_ENUM_GAZE,  // 13, subscribed by the lean library's gaze operations
#endif
  };
  // A negative stream turns into a large unsigned number and fails the same size test as one past
  // the end. The table has 13 entries in the full library and 14 in the lean one, so 13 gives
  // INVALID only in the full library.
  const auto index = static_cast<uint32_t>(stream);
  return index < sizeof map / sizeof map[0] ? map[index] : PRP_STREAM_ENUM_INVALID;
}

// Covers the three public streams that prp_stream_enum_from_stream leaves INVALID for being
// compound. The wearable consumer and advanced streams map to their own compound streams here; the
// fallback to the general wearable one is made in supports_stream, so a result from this function
// alone does not prove what the device carries.
prp_compound_stream_enum_t prp_compound_stream_enum_from_stream(kavri_stream_t stream) {
  switch (stream) {
    case KAVRI_STREAM_USER_POSITION_GUIDE:
      return PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ;
    case KAVRI_STREAM_WEARABLE_CONSUMER:
      return PRP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER;
    case KAVRI_STREAM_WEARABLE_ADVANCED:
      return PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED;
    default:
      return PRP_COMPOUND_STREAM_ENUM_INVALID;
  }
}

prp_stream_enum_t prp_stream_enum_from_internal_stream(kavri_internal_stream_t stream) {
  // Internal streams 2 to 17 (18 in the lean library).
  static constexpr prp_stream_enum_t map[] = {
      PRP_STREAM_ENUM_CUSTOM,
      PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION,
      PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION,
      PRP_STREAM_ENUM_MULTIPLE_FACES,
      PRP_STREAM_ENUM_IMAGE_COLLECTION,
      PRP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE,
      PRP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE,
      PRP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION,
      PRP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION,
      PRP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE,
      PRP_STREAM_ENUM_INVALID,
      PRP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE,
      PRP_STREAM_ENUM_WEARABLE_IMAGE,
      PRP_STREAM_ENUM_DEVICE_LOG,
      PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS,
      PRP_STREAM_ENUM_ALGO_DEBUG,
#if KAVRI_LEAN
      PRP_STREAM_ENUM_FACIAL_LANDMARKS_3D,
#endif
  };
  // Signed, unlike the other tables, because the numbering starts at 2: streams 0 and 1 give -2
  // and -1 and are stopped by the lower bound. Stream 2 reads entry 0, the custom stream, and
  // stream 12 reads entry 10, which is INVALID.
  const int32_t index = static_cast<int32_t>(stream) - 2;
  return index >= 0 && index < static_cast<int32_t>(sizeof map / sizeof map[0]) ? map[index]
                                                                                 : PRP_STREAM_ENUM_INVALID;
}

#if !KAVRI_LEAN
namespace {

// The legacy halves of the two stream rules: the module answers in its own
// stream numbers.
bool supports_legacy_stream(const kavri_device_t* device, kavri_stream_t stream) {
  // By public stream; none for the streams a legacy tracker never has.
  static constexpr kavri_stream_id_t kAsked[] = {
      KAVRI_STREAM_ID_GAZE,               // 0 gaze point
      KAVRI_STREAM_ID_GAZE,               // 1 gaze origin
      KAVRI_STREAM_ID_GAZE,               // 2 eye position normalized
      KAVRI_STREAM_ID_PRESENCE,           // 3 user presence
      KAVRI_STREAM_ID_HEAD_POSE,          // 4 head pose (the local service's)
      KAVRI_STREAM_ID_GAZE,               // 5 gaze data
      KAVRI_STREAM_ID_DIGITAL_SYNCPORT,   // 6 digital sync port
      KAVRI_STREAM_ID_DIAGNOSTICS_IMAGE,  // 7 diagnostics image
      KAVRI_STREAM_ID_NONE,               // 8 user position guide
      KAVRI_STREAM_ID_WEARABLE,           // 9 wearable consumer
      KAVRI_STREAM_ID_NONE,               // 10 wearable advanced
      KAVRI_STREAM_ID_NONE,               // 11 wearable foveated gaze
      KAVRI_STREAM_ID_GAZE,               // 12 responsive gaze point
  };
  // Several public streams share one legacy number, so gaze point, gaze origin and gaze data get
  // the same answer from the module. An entry of NONE is refused here and the module is not asked.
  const auto index = static_cast<uint32_t>(stream);
  if (index >= sizeof kAsked / sizeof kAsked[0] || kAsked[index] == KAVRI_STREAM_ID_NONE) return false;
  return platmod_vlp_supports_stream(device->legacy_module, kAsked[index]);
}

// The caller has checked that there is a legacy module. Internal streams without a case here are
// unsupported on such a device, even if the connect response lists their PRP counterpart.
bool supports_internal_legacy_stream(const kavri_device_t* device, kavri_internal_stream_t stream) {
  platmod_t* module = device->legacy_module;
  switch (stream) {
    case KAVRI_INTERNAL_STREAM_LEGACY_TRACKER_IMAGE:
      return platmod_vlp_supports_stream(module, KAVRI_STREAM_ID_IMAGE);
    case KAVRI_INTERNAL_STREAM_LEGACY_CLEAN_IR_IMAGE:
      return platmod_vlp_supports_stream(module, KAVRI_STREAM_ID_CLEAN_IR_IMAGE);
    // The module may know the custom stream under either of two numbers, and one of them is
    // enough.
    case KAVRI_INTERNAL_STREAM_CUSTOM:
      return platmod_vlp_supports_stream(module, KAVRI_STREAM_ID_CUSTOM) ||
             platmod_vlp_supports_stream(module, KAVRI_STREAM_ID_CUSTOM_ALIAS);
    case KAVRI_INTERNAL_STREAM_IMAGE_COLLECTION:
      return platmod_vlp_supports_stream(module, KAVRI_STREAM_ID_IMAGE_COLLECTION);
    case KAVRI_INTERNAL_STREAM_ABSOLUTE_EYE_OPENNESS: {
      // Starts as not supported because the call's return value is not looked at: if the module
      // fails without writing an answer, the stream counts as unsupported.
      kavri_supported_t supported = KAVRI_NOT_SUPPORTED;
      platmod_vlp_stream_supported_absolute_eye_openness(module, &supported);
      return supported == KAVRI_SUPPORTED;
    }
    default:
      return false;
  }
}

}  // namespace
#endif

// The order of the checks matters: the legacy module first, then user presence, then plain PRP
// streams, and compound streams last. Each step returns its own answer, so a plain stream missing
// from the response is not tried as a compound stream.
bool supports_stream(const kavri_device_t* device, kavri_stream_t stream) {
#if !KAVRI_LEAN
  // The module's answer is final. The connect response is not consulted for a stream that the
  // module denies.
  if (device->legacy_module) return supports_legacy_stream(device, stream);
#endif
  if (stream == KAVRI_STREAM_USER_PRESENCE)
    return property_notification_supported(device, PRP_PROPERTY_ENUM_USER_PRESENCE);
  // User presence has been dealt with above, since the table has no PRP stream for it and it would
  // otherwise fall through to false.
  const prp_stream_enum_t prp_stream = prp_stream_enum_from_stream(stream);
  if (prp_stream != PRP_STREAM_ENUM_INVALID) {
    const auto& r = response_of(device);
    return listed(r.streams, r.stream_count, PRP_CONNECT_STREAM_CAPACITY, prp_stream);
  }
  // Reached only by streams without a plain PRP counterpart. A number outside the table comes here
  // too and ends in the default case.
  switch (stream) {
    case KAVRI_STREAM_USER_POSITION_GUIDE:
      return supports_compound_stream_internal(device, prp_compound_stream_enum_from_stream(stream));
    case KAVRI_STREAM_WEARABLE_CONSUMER:
    case KAVRI_STREAM_WEARABLE_ADVANCED:
      // Both are carried by the wearable compound stream where the device has it.
      return supports_compound_stream_internal(device, prp_compound_stream_enum_from_stream(stream)) ||
             supports_compound_stream_internal(device, PRP_COMPOUND_STREAM_ENUM_WEARABLE);
    default:
      return false;
  }
}

// Same rule as supports_stream, but without a compound step: an internal stream is either a plain
// PRP stream in the response or unsupported.
bool supports_internal_stream(const kavri_device_t* device, kavri_internal_stream_t stream) {
#if !KAVRI_LEAN
  if (device->legacy_module) return supports_internal_legacy_stream(device, stream);
#endif
  const prp_stream_enum_t prp_stream = prp_stream_enum_from_internal_stream(stream);
  if (prp_stream == PRP_STREAM_ENUM_INVALID) return false;
  const auto& r = response_of(device);
  return listed(r.streams, r.stream_count, PRP_CONNECT_STREAM_CAPACITY, prp_stream);
}

// The pointer for the answer must not be null, as it is written without a check. A capability that
// is unknown here is no error: it gives not supported with KAVRI_ERROR_NO_ERROR. Where the legacy
// module answers, its error code is returned directly and writing the answer is left to it.
kavri_error_t capability_supported(const kavri_device_t* device, int capability,
                                   kavri_supported_t* supported) {
  bool yes = false;
  switch (capability) {
    case KAVRI_CAPABILITY_DISPLAY_AREA_WRITABLE:
      yes = property_set_supported(device, PRP_PROPERTY_ENUM_DISPLAY_AREA);
      break;
    case KAVRI_CAPABILITY_CALIBRATION_2D:
      // Calibration needs the whole sequence of commands, so one missing command makes the
      // capability unsupported. The 2D and 3D variants differ only in their collect and discard
      // commands.
      yes = all_commands(device, {PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D,
                                  PRP_COMMAND_ENUM_CALIBRATION_START, PRP_COMMAND_ENUM_CALIBRATION_STOP,
                                  PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY});
      break;
    case KAVRI_CAPABILITY_CALIBRATION_3D:
      yes = all_commands(device, {PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D,
                                  PRP_COMMAND_ENUM_CALIBRATION_START, PRP_COMMAND_ENUM_CALIBRATION_STOP,
                                  PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY});
      break;
    case KAVRI_CAPABILITY_CALIBRATION_PER_EYE:
      // Per-eye calibration has its own compute-and-apply command besides its own collect and
      // discard; only start and stop are shared with the other variants.
      yes = all_commands(device, {PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D,
                                  PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D, PRP_COMMAND_ENUM_CALIBRATION_START,
                                  PRP_COMMAND_ENUM_CALIBRATION_STOP, PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE});
      break;
    case KAVRI_CAPABILITY_COMBINED_GAZE:
#if !KAVRI_LEAN
      // Returns at once, so the wearable columns are not consulted for a device with a legacy
      // module.
      if (device->legacy_module)
        return platmod_vlp_capability_supported_combined_gaze_vr(device->legacy_module, supported);
#endif
      yes = wearable_has(device, PRP_STREAM_ENUM_WEARABLE_3D_GAZE_COMBINED);
      break;
    case KAVRI_CAPABILITY_USER_POSITION_GUIDE_XY:
      // The compound stream being present is not enough: XY and Z are separate columns, and a
      // device may list one without the other.
      yes = compound_stream_has_column(device, PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ,
                                       PRP_STREAM_ENUM_USER_POSITION_GUIDE_XY);
      break;
    case KAVRI_CAPABILITY_USER_POSITION_GUIDE_Z:
      yes = compound_stream_has_column(device, PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ,
                                       PRP_STREAM_ENUM_USER_POSITION_GUIDE_Z);
      break;
    case KAVRI_CAPABILITY_LIMITED_IMAGE: {
      const auto& r = response_of(device);
      // A plain stream in the response's stream list, not a column of the wearable compound stream
      // like most of the wearable capabilities below.
      yes = listed(r.streams, r.stream_count, PRP_CONNECT_STREAM_CAPACITY, PRP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE);
      break;
    }
    case KAVRI_CAPABILITY_PUPIL_DIAMETER:
      yes = wearable_has(device, PRP_STREAM_ENUM_WEARABLE_PUPIL_DIAMETER);
      break;
    case KAVRI_CAPABILITY_PUPIL_POSITION:
      yes = wearable_has(device, PRP_STREAM_ENUM_WEARABLE_PUPIL_POSITION);
      break;
    case KAVRI_CAPABILITY_EYE_OPENNESS:
      yes = wearable_has(device, PRP_STREAM_ENUM_WEARABLE_EYE_OPENNESS);
      break;
    case KAVRI_CAPABILITY_3D_GAZE_PER_EYE:
      yes = wearable_has(device, PRP_STREAM_ENUM_WEARABLE_3D_GAZE_PER_EYE);
      break;
    case KAVRI_CAPABILITY_WEARABLE_USER_POSITION_GUIDE:
      // The same XY column as for the user position guide above, but looked for in the wearable
      // compound stream, so the two capabilities can differ on one device.
      yes = wearable_has(device, PRP_STREAM_ENUM_USER_POSITION_GUIDE_XY);
      break;
    case KAVRI_CAPABILITY_TRACKING_IMPROVEMENTS:
      yes = wearable_has(device, PRP_STREAM_ENUM_WEARABLE_TRACKING_IMPROVEMENTS);
      break;
    case KAVRI_CAPABILITY_CONVERGENCE_DISTANCE:
      yes = wearable_has(device, PRP_STREAM_ENUM_WEARABLE_CONVERGENCE_DISTANCE);
      break;
    case KAVRI_CAPABILITY_IMPROVE_USER_POSITION:
      yes = wearable_has(device, PRP_STREAM_ENUM_WEARABLE_IMPROVE_USER_POSITION_HMD);
      break;
    case KAVRI_CAPABILITY_INCREASE_EYE_RELIEF:
      yes = wearable_has(device, PRP_STREAM_ENUM_WEARABLE_INCREASE_EYE_RELIEF);
      break;
    case KAVRI_CAPABILITY_FACE_TYPE:
      // The full library's face type is a legacy module's.
#if !KAVRI_LEAN
      if (device->legacy_module) return platmod_vlp_capability_supported_face_type(device->legacy_module, supported);
#endif
      // The flavor flag is tested first: where it is false the answer is no, even if the response
      // happens to list a property with this number.
      yes = kavri::flavor::lean && property_get_supported(device, static_cast<prp_property_enum_t>(29));
      break;
    default:
      break;
  }
  *supported = yes ? KAVRI_SUPPORTED : KAVRI_NOT_SUPPORTED;
  return KAVRI_ERROR_NO_ERROR;
}

// Follows capability_supported, including the quiet not supported for an unknown number, except
// for the eyeball center.
kavri_error_t internal_capability_supported(const kavri_device_t* device, int capability,
                                            kavri_supported_t* supported) {
  bool yes = false;
  switch (capability) {
    case KAVRI_INTERNAL_CAPABILITY_EYEBALL_CENTER:
      // Only the legacy module can tell.
#if !KAVRI_LEAN
      if (device->legacy_module)
        return platmod_vlp_internal_capability_supported_eyeball_center(device->legacy_module, supported);
#endif
      // Gives an error rather than an answer and leaves the out parameter unwritten, so a caller
      // must check the error code before reading it.
      return KAVRI_ERROR_NOT_SUPPORTED;
    case KAVRI_INTERNAL_CAPABILITY_DIAGNOSTIC_IMAGES:
      yes = command_supported(device, PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE);
      break;
    case KAVRI_INTERNAL_CAPABILITY_REMOTE_WAKE_WRITABLE:
      yes = property_set_supported(device, PRP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE);
      break;
    case KAVRI_INTERNAL_CAPABILITY_POWER_SAVE_WRITABLE:
      yes = property_set_supported(device, PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE);
      break;
    case KAVRI_INTERNAL_CAPABILITY_FACE_IDENTIFICATION:
      // Needs both commands, the parameters both writable and readable, and the state readable. A
      // device that lists the enroll command but not the clear one is reported as unsupported.
      yes = all_commands(device, {PRP_COMMAND_ENUM_FACE_ID_ENROLL, PRP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR}) &&
            property_set_supported(device, PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS) &&
            property_get_supported(device, PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS) &&
            property_get_supported(device, PRP_PROPERTY_ENUM_FACE_ID_STATE);
      break;
    case KAVRI_INTERNAL_CAPABILITY_DEVICE_LOGS:
      yes = command_supported(device, PRP_COMMAND_ENUM_LOGS_RETRIEVE);
      break;
    case KAVRI_INTERNAL_CAPABILITY_PRESENCE_NOTIFICATION:
      // This is the PRESENCE property, not USER_PRESENCE, so the legacy diversion in
      // property_notification_supported does not apply and the response's list decides.
      yes = property_notification_supported(device, PRP_PROPERTY_ENUM_PRESENCE);
      break;
    case KAVRI_INTERNAL_CAPABILITY_FAULTS_NOTIFICATION:
      yes = property_notification_supported(device, PRP_PROPERTY_ENUM_FAULTS);
      break;
    case KAVRI_INTERNAL_CAPABILITY_WARNINGS_NOTIFICATION:
      yes = property_notification_supported(device, PRP_PROPERTY_ENUM_WARNINGS);
      break;
    case KAVRI_INTERNAL_CAPABILITY_AMBIENT_LIGHT_NOTIFICATION:
      yes = property_notification_supported(device, PRP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL);
      break;
    case KAVRI_INTERNAL_CAPABILITY_REMOTE_CAMERA_LISTENER_NOTIFICATION:
      yes = property_notification_supported(device, PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER);
      break;
    case KAVRI_INTERNAL_CAPABILITY_REMOTE_CAMERAS:
      // Either way of handling remote cameras is enough: enumerating them or setting a device
      // path.
      yes = property_enumerate_supported(device, PRP_PROPERTY_ENUM_REMOTE_CAMERA) ||
            property_set_supported(device, PRP_PROPERTY_ENUM_REMOTE_CAMERA_DEVICE_PATH);
      break;
    case KAVRI_INTERNAL_CAPABILITY_FACIAL_LANDMARK_GROUPS:
      // An enumerated property of the lean library's devices.
      yes = kavri::flavor::lean && property_enumerate_supported(device, static_cast<prp_property_enum_t>(28));
      break;
    default:
      break;
  }
  *supported = yes ? KAVRI_SUPPORTED : KAVRI_NOT_SUPPORTED;
  return KAVRI_ERROR_NO_ERROR;
}
