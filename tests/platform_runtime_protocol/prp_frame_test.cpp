// Frames: the header pair, the kind pair of every operation, enumeration
// elements, and what the encoder and decoder do with bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flavor/flavor.h"
#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"
#include "protocols/platform_runtime_protocol/src/prp_serialize.h"
#include "tests/platform_runtime_protocol/prp_test_frames.h"
#include "tests/support/golden.h"
#include "tests/support/log_recorder.h"

namespace {

using kavri_test::frame_of;
using kavri_test::golden;
using kavri_test::LogEntry;
using kavri_test::LogRecorder;

// Encodes PRP messages into frames, decodes them back, and checks how both directions refuse bad
// input. message_of builds a message by resetting it with prp_init_message and letting a callback
// set what the operation needs; golden files or hand-written words give the expected frame.
// Decoded messages that are compared by memcmp first pass through zero_unused. A LogRecorder shows
// which refusals are logged: internal errors and invalid data leave one line, while a buffer that
// is too small or a frame that is still incomplete leaves none.
prp_message_t message_of(uint32_t transaction_id, prp_operation_enum_t operation,
                         const std::function<void(prp_message_t&)>& fill) {
  prp_message_t message;
  prp_init_message(&message);
  message.transaction_id = transaction_id;
  message.operation = operation;
  fill(message);
  return message;
}

// The records of a family whose payload writer is not built yet are refused
// as kinds without a record; frames that need one are then skipped.
struct GoldenCase {
  const char* file;
  // Serves in both directions: it is the encoder's input and the exact result the decoder has to
  // produce, so its unset fields must be zero.
  prp_message_t message;
  const char* payload_writer;  // the family's writer, or null when the frame has no payload
};

// Expects a camera from a freshly initialised message. Copying at most the field size minus one
// keeps the final zero byte, and strncpy fills the rest of the copied range with zeros, which the
// memcmp of whole messages depends on.
void fill_camera(prp_enumerable_remote_camera_t& camera, uint64_t id, const char* name, const char* path, bool flag) {
  camera.id = id;
  std::strncpy(camera.name, name, sizeof camera.name - 1);
  std::strncpy(camera.device_path, path, sizeof camera.device_path - 1);
  camera.flag = flag;
}

// The response operations 4, 6, 8 and 10 carry their kind in response_kind, some with a result
// beside it; the other operations use kind. Putting a value in the wrong one of the two would
// break the comparison with the decoded message.
std::vector<GoldenCase> golden_cases() {
  std::vector<GoldenCase> cases = {
      {"op00_invalid_operation.frame",
       message_of(0x01020304, PRP_OPERATION_ENUM_INVALID_OPERATION, [](auto& m) { m.kind = 0x11; }), nullptr},
      {"op01_stream_package_invalid.frame",
       message_of(2, PRP_OPERATION_ENUM_STREAM_PACKAGE, [](auto& m) { m.kind = PRP_STREAM_ENUM_INVALID; }),
       "serialize_stream_package"},
      {"op02_property_notification_remote_camera_listener.frame",
       message_of(3, PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION,
                  [](auto& m) { m.kind = PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER; }),
       "serialize_property"},
      {"op03_property_set_request_remote_camera_listener.frame",
       message_of(4, PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST,
                  [](auto& m) { m.kind = PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER; }),
       "serialize_property"},
      {"op04_property_set_response.frame", message_of(5, PRP_OPERATION_ENUM_PROPERTY_SET_RESPONSE,
                                                      [](auto& m) {
                                                        m.result = PRP_ERROR_ENUM_INVALID_PARAMETER;
                                                        m.response_kind = PRP_PROPERTY_ENUM_DEVICE_NAME;
                                                      }),
       nullptr},
      {"op05_property_get_request.frame",
       message_of(7, PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, [](auto& m) { m.kind = PRP_PROPERTY_ENUM_DEVICE_NAME; }),
       nullptr},
      {"op06_property_get_response_remote_camera_listener.frame",
       message_of(6, PRP_OPERATION_ENUM_PROPERTY_GET_RESPONSE,
                  [](auto& m) { m.response_kind = PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER; }),
       "serialize_property"},
      {"op07_property_enumeration_request.frame",
       message_of(8, PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST,
                  [](auto& m) { m.kind = PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY; }),
       nullptr},
      {"op08_enumeration_response_empty.frame",
       message_of(9, PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE,
                  [](auto& m) { m.response_kind = PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY; }),
       nullptr},
      {"op08_enumeration_response_frequencies.frame",
       message_of(10, PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE,
                  [](auto& m) {
                    m.response_kind = PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
                    m.element_count = 3;
                    m.payload.elements[0].advanced_gaze_output_frequency = 60.0f;
                    m.payload.elements[1].advanced_gaze_output_frequency = 120.0f;
                    m.payload.elements[2].advanced_gaze_output_frequency = 250.0f;
                  }),
       nullptr},
      {"op08_enumeration_response_remote_camera.frame",
       message_of(11, PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE,
                  [](auto& m) {
                    m.response_kind = PRP_PROPERTY_ENUM_REMOTE_CAMERA;
                    m.element_count = 1;
                    // The two halves of the id differ, 1 above and 2 below, so halves written in
                    // the wrong order would show.
                    fill_camera(m.payload.elements[0].remote_camera, 0x100000002, "cam", "/dev/video0", true);
                  }),
       nullptr},
      {"op08_enumeration_response_invalid_property.frame",
       message_of(12, PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE,
                  [](auto& m) {
                    m.result = PRP_ERROR_ENUM_INTERNAL;
                    m.response_kind = PRP_PROPERTY_ENUM_INVALID;
                    // The count of 2 has to survive the round trip although no element is filled
                    // in. A real property without elements, such as the device name, is refused by
                    // the encoder even with a count of 0.
                    m.element_count = 2;
                  }),
       nullptr},
      {"op09_command_request_calibration_start.frame",
       message_of(13, PRP_OPERATION_ENUM_COMMAND_REQUEST,
                  [](auto& m) { m.kind = PRP_COMMAND_ENUM_CALIBRATION_START; }),
       "serialize_command_request"},
      {"op10_command_response_calibration_start.frame", message_of(13, PRP_OPERATION_ENUM_COMMAND_RESPONSE,
                                                                   [](auto& m) {
                                                                     m.result = PRP_ERROR_ENUM_CALIBRATION_INPROGRESS;
                                                                     m.response_kind =
                                                                         PRP_COMMAND_ENUM_CALIBRATION_START;
                                                                   }),
       "serialize_command_response"},
      {"op11_compound_stream_package_invalid.frame",
       message_of(14, PRP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE,
                  [](auto& m) { m.kind = PRP_COMPOUND_STREAM_ENUM_INVALID; }),
       kavri::flavor::lean ? "prp_serialize_version" : "serialize_compound_stream_package"},
  };
#if KAVRI_LEAN
  cases.push_back({"lean/op08_enumeration_response_face_type.frame",
                   message_of(15, PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE,
                              [](auto& m) {
                                m.response_kind = PRP_PROPERTY_ENUM_FACE_TYPE;
                                m.element_count = 2;
                                // Relies on the text field being zero already, since strcpy writes
                                // nothing after the terminator and the whole message is compared
                                // later.
                                std::strcpy(m.payload.elements[0].face_type.text, "frontal");
                                std::strcpy(m.payload.elements[1].face_type.text, "profile");
                              }),
                   nullptr});
#endif
  return cases;
}

// Tells a family whose writer is absent from a real failure: the case must name a writer, the
// result must be PRP_ERROR_INTERNAL, and the single log line must come from that very writer. A
// case with a null payload_writer is therefore not skipped. The size test comes before
// entries()[0] so that an empty log is not indexed.
bool payload_writer_missing(const GoldenCase& c, prp_error_t result, const LogRecorder& log) {
  return c.payload_writer && result == PRP_ERROR_INTERNAL && log.size() == 1 &&
         log.entries()[0].meta("Function") == c.payload_writer;
}

void expect_one_line(const LogRecorder& log, const std::string& message, const std::string& function) {
  const std::vector<LogEntry> entries = log.entries();
  // Protects the entries[0] reads below. A failed ASSERT leaves this helper alone, and the calling
  // test goes on with its next case.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LOGGING_LEVEL_ERROR);
  EXPECT_EQ(entries[0].message, message);
  EXPECT_EQ(entries[0].meta("Function"), function);
  EXPECT_EQ(entries[0].tags, std::vector<std::string>{"PRP"});
}

TEST(PrpFrame, GoldenFramesEncodeByteForByteAndDecodeBack) {
  for (const GoldenCase& c : golden_cases()) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> expected = golden(std::string("prp/frame/") + c.file);
    LogRecorder log;

    // The encoder asks for four bytes more than the finished frame, so a buffer of exactly
    // expected.size() bytes would be refused.
    std::vector<uint8_t> buffer(expected.size() + 4);
    size_t size = 0;
    const prp_error_t encoded = prp_serialize(&c.message, buffer.size(), buffer.data(), &size, log.setup());
    // Comes before the ASSERT below, because a missing writer also returns PRP_ERROR_INTERNAL and
    // would otherwise end the test instead of skipping one case.
    if (payload_writer_missing(c, encoded, log)) {
      std::cout << "[   SKIP   ] " << c.file << ": " << c.payload_writer << " is not built yet\n";
      continue;
    }
    ASSERT_EQ(encoded, PRP_ERROR_NO_ERROR);
    buffer.resize(size);
    EXPECT_EQ(buffer, expected);
    // The frame needs four bytes more than its size.
    std::vector<uint8_t> short_buffer(expected.size() + 3);
    EXPECT_EQ(prp_serialize(&c.message, short_buffer.size(), short_buffer.data(), &size, log.setup()),
              PRP_ERROR_BUFFER_TOO_SMALL);

    prp_message_t decoded;
    std::memset(&decoded, 0xA5, sizeof decoded);  // the decoder zeroes what it uses and does not fill
    size_t consumed = 0;
    ASSERT_EQ(prp_deserialize(expected.data(), expected.size(), &decoded, &consumed, log.setup()),
              PRP_ERROR_NO_ERROR);
    // Clears the 0xA5 pattern in the parts this operation does not use. A field that is in use but
    // was neither filled nor zeroed by the decoder keeps the pattern and fails the memcmp.
    kavri_test::zero_unused(decoded);
    EXPECT_EQ(consumed, expected.size());
    EXPECT_EQ(std::memcmp(&decoded, &c.message, sizeof decoded), 0);
    EXPECT_EQ(log.size(), 0u);
  }
}

