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

# The numeric fields of the version resource: major, minor, patch, build number.
string(REPLACE "." ";" _parts "${KIT_VERSION_BASE}")
list(GET _parts 0 KIT_VERSION_MAJOR)
list(GET _parts 1 KIT_VERSION_MINOR)
list(GET _parts 2 KIT_VERSION_PATCH)
set(KIT_PRODUCT_NAME "Game companion kit")

set(KIT_VERSION_DIR ${CMAKE_CURRENT_LIST_DIR})
# kit_version_resource(target description): gives a Windows executable its
# VERSIONINFO (shown by Explorer's Properties), with the same version text as
# the launcher's title.
function(kit_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(_name ${target} OUTPUT_NAME)
  if(NOT _name)
    set(_name ${target})
  endif()
  set(KIT_RC_DESCRIPTION "${description}")
  set(KIT_RC_NAME "${_name}")
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    set(KIT_RC_FILE "${_name}.exe")
    set(KIT_RC_TYPE VFT_APP)
  else()
    set(KIT_RC_FILE "${_name}.dll")
    set(KIT_RC_TYPE VFT_DLL)
  endif()
  get_target_property(_done ${target} KIT_VERSION_RESOURCE)
  if(_done)
    return()
  endif()
  set_target_properties(${target} PROPERTIES KIT_VERSION_RESOURCE ON)
  set(_rc ${CMAKE_BINARY_DIR}/generated/${target}_version.rc)
  configure_file(${KIT_VERSION_DIR}/version.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
endfunction()
