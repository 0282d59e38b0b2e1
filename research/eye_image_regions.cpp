/*
 * Cuts a device image into separately packed regions and turns a one-byte-per-pixel region into a
 * GIF. For each descriptor, plan_cut first works out the byte layout and checks it against the
 * pixel data; the rows are then copied and the region handed to the sink before the next one is
 * cut. A bad region is counted and skipped without stopping the others. The code keeps no state
 * between calls, and the GIF functions work on any region record, with the caller owning the
 * result.
 */
#include "research/eye_image_regions.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "research/kavri_orv_internal.h"

namespace {

// Positions of the fields within an entry's values array, so the order here must match the
// device's layout.
enum Descriptor { SOURCE_ID, POSITION_1, POSITION_2, WIDTH, HEIGHT, STRIDE, OFFSET };

// Reads the stored value as signed: 0xFFFFFFFF becomes -1, which plan_cut then rejects as
// negative.
int32_t word(const kavri_diagnostics_image_entry_t& entry, Descriptor index) {
  return static_cast<int32_t>(entry.values[index]);
}

// Where a region's rows lie in the pixel data, all in bytes.
struct Cut {
  int64_t offset;
  int64_t source_stride;
  int64_t row_size;
  int64_t height;
  int64_t size;  // of the packed copy
};

// False for a region that cannot be cut from `available` bytes of pixel data.
bool plan_cut(const kavri_diagnostics_image_entry_t& entry, int64_t bytes_per_pixel, uint64_t available, Cut& cut) {
  const int64_t width = word(entry, WIDTH), height = word(entry, HEIGHT);
  // A stride of 0 means that the rows follow each other without a gap, so the width stands in for
  // it. Width and stride are in pixels here, while the offset is already in bytes.
  const int64_t stride = word(entry, STRIDE) == 0 ? width : word(entry, STRIDE);
  const int64_t offset = word(entry, OFFSET);
  if (width < 0 || height < 0 || stride < 0 || offset < 0 || bytes_per_pixel < 0) return false;
  // Each factor is below 2^31, so these two products fit; the rest is checked.
  cut = {offset, stride * bytes_per_pixel, width * bytes_per_pixel, height, 0};
  if (__builtin_mul_overflow(cut.row_size, height, &cut.size)) return false;
  // An empty region is valid wherever its offset points. It also has to leave here because a
  // height of 0 would make the last row index below -1.
  if (cut.size == 0) return true;  // nothing is read
  // The last row needs its pixels but not the rest of its stride. With width 4, height 3, stride
  // 6, offset 10 and 1 byte per pixel, the last row starts 12 bytes in and the end is 10 + 12 + 4
  // = 26, while the packed copy takes 12 bytes.
  int64_t last_row_start = 0, end = 0;
  if (__builtin_mul_overflow(height - 1, cut.source_stride, &last_row_start) ||
      __builtin_add_overflow(offset, last_row_start, &end) || __builtin_add_overflow(end, cut.row_size, &end))
    return false;
  // Overlapping rows (a stride below the width) could ask for far more memory
  // than arrived; a real region never needs more than the pixel data.
  return static_cast<uint64_t>(end) <= available && static_cast<uint64_t>(cut.size) <= available;
}

}  // namespace

int64_t eye_image_bytes_per_pixel(const kavri_diagnostics_image_t& image) {
  // Widening to 64 bits before adding keeps the sum from overflowing. 8 + 0 bits give 1 byte, 10 +
  // 6 give 2, and 12 + 0 round down to 1.
  return (static_cast<int64_t>(static_cast<int32_t>(image.value_a)) + static_cast<int32_t>(image.value_b)) / 8;
}

