/*
 * Answers tracker requests from state held in memory. Most of that state is values_, which maps a
 * read's message id to the ready payload of its answer, so a plain read is a lookup and a plain
 * write a copy. answer() first refuses what the version or the enabled extensions rule out, then
 * tries the table of stored settings, the calibration steps, the requests with logic of their own,
 * and last the lookup. Notifications gather in the DeviceAnswer next to the reply, and Fields
 * decodes payloads for the branches that need their contents.
 */
#include "tests/peers/legacy_tracker_peer/device.h"

#include <algorithm>

#include "tests/peers/calibration_blob.h"
#include "tests/peers/legacy_tracker_peer/packages.h"
#include "tests/peers/legacy_tracker_peer/responder.h"

namespace kavri_test {

namespace {

constexpr uint32_t kNotSupported = 0x20000500;
constexpr uint32_t kOperationFailed = 0x20000502;
constexpr uint32_t kBadState = 0x20000508;
constexpr uint32_t kInvalidParameter = 0x20000509;
constexpr uint32_t kPairsVersion = 0x00010006;
constexpr uint32_t kLowBlinkExtension = 1;
constexpr uint32_t kPackageRequest = 'Q';

// The fields of a request (or of a stored payload), read in order; a field
// that is missing or of another kind turns ok() false.
class Fields {
 public:
  Fields(uint32_t message_id, const std::vector<uint8_t>& payload)
      : package_(legacy_package(kPackageRequest, 0, message_id, 0, payload)) {
    // The reader takes a whole package, so the bare payload is first wrapped in one. An empty
    // payload leaves nothing behind the header and makes ok() false from the start.
    ok_ = package_.size() > WPK_HEADER_SIZE &&
          wpk_ipq_init_from_raw_buffer(&queue_, package_.data(), static_cast<uint32_t>(package_.size())) == 0;
  }
  bool ok() const { return ok_; }
  uint32_t u32() { return read<uint32_t>(wpk_ipq_read_u32); }
  int32_t s32() { return read<int32_t>(wpk_ipq_read_s32); }
  double f22() { return read<double>(wpk_ipq_read_f22x42); }
  std::string text() {
    const char* value = read<const char*>(wpk_ipq_read_string);
    // A failed read leaves the pointer null, which a std::string must not be built from.
    return value ? value : "";
  }
  std::vector<uint8_t> blob() {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!ok_ || wpk_ipq_read_blob(&queue_, &data, &length) != 0) {
      ok_ = false;
      return {};
    }
    return std::vector<uint8_t>(data, data + length);
  }
  wpk_point3d_t point() { return read<wpk_point3d_t>(wpk_ipq_read_point3d); }
  wpk_u32_pair_t pair() { return read<wpk_u32_pair_t>(wpk_ipq_read_u32_pair); }

 private:
  template <class T, class Read>
  T read(Read reader) {
    // After the first failure no further field is read and each call returns a zero value. Callers
    // can therefore read all their fields in a row and check ok() once at the end.
    T value{};
    if (!ok_ || reader(&queue_, &value) != 0) ok_ = false;
    return value;
  }
  std::vector<uint8_t> package_;
  wpk_ipq_t queue_{};
  bool ok_ = false;
};

// The array must hold at least three points.
LegacyPayload three_points(const wpk_point3d_t* points) {
  LegacyPayload payload;
  for (int i = 0; i < 3; ++i) payload.point3d(points[i].x, points[i].y, points[i].z);
  return payload;
}

// Anything but 1 or 2 becomes 3, both eyes, so a stored point's eye is within 1 to 3 and its bits
// can be tested: bit 0 left, bit 1 right.
uint32_t eye_selection(uint32_t eye) { return eye == 1 || eye == 2 ? eye : 3; }

// Settings a write stores as the payload of their read.
struct Stored {
  uint32_t write;
  uint32_t read;
  uint32_t notification;  // 0: none
};
// A write of 1660, for example, replaces what 1650 answers and sends 1680, while 1710 replaces
// 1700 silently.
constexpr Stored kStored[] = {
    {1620, 1610, 1640}, {1660, 1650, 1680}, {1710, 1700, 0}, {1930, 1920, 0}, {2020, 2010, 0}, {3310, 3300, 3330},
};

}  // namespace

