// The one map between the interface's eye selections and the PRP values of
// the enabled-eye property and the per-eye calibration commands: left 0 ↔ 1,
// right 1 ↔ 2, both 2 ↔ 0.
#pragma once

#include <cstdint>

#include "kavri/kavri_streams.h"

// False for a selection other than 0, 1 and 2; *out is then untouched.
inline bool prp_eye_from_enabled_eye(kavri_enabled_eye_t eye, uint32_t* out) {
  switch (eye) {
    case KAVRI_ENABLED_EYE_LEFT: *out = 1; return true;
    case KAVRI_ENABLED_EYE_RIGHT: *out = 2; return true;
    case KAVRI_ENABLED_EYE_BOTH: *out = 0; return true;
    default: return false;
  }
}

// False for a PRP value other than 0, 1 and 2; *out is then untouched.
inline bool enabled_eye_from_prp_eye(uint32_t prp_eye, kavri_enabled_eye_t* out) {
  switch (prp_eye) {
    case 1: *out = KAVRI_ENABLED_EYE_LEFT; return true;
    case 2: *out = KAVRI_ENABLED_EYE_RIGHT; return true;
    case 0: *out = KAVRI_ENABLED_EYE_BOTH; return true;
    default: return false;
  }
}

// The enabled-eye property's reading: anything but left and right is both.
inline kavri_enabled_eye_t enabled_eye_from_prp_eye_or_both(uint32_t prp_eye) {
  kavri_enabled_eye_t eye = KAVRI_ENABLED_EYE_BOTH;
  enabled_eye_from_prp_eye(prp_eye, &eye);
  return eye;
}
