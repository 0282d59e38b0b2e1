#!/usr/bin/env bash
# Fails when an exported function is declared without KAVRI_NOEXCEPT: nothing
# may be thrown across the C interface. (The compiler makes the definitions
# agree with these declarations.)
# Usage: check_noexcept.sh <folder of the public headers>
set -euo pipefail
missing=$(awk '
  /^[ \t]*KAVRI_EXPORT/ { statement = ""; file_line = FILENAME ":" FNR; open = 1 }
  open { statement = statement $0 }
  open && /;/ { if (statement !~ /KAVRI_NOEXCEPT/) print file_line; open = 0 }
' "$1"/*.h)
if [ -n "$missing" ]; then
  echo "exported functions declared without KAVRI_NOEXCEPT:"
  echo "$missing"
  exit 1
fi
