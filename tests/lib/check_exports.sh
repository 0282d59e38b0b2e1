#!/usr/bin/env bash
# Fails when a shared library exports anything but the public C interface.
set -euo pipefail
library=$1
# AddressSanitizer gives each exported variable an __odr_asan. twin.
leaks=$(nm -D --defined-only "$library" | awk '{print $3}' |
        grep -v -E '^(kavri_|__odr_asan\.kavri_|time_synchronization_set_global_option$|convert_status_to_string$|convert_eye_image_type_to_string$|convert_calibration_eye_validity_to_string$|_init$|_fini$|_edata$|_end$|__bss_start$)' || true)
if [ -n "$leaks" ]; then
  echo "internal names exported by $library:"
  echo "$leaks"
  exit 1
fi
# The lean library has no wearable operations and no extended (_ex) forms.
if [ "$(basename "$library")" = libkavri_research2.so ]; then
  extra=$(nm -D --defined-only "$library" | awk '{print $3}' |
          grep -E '^kavri_(.*wearable.*|.*lens_configuration.*|.*_ex)$' || true)
  if [ -n "$extra" ]; then
    echo "full-library functions exported by $library:"
    echo "$extra"
    exit 1
  fi
fi
