// The research interface's settings calls over the checked orv calls.
#include <cstdlib>
#include <cstring>

#include "kavri/kavri_research.h"
#include "kavri/kavri_research_settings.h"
#include "research/kavri_research_two_call.h"

namespace {

// Reads and writes a tracker's settings: output frequency, tracking mode, device name, mounting
// geometry and display area. The two lists, frequencies and modes, are fetched by count and then
// by content, and end in a record that owns its array and has its own free call. Single values are
// mostly forwarded, with texts copied to the heap and display corners converted between named
// fields and float arrays. Pointers that are dereferenced here are checked first.
struct mode_name_t {
  // The sole member, so an array of these is one block of names at a fixed stride of
  // KAVRI_ORV_NAME_SIZE.
  char text[KAVRI_ORV_NAME_SIZE];
};

// Records of the two-call lists: element array and count, freed together.
template <typename Record, typename Element>
int make_list(Record** out, Element* elements, size_t count, Element* Record::*array) {
  // Takes over `elements`: the record owns the array on success, and it is freed here when there
  // is no record to hold it.
  auto* record = static_cast<Record*>(std::calloc(1, sizeof(Record)));
  if (!record) {
    std::free(elements);
    return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  }
  // The member pointer lets one template fill records whose array fields have different names and
  // types.
  record->*array = elements;
  record->count = count;
  *out = record;
  return KAVRI_ORV_STATUS_OK;
}

// The orv lists take an int capacity. A size_t of 3000000000 becomes 2147483647 instead of a
// negative number; smaller values pass unchanged.
int int_capacity(size_t capacity) { return capacity > 0x7fffffff ? 0x7fffffff : static_cast<int>(capacity); }

}  // namespace

KAVRI_EXPORT int kavri_research_get_all_gaze_output_frequencies(
    KavriOrvEyeTracker* tracker, KavriResearchGazeOutputFrequencies** frequencies) noexcept {
  if (!frequencies) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  *frequencies = nullptr;
  float* array = nullptr;
  size_t count = 0;
  const int status = research_two_call<float>(
      [tracker](float* buffer, size_t capacity, size_t* found) {
        // The orv call counts in int and the helper in size_t; a negative count is turned into 0
        // below, as the cast would make it huge.
        int n = 0;
        const int result = kavri_orv_get_all_gaze_output_frequencies(tracker, buffer, int_capacity(capacity), &n);
        *found = n > 0 ? static_cast<size_t>(n) : 0;
        return result;
      },
      &array, &count);
  if (status) return status;
  return make_list(frequencies, array, count, &KavriResearchGazeOutputFrequencies::frequencies);
}

KAVRI_EXPORT void kavri_research_free_gaze_output_frequencies(KavriResearchGazeOutputFrequencies* frequencies) noexcept {
  if (!frequencies) return;
  std::free(frequencies->frequencies);
  std::free(frequencies);
}

KAVRI_EXPORT int kavri_research_get_gaze_output_frequency(KavriOrvEyeTracker* tracker, float* frequency) noexcept {
  return kavri_orv_get_gaze_output_frequency(tracker, frequency);
}

KAVRI_EXPORT int kavri_research_set_gaze_output_frequency(KavriOrvEyeTracker* tracker, float frequency) noexcept {
  return kavri_orv_set_gaze_output_frequency(tracker, frequency);
}

