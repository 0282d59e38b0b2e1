// The eye image stream against the PRP service peer: diagnostics-image
// packages built here reach raw and GIF callbacks one region at a time; the
// subscriber records are checked by LeakSanitizer in the sanitizer build.

#include <atomic>
#include <cstring>
#include <thread>
#include <mutex>

#include "tests/research/tracker_fixture.h"
#include "tests/support/gif_decoder.h"

namespace kavri_test {
namespace {

using Bytes = std::vector<uint8_t>;

struct Region {
  int32_t index, width, height, position_value_1, position_value_2, source_id;
  Bytes data;
};

struct Regions {
  std::mutex mutex;
  std::vector<Region> received;
  static void raw(KavriOrvEyeImage* image, void* self) {
    const auto* bytes = static_cast<const uint8_t*>(image->data);
    static_cast<Regions*>(self)->add({image->region_index, image->width, image->height, image->position_value_1,
                                      image->position_value_2, image->source_id,
                                      Bytes(bytes, bytes + image->data_size)});
  }
  static void gif(KavriOrvEyeImageGif* image, void* self) {
    const auto* bytes = static_cast<const uint8_t*>(image->image_data);
    static_cast<Regions*>(self)->add({image->region_index, 0, 0, image->position_value_1, image->position_value_2,
                                      image->source_id, Bytes(bytes, bytes + image->image_size)});
  }
  void add(Region region) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(region));
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return received.size();
  }
};

// Descriptor words: source id, position 1, position 2, width, height, stride
// in pixels (0: the width), byte offset.
struct Descriptor {
  uint32_t source_id, position_1, position_2, width, height, stride, offset;
};

class EyeImagesOnPeer : public ResearchOnPeer {
 protected:
  void start(bool device_has_eye_images) {
    prp_command_device_connect_response_t device = PrpServicePeer::default_connect_response();
    if (device_has_eye_images) device.streams[device.stream_count++] = PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE;
    ASSERT_TRUE(start_peer(peer, "EYEIMG01", device)) << peer.error();
    tracker = connect(peer.url());
    ASSERT_EQ(add_stream_error_callback(tracker, stream_error_to_recorder, tracker), 0);
  }
  void TearDown() override {
    if (tracker) remove_stream_error_callback(tracker, stream_error_to_recorder);
    ResearchOnPeer::TearDown();
  }
  // One sample of these regions (8-bit pixels unless told otherwise).
  void send_sample(const std::vector<Descriptor>& regions, const Bytes& pixels, int64_t time_stamp,
                   uint32_t bits = 8, uint32_t padding = 0) {
    prp_stream_union_t record{};
    auto& image = record.diagnostics_image;
    image.timestamp = time_stamp;
    image.value_a = bits;
    image.value_b = padding;
    image.image_count = static_cast<uint32_t>(regions.size());
    for (size_t i = 0; i < regions.size(); ++i) {
      const Descriptor& d = regions[i];
      image.images[i] = {{d.source_id, d.position_1, d.position_2, d.width, d.height, d.stride, d.offset}};
    }
    image.image_type = 2;
    image.data_length = pixels.size();
    image.data = pixels.data();
    PrpPackages packages;
    packages.frames = {peer.stream_package(PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE, record)};
    packages.stamp = false;
    ASSERT_FALSE(packages.frames[0].empty());
    ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
  }
  bool subscribed_on_device() {
    return peer.wait_for([&](const auto&) {
      for (const PrpPeerEvent& event : peer.requests())
        if (event.operation == PRP_OPERATION_ENUM_COMMAND_REQUEST &&
            event.request_kind == static_cast<int32_t>(PRP_COMMAND_ENUM_STREAM_START))
          return true;
      return false;
    });
  }

  PrpServicePeer peer;
  KavriOrvEyeTracker* tracker = nullptr;
};

