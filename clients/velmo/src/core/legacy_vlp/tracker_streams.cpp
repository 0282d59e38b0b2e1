// Stream subscriptions and enumerations, the stream decoder the dispatcher
// calls for every S package, and the one column decoder of the image, clean
// IR, diagnostics image, presence, digital sync port and custom streams.
#include <cstring>

#include "clients/velmo/src/core/legacy_vlp/tracker_records.h"

namespace kavri_tracker {

namespace {

// vlp stream indexes of the streams.
enum : uint32_t {
  // Indexes 4 and 7 appear in the tables below but have no constant here. A package of either one
  // ends in the default case of process_columns and is dropped without an error.
  kGaze = 1,
  kImage = 2,
  kCleanIr = 3,
  kPresence = 5,
  kWearable = 6,
  kCustom = 8,
  kDiagnosticsImage = 9,
  kDigitalSyncport = 10,
  kImageCollection = 11,
};

// The position is the vlp stream index, the value the public id. They agree up to 3 and then
// shift: index 4 is id 13, index 5 is id 4, index 10 is id 9, and index 11 is id 11 again.
constexpr tracker_stream_id_t kIdOfIndex[] = {0, 1, 2, 3, 13, 4, 5, 6, 7, 8, 9, 11};
// The way back, with 0 where an id has no index. It is not a full inverse: id 10 gives 0, and id
// 13, which index 4 maps to, lies past the end and gives 0 as well. A new stream needs an entry in
// both tables.
constexpr uint32_t kIndexOfId[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 0, 11};

// An empty column list asks for every column.
constexpr uint32_t kEveryColumn[1] = {0};

// Sends one subscribe or unsubscribe request and retrieves its response. Ownership is taken before
// the transaction id and the send buffer are touched, since both belong to the tracker and its
// other requests use them too. A null tracker is refused without a log entry, because the logging
// route is part of the tracker.
tracker_error_t subscription(tracker_t* tracker, uint32_t stream_index, bool subscribe, const char* function) {
  if (!tracker) return TRACKER_ERROR_INVALID_PARAMETER;
  scoped_tracker_ownership_t ownership(tracker);
  const auto tid = static_cast<int32_t>(next_transaction_id(tracker));
  const auto size = static_cast<int32_t>(tracker->send_buffer_size);
  // Count 0 is what makes the column list empty; the single element of kEveryColumn only provides
  // a valid pointer.
  const uint32_t length = subscribe
                              ? vlp_xds_subscribe(tid, stream_index, kEveryColumn, 0, tracker->send_buffer, size)
                              : vlp_xds_unsubscribe(tid, stream_index, tracker->send_buffer, size);
  vlp_package_t response{};
  return TRACKER_FAIL(tracker->logging,
                      send_and_retrieve_response(tracker, tracker->send_buffer, length, &response), function);
}

// Cuts text that does not fit: at most VLP_LIST_TEXT_SIZE - 1 bytes are copied, which leaves room
// for the terminator. strnlen stops at the same bound, so a longer source is read no further. The
// source must not be null.
void copy_text(char (&into)[VLP_LIST_TEXT_SIZE], const char* text) {
  const size_t n = strnlen(text, VLP_LIST_TEXT_SIZE - 1);
  std::memcpy(into, text, n);
  into[n] = 0;
}

// One list answer of the given type, or INTERNAL (logged).
template <class Build>
tracker_error_t list_request(tracker_t* tracker, vlp_value_type_t type, const char* function, Build build,
                             vlp_package_t* response) {
  // The caller must already hold the tracker's ownership, as the request is built in the shared
  // send buffer. Anything beyond the transaction id, buffer and size, such as a stream index,
  // travels in the capture of build.
  const uint32_t length = build(static_cast<int32_t>(next_transaction_id(tracker)), tracker->send_buffer,
                                static_cast<int32_t>(tracker->send_buffer_size));
  if (const tracker_error_t result = send_and_retrieve_response(tracker, tracker->send_buffer, length, response))
    return TRACKER_FAIL(tracker->logging, result, function);
  // The answer must hold the one expected value type before a caller reads values[0] as a list and
  // casts its elements.
  if (const tracker_error_t shape = validate_package(tracker, response, &type, 1))
    return TRACKER_FAIL(tracker->logging, shape, function);
  return TRACKER_ERROR_NO_ERROR;
}

// The column decoder's tables: the kind each column id must carry.
struct ColumnRule {
  uint32_t id;
  vlp_value_type_t kind;
};

// The columns one stream may carry. Only the first rule_count rules are searched; the unused rest
// of the array is zero.
struct ColumnStream {
  const char* decoder;
  ColumnRule rules[7];
  uint32_t rule_count;
  uint32_t blob_column;  // 0: delivered without pixel data
};

constexpr auto S64 = VLP_VALUE_TYPE_S64;
constexpr auto U32 = VLP_VALUE_TYPE_U32;
constexpr auto S32 = VLP_VALUE_TYPE_S32;
constexpr auto BLOB = VLP_VALUE_TYPE_BLOB;

constexpr ColumnStream kImageStream{"process_image", {{1, S64}, {2, U32}, {3, U32}, {4, U32}, {5, BLOB}}, 5, 5};
constexpr ColumnStream kCleanIrStream{
    "process_clean_ir", {{1, S64}, {2, U32}, {3, U32}, {4, U32}, {5, BLOB}, {6, S32}}, 6, 5};
// All seven rule slots are in use here. The pixels are in column 7, while column 5, the blob of
// the other two image streams, is a plain u32.
constexpr ColumnStream kDiagnosticsStream{
    "process_diagnostics_image", {{1, S64}, {2, U32}, {3, U32}, {4, U32}, {5, U32}, {6, U32}, {7, BLOB}}, 7, 7};
constexpr ColumnStream kPresenceStream{"process_presence", {{1, S64}, {2, S32}}, 2, 0};
constexpr ColumnStream kSyncportStream{"process_digital_syncport_data", {{1, S64}, {2, U32}, {3, U32}}, 3, 0};
constexpr ColumnStream kCustomStream{"process_custom_stream", {{1, BLOB}}, 1, 0};

// Everything the six streams read, gathered once; the record is made from it.
struct Columns {
  int64_t timestamp_us = 0;
  uint32_t header[6]{};  // columns 2 to 7 as u32
  int32_t marker = 0;
  uint64_t blob_size = 0;
  const uint8_t* blob = nullptr;
};

// Sorts the columns of a single-row package into out by the stream's rules. The order of the
// columns does not matter. A missing column keeps its zero default and is no error, and of two
// with the same id the later one wins. Any other package shape, or a known column of the wrong
// kind, fails the whole package.
tracker_error_t gather(tracker_t* tracker, const vlp_package_t& package, const ColumnStream& stream, Columns* out) {
  if (package.value_count != 1 || !package.values || package.values[0].type != VLP_VALUE_TYPE_ROW)
    return TRACKER_FAIL(decoder_logging(tracker), TRACKER_ERROR_INTERNAL, stream.decoder);
  const auto& row = package.values[0].value.row;
  for (uint32_t i = 0; i < row.count; ++i) {
    const vlp_column_t& column = row.columns[i];
    const ColumnRule* rule = nullptr;
    for (uint32_t r = 0; r < stream.rule_count; ++r)
      if (stream.rules[r].id == column.id) rule = &stream.rules[r];
    // Ids without a rule are skipped, so extra columns do not make a package fail.
    if (!rule) continue;
    // This check must come before the union is read below, since the type tells which member is
    // set.
    if (column.value.type != rule->kind)
      return TRACKER_FAIL(decoder_logging(tracker), TRACKER_ERROR_INTERNAL, stream.decoder);
    const auto& v = column.value.value;
    // Apart from u32, the kind alone picks the target. That works because no stream table has more
    // than one s64, one s32 or one blob rule; a second would overwrite the first.
    switch (rule->kind) {
      case VLP_VALUE_TYPE_S64: out->timestamp_us = v.s64; break;
      case VLP_VALUE_TYPE_S32: out->marker = v.s32; break;
      case VLP_VALUE_TYPE_BLOB:
        out->blob_size = v.blob.size;
        // Only the pointer is taken, so the bytes stay in the package's memory, which has to last
        // through the delivery.
        out->blob = v.blob.data;
        break;
      // Column 2 goes to header[0], column 6 to header[4]. A u32 rule therefore needs an id from 2
      // to 7; id 1 would index outside the array.
      default: out->header[column.id - 2] = v.u32; break;
    }
  }
  return TRACKER_ERROR_NO_ERROR;
}

// Builds the record of one stream and hands it to the callback that the config holds for it. The
// columns start zeroed for each package, so nothing carries over from an earlier one.
tracker_error_t process_columns(tracker_t* tracker, const vlp_package_t& package) {
  const tracker_config_t& config = tracker->config;
  Columns c;
  switch (package.stream) {
    case kImage: {
      if (const tracker_error_t error = gather(tracker, package, kImageStream, &c)) return error;
      // An image without a blob pointer is dropped quietly, with neither a callback nor an error.
      if (!c.blob) return TRACKER_ERROR_NO_ERROR;
      const tracker_image_t image{c.timestamp_us, c.header[0], c.header[1], c.header[2], c.blob_size};
      return deliver(tracker, config.image, &image, static_cast<const void*>(c.blob));
    }
    case kCleanIr: {
      if (const tracker_error_t error = gather(tracker, package, kCleanIrStream, &c)) return error;
      if (!c.blob) return TRACKER_ERROR_NO_ERROR;
      tracker_clean_ir_t image{};
      // The marker is narrowed to 8 bits, so a column value of 257 would arrive as 1.
      image = {c.timestamp_us, c.header[0], c.header[1], c.header[2], c.blob_size, static_cast<uint8_t>(c.marker)};
      return deliver(tracker, config.clean_ir, &image, static_cast<const void*>(c.blob));
    }
    case kDiagnosticsImage: {
      if (const tracker_error_t error = gather(tracker, package, kDiagnosticsStream, &c)) return error;
      if (!c.blob) return TRACKER_ERROR_NO_ERROR;
      const tracker_diagnostics_image_t image{c.timestamp_us, c.header[0], c.header[1], c.header[2],
                                              c.header[3],    c.header[4], c.blob_size};
      return deliver(tracker, config.diagnostics_image, &image, static_cast<const void*>(c.blob));
    }
    case kPresence: {
      if (const tracker_error_t error = gather(tracker, package, kPresenceStream, &c)) return error;
      tracker_presence_data_t presence{};
      // There is no check for missing columns: without column 2 the presence record is still
      // delivered, with 0 in its place.
      presence = {c.timestamp_us, c.marker};
      return deliver(tracker, config.presence, &presence);
    }
    case kDigitalSyncport: {
      if (const tracker_error_t error = gather(tracker, package, kSyncportStream, &c)) return error;
      // Column 3 is placed before column 2 here, so the initializer does not follow the column
      // order.
      const tracker_digital_syncport_data_t sync{c.timestamp_us, c.header[1], c.header[0]};
      return deliver(tracker, config.digital_syncport, &sync);
    }
    case kCustom: {
      if (const tracker_error_t error = gather(tracker, package, kCustomStream, &c)) return error;
      // Column 1 is the blob in this stream and there is no timestamp column, hence the constant
      // 0. Unlike the images, a null blob is delivered too.
      const tracker_custom_data_t custom{0, c.blob_size, c.blob};
      return deliver(tracker, config.custom, &custom);
    }
    default: return TRACKER_ERROR_NO_ERROR;
  }
}

}  // namespace

// Indexes from 12 up give TRACKER_STREAM_UNLISTED instead of reading past the table.
tracker_stream_id_t stream_id_from_index(uint32_t stream_index) {
  return stream_index < sizeof kIdOfIndex / sizeof kIdOfIndex[0] ? kIdOfIndex[stream_index] : TRACKER_STREAM_UNLISTED;
}

// Answers 0 for ids without an index, which are 0, 10 and everything from 12 up.
uint32_t stream_index_from_id(tracker_stream_id_t id) {
  return id < sizeof kIndexOfId / sizeof kIndexOfId[0] ? kIndexOfId[id] : 0;
}

// The switch goes by vlp index, not by public id. Three streams have decoders of their own; the
// rest, unknown indexes included, go to process_columns.
tracker_error_t decode_stream(tracker_t* tracker, const vlp_package_t& package) {
  switch (package.stream) {
    case kGaze: return process_gaze(tracker, package);
    case kWearable: return process_wearable(tracker, package);
    case kImageCollection: return process_image_collection(tracker, package);
    default: return process_columns(tracker, package);
  }
}

}  // namespace kavri_tracker

