// Calibration on the peer (start, points, compute, retrieve, parse, apply
// elsewhere), the gating of the steps by the device's and the peer's
// calibration state, the walk of hand-written calibration blobs, and the
// display area computed from a mounting geometry.
#include <cmath>
#include <string>
#include <vector>

#include "kavri/kavri_config.h"
#include "tests/clients/velmo/config/config_fixture.h"
#include "tests/support/golden.h"

namespace {

using kavri_test::ApiLogCapture;
using kavri_test::ConfigOnPeer;
using kavri_test::parse_golden;
using kavri_test::PrpCalibrationScript;
using kavri_test::PrpServicePeer;

// Gathers what kavri_calibration_parse reports. The callback is static and gets the collector back
// through its context pointer; each point is appended, in the order reported.
struct Points {
  std::vector<kavri_calibration_point_data_t> points;
  static void receive(const kavri_calibration_point_data_t* point, void* self) {
    static_cast<Points*>(self)->points.push_back(*point);
  }
};

// Replaces the old content instead of adding to it, so an empty block leaves an empty vector.
void keep_bytes(const void* data, size_t size, void* out) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  static_cast<std::vector<uint8_t>*>(out)->assign(bytes, bytes + size);
}

using Calibration = ConfigOnPeer;

TEST_F(Calibration, ComputedOnThePeerRetrievedParsedAndAppliedElsewhere) {
  PrpCalibrationScript script;
  script.table_offset = 12;
  // Gives the point (0.9, 0.9), the last one collected, status 0 for the left eye and 5 for the
  // right. These come out of the parser as validities 1 and 0, while the other four points get 2
  // for both eyes.
  script.statuses = {{0.9f, 0.9f, 0, 5}};
  ASSERT_TRUE(peer.set_calibration_script(script));
  uint32_t id_before = 0;
  ASSERT_EQ(kavri_get_state_uint32(device, KAVRI_STATE_CALIBRATION_ID, &id_before), KAVRI_ERROR_NO_ERROR);

  ASSERT_EQ(kavri_calibration_start(device, KAVRI_ENABLED_EYE_BOTH), KAVRI_ERROR_NO_ERROR) << log_text();
  const float display[5][2] = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.5f}, {0.1f, 0.9f}, {0.9f, 0.9f}};
  for (const auto& point : display)
    ASSERT_EQ(kavri_calibration_collect_data_2d(device, point[0], point[1]), KAVRI_ERROR_NO_ERROR) << log_text();
  ASSERT_EQ(kavri_calibration_compute_and_apply(device), KAVRI_ERROR_NO_ERROR) << log_text();
  std::vector<uint8_t> blob;
  ASSERT_EQ(kavri_calibration_retrieve(device, keep_bytes, &blob), KAVRI_ERROR_NO_ERROR) << log_text();
  ASSERT_EQ(kavri_calibration_stop(device), KAVRI_ERROR_NO_ERROR);
  uint32_t id_after = 0;
  ASSERT_EQ(kavri_get_state_uint32(device, KAVRI_STATE_CALIBRATION_ID, &id_after), KAVRI_ERROR_NO_ERROR);
  // The difference is exactly one, so starting, collecting, retrieving and stopping must leave the
  // id alone.
  EXPECT_EQ(id_after, id_before + 1) << "computing raises the calibration id";

  // A blob is a 4-byte offset N, N bytes that the parser skips, a 4-byte count and 40 bytes for
  // each point. With N = 12 and five points that makes 4 + 12 + 4 + 200 = 220 bytes.
  ASSERT_EQ(blob.size(), 4u + 12 + 4 + 5 * 40);
  Points parsed;
  ASSERT_EQ(kavri_calibration_parse(capture.api, blob.data(), blob.size(), Points::receive, &parsed),
            KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(parsed.points.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const kavri_calibration_point_data_t& p = parsed.points[i];
    const float x = display[i][0], y = display[i][1];
    // Compared exactly, without a tolerance: the coordinates must come back through the peer and
    // the blob bit for bit.
    EXPECT_EQ(p.point_xy[0], x);
    EXPECT_EQ(p.point_xy[1], y);
    // The peer makes the eye positions up from the display point: half of it for the left eye, and
    // the same with 0.5 added to x for the right. The point (0.9, 0.1) gives about (0.45, 0.05)
    // and (0.95, 0.05), so swapped eyes or axes would show.
    EXPECT_EQ(p.left_xy[0], x / 2);
    EXPECT_EQ(p.left_xy[1], y / 2);
    EXPECT_EQ(p.right_xy[0], x / 2 + 0.5f);
    EXPECT_EQ(p.right_xy[1], y / 2);
    EXPECT_EQ(p.left_validity, i < 4 ? 2 : 1);
    EXPECT_EQ(p.right_validity, i < 4 ? 2 : 0);
  }

  PrpServicePeer fresh;
  ASSERT_TRUE(fresh.set_connect_response(offering()));
  ASSERT_TRUE(fresh.start()) << fresh.error();
  kavri_device_t* other = nullptr;
  ASSERT_EQ(kavri_device_create(capture.api, fresh.url().c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &other),
            KAVRI_ERROR_NO_ERROR);
  // Seeded with one byte, so an empty vector afterwards proves that the callback ran with size 0.
  std::vector<uint8_t> retrieved = {1};
  EXPECT_EQ(kavri_calibration_retrieve(other, keep_bytes, &retrieved), KAVRI_ERROR_NO_ERROR);
  EXPECT_TRUE(retrieved.empty()) << "no calibration yet: an empty block";
  EXPECT_EQ(kavri_calibration_apply(other, blob.data(), blob.size()), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(kavri_calibration_retrieve(other, keep_bytes, &retrieved), KAVRI_ERROR_NO_ERROR);
  // The whole block comes back unchanged, including the 12 bytes that the parser skips.
  EXPECT_EQ(retrieved, blob);
  EXPECT_EQ(kavri_device_destroy(other), KAVRI_ERROR_NO_ERROR);
}

TEST_F(Calibration, StepsAreGatedByTheDeviceAndByThePeer) {
  EXPECT_EQ(kavri_calibration_collect_data_2d(device, 0.5f, 0.5f), KAVRI_ERROR_CALIBRATION_NOT_STARTED);
  EXPECT_EQ(kavri_calibration_stop(device), KAVRI_ERROR_CALIBRATION_NOT_STARTED);
  // Both steps were refused by the device's own flag, before anything was sent.
  EXPECT_EQ(request_count(), 0u);
  EXPECT_EQ(lines_naming("kavri_calibration_collect_data_2d"), 1u) << log_text();

  ASSERT_EQ(kavri_calibration_start(device, KAVRI_ENABLED_EYE_LEFT), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(kavri_calibration_start(device, KAVRI_ENABLED_EYE_LEFT), KAVRI_ERROR_CALIBRATION_ALREADY_STARTED);
  // Only the first start reached the peer; the repeated one was stopped at the device.
  EXPECT_EQ(request_count(), 1u);
  EXPECT_EQ(kavri_calibration_compute_and_apply(device), KAVRI_ERROR_OPERATION_FAILED) << "no points yet";

  kavri_device_t* second = nullptr;
  ASSERT_EQ(kavri_device_create(capture.api, peer.url().c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &second),
            KAVRI_ERROR_NO_ERROR);
  // The second device is not calibrating itself, so its request goes out, and the peer refuses it
  // because the first connection holds the calibration.
  EXPECT_EQ(kavri_calibration_start(second, KAVRI_ENABLED_EYE_LEFT), KAVRI_ERROR_CALIBRATION_BUSY);
  // The owner's connection closing ends the peer's calibration.
  ASSERT_EQ(kavri_device_destroy(device), KAVRI_ERROR_NO_ERROR);
  // The old handle is gone, so the fixture's pointer takes over the second connection for the rest
  // of the test.
  device = second;
  // The peer learns of the closed connection in its own time. A start sent before it has seen the
  // command channel close could still be answered as busy.
  ASSERT_TRUE(peer.wait_for([](const std::vector<kavri_test::PrpPeerEvent>& events) {
    int closed = 0;
    for (const auto& event : events)
      closed +=
          event.kind == kavri_test::PrpPeerEventKind::disconnected && event.channel == kavri_test::PrpChannel::command;
    return closed >= 1;
  }));
  EXPECT_EQ(kavri_calibration_start(device, KAVRI_ENABLED_EYE_LEFT), KAVRI_ERROR_NO_ERROR) << log_text();

  ASSERT_TRUE(peer.restart()) << peer.error();
  ASSERT_EQ(kavri_device_reconnect(device), KAVRI_ERROR_NO_ERROR) << log_text();
  // Drops what the earlier start and the reconnection recorded, so the count of 0 below speaks of
  // the stop alone.
  peer.clear_events();
  EXPECT_EQ(kavri_calibration_stop(device), KAVRI_ERROR_CALIBRATION_NOT_STARTED)
      << "the reconnection cleared the device's calibrating flag";
  EXPECT_EQ(request_count(), 0u);
  EXPECT_EQ(kavri_calibration_start(device, KAVRI_ENABLED_EYE_LEFT), KAVRI_ERROR_NO_ERROR) << log_text();
}

// ---- Blobs written by hand

class CalibrationParse : public ::testing::Test {
 protected:
  // Points are added to parsed, so a test that parses several blobs clears it in between.
  kavri_error_t parse(const std::vector<uint8_t>& blob) {
    return kavri_calibration_parse(capture.api, blob.data(), blob.size(), Points::receive, &parsed);
  }
  ApiLogCapture capture;
  Points parsed;
};

// Offset N 4, four filler bytes, count 1, one point: display (0.5, -0.25),
// left (1, 2) status 1, right (3, 4) status 0, unread words 0xDDDDDDDD.
const char kOnePoint[] = R"(
    04 00 00 00  EE EE EE EE  01 00 00 00
    00 00 00 3F  00 00 80 BE  00 00 80 3F  00 00 00 40  01 00 00 00  DD DD DD DD
    00 00 40 40  00 00 80 40  00 00 00 00  DD DD DD DD)";

TEST_F(CalibrationParse, APointAtAnOddAddressComesOutWhole) {
  const std::vector<uint8_t> blob = parse_golden(kOnePoint);
  // The extra leading byte moves the blob to an address that is not aligned for a 4-byte integer
  // or float, so the parser cannot read its words in place and has to copy them out.
  std::vector<uint8_t> shifted(blob.size() + 1);
  std::copy(blob.begin(), blob.end(), shifted.begin() + 1);
  ASSERT_EQ(kavri_calibration_parse(capture.api, shifted.data() + 1, blob.size(), Points::receive, &parsed),
            KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(parsed.points.size(), 1u);
  const kavri_calibration_point_data_t& p = parsed.points[0];
  EXPECT_EQ(p.point_xy[0], 0.5f);
  // Words are little-endian: the bytes 00 00 80 BE are 0xBE800000, which is -0.25.
  EXPECT_EQ(p.point_xy[1], -0.25f);
  EXPECT_EQ(p.left_xy[0], 1.0f);
  EXPECT_EQ(p.left_xy[1], 2.0f);
  EXPECT_EQ(p.left_validity, KAVRI_CALIBRATION_EYE_VALIDITY_VALID_AND_USED);
  EXPECT_EQ(p.right_xy[0], 3.0f);
  EXPECT_EQ(p.right_xy[1], 4.0f);
  EXPECT_EQ(p.right_validity, KAVRI_CALIBRATION_EYE_VALIDITY_VALID_BUT_NOT_USED);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(CalibrationParse, StatusesMapToValidities) {
  // Only 0 and 1 stand for usable data, and they do not map to themselves: 0 gives 1 and 1 gives
  // 2. Anything else gives 0, including -1 and the neighbouring 2.
  const struct {
    const char* status;
    int32_t validity;
  } cases[] = {{"00 00 00 00", 1}, {"01 00 00 00", 2}, {"05 00 00 00", 0}, {"FF FF FF FF", 0}, {"02 00 00 00", 0}};
  for (const auto& c : cases) {
    parsed.points.clear();
    // Offset 0, count 1, then the ten words of one point. The status is the fifth word for the
    // left eye and the ninth for the right; both get the same value here.
    const std::string text = std::string("00 00 00 00  01 00 00 00  ") +
                             "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00 " + c.status +
                             " 00 00 00 00  00 00 00 00  00 00 00 00 " + c.status + " 00 00 00 00";
    ASSERT_EQ(parse(parse_golden(text)), KAVRI_ERROR_NO_ERROR) << c.status;
    ASSERT_EQ(parsed.points.size(), 1u);
    EXPECT_EQ(parsed.points[0].left_validity, c.validity) << c.status;
    EXPECT_EQ(parsed.points[0].right_validity, c.validity) << c.status;
  }
}

TEST_F(CalibrationParse, EmptyAndShortBlobs) {
  // Eight bytes, the offset and the count, are the least a blob can have, and a count of 0 is a
  // success that reports nothing.
  EXPECT_EQ(parse(std::vector<uint8_t>(8, 0)), KAVRI_ERROR_NO_ERROR) << "offset 0, count 0";
  EXPECT_TRUE(parsed.points.empty());
  EXPECT_TRUE(capture.lines().empty());

  // Too short to hold both words, so it is refused as a bad argument, with a different code from a
  // blob whose contents do not add up.
  EXPECT_EQ(parse(std::vector<uint8_t>(7, 0)), KAVRI_ERROR_INVALID_PARAMETER);
  const uint8_t eight[8] = {};
  EXPECT_EQ(kavri_calibration_parse(capture.api, nullptr, 8, Points::receive, &parsed), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_calibration_parse(capture.api, eight, 8, nullptr, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  // One line for each of the three refusals; the empty blob before them added none.
  ASSERT_EQ(capture.lines().size(), 3u);
  for (const auto& line : capture.lines()) {
    EXPECT_NE(line.text.find("KAVRI_ERROR_INVALID_PARAMETER"), std::string::npos) << line.text;
    EXPECT_NE(line.text.find("\"kavri_calibration_parse\""), std::string::npos) << line.text;
  }
}

TEST_F(CalibrationParse, MalformedBlobsReportNoPoint) {
  // One 40-byte record: display (0.5, 0.5), both eyes at (0, 0) with status 1.
  const std::string point =
      " 00 00 00 3F  00 00 00 3F  00 00 00 00  00 00 00 00  01 00 00 00  00 00 00 00"
      " 00 00 00 00  00 00 00 00  01 00 00 00  00 00 00 00";
  // The count sits at byte 4 + offset, so -8 puts it at -4, and -4 puts it at 0, on top of the
  // offset itself. For the wrapping count, 107374183 x 40 = 4294967320, which is 2^32 + 24: cut to
  // 32 bits it would seem to fit in the 40 bytes that follow, so the size has to be worked out in
  // a wider type or by division.
  const struct {
    const char* name;
    // The text of a point starts with a space so it can follow the header directly. Its last three
    // characters are a space and one byte, so cutting them leaves 79 of the 80 bytes that two
    // points need.
    std::string blob;
  } cases[] = {
      {"count -1", "00 00 00 00  FF FF FF FF"},
      {"offset -8 puts the count before the blob", "F8 FF FF FF  01 00 00 00" + point},
      {"offset -4 reads the offset as a negative count", "FC FF FF FF  01 00 00 00" + point},
      {"offset near 2^31", "F0 FF FF 7F  01 00 00 00" + point},
      {"offset 1 puts the count past the end", "01 00 00 00  01 00 00 00"},
      {"count near 2^31", "00 00 00 00  FF FF FF 7F" + point},
      {"count 0x06666667 wraps 40 x count to 24 in 32 bits", "00 00 00 00  67 66 66 06" + point},
      {"table one byte short", "00 00 00 00  02 00 00 00" + point + point.substr(0, point.size() - 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    parsed.points.clear();
    capture.clear();
    EXPECT_EQ(parse(parse_golden(c.blob)), KAVRI_ERROR_OPERATION_FAILED);
    // Holds even for the last case, whose first point is whole: the extent of the table is checked
    // before the first point is reported.
    EXPECT_TRUE(parsed.points.empty());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].text.find("KAVRI_ERROR_OPERATION_FAILED"), std::string::npos);
  }
  EXPECT_EQ(parse(parse_golden("00 00 00 00  02 00 00 00" + point + point)), KAVRI_ERROR_NO_ERROR)
      << "the same table a byte longer is whole";
  EXPECT_EQ(parsed.points.size(), 2u);
}

// ---- Display area from the mounting geometry

void expect_area(const kavri_display_area_t& area, const float (&expected)[3][3]) {
  // Three corners settle the rectangle. The tolerance below leaves room for float rounding in the
  // sine and cosine.
  const float* corners[3] = {area.top_left, area.top_right, area.bottom_left};
  for (int corner = 0; corner < 3; ++corner)
    for (int axis = 0; axis < 3; ++axis)
      EXPECT_NEAR(corners[corner][axis], expected[corner][axis], 1e-4) << "corner " << corner << " axis " << axis;
}

TEST(DisplayAreaBasic, CornersFollowTheMountingGeometry) {
  ApiLogCapture capture;
  kavri_display_area_t area{};
  kavri_geometry_mounting_t geometry{};
  ASSERT_EQ(kavri_calculate_display_area_basic(capture.api, &geometry, &area, 500, 300, 0), KAVRI_ERROR_NO_ERROR);
  // With a zero geometry the origin is the middle of the bottom edge: x runs from -250 to 250 and
  // y from 0 to 300.
  expect_area(area, {{-250, 300, 0}, {250, 300, 0}, {-250, 0, 0}});

  // A quarter turn about the x axis moves the height from y to z: y = 300 cos 90° = 0 and z = 300
  // sin 90° = 300.
  geometry.angle_deg = 90;
  ASSERT_EQ(kavri_calculate_display_area_basic(capture.api, &geometry, &area, 500, 300, 0), KAVRI_ERROR_NO_ERROR);
  expect_area(area, {{-250, 0, 300}, {250, 0, 300}, {-250, 0, 0}});

  // By hand: cos 30° = 0.8660254, sin 30° = 0.5. Top-left before the rotation
  // (-200 - 10 - 15, 200 - 20, 0 - 5) = (-225, 180, -5); after it
  // y = 180c + 5s = 158.384573, z = 180s - 5c = 85.669873; then + (1, 2, 3).
  // Bottom-left (-225, -20, -5): y = -20c + 2.5 = -14.820508, z = -10 - 5c = -14.330127.
  geometry = kavri_geometry_mounting_t{7, 99.0f, 30.0f, {10, 20, 5}, {1, 2, 3}};
  // The last argument, 15, shifts the corners along x: the top right is 200 - 10 - 15 = 175, then
  // + 1 = 176. The first two fields of the geometry, 7 and 99, enter none of these sums, so a
  // result that used them would miss.
  ASSERT_EQ(kavri_calculate_display_area_basic(capture.api, &geometry, &area, 400, 200, 15), KAVRI_ERROR_NO_ERROR);
  expect_area(area,
              {{-224, 160.384573f, 88.669873f}, {176, 160.384573f, 88.669873f}, {-224, -12.820508f, -11.330127f}});
  EXPECT_TRUE(capture.lines().empty());

  EXPECT_EQ(kavri_calculate_display_area_basic(capture.api, nullptr, &area, 1, 1, 0), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_calculate_display_area_basic(capture.api, &geometry, nullptr, 1, 1, 0),
            KAVRI_ERROR_INVALID_PARAMETER);
  // One line for each null argument; the three successful calls logged nothing.
  EXPECT_EQ(capture.lines().size(), 2u);
}

}  // namespace