LegacyDevice::LegacyDevice() {
  values_[1420] = LegacyPayload().text("SIM-0001").text("simulated").text("gen 1").text("1.2.3").bytes();
  values_[1430] = LegacyPayload().point3d(-1, 1, 0).point3d(1, 1, 0).point3d(-1, -1, 0).bytes();
  // Must read 1 for a display area write (1440) to be accepted.
  values_[1460] = LegacyPayload().u32(1).bytes();
  values_[1480] = LegacyPayload().point3d(-0.5, 0, 0).point3d(0.5, 0, 0).bytes();
  values_[1485] = LegacyPayload().u32(1).bytes();
  LegacyPayload box;
  // The bits of i pick the corner: i = 5 is binary 101, which gives x = 1, y = -1, z = 70.
  for (int i = 0; i < 8; ++i) box.point3d(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 70 : 50);
  values_[1400] = box.bytes();
  values_[1700] = LegacyPayload().text("simulated tracker").bytes();
  values_[1610] = LegacyPayload().fixed16x16(60).bytes();
  values_[1630] = LegacyPayload().fixed16x16_array({60, 120}).bytes();
  values_[1650] = LegacyPayload().u32_pair(60, 120).bytes();
  // The number given to list() has to match the entries that follow it.
  values_[1670] = LegacyPayload().list(2).u32_pair(60, 120).u32_pair(30, 60).bytes();
  values_[1810] =
      LegacyPayload().list(2).extension(kLowBlinkExtension, 1, "low blink", 0).extension(2, 1, "other", 0).bytes();
  values_[1920] = LegacyPayload().u32(0).bytes();
  values_[2010] = LegacyPayload().text("default").bytes();
  values_[2030] = LegacyPayload().text_array({"default", "bright"}).bytes();
  values_[2110] = LegacyPayload().u32(1).fixed16x16(0.5).fixed16x16(1.5).point3d(0, 0, 0).point3d(0, 1, 0).bytes();
  values_[3170] = LegacyPayload().u32(3).bytes();
  values_[3300] = LegacyPayload().text("human").bytes();
  values_[3320] = LegacyPayload().text_array({"human", "other"}).bytes();
  values_[1330] = LegacyPayload().key_value(0, "ET").key_value(3, "text 3").key_value(5, "false").bytes();
  LegacyPayload capabilities;
  capabilities.list(6);
  for (uint32_t key = 0; key < 6; ++key) capabilities.key_value(key, key == 0 || key == 4 ? "true" : "false");
  values_[1350] = capabilities.bytes();
  // Retrieve has a block to answer, an empty one, even before the first compute or apply.
  values_[1100] = LegacyPayload().blob({}).bytes();
  values_[kFaults] = LegacyPayload().text("").bytes();
  values_[kWarnings] = LegacyPayload().text("").bytes();
}

void LegacyDevice::notify(DeviceAnswer* out, uint32_t message_id, const std::vector<uint8_t>& payload) {
  // Turning notifications off drops only the package; the state change that caused it still
  // happens.
  if (notifications_on_) out->notifications.push_back(legacy_package(kPackageNotification, 0, message_id, 0, payload));
}

std::string LegacyDevice::text_value(uint32_t message_id) const {
  const auto stored = values_.find(message_id);
  if (stored == values_.end()) return "";
  Fields fields(message_id, stored->second);
  return fields.text();
}

void LegacyDevice::set_value(uint32_t message_id, std::vector<uint8_t> payload,
                             std::vector<std::vector<uint8_t>>* notifications) {
  // The payload is moved from here, so the notification below has to take its bytes from the map.
  // A value set for an id that answer() computes itself, such as 1490, is stored but not used.
  values_[message_id] = std::move(payload);
  if (message_id != kFaults && message_id != kWarnings) return;
  // A scratch answer lets this go through notify(), so the notifications switch applies here as
  // well.
  DeviceAnswer out;
  notify(&out, message_id, values_[message_id]);
  for (auto& package : out.notifications) notifications->push_back(std::move(package));
}

std::vector<uint8_t> LegacyDevice::status_payload() const {
  auto flag = [](bool on) { return on ? "true" : "false"; };
  LegacyPayload payload;
  payload.key_value(0, flag(remote_wake_))
      .key_value(1, flag(power_save_))
      .key_value(2, "false")
      .key_value(3, flag(paused_))
      .key_value(7, std::to_string(calibration_id_))
      .key_value(8, flag(calibrating_));
  const std::string faults = text_value(kFaults);
  const std::string warnings = text_value(kWarnings);
  // Keys 5 and 6 are present only while a text is stored; the other keys are sent each time.
  if (!faults.empty()) payload.key_value(5, faults);
  if (!warnings.empty()) payload.key_value(6, warnings);
  return payload.bytes();
}

