/* The public header as a C program sees it. */
#include "kavri/kavri.h"
#include "kavri/kavri_internal.h"

#include "tests/clients/velmo/public_header_c.h"

int kavri_test_c_api_round_trip(kavri_version_t* version) {
  kavri_api_t* api = 0;
  if (kavri_get_api_version(version) != KAVRI_ERROR_NO_ERROR) return 1;
  if (kavri_api_create(&api, 0, 0) != KAVRI_ERROR_NO_ERROR) return 2;
  return kavri_api_destroy(api) == KAVRI_ERROR_NO_ERROR ? 0 : 3;
}

/* The legacy tracker records compile as C. */
int kavri_test_c_legacy_records(void) {
  kavri_gaze_raw_t raw = {0};
  kavri_foveated_rendering_gaze_point_t point = {0};
  kavri_image_t image = {0};
  kavri_clean_ir_image_t clean = {0};
  return (int)(raw.reserved[4] + point.validity + image.width + clean.flag);
}

/* The legacy tracker's listing records, as a C program declares them. */
size_t kavri_test_c_legacy_records_size(void) {
  kavri_stream_type_t type = {KAVRI_STREAM_ID_TRACKER_STREAM_13, 0, "", ""};
  kavri_stream_type_column_t column = {0, 0, 0, "", ""};
  kavri_extension_t extension = {0, 0, "", 0};
  kavri_display_info_t display = {"", 0, 0};
  kavri_gaze_hid_t hid = {1};
  kavri_stream_type_receiver_t on_type = 0;
  kavri_stream_type_column_receiver_t on_column = 0;
  kavri_extension_receiver_t on_extension = 0;
  return sizeof type + sizeof column + sizeof extension + sizeof display + sizeof hid + (on_type == 0) +
         (on_column == 0) + (on_extension == 0);
}
