/*
 * Puts a relay between a client and the tracker's socket and can add packages of its own on the
 * way to the client. The accept thread pairs each incoming connection with a new one to the
 * tracker and gives the pair a thread, which moves bytes through buffers without blocking. The
 * first byte from the client tells whether the connection is a main channel, and only there is the
 * tracker's stream cut at package borders and flooded. The flood settings are atomics that the
 * link threads read on each round. Shutdown joins the accept thread first, then the links.
 */
#include "tests/peers/flooding_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tests/support/unique_names.h"

namespace kavri_test {

namespace {

// Six 32-bit words, as put_empty_package() writes them; the last one, at offset 20, is the payload
// size.
constexpr size_t kHeaderSize = 24;
constexpr uint8_t kModeMain = 1;
// Also the longest wait before a loop looks at stopping_ again.
constexpr int kPollMs = 20;
// A continuous flood keeps at least this much waiting for the library, so
// that its socket never runs dry.
constexpr size_t kFloodBacklog = 1 << 20;
// 65536 / 24 gives 2730 packages, or 65520 bytes a batch, so 17 batches fill an empty buffer past
// the backlog.
constexpr size_t kFloodBatch = 64 * 1024 / kHeaderSize;
constexpr uint32_t kBurstPackages = 200000;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Most significant byte first: 1000 goes out as 00 00 03 E8.
void put_word(std::vector<uint8_t>& out, uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(word >> shift));
}

// A package with no payload: the 24-byte header alone.
void put_empty_package(std::vector<uint8_t>& out, char type, uint32_t transaction_id, uint32_t message_id) {
  // The cast to an unsigned byte keeps a negative char from spreading its sign over the upper
  // bytes.
  put_word(out, static_cast<uint8_t>(type));
  put_word(out, transaction_id);
  put_word(out, 0);
  put_word(out, message_id);
  put_word(out, 0);
  put_word(out, 0);
}

// The caller must make sure that four bytes are there; run_link() checks for a whole header first.
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
  return uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 | uint32_t{bytes[offset + 2]} << 8 |
         bytes[offset + 3];
}

