# The kavri package: find_package(kavri) gives the imported targets
# kavri::research (libkavri_research) and kavri::research2
# (libkavri_research2, whose users compile with KAVRI_RESEARCH2), each with
# its include directory and compile definitions.
include(${CMAKE_CURRENT_LIST_DIR}/kavri-targets.cmake)
