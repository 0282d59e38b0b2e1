/*
 * Packs fields into message bodies, reads them back, and moves whole bodies over a stream socket
 * behind a 32-bit length. ControlWriter builds what send_message sends; receive_message fills the
 * body ControlReader walks. A body does not describe its fields, so both ends must use the same
 * order and types.
 */
#include "tests/peers/control_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>

namespace kavri_test::control {

ControlWriter& ControlWriter::raw(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  body_.insert(body_.end(), bytes, bytes + size);
  return *this;
}

ControlWriter& ControlWriter::bytes(const std::vector<uint8_t>& value) {
  u32(static_cast<uint32_t>(value.size()));
  return raw(value.data(), value.size());
}

// The same layout as bytes(), which ControlReader::text() relies on.
ControlWriter& ControlWriter::text(const std::string& value) {
  u32(static_cast<uint32_t>(value.size()));
  return raw(value.data(), value.size());
}

bool ControlReader::raw(void* out, size_t size) {
  // position_ never passes the end, so the subtraction cannot wrap, as position_ + size could. A
  // failed read zeroes the output, so the caller gets 0 and not an unset value.
  if (!ok_ || body_.size() - position_ < size) {
    ok_ = false;
    std::memset(out, 0, size);
    return false;
  }
  std::memcpy(out, body_.data() + position_, size);
  position_ += size;
  return true;
}

std::vector<uint8_t> ControlReader::bytes() {
  const uint32_t size = u32();
  // Checked before the vector is made, so a length larger than the rest of the body allocates
  // nothing.
  if (!ok_ || body_.size() - position_ < size) {
    ok_ = false;
    return {};
  }
  std::vector<uint8_t> value(body_.begin() + position_, body_.begin() + position_ + size);
  position_ += size;
  return value;
}

std::string ControlReader::text() {
  const std::vector<uint8_t> value = bytes();
  return std::string(value.begin(), value.end());
}

namespace {

int64_t now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool read_exact(int fd, void* out, size_t size, int64_t deadline_ms) {
  auto* position = static_cast<uint8_t*>(out);
  while (size > 0) {
    if (deadline_ms >= 0) {
      // Worked out anew on each pass: the deadline covers all the pieces together, not each one.
      const int64_t left = deadline_ms - now_ms();
      if (left <= 0) return false;
      pollfd entry{fd, POLLIN, 0};
      const int ready = poll(&entry, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
    }
    const ssize_t got = recv(fd, position, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    position += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

bool send_message(int fd, const std::vector<uint8_t>& body) {
  const uint32_t length = static_cast<uint32_t>(body.size());
  const auto* length_bytes = reinterpret_cast<const uint8_t*>(&length);
  std::vector<uint8_t> whole(length_bytes, length_bytes + sizeof length);
  whole.insert(whole.end(), body.begin(), body.end());
  size_t sent = 0;
  while (sent < whole.size()) {
    // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that would end the
    // process. A send may take only part, hence the loop.
    const ssize_t done = send(fd, whole.data() + sent, whole.size() - sent, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    sent += static_cast<size_t>(done);
  }
  return true;
}

bool receive_message(int fd, std::vector<uint8_t>* body, int timeout_ms) {
  // One deadline for length and body: if the length takes 300 of 1000 ms, the body has 700 left.
  const int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  uint32_t length = 0;
  if (!read_exact(fd, &length, sizeof length, deadline)) return false;
  body->assign(length, 0);
  return length == 0 || read_exact(fd, body->data(), length, deadline);
}

}  // namespace kavri_test::control
