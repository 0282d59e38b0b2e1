// Internal device information and device commands against the peer: what
// each command sends, what its receiver gets, and how refusals and failures
// are reported (two lines, the second in the operation's name).
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "clients/velmo/src/core/command_records.h"
#include "kavri/kavri_internal.h"
#include "tests/clients/velmo/internal/internal_fixture.h"

namespace {

using kavri_test::InternalOnPeer;
using kavri_test::PrpServicePeer;

using InternalCommands = InternalOnPeer;

// What the receivers were handed.
struct Received {
  int calls = 0;
  std::vector<std::string> blocks;  // data blocks as text
  std::vector<std::string> names;   // image types or log names
  // Starts at -1 so that a call handing over 0 images can be told from no call at all.
  int count = -1;                   // diagnostic images: the count handed over
};
// The block is copied by its size, so it needs no terminator and stays readable after the receiver
// returns.
void on_data(const void* data, size_t size, void* self) {
  auto* r = static_cast<Received*>(self);
  ++r->calls;
  r->blocks.emplace_back(static_cast<const char*>(data), size);
}
// Gets all images in one array, so calls goes up by one however many there are. With a count of 0
// the images pointer is never read.
void on_images(int count, const kavri_diagnostic_image_t* images, void* self) {
  auto* r = static_cast<Received*>(self);
  ++r->calls;
  r->count = count;
  for (int i = 0; i < count; ++i) {
    r->blocks.emplace_back(static_cast<const char*>(images[i].data), images[i].size);
    r->names.emplace_back(images[i].type);
  }
}
// Gets a single file per call, so here calls equals the number of files and count is left alone.
void on_log(const kavri_log_file_t* file, void* self) {
  auto* r = static_cast<Received*>(self);
  ++r->calls;
  r->blocks.emplace_back(static_cast<const char*>(file->data), file->size);
  r->names.emplace_back(file->name);
}

// The block only points at the text, which therefore has to outlive its use by the peer; the
// string literals passed here do. The terminator is not counted in the size.
prp_command_data_block_t text_block(const char* text) { return {text, std::strlen(text)}; }

TEST_F(InternalCommands, TheCustomCommandSendsItsFrameAndHandsOverTheAnswer) {
  create_internal();
  prp_command_response_union_t answer{};
  answer.custom.data = text_block("reply");
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_CUSTOM, PRP_ERROR_ENUM_NO_ERROR, answer));
  Received received;
  ASSERT_EQ(kavri_send_custom_command(device, -2, "hello", 5, on_data, &received), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(received.calls, 1);
  EXPECT_EQ(received.blocks, std::vector<std::string>{"reply"});

  const std::vector<kavri_test::PrpPeerEvent> requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The body length counts what follows the first three words: 72 bytes in all less 12 give 60.
  // Each section length includes its own word, so an empty section has 4 and the request's fixed
  // section has 4 + 3 * 4 = 16. The data offset is 4 because "hello" starts right after the length
  // word of the variable section, and its 5 bytes are padded to 8, which makes that section 12.
  std::vector<uint8_t> expected = {
      0x4B, 0x50, 0x52, 0x50,  // magic "KPRP"
      0x3C, 0x00, 0x00, 0x00,  // body length 60
      0x77, 0x50, 0x52, 0x50,  // check word 60 ^ 0x5052504B
      0x0C, 0x00, 0x00, 0x00,  // header fixed section, 12 bytes
      0x00, 0x00, 0x00, 0x00,  // transaction id (taken from the frame below)
      0x09, 0x00, 0x00, 0x00,  // operation 9, command request
      0x04, 0x00, 0x00, 0x00,  // header variable section, empty
      0x08, 0x00, 0x00, 0x00,  // kind fixed section, 8 bytes
      0x02, 0x00, 0x00, 0x00,  // command 2, custom
      0x04, 0x00, 0x00, 0x00,  // kind variable section, empty
      0x10, 0x00, 0x00, 0x00,  // request fixed section, 16 bytes
      0xFE, 0xFF, 0xFF, 0xFF,  // w1 command -2
      0x05, 0x00, 0x00, 0x00,  // w2 data length 5
      0x04, 0x00, 0x00, 0x00,  // w3 data offset 4
      0x0C, 0x00, 0x00, 0x00,  // request variable section, 12 bytes
      0x68, 0x65, 0x6C, 0x6C,  // "hell"
      0x6F, 0x00, 0x00, 0x00,  // "o", padding
      0x00, 0x00, 0x00, 0x00,  // terminator
  };
  // Has to be an assertion: the copy below and the comparison need a frame of the full length.
  ASSERT_EQ(requests[0].bytes.size(), expected.size());
  // The transaction id is not fixed by the test. It sits at offset 16, after the three leading
  // words and the length of the header section, and is taken over so that all other bytes can be
  // compared.
  std::memcpy(expected.data() + 16, requests[0].bytes.data() + 16, 4);
  EXPECT_EQ(requests[0].bytes, expected);
}

