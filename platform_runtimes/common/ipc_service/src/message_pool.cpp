/*
 * Serves messages from a fixed array through a free ring, and frees the payload buffers a message
 * owns when it comes back. A ring entry pairs a client handle with a pointer into that array, so
 * acquiring reads an entry and releasing writes it back. What a message owns is worked out from
 * its operation and its stream or command id, so these must be intact at release. A bitmap of
 * messages already used lets clearing wait for the first use and tells destruction which messages
 * have readable content. Creation comes first, and destruction once no thread uses the pool.
 */
#include "platform_runtimes/common/ipc_service/src/message_pool.h"

#include <algorithm>
#include <cstring>

#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"

namespace pris {

namespace {

constexpr const char* kFile = "message_pool";

void on_removed_message_pool(client_message_t*, void*) {}

// The user pointer is the pool that message_pool_create gave the ring, which is where the line
// gets its log and name.
void on_discarded_message_pool(const client_message_t*, void* user_data) {
  auto* pool = static_cast<message_pool_t*>(user_data);
  PRIS_LOGF(&pool->log, PRIS_LOG_LEVEL_ERROR, pool->name, kFile, "Message pool overflow");
}

// Holds the allocator by reference, so it must not outlive the pool; release_owned_buffers makes
// one on the stack for each message.
class buffer_releaser {
 public:
  explicit buffer_releaser(const pris_custom_alloc_t& allocator) : allocator_(allocator) {}
  // A buffer counts as owned when the size beside it is not zero.
  void sized(const void* data, uint64_t size) const {
    if (size != 0) pointer(data);
  }
  void block(const prp_command_data_block_t& block) const { sized(block.data, block.length); }
  void pointer(const void* data) const {
    // Without a free function in the allocator the buffers are left alone.
    if (data && allocator_.free_func) allocator_.free_func(allocator_.user_data, const_cast<void*>(data));
  }

