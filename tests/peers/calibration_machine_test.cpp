// The peer's calibration in process: who may take a step, which points are
// kept, and the blob and eyes it computes from them.
#include "tests/peers/prp_service_peer/calibration_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/peers/prp_service_peer/device_script.h"

namespace {

using kavri_test::CalibrationMachine;

// Calls the machine directly, with a connection number standing for each client. GoogleTest builds
// a new fixture for each test, so the calibration state carries over from step to step but not
// between tests.
class PeerCalibration : public ::testing::Test {
 protected:
  // The answer's result; the response record is left in `response`.
  uint32_t step(uint64_t connection, prp_command_enum_t command, const prp_command_request_union_t& request = {}) {
    auto message = std::make_unique<prp_message_t>();
    prp_init_message(message.get());
    message->operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
    message->kind = command;
    message->payload.command_request = request;
    auto answer = std::make_unique<prp_message_t>();
    prp_init_message(answer.get());
    machine.answer(script, connection, *message, answer.get());
    // Overwritten by each step, so a test has to read the record before it takes the next one.
    response = answer->payload.command_response;
    return answer->result;
  }
  // Eye 1 is the left one, as the checks on the collect and compute answers show.
  static prp_command_request_union_t per_eye(uint32_t eye, float x, float y) {
    prp_command_request_union_t request{};
    request.calibration_collect_data_per_eye_2d = {eye, x, y};
    return request;
  }
  static prp_command_request_union_t point(float x, float y) {
    prp_command_request_union_t request{};
    request.calibration_collect_data_2d = {x, y};
    return request;
  }
  // The retrieved block as 32-bit words. Its length is in bytes, hence the division by 4.
  // Coordinates come out as the raw bits of their floats, so only the offset, the count and the
  // statuses read as numbers.
  std::vector<int32_t> words_of_retrieved() {
    const prp_command_data_block_t& block = response.calibration_retrieve.data;
    std::vector<int32_t> words(block.length / 4);
    if (!words.empty()) std::memcpy(words.data(), block.data, words.size() * 4);
    return words;
  }

  kavri_test::DeviceScript script;
  CalibrationMachine machine;
  prp_command_response_union_t response{};
};

TEST_F(PeerCalibration, OnlyTheOwnerTakesSteps) {
  EXPECT_EQ(step(1, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, point(0, 0)), PRP_ERROR_ENUM_CALIBRATION_NOT_STARTED);
  EXPECT_EQ(step(1, PRP_COMMAND_ENUM_CALIBRATION_START), PRP_ERROR_ENUM_NO_ERROR);
  // A second start is refused even to the owner, with the same answer another connection gets.
  EXPECT_EQ(step(1, PRP_COMMAND_ENUM_CALIBRATION_START), PRP_ERROR_ENUM_CALIBRATION_INPROGRESS);
  EXPECT_EQ(step(2, PRP_COMMAND_ENUM_CALIBRATION_START), PRP_ERROR_ENUM_CALIBRATION_INPROGRESS);
  // To a connection that does not own it, the running calibration counts as not started, though a
  // start by it is answered with "in progress".
  for (auto command : {PRP_COMMAND_ENUM_CALIBRATION_STOP, PRP_COMMAND_ENUM_CALIBRATION_CLEAR,
                       PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE})
    EXPECT_EQ(step(2, command), PRP_ERROR_ENUM_CALIBRATION_NOT_STARTED) << command;
  EXPECT_EQ(step(2, PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE), PRP_ERROR_ENUM_NO_ERROR) << "anyone may read it";
  machine.connection_closed(2);
  EXPECT_EQ(step(1, PRP_COMMAND_ENUM_CALIBRATION_CLEAR), PRP_ERROR_ENUM_NO_ERROR) << "another one closing is no matter";
  machine.connection_closed(1);
  // Connection 1 never sent a stop: its closing alone ended the calibration and let connection 2
  // begin.
  EXPECT_EQ(step(2, PRP_COMMAND_ENUM_CALIBRATION_START), PRP_ERROR_ENUM_NO_ERROR);
}

TEST_F(PeerCalibration, DiscardedPointsAreLeftOutAndPerEyeCollectsKeepOneEye) {
  ASSERT_EQ(step(1, PRP_COMMAND_ENUM_CALIBRATION_START), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(step(1, PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY), PRP_ERROR_ENUM_OPERATION_FAILED) << "no points";
  ASSERT_EQ(step(1, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D, per_eye(1, 0.5f, 0.5f)), 0u);
  EXPECT_EQ(response.calibration_collect_data_per_eye_2d.value, 1u);
  ASSERT_EQ(step(1, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, point(0.25f, 0.25f)), 0u);
  // Names the same coordinates as the collect before it and takes that point out again, leaving
  // only the left-eye point at 0.5.
  ASSERT_EQ(step(1, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D, point(0.25f, 0.25f)), 0u);
  ASSERT_EQ(step(1, PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE), 0u);
  EXPECT_EQ(response.calibration_compute_and_apply_per_eye.value, 1u) << "only the left eye has points";
  ASSERT_EQ(step(1, PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE), 0u);
  const std::vector<int32_t> words = words_of_retrieved();
  // Two header words, the offset and the count, then 40 bytes or ten words for the one point.
  ASSERT_EQ(words.size(), 2u + 10);
  EXPECT_EQ(words[0], 0) << "table offset";
  EXPECT_EQ(words[1], 1) << "one point left";
  // The record begins at word 2. The left status lies 16 bytes in, at word 2 + 4 = 6, and the
  // right one 32 bytes in, at word 2 + 8 = 10.
  EXPECT_EQ(words[6], 1) << "left status: used";
  EXPECT_EQ(words[10], -1) << "right status: not collected";
}

}  // namespace