uint32_t LegacyDevice::calibration_step(const LegacyRequest& request, DeviceAnswer* out) {
  const uint32_t id = request.message_id;
  Fields fields(id, request.payload);
  const bool start = id == 1010 || id == 1011;
  // One comparison covers both wrong orders: a start while calibrating (true == true) and any
  // other step while idle (false == false).
  if (start == calibrating_) return kBadState;
  switch (id) {
    case 1010:
    case 1011:
      calibrating_ = true;
      // Only the collected points go; the block under 1100 stays as it was until a compute or an
      // apply replaces it.
      points_.clear();
      notify(out, 1040);
      return 0;
    case 1020:
      calibrating_ = false;
      notify(out, 1050);
      return 0;
    case 1030:
    case 1031:
    case 1032: {
      // Braced initializers are evaluated left to right, so the fields are read in payload order:
      // x, y, z for 1031 only, then the eye below. Function arguments would not guarantee that
      // order.
      Point point{fields.f22(), fields.f22(), id == 1031 ? fields.f22() : 0.0, 0};
      point.eye = eye_selection(fields.u32());
      if (!fields.ok()) return kInvalidParameter;
      points_.push_back(point);
      // Answers the selection as stored: a request with eye 0 gets 3 back.
      if (id == 1032) out->payload = LegacyPayload().u32(point.eye).bytes();
      return 0;
    }
    case 1080:
    case 1081: {
      const double x = fields.f22(), y = fields.f22(), z = id == 1081 ? fields.f22() : 0.0;
      const uint32_t eye = eye_selection(fields.u32());
      if (!fields.ok()) return kInvalidParameter;
      // Coordinates must match exactly. Eye 3 removes the points there whatever their eye, while 1
      // or 2 removes only points collected with that same selection, so a point taken with 3
      // survives a removal for 1. Removing nothing still succeeds.
      points_.erase(std::remove_if(
                        points_.begin(), points_.end(),
                        [&](const Point& p) { return p.x == x && p.y == y && p.z == z && (eye == 3 || p.eye == eye); }),
                    points_.end());
      return 0;
    }
    case 1060:
      points_.clear();
      return 0;
    case 1070:
    case 1071: {
      // A refused compute leaves the stored block and the calibration id untouched.
      if (points_.empty()) return kOperationFailed;
      std::vector<CalibrationBlobPoint> blob_points;
      uint32_t eyes = 0;
      for (const Point& point : points_) {
        // Eye selection 1 left, 2 right, 3 both: an eye not collected is invalid.
        blob_points.push_back({static_cast<float>(point.x), static_cast<float>(point.y), point.eye & 1 ? 1 : -1,
                               point.eye & 2 ? 1 : -1});
        // Collects the eyes over all points: one point with 1 and another with 2 give 3, which
        // 1071 answers.
        eyes |= point.eye;
      }
      values_[1100] = LegacyPayload().blob(calibration_blob(blob_points)).bytes();
      // The first compute gives id 1. The machine stays in calibration, so more points and another
      // compute can follow before the stop.
      ++calibration_id_;
      notify(out, 3220, LegacyPayload().u32(calibration_id_).bytes());
      if (id == 1071) out->payload = LegacyPayload().u32(eye_selection(eyes)).bytes();
      return 0;
    }
    default:
      return kBadState;
  }
}

