// The marker that only the full library's core defines (see flavor.h).
extern "C" const char kavri_flavor_marker_full = 'F';