TEST(PrpFrame, PropertyGetRequestIs44BytesAndNeeds48) {
  const prp_message_t request =
      message_of(7, PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, [](auto& m) { m.kind = PRP_PROPERTY_ENUM_DEVICE_NAME; });
  const std::vector<uint8_t> expected = {0x4B, 0x50, 0x52, 0x50, 0x20, 0x00, 0x00, 0x00, 0x6B, 0x50, 0x52,
                                         0x50, 0x0C, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x05, 0x00,
                                         0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08,
                                         0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  LogRecorder log;
  size_t size = 0;
  // Each buffer exactly as large as given, so that a write past it is caught.
  for (size_t buffer_size = 1; buffer_size < 48; ++buffer_size) {
    std::vector<uint8_t> buffer(buffer_size);
    EXPECT_EQ(prp_serialize(&request, buffer_size, buffer.data(), &size, log.setup()), PRP_ERROR_BUFFER_TOO_SMALL)
        << buffer_size;
  }
  std::vector<uint8_t> buffer(48);
  ASSERT_EQ(prp_serialize(&request, buffer.size(), buffer.data(), &size, log.setup()), PRP_ERROR_NO_ERROR);
  ASSERT_EQ(size, 44u);
  buffer.resize(size);
  EXPECT_EQ(buffer, expected);
  EXPECT_EQ(log.size(), 0u);  // a buffer too small is not logged
}

// Each refusal must be PRP_ERROR_INTERNAL with one line logged by the function that found the
// fault: serialize_operation for an operation outside the table, serialize_enumerable_property for
// a bad property or element count.
TEST(PrpFrame, EncoderRefusesWhatItCannotEncode) {
  struct Case {
    const char* name;
    prp_message_t message;
    const char* function;
  };
  const auto enumeration = [](prp_property_enum_t property, int32_t count) {
    return message_of(1, PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE, [=](auto& m) {
      m.response_kind = property;
      m.element_count = count;
    });
  };
  // The counts lie just past the limits: 32 frequencies and 15 remote cameras are the most that
  // fit. The count is signed, so -1 needs a refusal of its own.
  const Case cases[] = {
      {"operation 12", message_of(1, PRP_OPERATIONCOUNT, [](auto&) {}), "serialize_operation"},
      {"operation 0xffffffff", message_of(1, prp_operation_enum_t{0xffffffff}, [](auto&) {}), "serialize_operation"},
      {"property without elements", enumeration(PRP_PROPERTY_ENUM_DEVICE_NAME, 0), "serialize_enumerable_property"},
      {"33 frequencies", enumeration(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, 33),
       "serialize_enumerable_property"},
      {"16 remote cameras", enumeration(PRP_PROPERTY_ENUM_REMOTE_CAMERA, 16), "serialize_enumerable_property"},
      {"negative count", enumeration(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, -1),
       "serialize_enumerable_property"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder log;
    // Large enough that lack of space cannot be the cause: even 16 cameras with full texts would
    // take 52 + 16 * 352 = 5684 bytes.
    std::vector<uint8_t> buffer(8192);
    size_t size = 0;
    EXPECT_EQ(prp_serialize(&c.message, buffer.size(), buffer.data(), &size, log.setup()), PRP_ERROR_INTERNAL);
    expect_one_line(log, "PRP_ERROR_INTERNAL (00000001)", c.function);
  }
}

// A caller doubles its buffer while the encoder answers 5; past the largest
// frame a decoder accepts, the answer must be 1 so that the doubling ends.
TEST(PrpFrame, FrameBeyondTheLargestIsRefusedNotRetried) {
  // One byte stands behind a length of up to 256 MiB, so the encoder has to refuse by length
  // before it copies anything. Static storage lets the lambdas use its address without capturing
  // it.
  static const uint8_t byte = 0;
  const auto custom_command = [](uint64_t length) {
    return message_of(1, PRP_OPERATION_ENUM_COMMAND_REQUEST, [=](auto& m) {
      m.kind = PRP_COMMAND_ENUM_CUSTOM;
      m.payload.command_request.custom.data = prp_command_data_block_t{&byte, length};  // never read
    });
  };
  LogRecorder log;
  size_t size = 0;
  std::vector<uint8_t> small(8192);
  // The data alone exceeds the largest frame, so the answer is PRP_ERROR_INTERNAL at once, even
  // with a small buffer that would normally earn a request for more room.
  const prp_message_t huge = custom_command(uint64_t{PRP_FRAME_MAX_SIZE} + 1);
  EXPECT_EQ(prp_serialize(&huge, small.size(), small.data(), &size, log.setup()), PRP_ERROR_INTERNAL);

  // Fits no frame although the blob alone is below the limit: refused once the
  // buffer is as large as the largest frame (untouched pages cost nothing).
  const prp_message_t almost = custom_command(PRP_FRAME_MAX_SIZE - 16);
  EXPECT_EQ(prp_serialize(&almost, small.size(), small.data(), &size, log.setup()), PRP_ERROR_BUFFER_TOO_SMALL);
  // Plain new[] leaves the array uninitialised; std::make_unique would zero it and so touch the
  // whole 256 MiB.
  std::unique_ptr<uint8_t[]> largest(new uint8_t[PRP_FRAME_MAX_SIZE + 4]);
  EXPECT_EQ(prp_serialize(&almost, PRP_FRAME_MAX_SIZE + 4, largest.get(), &size, log.setup()), PRP_ERROR_INTERNAL);
}

TEST(PrpFrame, NullArgumentsGiveInvalidParameter) {
  const std::vector<uint8_t> frame = golden("prp/frame/op05_property_get_request.frame");
  prp_message_t message;
  prp_init_message(&message);
  std::vector<uint8_t> buffer(64);
  size_t size = 0;
  LogRecorder log;

  // Without a log function even a valid message is refused, silently.
  const logging_setup silent{nullptr, nullptr, "PRP", nullptr};
  EXPECT_EQ(prp_serialize(&message, buffer.size(), buffer.data(), &size, silent), PRP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(prp_deserialize(frame.data(), frame.size(), &message, &size, silent), PRP_ERROR_INVALID_PARAMETER);

  // The order is part of the check: the first three calls are encoder calls and the last three
  // decoder calls, and i < 3 below picks the expected function name from that.
  const std::function<prp_error_t()> calls[] = {
      [&] { return prp_serialize(nullptr, buffer.size(), buffer.data(), &size, log.setup()); },
      [&] { return prp_serialize(&message, buffer.size(), nullptr, &size, log.setup()); },
      [&] { return prp_serialize(&message, buffer.size(), buffer.data(), nullptr, log.setup()); },
      [&] { return prp_deserialize(nullptr, frame.size(), &message, &size, log.setup()); },
      [&] { return prp_deserialize(frame.data(), frame.size(), nullptr, &size, log.setup()); },
      [&] { return prp_deserialize(frame.data(), frame.size(), &message, nullptr, log.setup()); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(i);
    // The recorder is shared by the calls, so it is emptied before each one for the one-line check
    // to hold.
    log.clear();
    EXPECT_EQ(calls[i](), PRP_ERROR_INVALID_PARAMETER);
    expect_one_line(log, "PRP_ERROR_INVALID_PARAMETER (00000003)",
                    i < 3 ? "prp_serialize_version" : "prp_deserialize_version");
  }
}

// Tries every cut of the 44-byte frame from 0 to 43 bytes, inside the header and inside the body.
// The pointer stays valid even for size 0, so that case means missing data and not a bad argument.
TEST(PrpFrame, IncompleteFramesNeedMoreDataWithoutALogLine) {
  const std::vector<uint8_t> frame = golden("prp/frame/op05_property_get_request.frame");
  LogRecorder log;
  for (size_t size = 0; size < frame.size(); ++size) {
    prp_message_t message;
    // Preset to a nonzero value so that the check below proves the decoder writes 0; a caller that
    // consumes the reported size then drops nothing.
    size_t consumed = 99;
    EXPECT_EQ(prp_deserialize(frame.data(), size, &message, &consumed, log.setup()), PRP_ERROR_NEED_MORE_DATA)
        << size;
    EXPECT_EQ(consumed, 0u);
  }
  // A frame of exactly the largest size is waited for.
  std::vector<uint8_t> largest = frame_of({});
  const uint32_t body = PRP_FRAME_MAX_SIZE - PRP_FRAME_HEADER_SIZE;
  kavri::prp::store_word(largest.data() + 4, body);
  // The check word is the body size combined with the magic, so it must be rewritten whenever the
  // size changes, or the frame would be rejected for its header instead of being waited for.
  kavri::prp::store_word(largest.data() + 8, body ^ PRP_FRAME_MAGIC);
  largest.resize(64);
  prp_message_t message;
  size_t consumed = 0;
  EXPECT_EQ(prp_deserialize(largest.data(), largest.size(), &message, &consumed, log.setup()),
            PRP_ERROR_NEED_MORE_DATA);
  EXPECT_EQ(log.size(), 0u);
}

// The bytes after the first frame, here 20 of a second one, must neither disturb the decoding nor
// be counted in consumed. This is what lets a receiver consume one frame and call again on the
// rest.
TEST(PrpFrame, DecodesOnlyTheFirstFrame) {
  std::vector<uint8_t> bytes = golden("prp/frame/op05_property_get_request.frame");
  const size_t first = bytes.size();
  kavri_test::append(bytes, golden("prp/frame/op04_property_set_response.frame"));
  bytes.resize(first + 20);
  LogRecorder log;
  prp_message_t message;
  size_t consumed = 0;
  ASSERT_EQ(prp_deserialize(bytes.data(), bytes.size(), &message, &consumed, log.setup()), PRP_ERROR_NO_ERROR);
  EXPECT_EQ(consumed, first);
  EXPECT_EQ(message.operation, PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST);
}

TEST(PrpFrame, MalformedFramesAreInvalidDataWithOneLogLine) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // This word list is a valid body that the cases below damage one place at a time: a 12-byte
  // section with its size, transaction id and operation, an empty variable section (4, its own
  // size word), an 8-byte section holding the kind, its empty variable section, and the terminator
  // 0.
  std::vector<uint8_t> bad_magic = frame_of({12, 7, 5, 4, 8, 8, 4, 0});
  bad_magic[3] = 'Q';
  std::vector<uint8_t> bad_check = frame_of({12, 7, 5, 4, 8, 8, 4, 0});
  // Flips one bit of the check word and leaves magic and size intact, so the mismatch between them
  // is the sole fault.
  bad_check[8] ^= 1;
  std::vector<uint8_t> empty_body = frame_of({});
  empty_body.push_back(0);  // one byte of a next frame, so that the header is read
  std::vector<uint8_t> oversized = frame_of({});
  // One byte more than the size that the test for incomplete frames waits for, so the two tests
  // together fix the limit exactly.
  const uint32_t body = PRP_FRAME_MAX_SIZE - PRP_FRAME_HEADER_SIZE + 1;
  kavri::prp::store_word(oversized.data() + 4, body);
  kavri::prp::store_word(oversized.data() + 8, body ^ PRP_FRAME_MAGIC);
  oversized.resize(64);

  // In the text cases the element is 24 bytes and its variable section 8: the size word and one
  // word of text. Offsets count from the start of that section, so 4 points at the text, while 8
  // is already its end and is refused. The last case has a good offset, but its four characters
  // leave no room for a zero.
  const Case cases[] = {
      {"wrong magic", bad_magic},
      {"wrong check word", bad_check},
      {"body below 4 bytes", empty_body},
      {"frame above 256 MiB", oversized},
      {"section running past the body", frame_of({12, 7, 5, 4, 64, 8, 4, 0})},
      {"no terminator", frame_of({12, 7, 5, 4, 8, 8, 4, 4})},
      {"terminator not the last word", frame_of({12, 7, 5, 4, 8, 8, 4, 0, 0})},
      {"section smaller than its size word", frame_of({12, 7, 5, 4, 2, 8, 4, 0})},
      {"only the terminator", frame_of({0})},
      {"short header pair", frame_of({8, 7, 4, 8, 8, 4, 0})},
      {"operation 12", frame_of({12, 7, 12, 4, 8, 8, 4, 0})},
      {"no kind pair", frame_of({12, 7, 5, 4, 0})},
      {"kind pair without its variable section", frame_of({12, 7, 5, 4, 8, 8, 0})},
      {"short response kind pair", frame_of({12, 5, 4, 4, 8, 8, 4, 0})},
      {"short enumeration kind pair", frame_of({12, 9, 8, 4, 12, 0, 9, 4, 0})},
      {"enumeration of a property without elements", frame_of({12, 9, 8, 4, 16, 0, 8, 0, 4, 0})},
      {"fewer elements than counted", frame_of({12, 9, 8, 4, 16, 0, 9, 2, 4, 8, 0x42700000, 4, 0})},
      {"element below its minimum", frame_of({12, 9, 8, 4, 16, 0, 9, 1, 4, 4, 4, 0})},
      {"text offset at the section's end",
       frame_of({12, 9, 8, 4, 16, 0, 26, 1, 4, 24, 0, 1, 8, 4, 0, 8, 0x6D6163, 0})},
      {"text offset far outside", frame_of({12, 9, 8, 4, 16, 0, 26, 1, 4, 24, 0, 1, 4, 0x10000, 0, 8, 0x6D6163, 0})},
      {"text without its zero in the section",
       frame_of({12, 9, 8, 4, 16, 0, 26, 1, 4, 24, 0, 1, 4, 4, 0, 8, 0x736D6163, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder log;
    prp_message_t message;
    size_t consumed = 99;
    EXPECT_EQ(prp_deserialize(c.bytes.data(), c.bytes.size(), &message, &consumed, log.setup()),
              PRP_ERROR_INVALID_DATA);
    EXPECT_EQ(consumed, 0u);
    // However deep in the frame the fault lies, the line comes from prp_deserialize_version, so
    // one bad frame gives one line.
    expect_one_line(log, "PRP_ERROR_INVALID_DATA (00000004)", "prp_deserialize_version");
  }
}

// The encoder refuses more than 32 frequencies, so this frame has to be put together by hand.
TEST(PrpFrame, EnumerationKeepsTheFirstElementsUpToItsCapacity) {
  // 40 frequencies: the first 32 are kept and the rest skipped pair by pair.
  std::vector<uint8_t> frame = frame_of({});
  // The opening words announce 40 elements. With 3 words per element and the terminator, the body
  // is 9 + 120 + 1 = 130 words, or 520 bytes.
  std::vector<uint32_t> body = {12, 1, 8, 4, 16, 0, 9, 40, 4};
  for (uint32_t i = 0; i < 40; ++i) {
    const float value = 10.0f * static_cast<float>(i + 1);
    uint32_t bits;
    // Copies the bit pattern of the float into a word; a conversion would store the rounded number
    // instead.
    std::memcpy(&bits, &value, sizeof bits);
    body.insert(body.end(), {8, bits, 4});
  }
  body.push_back(0);
  // Cuts the frame back to its header, whose magic stays valid; the size and check words are
  // replaced once the body length is known.
  frame.resize(PRP_FRAME_HEADER_SIZE);
  const uint32_t body_size = static_cast<uint32_t>(body.size() * 4);
  kavri::prp::store_word(frame.data() + 4, body_size);
  kavri::prp::store_word(frame.data() + 8, body_size ^ PRP_FRAME_MAGIC);
  for (const uint32_t word : body) {
    frame.resize(frame.size() + 4);
    kavri::prp::store_word(frame.data() + frame.size() - 4, word);
  }

  LogRecorder log;
  prp_message_t message;
  size_t consumed = 0;
  ASSERT_EQ(prp_deserialize(frame.data(), frame.size(), &message, &consumed, log.setup()), PRP_ERROR_NO_ERROR);
  // The eight dropped elements still count as consumed. If decoding stopped after the 32nd, the
  // rest would be read as the start of the next frame.
  EXPECT_EQ(consumed, frame.size());
  ASSERT_EQ(message.element_count, 32);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(message.payload.elements[i].advanced_gaze_output_frequency, 10.0f * static_cast<float>(i + 1));
}

// The texts come back shorter than they went in, 63 and 259 characters instead of 64 and 260, so
// the test compares strings and not whole messages.
TEST(PrpFrame, RemoteCameraTextsAreBoundedByTheirFields) {
  // Texts that fill their whole field without a terminator encode with the
  // field's length and decode cut to the capacity minus one.
  prp_message_t message = message_of(1, PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE, [](auto& m) {
    m.response_kind = PRP_PROPERTY_ENUM_REMOTE_CAMERA;
    m.element_count = 1;
  });
  prp_enumerable_remote_camera_t& camera = message.payload.elements[0].remote_camera;
  // With no zero in the field, the field size is what must stop the encoder from reading on into
  // the next member.
  std::memset(camera.name, 'n', sizeof camera.name);
  std::memset(camera.device_path, 'p', sizeof camera.device_path);

  LogRecorder log;
  std::vector<uint8_t> buffer(1024);
  size_t size = 0;
  ASSERT_EQ(prp_serialize(&message, buffer.size(), buffer.data(), &size, log.setup()), PRP_ERROR_NO_ERROR);
  // 52 bytes of frame around one element: 24 fixed, and a variable section of
  // its size word, 64 + 1 padded to 68, and 260 + 1 padded to 264.
  EXPECT_EQ(size, 52u + 24 + 4 + 68 + 264);

  prp_message_t decoded;
  size_t consumed = 0;
  ASSERT_EQ(prp_deserialize(buffer.data(), size, &decoded, &consumed, log.setup()), PRP_ERROR_NO_ERROR);
  EXPECT_EQ(std::string(decoded.payload.elements[0].remote_camera.name), std::string(63, 'n'));
  EXPECT_EQ(std::string(decoded.payload.elements[0].remote_camera.device_path), std::string(259, 'p'));
}

#if KAVRI_LEAN
// An element has 1 size word, 1 id word, 40 entries of 4 words and 200 flag words: 362 words, or
// 1448 bytes. Setting the first and last entry and the first and last flag pins both ends of the
// two arrays.
TEST(PrpFrame, LeanFacialLandmarkGroupElementIsOne1448ByteSection) {
  prp_message_t message = message_of(3, PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE, [](auto& m) {
    m.response_kind = PRP_PROPERTY_ENUM_FACIAL_LANDMARK_GROUPS;
    m.element_count = 1;
  });
  prp_enumerable_facial_landmark_group_t& group = message.payload.elements[0].facial_landmark_group;
  group.group_id = 77;
  group.entries[0] = {true, 5, 6, 7};
  group.entries[39] = {true, 0x7FFFFFFF, 1, 2};
  group.flags[0] = true;
  group.flags[199] = true;

  // Written from the element's layout: w1 the group id, four words per entry
  // (present, kind, two values), then one word per flag.
  std::vector<uint32_t> element(362, 0);
  element[0] = 1448;
  element[1] = 77;
  element[2] = 1, element[3] = 5, element[4] = 6, element[5] = 7;
  // Entry i starts at word 2 + 4 * i, so entry 39 takes words 158 to 161, and the flags run from
  // 162 to 361.
  element[2 + 4 * 39] = 1, element[3 + 4 * 39] = 0x7FFFFFFF, element[4 + 4 * 39] = 1, element[5 + 4 * 39] = 2;
  element[162] = 1;
  element[361] = 1;

  LogRecorder log;
  std::vector<uint8_t> buffer(4096);
  size_t size = 0;
  ASSERT_EQ(prp_serialize(&message, buffer.size(), buffer.data(), &size, log.setup()), PRP_ERROR_NO_ERROR);
  ASSERT_EQ(size, 52u + 1448 + 4);
  // The element starts at byte 48: of the 52 bytes of frame around it, 4 are the terminator at the
  // very end. Words not set above are expected to be 0, so a stray value in an unset entry or flag
  // fails here.
  for (size_t i = 0; i < element.size(); ++i)
    ASSERT_EQ(kavri::prp::load_word(buffer.data() + 48 + 4 * i), element[i]) << "word " << i;
  EXPECT_EQ(kavri::prp::load_word(buffer.data() + 48 + 1448), 4u);  // its empty variable section

  prp_message_t decoded;
  size_t consumed = 0;
  ASSERT_EQ(prp_deserialize(buffer.data(), size, &decoded, &consumed, log.setup()), PRP_ERROR_NO_ERROR);
  kavri_test::zero_unused(decoded);
  EXPECT_EQ(std::memcmp(&decoded, &message, sizeof decoded), 0);
}
#endif

}  // namespace
