// Signals and transport_wait: a signal raised several times is reported
// once, and one wait over a client, a server and a signal names the object
// that is ready; a time-out below a millisecond waits one.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "protocols/transport/src/transport.h"
#include "tests/peers/raw_socket_peer.h"
#include "tests/support/log_recorder.h"
#include "tests/support/unique_names.h"
#include "tests/transport/interface_test_support.h"

namespace {

using kavri_test::ServerEvents;
using kavri_test::Storage;

// Ten seconds, the upper bound for waits that should succeed: a ready object ends them at once,
// and a hang becomes a failed test.
constexpr unsigned long kDeadlineUs = 10'000'000;

// The signal is created in `storage`, so TearDown has to destroy it while that member still
// exists; objects[0] is the wait object the tests pass on.
class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder is handed over at creation, so a test can check what was logged through this
    // setup.
    ASSERT_EQ(transport_signal_create(&signal, storage.get(), storage.size(), log.setup("transport")),
              TRANSPORT_ERROR_NO_ERROR);
    objects[0] = transport_signal_get_wait_object(signal);
  }
  void TearDown() override { EXPECT_EQ(transport_signal_destroy(signal), TRANSPORT_ERROR_NO_ERROR); }

  Storage storage{TRANSPORT_SIGNAL_STORAGE_SIZE};
  transport_signal_t* signal = nullptr;
  transport_wait_object_t* objects[1] = {};
  kavri_test::LogRecorder log;
};

TEST_F(SignalTest, RaisedThreeTimesIsReportedOnce) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(transport_signal_raise(signal), TRANSPORT_ERROR_NO_ERROR);
  int ready = -1;
  // A wait that stores an index also takes the raise. The three raises count as one, so this wait
  // takes them all and the next one finds nothing.
  EXPECT_EQ(transport_wait(objects, 1, kDeadlineUs, &ready), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(transport_wait(objects, 1, 0, &ready), TRANSPORT_ERROR_TIMED_OUT);
  // Neither raising a signal that is already raised nor running into a time-out may be logged.
  EXPECT_EQ(log.size(), 0u);
}

TEST_F(SignalTest, ATimeOutBelowOneMillisecondWaitsOneAndZeroOnlyPolls) {
  // Only lower bounds: a loaded machine makes a wait longer, never shorter.
  const struct {
    unsigned long timeout_us;
    int64_t at_least_us;
  } cases[] = {{1, 1000}, {833, 1000}, {999, 1000}, {2000, 2000}};
  // The signal stays down through the loop, so each wait has to run its full time: 833 us is
  // lifted to 1000, while 2000 stays as it is.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout_us);
    const auto start = std::chrono::steady_clock::now();
    int ready = -1;
    EXPECT_EQ(transport_wait(objects, 1, c.timeout_us, &ready), TRANSPORT_ERROR_TIMED_OUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The cast rounds down, so a wait of 999.9 us would count as 999 and fail against 1000.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(waited).count(), c.at_least_us);
  }
  // Zero still returns at once, and sees a raised signal.
  int ready = -1;
  EXPECT_EQ(transport_wait(objects, 1, 0, &ready), TRANSPORT_ERROR_TIMED_OUT);
  ASSERT_EQ(transport_signal_raise(signal), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(transport_wait(objects, 1, 0, &ready), TRANSPORT_ERROR_NO_ERROR);
}

