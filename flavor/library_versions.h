/* The version of each shared library, the one place it is written: the code
 * reports it (kavri_research_get_sdk_version) and the build reads these two
 * lines for the library's file names (its soname carries the first number)
 * and its pkg-config file. Plain C, so that CMake can read it. */
#ifndef KAVRI_LIBRARY_VERSIONS_H
#define KAVRI_LIBRARY_VERSIONS_H

#define KAVRI_RESEARCH_VERSION 1, 11, 0, 1
#define KAVRI_RESEARCH2_VERSION 2, 1, 0, 1

#endif