// Reads what is there; false at end of stream or on an error.
bool read_into(int fd, std::vector<uint8_t>& into) {
  // Reads until the socket is empty, which ends only because the descriptor is non-blocking.
  uint8_t chunk[16384];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      into.insert(into.end(), chunk, chunk + n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Writes what the socket takes; false on an error.
bool write_from(int fd, std::vector<uint8_t>& from, size_t& sent) {
  while (sent < from.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = send(fd, from.data() + sent, from.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return false;
  }
  // `sent` marks how far the buffer has gone out, so a partial write moves no bytes; both start
  // over once everything is written.
  if (sent == from.size()) {
    from.clear();
    sent = 0;
  }
  return true;
}

}  // namespace

// Owns both sockets and the thread that uses them. It is kept by pointer, so its address stays
// valid while links_ grows.
struct FloodingProxy::Link {
  Fd library;
  Fd tracker;
  std::thread thread;
};

FloodingProxy::FloodingProxy(std::string tracker_id)
    : tracker_id_(std::move(tracker_id)), id_(unique_name("flood-proxy-")) {}

// With the accept thread gone, no link can be added during the loop. Link threads never take
// links_mutex_, so joining them under it cannot deadlock.
FloodingProxy::~FloodingProxy() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard<std::mutex> lock(links_mutex_);
  for (auto& link : links_)
    if (link->thread.joinable()) link->thread.join();
}

bool FloodingProxy::start() {
  listener_ = raw_unix_listen("KAVRI-" + id_, 16);
  if (!listener_.valid()) return false;
  acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

void FloodingProxy::flood(LegacyFlood kind, int longest_ms) {
  // The deadline is stored before the kind, so a link that sees the new kind does not test it
  // against an old deadline.
  flood_until_ms_.store(now_ms() + longest_ms);
  flood_.store(kind);
}

void FloodingProxy::accept_loop() {
  while (!stopping_) {
    pollfd entry{listener_.get(), POLLIN, 0};
    if (poll(&entry, 1, kPollMs) <= 0) continue;
    Fd library(accept(listener_.get(), nullptr, nullptr));
    if (!library.valid()) continue;
    Fd tracker = raw_unix_connect("KAVRI-" + tracker_id_);
    if (!tracker.valid()) continue;  // the library's end closes with `library`
    auto link = std::make_unique<Link>();
    link->library = std::move(library);
    link->tracker = std::move(tracker);
    // Taken before the move, which leaves `link` empty.
    Link* raw = link.get();
    std::lock_guard<std::mutex> lock(links_mutex_);
    links_.push_back(std::move(link));
    raw->thread = std::thread([this, raw] { run_link(raw); });
  }
}

// Both directions of one connection until either end closes or the proxy
// stops. Towards the library, the tracker's bytes of a main channel go out
// as whole packages, so that flood packages can go between them.
void FloodingProxy::run_link(Link* link) {
  const int library = link->library.get();
  const int tracker = link->tracker.get();
  set_nonblocking(library);
  set_nonblocking(tracker);
  std::vector<uint8_t> from_library, from_tracker, to_library;
  size_t to_tracker_sent = 0, to_library_sent = 0;
  // Unknown until the library has sent its first byte.
  int mode = -1;
  bool burst_sent = false;
  while (!stopping_) {
    const bool main = mode == kModeMain;
    // Whole packages of the tracker (or raw bytes on other channels) go on.
    size_t whole = main ? 0 : from_tracker.size();
    while (main && from_tracker.size() - whole >= kHeaderSize) {
      // With a payload of 100 the package takes 124 bytes; if 130 have arrived, 124 go on and 6
      // wait for the rest of their package.
      const size_t size = kHeaderSize + word_at(from_tracker, whole + 20);
      if (from_tracker.size() - whole < size) break;
      whole += size;
    }
    to_library.insert(to_library.end(), from_tracker.begin(), from_tracker.begin() + static_cast<long>(whole));
    from_tracker.erase(from_tracker.begin(), from_tracker.begin() + static_cast<long>(whole));

    const LegacyFlood kind = flood_.load();
    const bool flooding = main && kind != LegacyFlood::none && now_ms() < flood_until_ms_.load();
    // burst_sent belongs to this link, so each main channel gets a burst of its own, 4.8 million
    // bytes queued at once and written over the following rounds.
    if (flooding && kind == LegacyFlood::response_burst && !burst_sent) {
      for (uint32_t i = 0; i < kBurstPackages; ++i) put_empty_package(to_library, 'R', next_id_++, 1000);
      flooded_ += kBurstPackages;
      burst_sent = true;
    } else if (flooding && kind != LegacyFlood::response_burst) {
      // Stream packages carry transaction id 0; responses draw from next_id_, which all links
      // share, so no two links use the same id.
      const bool stream = kind == LegacyFlood::empty_stream_packages;
      while (to_library.size() - to_library_sent < kFloodBacklog) {
        for (size_t n = 0; n < kFloodBatch; ++n)
          put_empty_package(to_library, stream ? 'S' : 'R', stream ? 0 : next_id_++, stream ? 1280 : 1000);
        flooded_ += kFloodBatch;
      }
    }

    // Under a continuous flood the buffer may never run empty, so write_from() would not clear it;
    // dropping the sent part here keeps it from growing without end.
    if (to_library_sent > kFloodBacklog) {
      to_library.erase(to_library.begin(), to_library.begin() + static_cast<long>(to_library_sent));
      to_library_sent = 0;
    }

    pollfd entries[2] = {{library, POLLIN, 0}, {tracker, POLLIN, 0}};
    // POLLOUT is asked for only while bytes wait; a writable socket would otherwise end each poll
    // at once and make the loop spin.
    if (to_library.size() > to_library_sent) entries[0].events |= POLLOUT;
    if (from_library.size() > to_tracker_sent) entries[1].events |= POLLOUT;
    if (poll(entries, 2, kPollMs) < 0 && errno != EINTR) break;
    const size_t before = from_library.size();
    if (!read_into(library, from_library) || !read_into(tracker, from_tracker)) break;
    // Set before the library's bytes are passed on below, so an answer to them is already handled
    // by the right mode. No earlier byte can have arrived while mode was negative, so index 0 is
    // the very first.
    if (mode < 0 && from_library.size() > before) mode = from_library[0];
    if (!write_from(tracker, from_library, to_tracker_sent) || !write_from(library, to_library, to_library_sent))
      break;
  }
  // The descriptors stay open until the Link is destroyed, so the shutdown is what tells both ends
  // that the connection is over.
  shutdown(library, SHUT_RDWR);
  shutdown(tracker, SHUT_RDWR);
}

}  // namespace kavri_test