// The reference cut: rows of width bytes from offset + y * stride.
Bytes cut(const Bytes& pixels, const Descriptor& d) {
  const uint32_t stride = d.stride ? d.stride : d.width;
  Bytes out;
  for (uint32_t y = 0; y < d.height; ++y)
    out.insert(out.end(), pixels.begin() + d.offset + y * stride, pixels.begin() + d.offset + y * stride + d.width);
  return out;
}

TEST_F(EyeImagesOnPeer, EveryRegionReachesRawAndGifCallbacksPacked) {
  start(true);
  Regions raw, gif;
  ASSERT_EQ(eye_image_stream_subscribe(tracker, Regions::raw, &raw), 0);
  ASSERT_EQ(eye_image_stream_subscribe_as_gif(tracker, Regions::gif, &gif), 0);
  ASSERT_TRUE(subscribed_on_device());
  settle();

  Bytes pixels(4000);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const std::vector<Descriptor> regions = {
      {1, 11, 12, 16, 10, 0, 0}, {2, 21, 22, 20, 8, 50, 200}, {3, 31, 32, 1, 30, 0, 3000}};
  send_sample(regions, pixels, 1000);
  ASSERT_TRUE(eventually([&] { return raw.count() >= 3 && gif.count() >= 3; }));
  // Region count 0 calls nothing; a later sample still arrives, so it was read.
  send_sample({}, pixels, 2000);
  send_sample({regions[0]}, pixels, 3000);
  ASSERT_TRUE(eventually([&] { return raw.count() >= 4 && gif.count() >= 4; }));
  settle();
  ASSERT_EQ(raw.count(), 4u);
  ASSERT_EQ(gif.count(), 4u);
  for (int32_t i = 0; i < 4; ++i) {
    const Descriptor& d = regions[i % 3];
    const Bytes expected = cut(pixels, d);
    const Region& r = raw.received[i];
    const Region& g = gif.received[i];
    EXPECT_EQ(r.index, i % 3);
    EXPECT_EQ(g.index, i % 3);
    EXPECT_EQ(r.width, static_cast<int32_t>(d.width));
    EXPECT_EQ(r.height, static_cast<int32_t>(d.height));
    EXPECT_EQ(r.source_id, static_cast<int32_t>(d.source_id));
    EXPECT_EQ(g.source_id, static_cast<int32_t>(d.source_id));
    EXPECT_EQ(r.position_value_1, static_cast<int32_t>(d.position_1));
    EXPECT_EQ(r.position_value_2, static_cast<int32_t>(d.position_2));
    EXPECT_EQ(g.position_value_1, static_cast<int32_t>(d.position_1));
    EXPECT_EQ(g.position_value_2, static_cast<int32_t>(d.position_2));
    EXPECT_EQ(r.data, expected) << i;
    const DecodedGif decoded = decode_gif(g.data);
    EXPECT_EQ(decoded.pixels, expected) << i;
    EXPECT_EQ(decoded.width, static_cast<int>(d.width));
    EXPECT_EQ(decoded.height, static_cast<int>(d.height));
  }

  // Either form of unsubscribing frees its record; a repeated subscription
  // keeps the first one and frees its own (LeakSanitizer checks both).
  EXPECT_EQ(eye_image_stream_subscribe(tracker, Regions::raw, &gif), 0);
  EXPECT_EQ(eye_image_stream_subscribe_as_gif(tracker, Regions::gif, &raw), 0);
  EXPECT_EQ(eye_image_stream_unsubscribe(tracker, Regions::raw), 0);
  send_sample({regions[1]}, pixels, 4000);
  ASSERT_TRUE(eventually([&] { return gif.count() >= 5; }));
  settle();
  EXPECT_EQ(raw.count(), 4u);
  EXPECT_EQ(gif.received.back().index, 0);
  EXPECT_EQ(eye_image_stream_unsubscribe_as_gif(tracker, Regions::gif), 0);
}

