/* Each shared library is its core linked whole (see CMakeLists.txt); this unit
 * only gives the link a source of its own. */
typedef int kavri_shared_library_unit;