int eye_image_cut_regions(const kavri_diagnostics_image_t& image, int64_t system_time_stamp,
                          eye_image_region_sink sink, void* context) {
  const int64_t bytes_per_pixel = eye_image_bytes_per_pixel(image);
  const auto* pixels = static_cast<const uint8_t*>(image.data);
  // Without pixel data nothing is available, so plan_cut turns down all but empty regions.
  const uint64_t available = pixels ? image.data_size : 0;
  const int32_t announced = static_cast<int32_t>(image.image_count);
  const int count = announced < 0 ? 0 : announced > KAVRI_MAX_DIAGNOSTICS_IMAGES ? KAVRI_MAX_DIAGNOSTICS_IMAGES : announced;
  const int type = convert_ve_eye_image_type(image.image_type);

  int outside = 0, unallocated = 0;
  int64_t unallocated_bytes = 0;
  for (int i = 0; i < count; ++i) {
    const kavri_diagnostics_image_entry_t& entry = image.images[i];
    Cut cut{};
    if (!plan_cut(entry, bytes_per_pixel, available, cut)) {
      ++outside;
      continue;
    }
    std::unique_ptr<uint8_t[]> data;
    // An empty region gets no buffer, yet still reaches the sink, with null data and size 0.
    if (cut.size > 0) data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(cut.size)]);
    if (cut.size > 0 && !data) {
      ++unallocated;
      unallocated_bytes += cut.size;
      continue;
    }
    // The row_size test spares a region of width 0 a loop over its whole height and a copy into a
    // null buffer.
    for (int64_t y = 0; y < cut.height && cut.row_size > 0; ++y)
      std::memcpy(data.get() + y * cut.row_size, pixels + cut.offset + y * cut.source_stride,
                  static_cast<size_t>(cut.row_size));

    KavriOrvEyeImage region{};
    region.device_time_stamp = image.device_time_stamp;
    region.system_time_stamp = system_time_stamp;
    region.bits_per_pixel = static_cast<int32_t>(image.value_a);
    region.padding_per_pixel = static_cast<int32_t>(image.value_b);
    region.width = word(entry, WIDTH);
    region.height = word(entry, HEIGHT);
    region.type = type;
    region.source_id = word(entry, SOURCE_ID);
    region.data_size = static_cast<uint64_t>(cut.size);
    region.data = data.get();
    // The index is the position in the device's list, not a running count of deliveries: if region
    // 1 of 3 is skipped, the sink sees 0 and 2.
    region.region_index = i;
    region.position_value_2 = word(entry, POSITION_2);
    region.position_value_1 = word(entry, POSITION_1);
    sink(&region, context);
  }
  if (outside > 0)
    log_message(1, "Skipped %d of %d eye image regions: outside the pixel data of %llu bytes", outside, count,
                static_cast<unsigned long long>(image.data_size));
  if (unallocated > 0)
    log_message(0, "Skipped %d of %d eye image regions: failed to allocate their copies of %lld bytes", unallocated,
                count, static_cast<long long>(unallocated_bytes));
  return outside + unallocated;
}

KavriOrvEyeImageGif* create_gif_image(const KavriOrvEyeImage* image) {
  // The range checks come first, so the casts to unsigned and to 16 bits below lose nothing. 8
  // bits with 8 of padding make 2 bytes and are refused. The size must be exactly width times
  // height, because the encoder is given only the sides and reads that many bytes.
  if (!image || image->width < 0 || image->width > 0xFFFF || image->height < 0 || image->height > 0xFFFF ||
      (image->bits_per_pixel + static_cast<int64_t>(image->padding_per_pixel)) / 8 != 1 ||
      image->data_size != static_cast<uint64_t>(image->width) * static_cast<uint64_t>(image->height))
    return nullptr;
  void* data = nullptr;
  uint64_t length = 0;
  kavri_create_gray_scale_gif(static_cast<const uint8_t*>(image->data), static_cast<uint16_t>(image->width),
                              static_cast<uint16_t>(image->height), &data, &length);
  if (!data) return nullptr;
  auto* gif = new (std::nothrow) KavriOrvEyeImageGif{};
  // The encoder's buffer has no owner yet, so it must be freed here by hand.
  if (!gif) {
    std::free(data);
    return nullptr;
  }
  gif->device_time_stamp = image->device_time_stamp;
  gif->system_time_stamp = image->system_time_stamp;
  gif->type = image->type;
  gif->source_id = image->source_id;
  gif->image_size = length;
  // From here the GIF owns the encoder's buffer, and release_gif_image frees both.
  gif->image_data = data;
  gif->region_index = image->region_index;
  gif->position_value_2 = image->position_value_2;
  gif->position_value_1 = image->position_value_1;
  return gif;
}

// Null is accepted, so callers can pass on a failed create_gif_image result. The two parts need
// different calls: the data go back with free, the record with delete.
void release_gif_image(KavriOrvEyeImageGif* gif) {
  if (!gif) return;
  std::free(const_cast<void*>(gif->image_data));
  delete gif;
}
