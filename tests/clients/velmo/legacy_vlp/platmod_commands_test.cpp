// The module's commands against the simulated tracker: its calibration
// machine, one table of every command under each injected tracker answer,
// and the commands that never reach the tracker.
#include <array>
#include <functional>

#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"

namespace kavri_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Receiver for commands that hand back a block. It copies the bytes into the Bytes object passed
// as user, so a test can read them after the command returns. assign replaces the old content, so
// one Bytes object can serve several calls and shows only the latest block.
void collect(const void* data, uint64_t size, void* user) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  static_cast<Bytes*>(user)->assign(bytes, bytes + size);
}

// Counts the requests of one message id that the peer has recorded so far. Tests take a count
// before a call and compare it afterwards, so earlier requests of the same id do no harm.
size_t requests_of(LegacyTrackerPeer& peer, uint32_t message) {
  size_t count = 0;
  for (const LegacyPeerEvent& event : peer.requests()) count += event.message_id == message;
  return count;
}

class PlatmodCommandsTest : public PlatmodTest {};

TEST_F(PlatmodCommandsTest, CalibrationFollowsTheTrackersMachine) {
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  platmod_t* m = module_;
  // Reads the module's own flag afresh at each call, so the checks below see how it changes after
  // each tracker answer.
  const auto active = [&] { return m->calibration_active.value; };
  EXPECT_EQ(platmod_command_calibration_stop(m, 0), PLATMOD_ERROR_CALIBRATION_NOT_STARTED);
  EXPECT_TRUE(logged("platmod_command_calibration_stop"));
  EXPECT_EQ(platmod_command_calibration_collect_data_2d(m, 0, 0.5f, 0.5f), PLATMOD_ERROR_CALIBRATION_NOT_STARTED);
  EXPECT_EQ(platmod_command_calibration_clear(m, 0), PLATMOD_ERROR_CALIBRATION_NOT_STARTED);

  ASSERT_EQ(platmod_command_calibration_start(m, 0), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(active(), 1);
  // A second start is refused while one calibration is running, and the refusal must leave the
  // flag at 1.
  EXPECT_EQ(platmod_command_calibration_start(m, 0), PLATMOD_ERROR_CALIBRATION_IN_PROGRESS);
  EXPECT_EQ(active(), 1);
  EXPECT_EQ(platmod_command_calibration_collect_data_2d(m, 0, 0.5f, 0.25f), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_command_calibration_collect_data_3d(m, 0, 0.1f, 0.2f, 0.3f), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_command_calibration_discard_data_3d(m, 0, 0.1f, 0.2f, 0.3f), PLATMOD_ERROR_NO_ERROR);
  // 9 is no value that the calls below report, so reading 1 afterwards proves that the command
  // wrote the eye.
  platmod_enabled_eye_t eye = 9;
  EXPECT_EQ(platmod_command_calibration_collect_data_per_eye_2d(m, 0, 1, 0.75f, 0.75f, &eye), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(eye, 1u);  // the tracker's right eye (2)
  EXPECT_EQ(platmod_command_calibration_discard_data_per_eye_2d(m, 0, 1, 0.75f, 0.75f), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_command_calibration_collect_data_per_eye_2d(m, 0, 0, 0.75f, 0.75f, &eye), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(eye, 0u);
  // Eyes outside 0 to 2 never reach the tracker.
  const size_t sent = requests_of(peer_, 1032) + requests_of(peer_, 1080);
  // The sum of both message counts is taken before these two calls and must not change. The eye
  // also keeps the 0 of the last good call, so a refused call leaves its output alone.
  EXPECT_EQ(platmod_command_calibration_collect_data_per_eye_2d(m, 0, 3, 0.5f, 0.5f, &eye), PLATMOD_ERROR_INTERNAL);
  EXPECT_EQ(platmod_command_calibration_discard_data_per_eye_2d(m, 0, 7, 0.5f, 0.5f), PLATMOD_ERROR_INTERNAL);
  EXPECT_EQ(requests_of(peer_, 1032) + requests_of(peer_, 1080), sent);
  EXPECT_EQ(eye, 0u);
  // Points of both calibrated eyes: the tracker answers both (3), reported as 2.
  EXPECT_EQ(platmod_command_calibration_collect_data_2d(m, 0, 0.25f, 0.25f), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_command_calibration_compute_and_apply_per_eye(m, 0, &eye), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(eye, 2u);
  EXPECT_EQ(platmod_command_calibration_compute_and_apply(m, 0), PLATMOD_ERROR_NO_ERROR);
  ASSERT_EQ(platmod_command_calibration_stop(m, 0), PLATMOD_ERROR_NO_ERROR);
  // The flag falls back to 0 only with the accepted stop; the two compute commands before it do
  // not end the calibration.
  EXPECT_EQ(active(), 0);

  Bytes block;
  // Five points were collected and two discarded (the 3D one and the one for eye 1), which leaves
  // the three points that the size check expects: 8 + 3 * 40 = 128 bytes.
  ASSERT_EQ(platmod_command_calibration_retrieve(m, 0, collect, &block), PLATMOD_ERROR_NO_ERROR);
  // The blob of three points: no table offset, the count, then (0.5, 0.25) ...
  ASSERT_EQ(block.size(), 8u + 3u * 40u);
  // Numbers lie in the blob with the low byte first: 3, 0, 0, 0 is the count 3, then 0x3F000000 is
  // 0.5f and 0x3E800000 is 0.25f, the first point collected above.
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 16), (Bytes{0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0x3F, 0, 0, 0x80, 0x3E}));
  EXPECT_EQ(platmod_command_calibration_apply(m, 0, block.data(), block.size()), PLATMOD_ERROR_NO_ERROR);
  // An empty block and a null block are both refused inside the module. The count of 1110 at the
  // end shows it: of the three apply calls only the first, with the real block, sent a request.
  EXPECT_EQ(platmod_command_calibration_apply(m, 0, block.data(), 0), PLATMOD_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(platmod_command_calibration_apply(m, 0, nullptr, 4), PLATMOD_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(platmod_command_calibration_retrieve(m, 0, nullptr, nullptr), PLATMOD_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(requests_of(peer_, 1110), 1u);
}

// Every command under each failure of the tracker: its own row of results.
TEST_F(PlatmodCommandsTest, TrackerFailuresMapByEachCommandsTable) {
  const uint8_t request[] = {1, 2, 3};
  const uint8_t calibration[] = {0, 0, 0, 1};
  Bytes out;
  platmod_enabled_eye_t eye = 0;
  // One command and what it must return in each of the six failure columns. The message id selects
  // which tracker answer to replace and which requests to count; call runs the command on the
  // current module.
  struct Row {
    const char* name;
    uint32_t message;
    std::function<platmod_error_t(platmod_t*)> call;
    // True for commands that return the error without logging a line that names their function.
    bool silent;
    // bad state, not supported, invalid parameter, operation failed, no answer, connection closed
    std::array<platmod_error_t, 6> results;
  };
  using E = platmod_error_t;
  constexpr E ok = PLATMOD_ERROR_NO_ERROR, internal = PLATMOD_ERROR_INTERNAL, param = PLATMOD_ERROR_INVALID_PARAMETER,
              unsupported = PLATMOD_ERROR_NOT_SUPPORTED, conn = PLATMOD_ERROR_CONNECTION_FAILED,
              in_progress = PLATMOD_ERROR_CALIBRATION_IN_PROGRESS, not_started = PLATMOD_ERROR_CALIBRATION_NOT_STARTED,
              failed = PLATMOD_ERROR_OPERATION_FAILED;
  (void)ok;
  // Rows shared by several commands. They differ mainly in the first two columns: a bad state is
  // "not started" for the commands that work on calibration data, internal for retrieve and the
  // custom command, and "operation failed" for the silent ones.
  const std::array<E, 6> c = {not_started, internal, param, failed, conn, conn};
  const std::array<E, 6> a = {internal, unsupported, param, failed, conn, conn};
  const std::array<E, 6> silent = {failed, unsupported, param, failed, conn, conn};
  // The lambdas hold references to the local buffers above, so the rows must not outlive this test
  // body.
  const Row rows[] = {
      {"retrieve", 1100, [&](platmod_t* m) { return platmod_command_calibration_retrieve(m, 0, collect, &out); },
       false, a},
      {"apply", 1110,
       [&](platmod_t* m) { return platmod_command_calibration_apply(m, 0, calibration, sizeof calibration); }, false,
       {in_progress, internal, failed, failed, conn, conn}},
      {"clear", 1060, [](platmod_t* m) { return platmod_command_calibration_clear(m, 0); }, false,
       {not_started, internal, internal, internal, conn, conn}},
      {"start", 1010, [](platmod_t* m) { return platmod_command_calibration_start(m, 0); }, false,
       {in_progress, internal, internal, internal, conn, conn}},
      {"stop", 1020, [](platmod_t* m) { return platmod_command_calibration_stop(m, 0); }, false,
       {not_started, internal, internal, internal, conn, conn}},
      {"collect 2d", 1030, [](platmod_t* m) { return platmod_command_calibration_collect_data_2d(m, 0, 0, 0); }, false,
       c},
      {"discard 2d", 1080, [](platmod_t* m) { return platmod_command_calibration_discard_data_2d(m, 0, 0, 0); }, false,
       c},
      {"collect 3d", 1031, [](platmod_t* m) { return platmod_command_calibration_collect_data_3d(m, 0, 0, 0, 0); },
       false, c},
      {"discard 3d", 1081, [](platmod_t* m) { return platmod_command_calibration_discard_data_3d(m, 0, 0, 0, 0); },
       false, c},
      {"compute", 1070, [](platmod_t* m) { return platmod_command_calibration_compute_and_apply(m, 0); }, false, c},
      {"collect per eye", 1032,
       [&](platmod_t* m) { return platmod_command_calibration_collect_data_per_eye_2d(m, 0, 2, 0, 0, &eye); }, false,
       c},
      {"compute per eye", 1071,
       [&](platmod_t* m) { return platmod_command_calibration_compute_and_apply_per_eye(m, 0, &eye); }, false, c},
      {"custom", 5000,
       [&](platmod_t* m) { return platmod_command_custom_command(m, 0, 0, request, sizeof request, collect, &out); },
       false, a},
      {"frame sequence", 3360, [](platmod_t* m) { return platmod_command_force_frame_sequence(m, 0, 1, 2); }, true,
       silent},
      {"algorithm box", 3361, [](platmod_t* m) { return platmod_command_set_algo_box_mode(m, 0, 1); }, true, silent},
  };
  // The tracker's answer words, in the order of the first four result columns: words[0] is the bad
  // state and words[3] the failed operation. Reordering one list means reordering the other.
  const uint32_t words[] = {0x20000508, 0x20000500, 0x20000509, 0x20000511};
  // Each column gets a fresh peer and module, so the injected answers, faults and broken
  // connections of one column cannot reach the next.
  for (int column = 0; column < 6; ++column) {
    SCOPED_TRACE(column);
    std::unique_ptr<LegacyTrackerPeer> peer = fresh_peer();
    ASSERT_EQ(create(peer->url()), PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(start(), PLATMOD_ERROR_NO_ERROR);
    for (const Row& row : rows) {
      // Answers are replaced only after create and start have succeeded, so the failures strike
      // the commands and not the connection setup.
      if (column < 4) {
        ASSERT_TRUE(peer->set_answer(row.message, words[column]));
      }
    }
    // One fault has to serve the whole table: all fifteen rows expect a connection failure in this
    // column and in the next.
    if (column == 4) {
      ASSERT_TRUE(peer->add_fault({LegacyFaultAction::silence, -1, 0, 0}));
    }
    if (column == 5) {
      ASSERT_TRUE(peer->add_fault({LegacyFaultAction::close, -1, 0, 0}));
    }
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      // Clearing the captured log for each row keeps an earlier command's line from satisfying the
      // check below.
      capture_.clear();
      const size_t sent = requests_of(*peer, row.message);
      EXPECT_EQ(row.call(module_), row.results[column]);
      // An error word can only come from a tracker that was asked, so exactly one request must go
      // out. No calibration is running here, so this also shows that the module leaves the state
      // check to the tracker.
      if (column < 4) {
        EXPECT_EQ(requests_of(*peer, row.message), sent + 1);
      }
      EXPECT_EQ(logged("in function \"platmod_command_"), !row.silent);
    }
    // The module is stopped while its peer still exists; the peer is destroyed at the end of this
    // iteration.
    stop();
  }
}

TEST_F(PlatmodCommandsTest, CommandsThatStayInTheModule) {
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  const uint8_t request[] = {1, 2};
  Bytes out;
  const size_t before = peer_.requests().size();
  capture_.clear();
  // The third argument decides: 1 is refused in the module, while 0, used further down, goes to
  // the tracker.
  EXPECT_EQ(platmod_command_custom_command(module_, 0, 1, request, 2, collect, &out), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(platmod_command_diagnostic_images_retrieve(module_, 0, nullptr, nullptr), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(platmod_command_log_files_retrieve(module_, 0, nullptr, nullptr), PLATMOD_ERROR_NOT_SUPPORTED);
  // Each of the three refusals above logs one line. The two face id commands below are refused
  // without logging, so the count stays at 3.
  EXPECT_EQ(capture_.lines().size(), 3u);
  EXPECT_EQ(platmod_command_face_id_enroll_clear(module_, 0, nullptr), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(platmod_command_face_id_enroll(module_, 0, nullptr, nullptr), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(capture_.lines().size(), 3u);
  EXPECT_EQ(peer_.requests().size(), before);

  // The custom command's answer reaches the receiver; the request goes out as given.
  ASSERT_TRUE(peer_.set_answer(5000, 0, LegacyPayload().blob({9, 8, 7})));
  ASSERT_EQ(platmod_command_custom_command(module_, 0, 0, request, 2, collect, &out), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(out, (Bytes{9, 8, 7}));
  // A request too large for the tracker's own buffer, with no memory to grow it.
  const Bytes large(1 << 16, 5);
  capture_.clear();
  // From here on the first allocation fails. The request of 65536 bytes needs one, and -1 below
  // switches the failures off again before the module is used further.
  capture_.allocator.fail_after(0);
  EXPECT_EQ(platmod_command_custom_command(module_, 0, 0, large.data(), large.size(), collect, &out),
            PLATMOD_ERROR_OPERATION_FAILED);
  capture_.allocator.fail_after(-1);
  // Two lines are expected: one for the allocation that failed and one for the error the command
  // returns.
  EXPECT_TRUE(logged("error \"ALLOCATION FAILED\" in function \"platmod_command_custom_command\""));
  EXPECT_TRUE(logged("error \"PLATMOD_ERROR_OPERATION_FAILED\""));

  // One time-sync exchange: the device clock, a day ahead of the host's.
  constexpr int64_t kDay = 86400LL * 1000000;
  ASSERT_TRUE(peer_.set_device_clock(kDay));
  uint64_t stamp = 0;
  ASSERT_EQ(platmod_command_timestamp_get(module_, 0, &stamp), PLATMOD_ERROR_NO_ERROR);
  // The stamp starts at 0 and must exceed 86400000000 microseconds, so neither an unwritten value
  // nor the host's own clock reading passes for the device's time.
  EXPECT_GT(stamp, static_cast<uint64_t>(kDay));
}

}  // namespace
}  // namespace kavri_test
