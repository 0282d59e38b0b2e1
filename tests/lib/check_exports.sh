#!/usr/bin/env bash
# Fails when a shared library exports anything but the public C interface.
set -euo pipefail
library=$1
# The research layer's functions exported under their own names, beside the
# kavri_* ones: the conversions and the global clock option, the run-time
# kit's clock, the eye tracker object and the tracker cache, and the
# calibration and display area modules, the diagnostics archive's
# readers and writers; the head-mounted, track box and lens
# functions by the full library only.
plain_names="time_synchronization_set_global_option convert_status_to_string convert_eye_image_type_to_string
  convert_calibration_eye_validity_to_string
  get_time_ms get_time_us sleep_ms
  eyetracker_create_from_browser eyetracker_create eyetracker_destroy eyetracker_ensure_initialized
  eyetracker_get_status eyetracker_set_status eyetracker_get_property eyetracker_get_capabilities
  eyetracker_set_device_name eyetracker_set_address eyetracker_get_calibration_id eyetracker_set_calibration_id
  eyetracker_get_calibration_state eyetracker_set_calibration_state eyetracker_set_display_area
  eyetracker_get_display_area eyetracker_running_protocol eyetracker_call eyetracker_call_no_context
  eyetracker_periodic_call_add eyetracker_periodic_call_remove
  eyetrackercache_create_or_get_by_address_from_browser eyetrackercache_create_or_get_by_address
  eyetrackercache_get_by_serial_number eyetrackercache_remove eyetrackercache_get_eyetrackers eyetrackercache_clear
  calibration_enter_calibration_mode calibration_leave_calibration_mode screen_based_calibration_collect_data
  screen_based_calibration_discard_data screen_based_monocular_calibration_collect_data
  screen_based_monocular_calibration_discard_data calibration_compute_and_apply
  calibration_monocular_compute_and_apply calibration_retrieve calibration_apply calibration_get_calibration_result
  display_area_get display_area_set display_area_convert_coordinates_to_display_area
  diagar_file_append_fmt diagar_file_get_bytes_written diagar_remove_last_file crypt_file_read_header"
full_plain_names="eyetracker_get_user_position_guide_stream_support hmd_based_calibration_collect_data track_box_get
  lens_configuration_get lens_configuration_set"
lean=0
case $(basename "$library") in libkavri_research2.so*) lean=1 ;; esac
expected=$plain_names
[ "$lean" -eq 1 ] || expected+=" $full_plain_names"

exports=$(nm -D --defined-only "$library" | awk '{print $3}')
# AddressSanitizer gives each exported variable an __odr_asan. twin.
leaks=$(grep -v -E '^(kavri_|__odr_asan\.kavri_|_init$|_fini$|_edata$|_end$|__bss_start$)' <<<"$exports" |
        grep -v -x -F -f <(tr -s ' \n' '\n\n' <<<"$expected" | grep .) || true)
if [ -n "$leaks" ]; then
  echo "internal names exported by $library:"
  echo "$leaks"
  exit 1
fi
for name in $expected; do
  if ! grep -qx "$name" <<<"$exports"; then
    echo "$library does not export $name"
    exit 1
  fi
done
# Declared for libkavri_research2 alone: facial landmarks and their groups
# and the in-process gaze stream.
lean_only="kavri_facial_landmarks_3d_subscribe kavri_facial_landmarks_3d_unsubscribe
  kavri_facial_landmarks_groups_enumerate kavri_gaze_subscribe kavri_gaze_unsubscribe"
# The legacy-module operations: three in both libraries (a platform runtime
# service's commands in the lean one), the rest in the full library alone.
legacy_shared="kavri_diagnostics_dump_images kavri_diagnostics_get_data kavri_get_configuration_key"
legacy_full_only="kavri_enumerate_stream_types kavri_enumerate_stream_type_columns kavri_enumerate_extensions
  kavri_enumerate_enabled_extensions kavri_enable_extension kavri_image_subscribe kavri_image_unsubscribe
  kavri_clean_ir_subscribe kavri_clean_ir_unsubscribe kavri_gaze_raw_subscribe kavri_gaze_raw_unsubscribe
  kavri_get_display_info kavri_get_gaze_hid_enabled kavri_foveated_rendering_gaze_point_subscribe
  kavri_foveated_rendering_gaze_point_unsubscribe kavri_send_statistics kavri_set_display_info"
for name in $legacy_shared; do
  if ! grep -qx "$name" <<<"$exports"; then
    echo "$library does not export $name"
    exit 1
  fi
done
if [ "$lean" -eq 1 ]; then
  for name in $lean_only; do
    if ! grep -qx "$name" <<<"$exports"; then
      echo "$library does not export $name"
      exit 1
    fi
  done
  # No wearable records, foveated gaze or lens configuration, no extended
  # (_ex) forms and none of the legacy module's operations.
  # The research interface, but none of its head-mounted gaze, track box and
  # lens configuration calls.
  for name in kavri_orv_initialize kavri_orv_terminate kavri_orv_get_sdk_version kavri_orv_find_all_eyetrackers \
      kavri_orv_subscribe_to_gaze_data kavri_orv_subscribe_to_eye_image_as_gif kavri_orv_get_display_area \
      kavri_orv_upgrade_firmware kavri_research_subscribe_to_gaze_data kavri_research_subscribe_to_user_position_guide \
      kavri_research_find_all_eyetrackers kavri_threads_cond_create; do
    if ! grep -qx "$name" <<<"$exports"; then
      echo "$library does not export $name"
      exit 1
    fi
  done
  extra=$(grep -E '^kavri_(orv|research)_.*(hmd|track_box)' <<<"$exports" || true)
  if [ -n "$extra" ]; then
    echo "full-library research functions exported by $library:"
    echo "$extra"
    exit 1
  fi
  extra=$(grep -E '^kavri_(wearable_(consumer_data|advanced_data|foveated_gaze)_.*|.*lens_configuration.*|.*_ex|set_display_info|enumerate_(stream_types|stream_type_columns|extensions|enabled_extensions)|enable_extension|(image|clean_ir|gaze_raw|foveated_rendering_gaze_point)_(un)?subscribe|get_display_info|get_gaze_hid_enabled|send_statistics)$' <<<"$exports" || true)
  if [ -n "$extra" ]; then
    echo "full-library functions exported by $library:"
    echo "$extra"
    exit 1
  fi
else
  for name in $lean_only; do
    if grep -qx "$name" <<<"$exports"; then
      echo "$library exports the lean library's $name"
      exit 1
    fi
  done
  for name in $legacy_full_only; do
    if ! grep -qx "$name" <<<"$exports"; then
      echo "$library does not export $name"
      exit 1
    fi
  done
fi
