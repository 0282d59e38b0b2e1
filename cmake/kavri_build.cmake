# Helpers that build one tree into two libraries.
#
#   full: libkavri_research   lean: libkavri_research2
#
# Code is registered as object libraries; lib/CMakeLists.txt gathers them into
# one static core per flavor (kavri_core_full, kavri_core_lean), and each shared
# library is a thin link over its core. Tests link the cores.

# The tree's own headers: every source of the tree includes from its root
# ("sif/sif_posix.h") or from include/ ("kavri/kavri.h"). A usage requirement
# of the code built here (the objects, the cores for the tests that link them,
# the test code), never of the shared libraries, whose users see include/ only.
add_library(kavri_tree_headers INTERFACE)
target_include_directories(kavri_tree_headers INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)

# What every object library of the tree takes: the tree's headers and threads.
function(kavri_object_library_links name)
  target_link_libraries(${name} PRIVATE kavri_tree_headers PUBLIC Threads::Threads)
endfunction()

# Code that is the same in both libraries: compiled once, linked into both cores.
function(kavri_common_objects name)
  add_library(${name} OBJECT ${ARGN})
  kavri_object_library_links(${name})
  set_property(GLOBAL APPEND PROPERTY KAVRI_OBJECTS_full ${name})
  set_property(GLOBAL APPEND PROPERTY KAVRI_OBJECTS_lean ${name})
endfunction()

# Code that differs in small ways: compiled twice, as <name>_full with
# KAVRI_LEAN=0 and as <name>_lean with KAVRI_LEAN=1. The per-library constants
# behind that definition live in flavor/flavor.h.
function(kavri_flavored_objects name)
  foreach(flavor full lean)
    add_library(${name}_${flavor} OBJECT ${ARGN})
    if(flavor STREQUAL "lean")
      target_compile_definitions(${name}_${flavor} PUBLIC KAVRI_LEAN=1)
    else()
      target_compile_definitions(${name}_${flavor} PUBLIC KAVRI_LEAN=0)
    endif()
    kavri_object_library_links(${name}_${flavor})
    set_property(GLOBAL APPEND PROPERTY KAVRI_OBJECTS_${flavor} ${name}_${flavor})
  endforeach()
endfunction()

# Code that only one library has: kavri_only_objects(<name> full|lean sources...).
function(kavri_only_objects name flavor)
  add_library(${name} OBJECT ${ARGN})
  if(flavor STREQUAL "lean")
    target_compile_definitions(${name} PUBLIC KAVRI_LEAN=1)
  else()
    target_compile_definitions(${name} PUBLIC KAVRI_LEAN=0)
  endif()
  kavri_object_library_links(${name})
  set_property(GLOBAL APPEND PROPERTY KAVRI_OBJECTS_${flavor} ${name})
endfunction()

# Outside libraries that one flavor's core links: kavri_core_links(<full|lean> libraries...).
function(kavri_core_links flavor)
  set_property(GLOBAL APPEND PROPERTY KAVRI_CORE_LINKS_${flavor} ${ARGN})
endfunction()

# The compile definition of a flavor, for tests that include flavored headers.
function(kavri_flavor_definition out flavor)
  if(flavor STREQUAL "lean")
    set(${out} KAVRI_LEAN=1 PARENT_SCOPE)
  else()
    set(${out} KAVRI_LEAN=0 PARENT_SCOPE)
  endif()
endfunction()