// The commands whose request is a few words and whose answer carries nothing.
struct WordCommand {
  const char* name;
  std::function<kavri_error_t(kavri_device_t*)> call;
  prp_command_enum_t command;
  std::vector<uint32_t> words;  // the request record's leading words
};

TEST_F(InternalCommands, ValueCommandsSendTheirValuesUnchanged) {
  const kavri_face_id_parameters_t parameters{0xA5A50102u};
  // A signed argument travels as its bit pattern, so -1 is expected as 0xFFFFFFFF. The face id
  // case captures the parameters by reference, which works because the table does not outlive
  // them.
  const WordCommand cases[] = {
      {"force frame sequence", [](kavri_device_t* d) { return kavri_force_frame_sequence(d, -1, 7); },
       PRP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE, {0xFFFFFFFFu, 7}},
      {"algorithm box mode", [](kavri_device_t* d) { return kavri_set_algo_box_mode(d, 3); },
       PRP_COMMAND_ENUM_SET_ALGO_BOX_MODE, {3}},
      {"face id enrol clear", [&](kavri_device_t* d) { return kavri_face_id_enroll_clear(d, &parameters); },
       PRP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR, {0xA5A50102u}},
  };
  create_internal();
  for (const WordCommand& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the frames of connecting and of the previous case, so that exactly one request is
    // expected below.
    peer.clear_events();
    ASSERT_TRUE(peer.set_command_response(c.command, PRP_ERROR_ENUM_NO_ERROR, {}));
    ASSERT_EQ(c.call(device), KAVRI_ERROR_NO_ERROR) << log_text();
    const auto requests = command_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->kind, static_cast<uint32_t>(c.command));
    std::vector<uint32_t> words(c.words.size());
    // Only as many words as the case lists are compared, from the start of the request union; what
    // follows them is not checked.
    std::memcpy(words.data(), &requests[0]->payload.command_request, words.size() * sizeof(uint32_t));
    EXPECT_EQ(words, c.words);
  }
}

TEST_F(InternalCommands, DiagnosticImagesArriveInOneCallEvenWhenThereAreNone) {
  create_internal();
  prp_command_response_union_t answer{};
  auto& images = answer.diagnostic_images_retrieve;
  images.count = 2;
  images.images[0].data = text_block("first");
  std::strcpy(images.images[0].name, "left");
  images.images[1].data = text_block("second");
  // Two characters more than the receiver gets: the type is cut to the nine of "abcdefghi".
  std::strcpy(images.images[1].name, "abcdefghijk");  // 11 characters
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE, PRP_ERROR_ENUM_NO_ERROR, answer));
  Received received;
  ASSERT_EQ(kavri_diagnostic_images_retrieve(device, on_images, &received), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(received.calls, 1);
  EXPECT_EQ(received.count, 2);
  EXPECT_EQ(received.blocks, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(received.names, (std::vector<std::string>{"left", "abcdefghi"}));

  // An empty answer has a count of 0 and still leads to one call, so a receiver can tell "no
  // images" from a failed command.
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE, PRP_ERROR_ENUM_NO_ERROR, {}));
  Received none;
  ASSERT_EQ(kavri_diagnostic_images_retrieve(device, on_images, &none), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(none.calls, 1);
  EXPECT_EQ(none.count, 0);
}