using namespace kavri_tracker;

// Makes the start and stop functions of one stream. The name is pasted into both the function
// names and the text passed for logging, so custom_stream gives tracker_custom_stream_start and
// tracker_custom_stream_stop.
#define KAVRI_TRACKER_STREAM(name, index)                                                                   \
  tracker_error_t tracker_##name##_start(tracker_t* tracker) {                                              \
    return subscription(tracker, index, true, "tracker_" #name "_start");                                   \
  }                                                                                                         \
  tracker_error_t tracker_##name##_stop(tracker_t* tracker) {                                               \
    return subscription(tracker, index, false, "tracker_" #name "_stop");                                   \
  }
KAVRI_TRACKER_STREAM(gaze, kGaze)
KAVRI_TRACKER_STREAM(image, kImage)
KAVRI_TRACKER_STREAM(clean_ir, kCleanIr)
KAVRI_TRACKER_STREAM(presence, kPresence)
KAVRI_TRACKER_STREAM(wearable, kWearable)
KAVRI_TRACKER_STREAM(custom_stream, kCustom)
KAVRI_TRACKER_STREAM(diagnostics_image, kDiagnosticsImage)
KAVRI_TRACKER_STREAM(digital_syncport_data, kDigitalSyncport)
KAVRI_TRACKER_STREAM(image_collection, kImageCollection)
#undef KAVRI_TRACKER_STREAM

