// The legacy platform module's sample rings: the receivers the tracker
// client and the local service client call, which copy each sample into a
// fixed ring (dropping the oldest when full), and the buffer queries of the
// device engine.
#include <cstdio>
#include <cstring>

#include "clients/velmo/src/core/legacy_vlp/platmod_legacy_vlp.h"
#include "clients/velmo/src/core/internal_logging.h"

namespace kavri_platmod {
namespace {

// Holds a sif mutex for the length of a scope: the constructor locks and the destructor unlocks,
// so the early returns in the receivers can't leave data_mutex held. The mutex has to outlive the
// guard.
class data_lock_t {
 public:
  explicit data_lock_t(sif_mutex* mutex) : mutex_(mutex) { sif_mutex_lock(mutex_); }
  ~data_lock_t() { sif_mutex_unlock(mutex_); }
  // A copy would unlock the same mutex a second time when it went out of scope.
  data_lock_t(const data_lock_t&) = delete;
  data_lock_t& operator=(const data_lock_t&) = delete;

 private:
  sif_mutex* mutex_;
};

platmod_t* as_module(void* module) { return static_cast<platmod_t*>(module); }

// Equal indices mean empty, so a ring can't use its last free slot: if head caught up with tail, a
// full ring would look empty. It therefore holds capacity - 1 samples.
template <class Ring>
bool ring_empty(const Ring& ring) {
  return ring.head == ring.tail;
}

// Moves the ring past the entry just written at head. The result is the slot index of the sample
// pushed out, or a negative value when none was; rings whose entries own memory need it to release
// that slot's data.
template <class Ring>
int ring_advance(Ring& ring) {
  return ring.advance();
}

// One ring's drops since its last line, when a line is due.
template <class Ring>
void report_drops(platmod_t* module, Ring& ring, const char* stream, int64_t now_us) {
  const uint64_t dropped = log_throttle_take(&ring.drops, now_us);
  if (dropped == 0) return;
  char text[600];
  // The ring's size is given as capacity - 1 because one slot stays free to tell full from empty.
  // snprintf cuts the line off if a long device URL overfills the 600 bytes.
  snprintf(text, sizeof text,
           "Dropped %llu samples of stream \"%s\" of device \"%s\" since the last report: the pump stayed away "
           "longer than the module's ring of %d holds",
           static_cast<unsigned long long>(dropped), stream, module->url, Ring::capacity - 1);
  internal_api_log(module->api, KAVRI_LOG_LEVEL_WARNING, text);
}

// For entries that own no memory: the index of a dropped slot is ignored here, so a data pointer
// in it would leak. The image collection and custom receivers call ring_advance themselves for
// that reason. The caller holds data_mutex.
template <class Ring, class Entry>
void ring_add(Ring& ring, const Entry& entry) {
  ring.entries[ring.head] = entry;
  ring_advance(ring);
}

// Image-like streams: one shared buffer of five frames, reallocated (and the
// ring emptied) when the frame size changes.
template <class Ring, class Entry>
int store_frame(platmod_t* module, Ring& ring, platmod_frame_buffer_t& frames, const Entry& entry,
                const void* pixels, const char* function) {
  const uint64_t frame_size = entry.frame_size;
  // Checked before anything is touched, so a frame without pixels leaves the stored frames and the
  // ring as they were. A frame of size 0 may come without pixels.
  if (frame_size != 0 && !pixels) {
    log_platmod_error(module, PLATMOD_ERROR_INTERNAL, function, __LINE__);
    return 0;
  }
  if (!frames.frames || frames.frame_size != frame_size) {
    release(module, frames.frames);
    // Cleared before the allocation so that, if it fails, no pointer to released memory remains
    // and the next frame enters this branch again, even with an unchanged size.
    frames.frames = nullptr;
    frames.frame_size = frame_size;
    // Entries still in the ring describe pixels in the buffer just released, so they have to go
    // with it.
    ring.discard();
    // The extra byte keeps the request above zero for empty frames, since a null result is taken
    // as failure. With five slots and 307200-byte frames this asks for 1536001 bytes.
    frames.frames = static_cast<uint8_t*>(allocate(module, Ring::capacity * frame_size + 1));
    if (!frames.frames) {
      log_platmod_error(module, PLATMOD_ERROR_INTERNAL, function, __LINE__);
      return 0;
    }
  }
  ring.entries[ring.head] = entry;
  // Entry and pixels share the slot number: with head at 2 and 307200-byte frames, the pixels
  // start at byte 614400. A reader finds the pixels from the entry's index alone, so both must be
  // written before head moves.
  if (frame_size) memcpy(frames.frames + static_cast<uint64_t>(ring.head) * frame_size, pixels, frame_size);
  ring_advance(ring);
  return 1;
}

// A copy of `size` bytes in a buffer of the module's allocator (null for 0).
bool copy_owned(platmod_t* module, const void* data, uint64_t size, void** out, const char* function) {
  *out = nullptr;
  // An empty payload counts as success with a null pointer, so the sample is still queued.
  if (size == 0) return true;
  if (data) *out = allocate(module, size);
  // Reached both when the allocation failed and when data was null despite a nonzero size; either
  // way the caller drops the sample.
  if (!*out) {
    log_platmod_error(module, PLATMOD_ERROR_INTERNAL, function, __LINE__);
    return false;
  }
  memcpy(*out, data, size);
  return true;
}

}  // namespace

void report_ring_drops(platmod_t* module) {
  // One timestamp serves all the rings, while each ring keeps its own drop counter, so a single
  // call can log several lines.
  const auto now = static_cast<int64_t>(sif_get_timestamp_us(module->sif));
  report_drops(module, module->gaze, "gaze", now);
  report_drops(module, module->wearable, "wearable", now);
  report_drops(module, module->image, "eye image", now);
  report_drops(module, module->clean_ir, "clean IR image", now);
  report_drops(module, module->head_pose, "head pose", now);
  report_drops(module, module->diagnostics_image, "diagnostics image", now);
  report_drops(module, module->syncport, "digital sync port", now);
  report_drops(module, module->image_collection, "image collection", now);
  report_drops(module, module->presence, "user presence", now);
  report_drops(module, module->notifications, "notifications", now);
  report_drops(module, module->custom, "custom", now);
}

// Shared by the presence receiver and the exclusive mode notification. Both hold data_mutex when
// they call it, which keeps the last presence time and the ring in step.
void add_presence(platmod_t* module, int64_t timestamp_us, int32_t value) {
  module->last_presence_time_us = timestamp_us;
  ring_add(module->presence, platmod_presence_entry_t{timestamp_us, value});
}

// Takes no lock itself; the caller must hold data_mutex. The shared frame buffers stay allocated
// for the next frames, and only the per-entry copies are released.
void empty_rings(platmod_t* module) {
  // Has to run before tail is moved, as tail to head marks the entries that still own data. The
  // modulo follows the wrap: in a ring of 5 slots with tail 3 and head 1, it visits 3, 4 and 0.
  for (int i = module->image_collection.tail; i != module->image_collection.head;
       i = (i + 1) % decltype(module->image_collection)::capacity) {
    release(module, module->image_collection.entries[i].data);
    module->image_collection.entries[i].data = nullptr;
  }
  for (int i = module->custom.tail; i != module->custom.head; i = (i + 1) % decltype(module->custom)::capacity) {
    release(module, module->custom.entries[i].data);
    module->custom.entries[i].data = nullptr;
  }
  module->gaze.tail = module->gaze.head;
  module->wearable.tail = module->wearable.head;
  module->image.tail = module->image.head;
  module->clean_ir.tail = module->clean_ir.head;
  module->head_pose.tail = module->head_pose.head;
  module->diagnostics_image.tail = module->diagnostics_image.head;
  module->syncport.tail = module->syncport.head;
  module->image_collection.tail = module->image_collection.head;
  module->presence.tail = module->presence.head;
  module->notifications.tail = module->notifications.head;
  module->custom.tail = module->custom.head;
}

int receive_gaze_data_tracker(void* user_data, const tracker_gaze_data_t* sample) {
  platmod_t* module = as_module(user_data);
  data_lock_t lock(module->data_mutex);
  ring_add(module->gaze, *sample);
  // Runs under the same lock as the ring write, so the raw sample and what is derived from it
  // change together for readers holding data_mutex.
  derive_from_gaze(module, *sample);
  return 1;
}

int receive_presence_data_tracker(void* user_data, const tracker_presence_data_t* sample) {
  platmod_t* module = as_module(user_data);
  data_lock_t lock(module->data_mutex);
  add_presence(module, sample->timestamp_us, sample->status);
  return 1;
}

int receive_wearable_data_tracker(void* user_data, const tracker_wearable_data_t* sample) {
  platmod_t* module = as_module(user_data);
  data_lock_t lock(module->data_mutex);
  ring_add(module->wearable, *sample);
  return 1;
}

int receive_digital_syncport_data_tracker(void* user_data, const tracker_digital_syncport_data_t* sample) {
  platmod_t* module = as_module(user_data);
  data_lock_t lock(module->data_mutex);
  ring_add(module->syncport, platmod_syncport_entry_t{sample->timestamp_us, sample->first_value, sample->second_value});
  return 1;
}

int receive_image_tracker(void* user_data, const tracker_image_t* sample, const void* pixels) {
  platmod_t* module = as_module(user_data);
  data_lock_t lock(module->data_mutex);
  const platmod_image_entry_t entry{sample->timestamp_us, sample->bits_per_pixel, sample->width, sample->height,
                                    sample->data_size};
  return store_frame(module, module->image, module->image_frames, entry, pixels, __func__);
}

int receive_clean_ir_tracker(void* user_data, const tracker_clean_ir_t* sample, const void* pixels) {
  platmod_t* module = as_module(user_data);
  data_lock_t lock(module->data_mutex);
  const platmod_clean_ir_entry_t entry{sample->timestamp_us, sample->bits_per_pixel, sample->width, sample->height,
                                       sample->data_size,    sample->column6_flag};
  return store_frame(module, module->clean_ir, module->clean_ir_frames, entry, pixels, __func__);
}

// Does the same work as store_frame, but the ring stores the tracker's record unchanged, and that
// record gives its size as data_size where store_frame reads frame_size.
int receive_diagnostics_image_tracker(void* user_data, const tracker_diagnostics_image_t* sample, const void* pixels) {
  platmod_t* module = as_module(user_data);
  data_lock_t lock(module->data_mutex);
  auto& ring = module->diagnostics_image;
  auto& frames = module->diagnostics_frames;
  const uint64_t frame_size = sample->data_size;
  if (frame_size != 0 && !pixels) {
    log_platmod_error(module, PLATMOD_ERROR_INTERNAL, __func__, __LINE__);
    return 0;
  }
  if (!frames.frames || frames.frame_size != frame_size) {
    release(module, frames.frames);
    frames.frame_size = frame_size;
    ring.discard();
    // Slots are addressed by the ring's head, so the factor 5 has to cover every index head can
    // take. The extra byte keeps the request nonzero for empty frames.
    frames.frames = static_cast<uint8_t*>(allocate(module, 5 * frame_size + 1));
    if (!frames.frames) {
      log_platmod_error(module, PLATMOD_ERROR_INTERNAL, __func__, __LINE__);
      return 0;
    }
  }
  ring.entries[ring.head] = *sample;
  if (frame_size) memcpy(frames.frames + static_cast<uint64_t>(ring.head) * frame_size, pixels, frame_size);
  ring_advance(ring);
  return 1;
}

int receive_image_collection_tracker(void* user_data, const tracker_image_collection_t* sample, const void* data) {
  platmod_t* module = as_module(user_data);
  void* copy = nullptr;
  // The payload is copied before data_mutex is taken, so a large allocation and copy don't hold up
  // the other receivers or the readers. On failure nothing has been queued.
  if (!copy_owned(module, data, sample->data_size, &copy, __func__)) return 0;
  data_lock_t lock(module->data_mutex);
  auto& ring = module->image_collection;
  ring.entries[ring.head] = platmod_image_collection_entry_t{*sample, copy};
  const int dropped = ring_advance(ring);
  // The overwritten sample's payload belongs to the ring and is released here. Clearing the
  // pointer keeps the vacated slot from naming released memory.
  if (dropped >= 0) {
    release(module, ring.entries[dropped].data);
    ring.entries[dropped].data = nullptr;
  }
  return 1;
}

int receive_custom_data_tracker(void* user_data, const tracker_custom_data_t* sample) {
  platmod_t* module = as_module(user_data);
  void* copy = nullptr;
  if (!copy_owned(module, sample->data, sample->data_size, &copy, "receive_custom_data_tracker")) return 0;
  data_lock_t lock(module->data_mutex);
  auto& ring = module->custom;
  // The entry takes ownership of copy; from here it is released when the sample is dropped or the
  // rings are emptied.
  ring.entries[ring.head] = platmod_custom_entry_t{sample->stream_number, sample->data_size, copy};
  const int dropped = ring_advance(ring);
  if (dropped >= 0) {
    release(module, ring.entries[dropped].data);
    ring.entries[dropped].data = nullptr;
  }
  return 1;
}

// Updates the module's cached device state under state_mutex, then queues the notification under
// data_mutex. Types the switch doesn't handle change no state but are still queued. Where both
// mutexes are held, state_mutex is taken first; code that needs both must keep that order.
int receive_notification_tracker(void* user_data, const tracker_notification_t* notification) {
  platmod_t* module = as_module(user_data);
  sif_mutex_lock(module->state_mutex);
  switch (notification->type) {
    case TRACKER_NOTIFICATION_CALIBRATION_STARTED: module->calibration_active.value = 1; break;
    case TRACKER_NOTIFICATION_CALIBRATION_STOPPED: module->calibration_active.value = 0; break;
    case TRACKER_NOTIFICATION_EXCLUSIVE_MODE_ENTERED: {
      module->exclusive_mode.value = 1;
      int64_t now = 0;
      internal_system_clock(module->api, &now);
      // The case's braces end this lock at the break, before data_mutex is taken again at the end
      // of the function.
      data_lock_t lock(module->data_mutex);
      // Entering exclusive mode also queues a presence sample of value 0, stamped with the system
      // clock less the module's timestamp offset.
      add_presence(module, now - timestamp_offset(module), 0);
      break;
    }
    case TRACKER_NOTIFICATION_EXCLUSIVE_MODE_LEFT: module->exclusive_mode.value = 0; break;
    case TRACKER_NOTIFICATION_DISPLAY_AREA_CHANGED: {
      const auto& area = notification->value.display_area;
      const float corners[9] = {area.top_left.x,  area.top_left.y,    area.top_left.z,
                                area.top_right.x, area.top_right.y,   area.top_right.z,
                                area.bottom_left.x, area.bottom_left.y, area.bottom_left.z};
      memcpy(module->display_area, corners, sizeof corners);
      module->display_area_valid = 1;
      // The transform is derived-stream state, read by the pump under the data mutex.
      data_lock_t lock(module->data_mutex);
      create_view_matrix_and_tilting_angle(module->display_area, module->view_matrix, &module->tilt);
      break;
    }
    case TRACKER_NOTIFICATION_POWER_SAVE_ACTIVATED: module->power_save.value = 1; break;
    case TRACKER_NOTIFICATION_POWER_SAVE_DEACTIVATED: module->power_save.value = 0; break;
    case TRACKER_NOTIFICATION_DEVICE_RESUMED: module->device_paused.value = 0; break;
    case TRACKER_NOTIFICATION_DEVICE_PAUSED: module->device_paused.value = 1; break;
    case TRACKER_NOTIFICATION_CALIBRATION_ID_CHANGED:
      module->calibration_id = static_cast<int32_t>(notification->value.unsigned_value);
      break;
    case TRACKER_NOTIFICATION_FAULTS_CHANGED:
      // The precision limits how much of the text is read to 511 characters, and sizeof limits
      // what is written, terminator included.
      snprintf(module->faults, sizeof module->faults, "%.511s", notification->value.text);
      module->faults_present = 1;
      break;
    case TRACKER_NOTIFICATION_WARNINGS_CHANGED:
      snprintf(module->warnings, sizeof module->warnings, "%.511s", notification->value.text);
      module->warnings_present = 1;
      break;
    default: break;
  }
  sif_mutex_unlock(module->state_mutex);
  data_lock_t lock(module->data_mutex);
  ring_add(module->notifications, *notification);
  return 1;
}

// Moves the head position through the module's view matrix before queuing it; the other fields are
// stored as received. data_mutex also covers the matrix, which a display area change rewrites
// under the same lock.
void receive_head_pose_data(void* user_data, const vesp_op_subscription_headpose_t* sample) {
  platmod_t* module = as_module(user_data);
  data_lock_t lock(module->data_mutex);
  platmod_head_pose_entry_t entry{};
  static_assert(sizeof(vesp_op_subscription_headpose_t) == sizeof(platmod_head_pose_entry_t),
                "the service's head pose record has the entry's layout");
  memcpy(&entry, sample, sizeof entry);
  const float* v = module->view_matrix;
  // A copy of the input, because the loop overwrites entry.position while later rows still need
  // the original values.
  const float p[3] = {entry.position[0], entry.position[1], entry.position[2]};
  // The matrix is stored row by row, with the translation in elements 3, 7 and 11 and the divisor
  // in the last row. With a first row of 1, 0, 0, 10, a last row of 0, 0, 0, 1 and position (2, 3,
  // 4), w is 1 and x becomes 12.
  const float w = v[12] * p[0] + v[13] * p[1] + v[14] * p[2] + v[15];
  for (int row = 0; row < 3; ++row) {
    const float value = v[row * 4] * p[0] + v[row * 4 + 1] * p[1] + v[row * 4 + 2] * p[2] + v[row * 4 + 3];
    // With w at 0 the undivided value is kept, which avoids infinities or NaN in the queued
    // sample.
    entry.position[row] = w != 0 ? value / w : value;
  }
  ring_add(module->head_pose, entry);
}

}  // namespace kavri_platmod

using namespace kavri_platmod;

// True when at least one ring holds a sample. Presence samples don't count while presence_held is
// set, so they alone won't report data. A null module or missing mutex gives false.
bool platmod_data_in_buffer(platmod_t* module) {
  if (!module || !module->data_mutex) return false;
  data_lock_t lock(module->data_mutex);
  return !ring_empty(module->gaze) || !ring_empty(module->wearable) || !ring_empty(module->image) ||
         !ring_empty(module->clean_ir) || !ring_empty(module->head_pose) || !ring_empty(module->diagnostics_image) ||
         !ring_empty(module->syncport) || !ring_empty(module->image_collection) ||
         (!ring_empty(module->presence) && !__atomic_load_n(&module->presence_held, __ATOMIC_ACQUIRE)) ||
         !ring_empty(module->notifications) || !ring_empty(module->custom);
}

void platmod_clear_buffers(platmod_t* module) {
  if (!module || !module->data_mutex) return;
  // Called before data_mutex is taken, because the receivers lock it themselves. Samples delivered
  // during this call are then discarded along with the older ones.
  if (module->tracker) tracker_process_data(module->tracker);
  data_lock_t lock(module->data_mutex);
  empty_rings(module);
}