TEST_F(InternalCommands, LogsArriveOneCallPerFileAndNoneForNoFiles) {
  create_internal();
  prp_command_response_union_t answer{};
  auto& logs = answer.logs_retrieve;
  logs.count = 2;
  std::strcpy(logs.logs[0].name, "system.log");
  logs.logs[0].data = text_block("boot");
  std::strcpy(logs.logs[1].name, "camera.log");
  logs.logs[1].data = text_block("frames");
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_LOGS_RETRIEVE, PRP_ERROR_ENUM_NO_ERROR, answer));
  Received received;
  ASSERT_EQ(kavri_logs_retrieve(device, on_log, &received), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(received.calls, 2);
  EXPECT_EQ(received.names, (std::vector<std::string>{"system.log", "camera.log"}));
  EXPECT_EQ(received.blocks, (std::vector<std::string>{"boot", "frames"}));

  // Unlike images, an empty answer runs the receiver zero times, and only the return value shows
  // that the command succeeded.
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_LOGS_RETRIEVE, PRP_ERROR_ENUM_NO_ERROR, {}));
  Received none;
  ASSERT_EQ(kavri_logs_retrieve(device, on_log, &none), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(none.calls, 0);
}

TEST_F(InternalCommands, EnrolmentAnswersMapToResults) {
  create_internal();
  const struct {
    uint32_t answer;
    // Answers 1 to 4 become the results 0 to 3, one less each. Everything else gives 4, tried here
    // with 0 just below the range and 5 just above it.
    kavri_face_id_enroll_result_t result;
  } cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {0, 4}, {5, 4}};
  const kavri_face_id_parameters_t parameters{42};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    prp_command_response_union_t answer{};
    answer.face_id_enroll.value = c.answer;
    ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_FACE_ID_ENROLL, PRP_ERROR_ENUM_NO_ERROR, answer));
    // 99 is none of the expected results, so an output that was never written fails the
    // comparison.
    kavri_face_id_enroll_result_t result = 99;
    ASSERT_EQ(kavri_face_id_enroll(device, &parameters, &result), KAVRI_ERROR_NO_ERROR) << log_text();
    EXPECT_EQ(result, c.result);
  }
  // The requests of all six rounds have piled up, since the events are not cleared in between; the
  // last one stands for them in checking the parameter value.
  const auto requests = command_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()->payload.command_request.face_id_enroll.value, 42u);
}

// Every operation with its own arguments, all valid, and with one of them wrong.
struct Operation {
  const char* name;
  std::function<kavri_error_t(kavri_device_t*)> valid;
  std::vector<std::function<kavri_error_t(kavri_device_t*)>> refused;  // each gives 8
};

