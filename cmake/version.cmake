# The version string major.minor.patch+bN.gREV, fixed when the build is configured.
set(KIT_VERSION_BASE "1.0.0")
set(KIT_BUILD_NUMBER 0)
set(KIT_REVISION "nogit")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _count
    RESULT_VARIABLE _r1 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _rev
    RESULT_VARIABLE _r2 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_r1 EQUAL 0 AND _r2 EQUAL 0 AND NOT _count STREQUAL "" AND NOT _rev STREQUAL "")
    set(KIT_BUILD_NUMBER ${_count})
    set(KIT_REVISION ${_rev})
  endif()
endif()
set(KIT_VERSION "${KIT_VERSION_BASE}+b${KIT_BUILD_NUMBER}.g${KIT_REVISION}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/kit_version.h.in ${CMAKE_BINARY_DIR}/generated/kit_version.h @ONLY)
message(STATUS "kit version ${KIT_VERSION}")