KAVRI_EXPORT int kavri_research_get_all_eye_tracking_modes(KavriOrvEyeTracker* tracker,
                                                           KavriResearchEyeTrackingModes** modes) noexcept {
  if (!modes) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  *modes = nullptr;
  mode_name_t* names = nullptr;
  size_t count = 0;
  int status = research_two_call<mode_name_t>(
      [tracker](mode_name_t* buffer, size_t capacity, size_t* found) {
        int n = 0;
        // The counting round passes no buffer, and a NULL one must not be dereferenced for its
        // text. In the filling round the first name's address stands for the whole block.
        const int result = kavri_orv_get_all_eye_tracking_modes(tracker, buffer ? buffer->text : nullptr,
                                                                int_capacity(capacity), &n);
        *found = n > 0 ? static_cast<size_t>(n) : 0;
        return result;
      },
      &names, &count);
  if (status) return status;
  // An empty list keeps a NULL array, so the allocation check that follows looks at the count too:
  // NULL is a failure only when there were names to copy.
  auto** texts = count ? static_cast<char**>(std::calloc(count, sizeof(char*))) : nullptr;
  if (count && !texts) status = KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  for (size_t i = 0; texts && i < count; ++i) {
    // strdup needs a terminator within this name; without one it would read on into the next.
    names[i].text[KAVRI_ORV_NAME_SIZE - 1] = '\0';
    texts[i] = strdup(names[i].text);
    // The loop goes on after a failed copy. Entries that failed are NULL, so the cleanup below can
    // free the full range.
    if (!texts[i]) status = KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  }
  // The fixed-size names are no longer needed, whether or not the copies succeeded.
  std::free(names);
  if (status == KAVRI_ORV_STATUS_OK) return make_list(modes, texts, count, &KavriResearchEyeTrackingModes::modes);
  for (size_t i = 0; texts && i < count; ++i) std::free(texts[i]);
  std::free(texts);
  return status;
}

KAVRI_EXPORT void kavri_research_free_eye_tracking_modes(KavriResearchEyeTrackingModes* modes) noexcept {
  if (!modes) return;
  // Each mode is a separate strdup copy and must go before the array that points to it. With no
  // modes the array is NULL and the loop does not run.
  for (size_t i = 0; i < modes->count; ++i) std::free(modes->modes[i]);
  std::free(modes->modes);
  std::free(modes);
}

KAVRI_EXPORT int kavri_research_get_eye_tracking_mode(KavriOrvEyeTracker* tracker, char** mode) noexcept {
  if (!mode) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  // Zeroed, so the text is empty if the call succeeds without writing a name.
  char buffer[KAVRI_ORV_NAME_SIZE] = {};
  if (const int status = kavri_orv_get_eye_tracking_mode(tracker, buffer)) return status;
  buffer[sizeof buffer - 1] = '\0';
  *mode = strdup(buffer);
  return *mode ? KAVRI_ORV_STATUS_OK : KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
}

KAVRI_EXPORT int kavri_research_set_eye_tracking_mode(KavriOrvEyeTracker* tracker, const char* mode) noexcept {
  return kavri_orv_set_eye_tracking_mode(tracker, mode);
}

KAVRI_EXPORT int kavri_research_set_device_name(KavriOrvEyeTracker* tracker, const char* name) noexcept {
  // The limit counts the terminator: the longest name accepted has KAVRI_ORV_NAME_SIZE - 1
  // characters. NULL is tested first because strlen cannot take it.
  if (!name || std::strlen(name) >= KAVRI_ORV_NAME_SIZE) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  return kavri_orv_set_device_name(tracker, name);
}

KAVRI_EXPORT int kavri_research_get_geometry_mounting(KavriOrvEyeTracker* tracker,
                                                      kavri_geometry_mounting_t* geometry) noexcept {
  return kavri_orv_get_geometry_mounting(tracker, geometry);
}

KAVRI_EXPORT int kavri_research_get_display_area(KavriOrvEyeTracker* tracker, KavriResearchDisplayArea* area) noexcept {
  if (!area) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  // The area is written whatever the status: after an error the caller finds the zeros set here,
  // except where the call itself stored something.
  KavriResearchDisplayArea local{};
  const int status = kavri_orv_get_display_area(tracker, &local);
  *area = local;
  return status;
}

KAVRI_EXPORT int kavri_research_set_display_area(KavriOrvEyeTracker* tracker,
                                                 const KavriResearchDisplayArea* area) noexcept {
  if (!area) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  KavriOrvDisplayAreaCoordinates coordinates{};
  // Both arrays must list the corners in the same order, since the loop pairs them by index. Three
  // corners are all that is sent; they fix a parallelogram.
  const KavriResearchPoint3D* corners[] = {&area->top_left, &area->bottom_left, &area->top_right};
  float* targets[] = {coordinates.top_left, coordinates.bottom_left, coordinates.top_right};
  for (int i = 0; i < 3; ++i) {
    targets[i][0] = corners[i]->x;
    targets[i][1] = corners[i]->y;
    targets[i][2] = corners[i]->z;
  }
  return kavri_orv_set_display_area_coordinates(tracker, &coordinates);
}