// The returned functions run after this one has returned. They hold copies of the two pointers,
// whose targets the caller must keep alive, while parameters and info are static so that they
// still exist by then.
std::vector<Operation> operations(Received* received, kavri_face_id_enroll_result_t* result) {
  static const kavri_face_id_parameters_t parameters{1};
  static kavri_device_info_internal_t info;
  // The names must match the API functions exactly, because the tests look for them in the log.
  // Operations without pointer arguments have nothing to get wrong beyond the device, so their
  // refused list is empty.
  return {
      {"kavri_get_device_info_internal", [](kavri_device_t* d) { return kavri_get_device_info_internal(d, &info); },
       {[](kavri_device_t* d) { return kavri_get_device_info_internal(d, nullptr); }}},
      {"kavri_send_custom_command",
       [=](kavri_device_t* d) { return kavri_send_custom_command(d, 1, "x", 1, on_data, received); },
       {[=](kavri_device_t* d) { return kavri_send_custom_command(d, 1, nullptr, 1, on_data, received); },
        [=](kavri_device_t* d) { return kavri_send_custom_command(d, 1, "x", 0, on_data, received); },
        [=](kavri_device_t* d) { return kavri_send_custom_command(d, 1, "x", 1, nullptr, received); }}},
      {"kavri_force_frame_sequence", [](kavri_device_t* d) { return kavri_force_frame_sequence(d, 1, 2); }, {}},
      {"kavri_set_algo_box_mode", [](kavri_device_t* d) { return kavri_set_algo_box_mode(d, 1); }, {}},
      {"kavri_diagnostic_images_retrieve",
       [=](kavri_device_t* d) { return kavri_diagnostic_images_retrieve(d, on_images, received); },
       {[=](kavri_device_t* d) { return kavri_diagnostic_images_retrieve(d, nullptr, received); }}},
      {"kavri_logs_retrieve", [=](kavri_device_t* d) { return kavri_logs_retrieve(d, on_log, received); },
       {[=](kavri_device_t* d) { return kavri_logs_retrieve(d, nullptr, received); }}},
      {"kavri_face_id_enroll", [=](kavri_device_t* d) { return kavri_face_id_enroll(d, &parameters, result); },
       {[=](kavri_device_t* d) { return kavri_face_id_enroll(d, nullptr, result); },
        [](kavri_device_t* d) { return kavri_face_id_enroll(d, &parameters, nullptr); }}},
      {"kavri_face_id_enroll_clear", [](kavri_device_t* d) { return kavri_face_id_enroll_clear(d, &parameters); },
       {[](kavri_device_t* d) { return kavri_face_id_enroll_clear(d, nullptr); }}},
  };
}