// 12 bits and 4 of padding are 2 bytes per pixel: raw callbacks get the
// region, GIF callbacks nothing (the encoder takes 8-bit pixels only).
TEST_F(EyeImagesOnPeer, TwoBytesPerPixelReachRawCallbacksOnly) {
  start(true);
  Regions raw, gif;
  // Newest first: the GIF callback would run before the raw one.
  ASSERT_EQ(eye_image_stream_subscribe(tracker, Regions::raw, &raw), 0);
  ASSERT_EQ(eye_image_stream_subscribe_as_gif(tracker, Regions::gif, &gif), 0);
  ASSERT_TRUE(subscribed_on_device());
  settle();
  Bytes pixels(200);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
  // 3 x 4 pixels, stride 5 pixels = 10 bytes, from byte 20.
  send_sample({{1, 0, 0, 3, 4, 5, 20}}, pixels, 1000, 12, 4);
  ASSERT_TRUE(eventually([&] { return raw.count() >= 1; }));
  settle();
  Bytes expected;
  for (size_t y = 0; y < 4; ++y) expected.insert(expected.end(), pixels.begin() + 20 + y * 10, pixels.begin() + 26 + y * 10);
  EXPECT_EQ(raw.received.at(0).data, expected);
  EXPECT_EQ(gif.count(), 0u);
  EXPECT_EQ(eye_image_stream_unsubscribe(tracker, Regions::raw), 0);
  EXPECT_EQ(eye_image_stream_unsubscribe_as_gif(tracker, Regions::gif), 0);
}

// The pump delivers while another thread subscribes and unsubscribes raw and
// GIF callbacks: the module mutex is never held during a callback, and the
// ThreadSanitizer stage checks the subscriber records.
TEST_F(EyeImagesOnPeer, DeliveryWhileCallbacksComeAndGo) {
  start(true);
  Regions steady, raw, gif;
  ASSERT_EQ(eye_image_stream_subscribe(tracker, Regions::raw, &steady), 0);
  ASSERT_TRUE(subscribed_on_device());
  settle();
  std::atomic<bool> done{false};
  std::thread churn([&] {
    while (!done) {
      eye_image_stream_subscribe_as_gif(tracker, Regions::gif, &gif);
      eye_image_stream_subscribe(tracker, Regions::raw, &raw);  // already there: freed again
      eye_image_stream_unsubscribe_as_gif(tracker, Regions::gif);
    }
  });
  Bytes pixels(64 * 64);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
  const std::vector<Descriptor> regions = {{1, 0, 0, 64, 32, 0, 0}, {2, 0, 0, 32, 32, 64, 2048}};
  for (int i = 0; i < 40; ++i) {
    send_sample(regions, pixels, 1000 * (i + 1));
    // The lean library keeps three images for a slow application: one at a time.
    if constexpr (kavri::flavor::lean) {
      ASSERT_TRUE(eventually([&] { return steady.count() >= 2u * (i + 1); }));
    }
  }
  EXPECT_TRUE(eventually([&] { return steady.count() >= 80; }));
  done = true;
  churn.join();
  settle();
  EXPECT_EQ(steady.count(), 80u);
  EXPECT_EQ(eye_image_stream_unsubscribe(tracker, Regions::raw), 0);
}

TEST_F(EyeImagesOnPeer, ARefusedDeviceSubscriptionReportsSourceFive) {
  start(false);
  Regions raw;
  ASSERT_EQ(eye_image_stream_subscribe(tracker, Regions::raw, &raw), 0);
  const auto refused = [&](const Arrival& a) {
    return a.kind == 'E' && a.number == 5 &&
           a.text.find("Message: Failed to subscribe to eye image.") != std::string::npos;
  };
  EXPECT_TRUE(recorder.wait_for(refused)) << recorder.dump();
  EXPECT_TRUE(recorder.wait_for(log_line("Failed to subscribe to eye images for eye tracker " + peer.url() +
                                         " (EYEIMG01) Error: ")));
  EXPECT_EQ(eye_image_stream_unsubscribe(tracker, Regions::raw), 0);
}

}  // namespace
}  // namespace kavri_test
