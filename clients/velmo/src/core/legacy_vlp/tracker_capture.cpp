// Response capture: the parser reuses its memory for the next package, so a
// captured response's values, and what they point to, are copied into the
// tracker's copy area (a blob too large for it into the large blob buffer).
// A response that does not fit is refused whole: nothing handed back points
// into the parser's memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "clients/velmo/src/core/legacy_vlp/tracker.h"

namespace kavri_tracker {

namespace {

class CopyArea {
 public:
  CopyArea(uint8_t* base, size_t size) : base_(base), size_(size) {}

  // Room for `count` records of T, or null when they do not fit.
  template <class T>
  T* take(size_t count) {
    const size_t at = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
    if (at > size_ || count > (size_ - at) / sizeof(T)) return nullptr;
    used_ = at + count * sizeof(T);
    return reinterpret_cast<T*>(base_ + at);
  }

  // An empty copy points nowhere rather than into the parser's memory.
  template <class T>
  bool copy(const T*& pointer, size_t count) {
    if (count == 0) {
      pointer = nullptr;
      return true;
    }
    if (!pointer) return false;
    T* copied = take<std::remove_const_t<T>>(count);
    if (!copied) return false;
    std::memcpy(copied, pointer, count * sizeof(T));
    pointer = copied;
    return true;
  }

  // Bytes of records aligned for any of the value types (a double at most).
  template <class T>
  bool copy_aligned(const T*& pointer, size_t bytes) {
    if (bytes == 0) {
      pointer = nullptr;
      return true;
    }
    if (!pointer) return false;
    auto* copied = take<std::max_align_t>((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    if (!copied) return false;
    std::memcpy(copied, pointer, bytes);
    pointer = reinterpret_cast<const T*>(copied);
    return true;
  }

  bool copy_text(const char*& text) { return !text || copy(text, std::strlen(text) + 1); }

  size_t room() const { return size_ - used_; }

 private:
  uint8_t* base_;
  size_t size_;
  size_t used_ = 0;
};

bool held_in_column(uint32_t type) {
  switch (type) {
    case VLP_VALUE_TYPE_U32:
    case VLP_VALUE_TYPE_S32:
    case VLP_VALUE_TYPE_U64:
    case VLP_VALUE_TYPE_S64:
    case VLP_VALUE_TYPE_FLOAT:
    case VLP_VALUE_TYPE_POINT2D:
    case VLP_VALUE_TYPE_POINT3D: return true;
    default: return false;
  }
}

bool copy_blob(tracker_t* tracker, CopyArea& area, vlp_value_t& value) {
  auto& blob = value.value.blob;
  if (blob.size == 0) {
    blob.data = nullptr;
    return true;
  }
  if (!blob.data) return false;
  if (blob.size <= area.room()) return area.copy(blob.data, blob.size);
  if (tracker->blob_capacity < blob.size) {
    release(tracker, tracker->blob_buffer);
    tracker->blob_buffer = static_cast<uint8_t*>(allocate(tracker, blob.size));
    tracker->blob_capacity = tracker->blob_buffer ? blob.size : 0;
    if (!tracker->blob_buffer) return false;
  }
  std::memcpy(tracker->blob_buffer, blob.data, blob.size);
  blob.data = tracker->blob_buffer;
  return true;
}

bool copy_pointed(tracker_t* tracker, CopyArea& area, vlp_value_t& value) {
  auto& v = value.value;
  switch (value.type) {
    case VLP_VALUE_TYPE_FLOAT_ARRAY: return area.copy(v.float_array.values, v.float_array.count);
    case VLP_VALUE_TYPE_STRING: return area.copy_text(v.string);
    case VLP_VALUE_TYPE_STRING_ARRAY: {
      if (v.string_array.count == 0) {
        v.string_array.values = nullptr;
        return true;
      }
      const char* const* source = v.string_array.values;
      const char** texts = source ? area.take<const char*>(v.string_array.count) : nullptr;
      if (!texts) return false;
      for (uint32_t i = 0; i < v.string_array.count; ++i) {
        texts[i] = source[i];
        if (!area.copy_text(texts[i])) return false;
      }
      v.string_array.values = texts;
      return true;
    }
    case VLP_VALUE_TYPE_BLOB: return copy_blob(tracker, area, value);
    case VLP_VALUE_TYPE_CONFIG_KEY: return area.copy_aligned(v.config_key, VLP_CONFIG_KEY_SIZE);
    case VLP_VALUE_TYPE_ROW: {
      for (uint32_t i = 0; i < v.row.count; ++i)
        if (!v.row.columns || !held_in_column(v.row.columns[i].value.type)) return false;
      return area.copy(v.row.columns, v.row.count);
    }
    default: break;
  }
  if (const size_t element = vlp_list_element_size(value.type)) {
    return area.copy_aligned(v.list.elements, static_cast<size_t>(v.list.count) * element);
  }
  return true;  // held in the value record itself
}

}  // namespace

tracker_error_t capture_response(tracker_t* tracker, vlp_package_t* package) {
  CopyArea area(tracker->response_area, sizeof tracker->response_area);
  const size_t count = package->value_count > 0 ? static_cast<size_t>(package->value_count) : 0;
  vlp_value_t* values = count ? area.take<vlp_value_t>(count) : nullptr;
  bool whole = count == 0 || (values && area.room() > 0);
  if (whole && count) std::memcpy(values, package->values, count * sizeof(vlp_value_t));
  for (size_t i = 0; whole && i < count; ++i) whole = copy_pointed(tracker, area, values[i]);
  package->values = whole ? values : nullptr;
  if (whole) return TRACKER_ERROR_NO_ERROR;
  package->value_count = 0;
  return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_INTERNAL, "capture_response");
}

}  // namespace kavri_tracker
