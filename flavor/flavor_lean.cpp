// The marker that only the lean library's core defines (see flavor.h).
extern "C" const char kavri_flavor_marker_lean = 'L';
