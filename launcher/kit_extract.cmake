# The disc image extractor. Windows builds use the Win32 file layer, the native
# build the POSIX one; the logic is the same source.
if(KIT_WIN64 OR KIT_NATIVE)
  if(WIN32)
    set(KX_FILE_LAYER ${CMAKE_CURRENT_SOURCE_DIR}/kx_file_win.cpp)
  else()
    set(KX_FILE_LAYER ${CMAKE_CURRENT_SOURCE_DIR}/kx_file_posix.cpp)
  endif()
  add_library(kit_extract STATIC ${CMAKE_CURRENT_SOURCE_DIR}/kit_extract.cpp ${KX_FILE_LAYER})
  target_include_directories(kit_extract PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
endif()
