#!/usr/bin/env bash
# Fails when a static core defines a C-linkage name that its shared library
# does not export and that carries no layer prefix: internal functions either
# carry their layer's prefix or are C++ (mangled, so never listed here). The
# unprefixed names a library may export are listed in check_exports.sh.
# Usage: check_core_linkage.sh <static core> <shared library of that core>
set -euo pipefail
core=$1
library=$2
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort -u)
# Mangled C++ names start with _Z; names with __ or DW.ref. come from the
# compiler and its sanitizers. KAVRI_ORV_ are the research layer's constants,
# kavri_flavor_marker_ the per-flavor link markers.
unprefixed=$(nm -g --defined-only "$core" | awk 'NF == 3 {print $3}' | sort -u |
              grep -v -E '^(_Z|__|DW\.ref\.|prp_|transport_|sif_|logging_|internal_|KAVRI_ORV_|kavri_flavor_marker_)' |
              comm -23 - <(echo "$exported") || true)
if [ -n "$unprefixed" ]; then
  echo "unprefixed C-linkage names defined in $core and not exported by $library:"
  echo "$unprefixed"
  exit 1
fi