bool LegacyDevice::answer(const LegacyRequest& request, uint32_t version, DeviceAnswer* out) {
  const uint32_t id = request.message_id;
  Fields fields(id, request.payload);
  const bool pairs = version >= kPairsVersion;
  // Exactly one of the two families is served. At version 0x00010008 pairs is true, so 1650, 1660
  // and 1670 pass and 1610 to 1630 are refused.
  if (((id == 1650 || id == 1660 || id == 1670) && !pairs) || ((id >= 1610 && id <= 1630) && pairs)) {
    out->error_word = kNotSupported;
    return true;
  }
  const bool low_blink_enabled = std::find(enabled_extensions_.begin(), enabled_extensions_.end(),
                                           kLowBlinkExtension) != enabled_extensions_.end();
  // This check and the one above must come before the kStored loop, which would otherwise store a
  // write of 1620, 1660 or 1930 that has to be refused.
  if ((id == 1920 || id == 1930) && !low_blink_enabled) {
    out->error_word = kNotSupported;
    return true;
  }
  for (const Stored& stored : kStored) {
    if (stored.write != id) continue;
    // The bytes are kept without being parsed, so the read returns precisely what was written.
    values_[stored.read] = request.payload;
    if (stored.notification) notify(out, stored.notification, request.payload);
    return true;
  }
  // Ids in this range that calibration_step does not know answer kBadState in either state.
  if (id >= 1010 && id <= 1081) {
    out->error_word = calibration_step(request, out);
    return true;
  }
  switch (id) {
    case 1440: {
      // Read from the stored payload at each request, so a test can lock the display area by
      // setting 1460 to another value.
      if (Fields(1460, values_[1460]).u32() != 1) {
        out->error_word = kOperationFailed;
        return true;
      }
      const wpk_point3d_t points[] = {fields.point(), fields.point(), fields.point()};
      if (!fields.ok()) {
        out->error_word = kInvalidParameter;
        return true;
      }
      // Stored only after all three points were read, so a short request leaves the old area in
      // place.
      values_[1430] = three_points(points).bytes();
      notify(out, 1450, values_[1430]);
      return true;
    }
    case 1470: {
      const wpk_point3d_t first = fields.point(), second = fields.point();
      if (!fields.ok()) {
        out->error_word = kInvalidParameter;
        return true;
      }
      values_[1480] = LegacyPayload().point3d(first.x, first.y, first.z).point3d(second.x, second.y, second.z).bytes();
      return true;
    }
    case 1100:
      out->payload = values_[1100];
      return true;
    case 1110: {
      const std::vector<uint8_t> block = fields.blob();
      if (!fields.ok()) {
        out->error_word = kInvalidParameter;
        return true;
      }
      // Applying a block works in any calibration state and does not change the calibration id.
      values_[1100] = LegacyPayload().blob(block).bytes();
      return true;
    }
    case 1310: {
      const std::string key = fields.text();
      out->payload = LegacyPayload().config_key_text(key, "value of " + key).bytes();
      return true;
    }
    case 1490:
      out->payload = status_payload();
      return true;
    case 1500:
      return true;
    case 1510: {
      const uint32_t selector = fields.u32();
      // Only the selector's low byte is used: 0x0102 gives 16 bytes of 0x02.
      out->payload = LegacyPayload().blob(std::vector<uint8_t>(16, static_cast<uint8_t>(selector))).bytes();
      return true;
    }
    case 1800: {
      const uint32_t extension = fields.u32();
      // Enabling an extension twice keeps one entry, so 1820 lists it once.
      if (std::find(enabled_extensions_.begin(), enabled_extensions_.end(), extension) == enabled_extensions_.end())
        enabled_extensions_.push_back(extension);
      return true;
    }
    case 1820: {
      LegacyPayload list;
      list.list(static_cast<uint32_t>(enabled_extensions_.size()));
      for (const uint32_t extension : enabled_extensions_) list.extension(extension, 1, "extension", 0);
      out->payload = list.bytes();
      return true;
    }
    case 3000:
    case 3010:
      power_save_ = id == 3000;
      // Sent on each request, even when the device was already in that state.
      notify(out, power_save_ ? 3020 : 3030);
      return true;
    case 3040:
    case 3050:
      remote_wake_ = id == 3040;
      return true;
    case 3100:
      // Any value other than 1 resumes, and the notification carries the resulting 0 or 1, not the
      // number sent.
      paused_ = fields.u32() == 1;
      notify(out, 3110, LegacyPayload().u32(paused_ ? 1 : 0).bytes());
      return true;
    case 3160: {
      const uint32_t eye = fields.u32();
      values_[3170] = LegacyPayload().u32(eye).bytes();
      notify(out, 3180, values_[3170]);
      return true;
    }
    case 3360:
    case 3361:
      return true;
    case 5000:
      out->payload = request.payload;
      return true;
    default:
      break;
  }
  // Reads without logic of their own end here, including ids a test added through set_value.
  // find() is used because operator[] would insert an empty entry for an unknown id, and the next
  // request for it would then count as served.
  const auto stored = values_.find(id);
  if (stored == values_.end()) return false;
  out->payload = stored->second;
  return true;
}

}  // namespace kavri_test