TEST_F(SignalTest, WaitWithoutIndexLeavesTheSignalRaised) {
  ASSERT_EQ(transport_signal_raise(signal), TRANSPORT_ERROR_NO_ERROR);
  // A null index asks whether something is ready without taking the raise, so the same raise is
  // still there for the next wait.
  EXPECT_EQ(transport_wait(objects, 1, kDeadlineUs, nullptr), TRANSPORT_ERROR_NO_ERROR);
  int ready = -1;
  EXPECT_EQ(transport_wait(objects, 1, 0, &ready), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(transport_signal_raise(signal), TRANSPORT_ERROR_NO_ERROR);
  // Reset takes a raise back without a wait, so the poll after it times out.
  EXPECT_EQ(transport_signal_reset(signal), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(transport_wait(objects, 1, 0, &ready), TRANSPORT_ERROR_TIMED_OUT);
}

TEST_F(SignalTest, RaiseFromAnotherThreadWakesAWait) {
  int ready = -1;
  // The raise may come before the wait starts or while it sleeps. Both orders must pass, because a
  // raise stays until it is taken.
  std::thread raiser([this] { transport_signal_raise(signal); });
  EXPECT_EQ(transport_wait(objects, 1, kDeadlineUs, &ready), TRANSPORT_ERROR_NO_ERROR);
  // The thread uses the fixture's signal, so it must end before TearDown destroys it.
  raiser.join();
  EXPECT_EQ(ready, 0);
}

TEST(SignalCreate, RefusesShortStorageAndNullArguments) {
  Storage storage(TRANSPORT_SIGNAL_STORAGE_SIZE);
  transport_signal_t* signal = nullptr;
  // One byte below the required size is enough for a refusal.
  EXPECT_EQ(transport_signal_create(&signal, storage.get(), TRANSPORT_SIGNAL_STORAGE_SIZE - 1, logging_setup{}),
            TRANSPORT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(transport_signal_create(nullptr, storage.get(), storage.size(), logging_setup{}),
            TRANSPORT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(transport_signal_create(&signal, nullptr, storage.size(), logging_setup{}),
            TRANSPORT_ERROR_INVALID_PARAMETER);
  // The refused calls must leave the caller's pointer as it was.
  EXPECT_EQ(signal, nullptr);
  EXPECT_EQ(transport_signal_raise(nullptr), TRANSPORT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(transport_signal_reset(nullptr), TRANSPORT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(transport_signal_destroy(nullptr), TRANSPORT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(transport_signal_get_wait_object(nullptr), nullptr);
}

TEST(WaitArguments, RefusesWhatCannotBeWaitedOn) {
  Storage storage(TRANSPORT_SIGNAL_STORAGE_SIZE);
  transport_signal_t* signal = nullptr;
  ASSERT_EQ(transport_signal_create(&signal, storage.get(), storage.size(), logging_setup{}), TRANSPORT_ERROR_NO_ERROR);
  transport_wait_object_t* objects[1] = {transport_signal_get_wait_object(signal)};
  int ready = -1;
  EXPECT_EQ(transport_wait(nullptr, 1, 0, &ready), TRANSPORT_ERROR_INVALID_PARAMETER);
  // An empty list gives a different error from a null list, so the two cases are checked apart.
  EXPECT_EQ(transport_wait(objects, 0, 0, &ready), TRANSPORT_ERROR_INTERNAL);

  // Each bad object has one flaw: this one has a live owner but a kind that the wait refuses, the
  // next a valid kind but no owner.
  transport_wait_object_t unknown_kind{7, signal};
  transport_wait_object_t no_owner{TRANSPORT_WAIT_OBJECT_SIGNAL, nullptr};
  transport_wait_object_t* bad[] = {&unknown_kind, &no_owner, nullptr};
  for (transport_wait_object_t* object : bad) {
    transport_wait_object_t* one[1] = {object};
    EXPECT_EQ(transport_wait(one, 1, 0, &ready), TRANSPORT_ERROR_INVALID_PARAMETER);
  }
  // A closed signal has no descriptor to poll.
  EXPECT_EQ(transport_signal_destroy(signal), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(transport_wait(objects, 1, 0, &ready), TRANSPORT_ERROR_INVALID_PARAMETER);
}

// One wait over {client, server, signal}, each made ready alone in turn.
TEST(WaitOverMixedObjects, ReturnsTheIndexOfTheReadyObject) {
  const std::string name = kavri_test::unique_name("wait-");
  // Two places, one for the client and one for the raw connection made later.
  Storage server_storage(TRANSPORT_SERVER_STORAGE_SIZE(2));
  transport_server_t* server = nullptr;
  ASSERT_EQ(kavri_test::create_server(&server, "kavri-vesp://" + name, TRANSPORT_MODE_VESP_COMMAND, 2,
                                      server_storage.get(), server_storage.size(), logging_setup{}),
            TRANSPORT_ERROR_NO_ERROR);
  ServerEvents events;
  // Client and server share this thread, so create_client gets a pump to run the server while the
  // client connects.
  kavri_test::ServerPump pump{server, &events};
  Storage client_storage(TRANSPORT_CLIENT_STORAGE_SIZE);
  transport_client_t* client = nullptr;
  ASSERT_EQ(kavri_test::create_client(&client, "kavri-vesp://" + name, TRANSPORT_MODE_VESP_COMMAND, kDeadlineUs,
                                      nullptr, nullptr, &pump, client_storage.get(), client_storage.size(),
                                      logging_setup{}),
            TRANSPORT_ERROR_NO_ERROR);
  // Works off what the new connection left for the server, so that the first poll below can find
  // all three objects idle.
  ASSERT_TRUE(kavri_test::pump_until(server, events, [&] { return events.count(1) == 1; }));
  Storage signal_storage(TRANSPORT_SIGNAL_STORAGE_SIZE);
  transport_signal_t* signal = nullptr;
  ASSERT_EQ(transport_signal_create(&signal, signal_storage.get(), signal_storage.size(), logging_setup{}),
            TRANSPORT_ERROR_NO_ERROR);

  // The position in this array is the index a wait reports: 0 for the client, 1 for the server, 2
  // for the signal.
  transport_wait_object_t* objects[] = {transport_client_get_wait_object(client),
                                        transport_server_get_wait_object(server),
                                        transport_signal_get_wait_object(signal)};
  int ready = -1;
  // Shows that nothing is ready yet; otherwise a leftover event could pass for one of those made
  // below.
  EXPECT_EQ(transport_wait(objects, 3, 0, &ready), TRANSPORT_ERROR_TIMED_OUT);

  ASSERT_EQ(transport_signal_raise(signal), TRANSPORT_ERROR_NO_ERROR);
  // Storing the index takes the raise, so the signal does not show up again in the waits below.
  EXPECT_EQ(transport_wait(objects, 3, kDeadlineUs, &ready), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(ready, 2);

  kavri_test::Fd pending = kavri_test::raw_unix_connect(name);  // a connection for the server to accept
  ASSERT_TRUE(pending.valid());
  EXPECT_EQ(transport_wait(objects, 3, kDeadlineUs, &ready), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(ready, 1);
  // Closing the raw socket, pumping the server and disconnecting that client bring all three
  // objects back to idle, which the poll then confirms.
  pending.reset();
  ASSERT_TRUE(kavri_test::pump_until(server, events, [&] { return events.count(2) == 1; }));
  ASSERT_EQ(transport_server_disconnect_client(server, events.events.back().client), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(transport_wait(objects, 3, 0, &ready), TRANSPORT_ERROR_TIMED_OUT);

  ASSERT_EQ(transport_server_send(server, "x", 1, 0, 1000000), TRANSPORT_ERROR_NO_ERROR);
  // The byte sent by the server is still unread on the client's side, which makes index 0 ready.
  EXPECT_EQ(transport_wait(objects, 3, kDeadlineUs, &ready), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(ready, 0);

  EXPECT_EQ(transport_client_destroy(client), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(transport_server_destroy(server), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(transport_signal_destroy(signal), TRANSPORT_ERROR_NO_ERROR);
}

}  // namespace
