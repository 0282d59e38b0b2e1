/*
 * Builds the payload bytes that tests script into the peer, using the wpk writers so that the
 * encoding is the library's. Both listings have the same shape, a list head with the element count
 * and then one node per element. The gaze columns are different: they are a fragment without the
 * payload prefix, meant to extend a stream's own columns.
 */
#include "tests/peers/legacy_tracker_peer/tracker_scripts.h"

#include "clients/velmo/src/core/legacy_vlp/vlp_messages.h"
#include "wpk/libwpk.h"

namespace kavri_test {

uint32_t stream_message(tracker_stream_id_t id) { return vlp_stream_message_id(kavri_tracker::stream_index_from_id(id)); }

LegacyPayload stream_types_payload(const std::vector<tracker_stream_id_t>& ids) {
  LegacyPayload p;
  // The count comes from the vector, so an empty one gives a valid list of 0 nodes.
  p.write([n = static_cast<uint32_t>(ids.size())](wpk_opq_t* q) { return wpk_opq_write_list(q, n, 0); }, 32);
  for (const tracker_stream_id_t id : ids)
    p.write(
        [message = stream_message(id)](wpk_opq_t* q) {
          const wpk_xds_sttype_t node{message, 1, "stream", "text"};
          return wpk_opq_write_xds_sttype(q, &node);
        },
        128);
  return p;
}

LegacyPayload stream_columns_payload(const std::vector<uint32_t>& columns) {
  LegacyPayload p;
  p.write([n = static_cast<uint32_t>(columns.size())](wpk_opq_t* q) { return wpk_opq_write_list(q, n, 0); }, 32);
  for (const uint32_t column : columns)
    p.write(
        [column](wpk_opq_t* q) {
          const wpk_xds_stcol_t node{column, 0, 0, "column", "text"};
          return wpk_opq_write_xds_stcol(q, &node);
        },
        128);
  return p;
}

LegacyPayload device_info_payload(const std::string& serial, const std::string& generation) {
  return LegacyPayload().text(serial).text("model").text(generation).text("1.2.3");
}

std::vector<uint8_t> gaze_eye_columns() {
  LegacyPayload columns;
  // Writes six columns in a row from `first`: eye(2) fills 2 to 7 and eye(8) fills 8 to 13,
  // together the 12 of kGazeEyeColumnCount.
  const auto eye = [&](uint32_t first, double x) {
    columns.column(first).point3d(x, 0, 600);
    columns.column(first + 1).point3d(0.5, 0.5, 0.5);
    columns.column(first + 2).point3d(250, 150, 0);
    columns.column(first + 3).write(
        [](wpk_opq_t* q) {
          const wpk_point2d_t middle{0.5, 0.5};
          return wpk_opq_write_point2d(q, &middle);
        },
        64);
    columns.column(first + 4).fixed16x16(3.5f);
    columns.column(first + 5).u32(0);
  };
  eye(2, 30);
  eye(8, -30);
  std::vector<uint8_t> bytes = columns.bytes();
  bytes.erase(bytes.begin(), bytes.begin() + 2);  // the payload prefix
  return bytes;
}

}  // namespace kavri_test