TEST_F(InternalCommands, RefusalsLeaveTwoLinesAndSendNothing) {
  // No internal command listed: the generic command refuses each with 3.
  ASSERT_TRUE(peer.set_connect_response(PrpServicePeer::default_connect_response()));
  // The connect response has to be set before this call, as the device takes its list of supported
  // commands from it.
  create();
  // Removes the traffic of connecting, so that any request found at the end came from one of the
  // operations.
  peer.clear_events();
  Received received;
  kavri_face_id_enroll_result_t result = 99;
  for (const Operation& op : operations(&received, &result)) {
    SCOPED_TRACE(op.name);
    capture.clear();
    EXPECT_EQ(op.valid(nullptr), KAVRI_ERROR_INVALID_PARAMETER);
    // A null device combined with a wrong argument gives the same result and is just as silent.
    for (const auto& refused : op.refused) EXPECT_EQ(refused(nullptr), KAVRI_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(capture.lines().empty()) << "a null device is refused silently\n" << log_text();
    for (const auto& refused : op.refused) {
      capture.clear();
      // The commands are not supported either, so getting 8 and not 3 shows that the arguments are
      // checked before the support for the command.
      EXPECT_EQ(refused(device), KAVRI_ERROR_INVALID_PARAMETER);
      EXPECT_TRUE(two_lines_naming(op.name, KAVRI_ERROR_INVALID_PARAMETER)) << log_text();
    }
    if (std::string(op.name) == "kavri_get_device_info_internal") continue;  // nothing to list
    capture.clear();
    // The same device with valid arguments gets past the argument check and is stopped by the
    // missing support.
    EXPECT_EQ(op.valid(device), KAVRI_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(two_lines_naming(op.name, KAVRI_ERROR_NOT_SUPPORTED)) << log_text();
  }
  EXPECT_TRUE(peer.requests().empty()) << "nothing reached the device";
  // One Received and one result serve all operations, so a single stray callback or write in the
  // whole loop shows here.
  EXPECT_EQ(received.calls, 0);
  EXPECT_EQ(result, 99u);
}

TEST_F(InternalCommands, AFailedCommandRunsNoReceiverAndWritesNoOutput) {
  // The commands must be supported here; otherwise they would be refused with 3 before reaching
  // the peer, and its failure would not be tested.
  create_internal();
  for (prp_command_enum_t command :
       {PRP_COMMAND_ENUM_CUSTOM, PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE, PRP_COMMAND_ENUM_LOGS_RETRIEVE,
        PRP_COMMAND_ENUM_FACE_ID_ENROLL, PRP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR, PRP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE,
        PRP_COMMAND_ENUM_SET_ALGO_BOX_MODE}) {
    prp_command_response_union_t answer{};
    answer.logs_retrieve.count = 1;  // something to hand over, were the result 0
    answer.face_id_enroll.value = 1;
    ASSERT_TRUE(peer.set_command_response(command, PRP_ERROR_ENUM_OPERATION_FAILED, answer));
  }
  Received received;
  kavri_face_id_enroll_result_t result = 99;
  for (const Operation& op : operations(&received, &result)) {
    // Skipped because the device information is answered from the stored connect response, so no
    // command can fail for it.
    if (std::string(op.name) == "kavri_get_device_info_internal") continue;
    SCOPED_TRACE(op.name);
    capture.clear();
    // The peer's error arrives translated, from 7 in its numbering to 13 in the API's.
    EXPECT_EQ(op.valid(device), KAVRI_ERROR_OPERATION_FAILED);
    EXPECT_TRUE(two_lines_naming(op.name, KAVRI_ERROR_OPERATION_FAILED)) << log_text();
  }
  EXPECT_EQ(received.calls, 0);
  EXPECT_EQ(result, 99u);
}

TEST_F(InternalCommands, DeviceInfoInternalIsCopiedFromTheConnectResponse) {
  prp_command_device_connect_response_t response = internal_device();
  std::strcpy(response.device_info_internal.texts[0], "board-7");
  std::memset(response.device_info_internal.texts[1], 'x', 127);  // the longest that fits
  ASSERT_TRUE(peer.set_connect_response(response));
  create();
  peer.clear_events();
  kavri_device_info_internal_t info;
  // The fill leaves no zero bytes behind, so the terminators found below must have been written by
  // the call.
  std::memset(&info, 0xA5, sizeof info);
  ASSERT_EQ(kavri_get_device_info_internal(device, &info), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_STREQ(info.texts[0], "board-7");
  EXPECT_EQ(std::string(info.texts[1]), std::string(127, 'x'));
  EXPECT_TRUE(peer.requests().empty()) << "answered without an exchange";

  // A response that came in process is not decoded: a text may fill its field.
  std::memset(device->connect_response.device_info_internal.texts[0], 'y', 128);
  // A filled copy to compare with. The 128 characters set above leave no room for a terminator,
  // and the call must then fail before it writes anything, including the texts that would have
  // fitted.
  kavri_device_info_internal_t untouched;
  std::memset(&untouched, 0xA5, sizeof untouched);
  kavri_device_info_internal_t out = untouched;
  capture.clear();
  EXPECT_EQ(kavri_get_device_info_internal(device, &out), KAVRI_ERROR_INTERNAL);
  EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
  EXPECT_TRUE(two_lines_naming("kavri_get_device_info_internal", KAVRI_ERROR_INTERNAL)) << log_text();
}

// Each call made inside the receiver has to return 16 without waiting, while the command that runs
// the receiver still succeeds.
TEST_F(InternalCommands, CallsFromACommandReceiverAreRefusedAtOnce) {
  create_internal();
  // The answer carries no data, but the receiver runs all the same; the results checked at the end
  // depend on it.
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_CUSTOM, PRP_ERROR_ENUM_NO_ERROR, {}));
  struct Inner {
    kavri_device_t* device;
    // All start as success, so a receiver that never ran, or a call that was not refused, fails
    // the checks.
    kavri_error_t info = KAVRI_ERROR_NO_ERROR, subscribe = KAVRI_ERROR_NO_ERROR,
                  unsubscribe = KAVRI_ERROR_NO_ERROR, algodbg_unsubscribe = KAVRI_ERROR_NO_ERROR;
  } inner{device};
  auto receiver = [](const void*, size_t, void* self) {
    auto* in = static_cast<Inner*>(self);
    kavri_device_info_internal_t info;
    in->info = kavri_get_device_info_internal(in->device, &info);
    in->subscribe = kavri_custom_stream_subscribe(in->device, [](const kavri_custom_stream_data_t*, void*) {}, 5,
                                                  nullptr);
    // Stream 5 has no subscription at this point, so the refusal for being in a callback must come
    // before the check for one.
    in->unsubscribe = kavri_custom_stream_unsubscribe(in->device, 5);
    in->algodbg_unsubscribe = kavri_algodbg_stream_unsubscribe(in->device, 5);
  };
  ASSERT_EQ(kavri_send_custom_command(device, 1, "x", 1, receiver, &inner), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(inner.info, KAVRI_ERROR_CALLBACK_IN_PROGRESS);
  EXPECT_EQ(inner.subscribe, KAVRI_ERROR_CALLBACK_IN_PROGRESS);
  EXPECT_EQ(inner.unsubscribe, KAVRI_ERROR_CALLBACK_IN_PROGRESS);
  EXPECT_EQ(inner.algodbg_unsubscribe, KAVRI_ERROR_CALLBACK_IN_PROGRESS);
}

TEST_F(InternalCommands, FirmwareUpgradesAreNeverAllowedHere) {
  EXPECT_EQ(kavri_set_fw_upgrade_allowed(capture.api, true), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(kavri_set_fw_upgrade_allowed(capture.api, false), KAVRI_ERROR_NOT_SUPPORTED);
  // One line for each of the two calls, not the two lines that a refused device operation writes.
  EXPECT_EQ(capture.lines().size(), 2u) << log_text();
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_NOT_SUPPORTED", "kavri_set_fw_upgrade_allowed"}));
  // Even a null api gives 3 and not the 8 for an invalid parameter, so the answer does not depend
  // on the arguments.
  EXPECT_EQ(kavri_set_fw_upgrade_allowed(nullptr, true), KAVRI_ERROR_NOT_SUPPORTED);
}

// Responses that came in process were never decoded: their counts and texts
// are bounded by the records.
TEST(InternalCommandRecords, InProcessResponsesAreBoundedByTheRecords) {
  // make_unique zeroes the union, so names and data that the test does not set are empty.
  auto response = std::make_unique<prp_command_response_union_t>();
  auto& images = response->diagnostic_images_retrieve;
  images.count = 40;
  std::memset(images.images[0].name, 'n', sizeof images.images[0].name);  // no terminator
  kavri_diagnostic_image_t out[KAVRI_MAX_DIAGNOSTIC_IMAGES];
  // A count of 40 is cut to 32, which keeps the conversion within the out array.
  EXPECT_EQ(diagnostic_images_from_prp(images, out), 32u);
  // The name fills its whole field without a terminator, and the type still ends after nine
  // characters.
  EXPECT_STREQ(out[0].type, "nnnnnnnnn");

  auto& logs = response->logs_retrieve;
  logs.count = 17;
  // One more than the record holds, so 17 becomes 16.
  EXPECT_EQ(log_file_count(logs), 16u);
  std::memset(logs.logs[0].name, 'l', sizeof logs.logs[0].name);
  char cut[PRP_TEXT_256_CAPACITY];
  // With no terminator in the field, the first 255 characters go into cut with a terminator behind
  // them. The returned name then points at cut, which has to live as long as the name is used.
  EXPECT_EQ(std::string(log_file_from_prp(logs.logs[0], cut).name), std::string(255, 'l'));
  std::strcpy(logs.logs[1].name, "short.log");
  // This compares addresses, not text: the name points into the record and cut is not needed, so
  // the record has to outlive the returned file.
  EXPECT_EQ(log_file_from_prp(logs.logs[1], cut).name, logs.logs[1].name) << "a terminated name is lent as it is";
}

}  // namespace