tracker_error_t tracker_enumerate_stream_types(tracker_t* tracker, tracker_stream_type_receiver_t receiver,
                                               void* user_data) {
  if (!tracker) return TRACKER_ERROR_INVALID_PARAMETER;
  if (!receiver) return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_INTERNAL, "tracker_enumerate_stream_types");
  // Ownership is held until the function returns, so the receiver runs under it for each element.
  scoped_tracker_ownership_t ownership(tracker);
  vlp_package_t response{};
  const auto build = [](int32_t tid, void* buffer, int32_t size) {
    return vlp_xds_enumerate_stream_types(tid, buffer, size);
  };
  if (const tracker_error_t error = list_request(tracker, VLP_VALUE_TYPE_STREAM_TYPE_LIST,
                                                 "tracker_enumerate_stream_types", build, &response))
    return error;
  const auto& list = response.values[0].value.list;
  for (uint32_t i = 0; i < list.count; ++i) {
    const vlp_stream_type_t& element = static_cast<const vlp_stream_type_t*>(list.elements)[i];
    tracker_stream_type_t type{};
    // An index that the table lacks is reported as TRACKER_STREAM_UNLISTED, and the element still
    // reaches the receiver.
    type.id = stream_id_from_index(element.stream_index);
    type.value = element.value;
    copy_text(type.name, element.first_text);
    copy_text(type.second_text, element.second_text);
    // The record is a local of this loop pass, so the receiver must copy what it wants to keep.
    receiver(&type, user_data);
  }
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_enumerate_stream_type_columns(tracker_t* tracker, tracker_stream_id_t stream,
                                                      tracker_stream_type_column_receiver_t receiver,
                                                      void* user_data) {
  if (!tracker) return TRACKER_ERROR_INVALID_PARAMETER;
  if (!receiver)
    return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_INTERNAL, "tracker_enumerate_stream_type_columns");
  // An id without an index becomes 0 and is still sent, as message id 0, so any refusal has to
  // come from the tracker's answer.
  const uint32_t stream_index = stream_index_from_id(stream);
  scoped_tracker_ownership_t ownership(tracker);
  vlp_package_t response{};
  const auto build = [stream_index](int32_t tid, void* buffer, int32_t size) {
    return vlp_xds_enumerate_stream_type_columns(tid, stream_index, buffer, size);
  };
  if (const tracker_error_t error = list_request(tracker, VLP_VALUE_TYPE_STREAM_COLUMN_LIST,
                                                 "tracker_enumerate_stream_type_columns", build, &response))
    return error;
  const auto& list = response.values[0].value.list;
  for (uint32_t i = 0; i < list.count; ++i) {
    // The cast rests on list_request having asked for exactly this list type.
    const vlp_stream_column_t& element = static_cast<const vlp_stream_column_t*>(list.elements)[i];
    tracker_stream_type_column_t column{};
    column.id = element.id;
    column.first_value = element.first_value;
    column.second_value = element.second_value;
    copy_text(column.first_text, element.first_text);
    copy_text(column.second_text, element.second_text);
    receiver(&column, user_data);
  }
  return TRACKER_ERROR_NO_ERROR;
}