 private:
  const pris_custom_alloc_t& allocator_;
};

// A stream id without a case frees nothing, so a new stream whose payload points to a buffer of
// its own needs a case here, or that buffer leaks at each release.
void release_stream_buffers(const buffer_releaser& free, uint32_t stream, const prp_stream_union_t& payload) {
  switch (stream) {
    case PRP_STREAM_ENUM_CUSTOM:
      return free.sized(payload.custom.data, payload.custom.data_length);
    case PRP_STREAM_ENUM_IMAGE_COLLECTION:
      return free.sized(payload.image_collection.data, payload.image_collection.data_length);
    case PRP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE:
      // The two images are separate buffers, each judged by its own length, so one may be absent
      // while the other is freed.
      free.sized(payload.wearable_limited_image.first_image, payload.wearable_limited_image.first_image_length);
      return free.sized(payload.wearable_limited_image.second_image, payload.wearable_limited_image.second_image_length);
    case PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE:
      return free.sized(payload.diagnostics_image.data, payload.diagnostics_image.data_length);
    case PRP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE:
      return free.sized(payload.secondary_camera_image.data, payload.secondary_camera_image.data_length);
    case PRP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE:
      return free.sized(payload.primary_camera_image.data, payload.primary_camera_image.data_length);
    case PRP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE:
      return free.sized(payload.wearable_diagnostics_image.data, payload.wearable_diagnostics_image.data_length);
    case PRP_STREAM_ENUM_WEARABLE_IMAGE:
      return free.sized(payload.wearable_image.data, payload.wearable_image.data_length);
    case PRP_STREAM_ENUM_DEVICE_LOG: {
      // Each entry's text, whatever its length.
      const uint32_t count = std::min<uint32_t>(payload.device_log.entry_count, PRP_DEVICE_LOG_MAX_ENTRIES);
      // The count is taken from the message and capped above, since a larger one would run past
      // the entries array. Entries with a null text are skipped by pointer().
      for (uint32_t i = 0; i < count; ++i) free.pointer(payload.device_log.entries[i].text);
      return;
    }
    case PRP_STREAM_ENUM_ALGO_DEBUG:
      return free.sized(payload.algo_debug.data, payload.algo_debug.data_length);
    default:
      return;
  }
}

void release_request_buffers(const buffer_releaser& free, uint32_t command, const prp_command_request_union_t& request) {
  switch (command) {
    case PRP_COMMAND_ENUM_DEVICE_CONNECT: {
      const prp_command_device_connect_request_t& connect = request.device_connect;
      // Capped for the same reason as the log entries. The three blocks after the loop are freed
      // even when this count is zero.
      const uint32_t count = std::min<uint32_t>(connect.reserved_block_count, PRP_CONNECT_RESERVED_BLOCK_CAPACITY);
      for (uint32_t i = 0; i < count; ++i) free.block(connect.reserved_blocks[i]);
      free.block(connect.reserved_data);
      free.block(connect.path);
      return free.block(connect.process_name);
    }
    case PRP_COMMAND_ENUM_CUSTOM:
      return free.block(request.custom.data);
    case PRP_COMMAND_ENUM_CALIBRATION_APPLY:
      return free.block(request.calibration_apply.data);
    default:
      return;
  }
}

void release_response_buffers(const buffer_releaser& free, uint32_t command,
                              const prp_command_response_union_t& response) {
  switch (command) {
    case PRP_COMMAND_ENUM_CUSTOM:
      return free.block(response.custom.data);
    case PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE:
      return free.block(response.calibration_retrieve.data);
    case PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE: {
      const auto& images = response.diagnostic_images_retrieve;
      const uint32_t count = std::min<uint32_t>(images.count, PRP_DIAGNOSTIC_IMAGE_CAPACITY);
      for (uint32_t i = 0; i < count; ++i) free.block(images.images[i].data);
      return;
    }
    case PRP_COMMAND_ENUM_LOGS_RETRIEVE: {
      const auto& logs = response.logs_retrieve;
      const uint32_t count = std::min<uint32_t>(logs.count, PRP_LOG_FILE_CAPACITY);
      for (uint32_t i = 0; i < count; ++i) free.block(logs.logs[i].data);
      return;
    }
    default:
      return;
  }
}

// Frees the payload buffers the message owns, by operation and id.
void release_owned_buffers(const message_pool_t* pool, const prp_message_t& message) {
  const buffer_releaser free(pool->allocator);
  switch (message.operation) {
    case PRP_OPERATION_ENUM_STREAM_PACKAGE:
      return release_stream_buffers(free, message.kind, message.payload.stream);
    case PRP_OPERATION_ENUM_COMMAND_REQUEST:
      return release_request_buffers(free, message.kind, message.payload.command_request);
    case PRP_OPERATION_ENUM_COMMAND_RESPONSE:
      // The response union is selected by response_kind, unlike the two cases above. Reading it by
      // another id would take some other member's bytes for a pointer and a length.
      return release_response_buffers(free, message.response_kind, message.payload.command_response);
    default:
      return;
  }
}

// The bits of 64 messages share a word, and messages are acquired on several
// threads at once (client thread, command threads): the word is changed and
// read atomically.
bool was_handed_out(const message_pool_t* pool, int index) {
  // Message 130, for example, is bit 2 of word 2, as 130 / 64 is 2 and 130 % 64 is 2.
  return (__atomic_load_n(&pool->handed_out[index / 64], __ATOMIC_RELAXED) >> (index % 64) & 1) != 0;
}

void mark_handed_out(message_pool_t* pool, int index) {
  // The atomic OR keeps bits that other threads set in the same word at the same moment. With a
  // plain read and write one could be lost, and message_pool_destroy would then pass over a
  // message that still owns buffers.
  __atomic_fetch_or(&pool->handed_out[index / 64], uint64_t{1} << (index % 64), __ATOMIC_RELAXED);
}

}  // namespace

bool message_pool_create(message_pool_t* pool, pris_custom_alloc_t allocator, const char* name, pris_log_t log) {
  if (!pool || !name) return false;
  // strncpy writes no terminator when the name fills the space, so the last byte is set by hand: a
  // name of 300 characters is cut to 255.
  std::strncpy(pool->name, name, sizeof pool->name - 1);
  pool->name[sizeof pool->name - 1] = '\0';
  pool->allocator = allocator;
  pool->log = log;
  if (!circular_buffer_init(&pool->free_ring, on_removed_message_pool, on_discarded_message_pool, pool)) {
    PRIS_LOGF(&pool->log, PRIS_LOG_LEVEL_ERROR, pool->name, kFile, "Failed to create message pool circular buffer");
    return false;
  }
  std::memset(pool->handed_out, 0, sizeof pool->handed_out);
  for (prp_message_t& message : pool->messages) {
    // Only the address of the message goes into the ring; the message itself is neither read nor
    // written here.
    const client_message_t entry{PRIS_INVALID_HANDLE, &message};
    circular_buffer_write(&pool->free_ring, &entry);
  }
  return true;
}

void message_pool_destroy(message_pool_t* pool) {
  if (!pool || !pool->free_ring.context) return;
  // Messages outside the free ring were handed to a client that is gone
  // (their release never comes): free what they own instead of leaking it.
  bool free_message[kMessagePoolSize] = {};
  client_message_t entry;
  // Empties the ring to learn which messages came back. If 190 different ones are read, the two
  // whose flags stay false are the candidates for the loop below.
  while (circular_buffer_read(&pool->free_ring, &entry)) {
    const auto index = entry.message - pool->messages;
    if (index >= 0 && index < kMessagePoolSize) free_message[index] = true;
  }
  for (int i = 0; i < kMessagePoolSize; ++i) {
    // A message that was never handed out was never cleared, so its operation and lengths mean
    // nothing and must not decide what is freed.
    if (free_message[i] || !was_handed_out(pool, i)) continue;
    release_owned_buffers(pool, pool->messages[i]);
    prp_init_message(&pool->messages[i]);
  }
  circular_buffer_term(&pool->free_ring);
}

bool message_pool_acquire_client_message(message_pool_t* pool, client_message_t* out) {
  if (!pool || !out) return false;
  if (circular_buffer_read(&pool->free_ring, out)) {
    const auto index = out->message - pool->messages;
    // Only the first use clears here, because message_pool_release_client_message clears before
    // every later one. Testing and then setting the bit in two steps is enough, as the message has
    // a single holder once it has left the ring.
    if (index >= 0 && index < kMessagePoolSize && !was_handed_out(pool, static_cast<int>(index))) {
      prp_init_message(out->message);
      mark_handed_out(pool, static_cast<int>(index));
    }
    return true;
  }
  PRIS_LOGF(&pool->log, PRIS_LOG_LEVEL_ERROR, pool->name, kFile, "Failed to allocate message from message pool");
  return false;
}

void message_pool_release_client_message(message_pool_t* pool, client_message_t* entry) {
  if (!pool || !entry || !entry->message) return;
  // The buffers go first, because clearing the message wipes the ids, lengths and pointers that
  // say what to free.
  release_owned_buffers(pool, *entry->message);
  prp_init_message(entry->message);
  entry->client = PRIS_INVALID_HANDLE;
  // Must stay last: from here on another thread may acquire the message. The caller's entry still
  // points to it but no longer owns it.
  circular_buffer_write(&pool->free_ring, entry);
}

}  // namespace pris
