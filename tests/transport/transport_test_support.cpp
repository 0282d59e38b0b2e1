/*
 * Holds the bodies of the shared transport test helpers, which collect socket reports, interrupt a
 * wait with a timer signal and fetch an object's single descriptor.
 */
#include "tests/transport/transport_test_support.h"

#include <signal.h>
#include <sys/time.h>

namespace kavri_test {

void TransportTest::record(void* user, const kavri_transport_socket::socket_report& report) {
  // `user` is the reports vector that route() passes along.
  static_cast<std::vector<kavri_transport_socket::socket_report>*>(user)->push_back(report);
}

std::vector<kavri_transport_socket::socket_event> TransportTest::reported() const {
  std::vector<kavri_transport_socket::socket_event> out;
  for (const auto& report : reports) out.push_back(report.event);
  return out;
}

int with_signal_during(int (*wait)(void*), void* context) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = [](int) {};
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, &previous);
  itimerval timer{};
  // it_interval stays zero, so the alarm fires once.
  timer.it_value.tv_usec = 10000;
  setitimer(ITIMER_REAL, &timer, nullptr);
  const int result = wait(context);
  // Disarm the timer before restoring the old handler: under the default action a late SIGALRM
  // would end the process.
  timer = itimerval{};
  setitimer(ITIMER_REAL, &timer, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  return result;
}

int wait_descriptor(KavriTransport::IWaitObjectProvider& object) {
  pollfd entry{-1, 0, 0};
  int count = 0;
  // Any count but one also gives -1.
  if (object.GetWaitObjects(1, &entry, &count) != TRANSPORT_ERROR_NO_ERROR || count != 1) return -1;
  return entry.fd;
}

}  // namespace kavri_test
