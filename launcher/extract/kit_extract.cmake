# The disc image extractor: the same source in the launcher (Win32 file layer)
# and natively (POSIX file layer), plus a command-line front end in both.
#   kit_extract       the library, optimised (the launcher, the tool, the bench)
#   kit_extract_san   native only: built with AddressSanitizer and UBSan for the tests
#   kit_extract_tsan  native only: built with ThreadSanitizer for the tests
#   kit_extract_tool  the command line: kit_extract IMAGE DEST (kit_extract.exe on Windows)
# The CHD reader (kx_chd.cpp) comes with it and needs zlib, liblzma, zstd and
# libFLAC; the archive reader (kit_archive.cpp) needs libarchive:
# natively Debian's libarchive-dev, on Windows the static build of
# scripts/mingw_libs.sh (libarchive, liblzma, bzip2, and Debian's MinGW zlib).
if(KIT_WIN64 OR KIT_NATIVE)
  add_library(kx_archive_libs INTERFACE)
  if(WIN32)
    set(KIT_MINGW_DEPS ${CMAKE_BINARY_DIR}/../deps/mingw64 CACHE PATH "static libraries of scripts/mingw_libs.sh")
    if(NOT EXISTS ${KIT_MINGW_DEPS}/lib/libarchive.a)
      message(FATAL_ERROR "${KIT_MINGW_DEPS}/lib/libarchive.a is missing: run scripts/mingw_libs.sh")
    endif()
    target_include_directories(kx_archive_libs INTERFACE ${KIT_MINGW_DEPS}/include)
    target_compile_definitions(kx_archive_libs INTERFACE LIBARCHIVE_STATIC)
    target_link_libraries(kx_archive_libs INTERFACE ${KIT_MINGW_DEPS}/lib/libarchive.a
      ${KIT_MINGW_DEPS}/lib/liblzma.a ${KIT_MINGW_DEPS}/lib/libbz2.a
      ${CMAKE_FIND_ROOT_PATH}/lib/libz.a bcrypt)
  else()
    find_package(LibArchive REQUIRED)
    # The track hashes: CRC-32 from zlib, SHA-1 from nettle (bcrypt and the
    # static zlib above on Windows).
    target_link_libraries(kx_archive_libs INTERFACE LibArchive::LibArchive nettle z)
  endif()

  # The CHD reader's decoders: zlib, liblzma, zstd (decompression) and libFLAC;
  # natively Debian's, on Windows the static builds of scripts/mingw_libs.sh.
  add_library(kx_chd_libs INTERFACE)
  set(KX_CHD_ZF ${CMAKE_CURRENT_LIST_DIR}/kx_chd_codecs_zf.cpp)
  if(WIN32)
    target_include_directories(kx_chd_libs INTERFACE ${KIT_MINGW_DEPS}/include)
    target_link_libraries(kx_chd_libs INTERFACE ${KIT_MINGW_DEPS}/lib/liblzma.a ${CMAKE_FIND_ROOT_PATH}/lib/libz.a)
    # A launcher that reads only some CHDs would pass for one that reads all.
    foreach(lib libzstd.a libFLAC.a)
      if(NOT EXISTS ${KIT_MINGW_DEPS}/lib/${lib})
        message(FATAL_ERROR "${KIT_MINGW_DEPS}/lib/${lib} is missing: run scripts/mingw_libs.sh")
      endif()
    endforeach()
    target_compile_definitions(kx_chd_libs INTERFACE FLAC__NO_DLL)
    target_link_libraries(kx_chd_libs INTERFACE ${KIT_MINGW_DEPS}/lib/libFLAC.a ${KIT_MINGW_DEPS}/lib/libzstd.a)
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(KX_CHD_PC REQUIRED IMPORTED_TARGET libzstd flac zlib liblzma)
    target_link_libraries(kx_chd_libs INTERFACE PkgConfig::KX_CHD_PC)
  endif()
  target_link_libraries(kx_archive_libs INTERFACE kx_chd_libs)

  if(WIN32)
    set(KX_FILE_LAYER ${CMAKE_CURRENT_LIST_DIR}/kx_file_win.cpp ${CMAKE_CURRENT_LIST_DIR}/kx_sha1_win.cpp)
  else()
    set(KX_FILE_LAYER ${CMAKE_CURRENT_LIST_DIR}/kx_file_posix.cpp ${CMAKE_CURRENT_LIST_DIR}/kx_sha1_nettle.cpp)
  endif()
  set(KX_SOURCES ${CMAKE_CURRENT_LIST_DIR}/kit_extract.cpp ${CMAKE_CURRENT_LIST_DIR}/kx_pool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kit_archive.cpp ${CMAKE_CURRENT_LIST_DIR}/kx_gzcheck.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kx_folder_cache.cpp ${CMAKE_CURRENT_LIST_DIR}/kx_chd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kx_chd_codecs.cpp ${KX_CHD_ZF} ${KX_FILE_LAYER}
    ${CMAKE_CURRENT_LIST_DIR}/kx_dat.cpp ${CMAKE_CURRENT_LIST_DIR}/kx_track_hash.cpp ${CMAKE_CURRENT_LIST_DIR}/kx_cd_sector.cpp)
  set(KX_SOURCES ${KX_SOURCES} CACHE INTERNAL "sources of the extractor")
  # Which names Windows holds and which endings make an image: a library of
  # its own, which what reads no image (the checker) links alone. The
  # sanitizer builds compile it with their own flags.
  set(KX_NAMES ${CMAKE_CURRENT_LIST_DIR}/kx_names.cpp CACHE INTERNAL "the extractor's rule of names")
  # The DAT reader alone, for kit_check: the reader and the file layer it
  # opens the DAT through, nothing of the archive or the image readers.
  if(WIN32)
    set(KX_DAT_FILES ${CMAKE_CURRENT_LIST_DIR}/kx_file_win.cpp)
  else()
    set(KX_DAT_FILES ${CMAKE_CURRENT_LIST_DIR}/kx_file_posix.cpp)
  endif()
  add_library(kx_dat_reader STATIC ${CMAKE_CURRENT_LIST_DIR}/kx_dat.cpp ${KX_DAT_FILES}
    ${CMAKE_CURRENT_LIST_DIR}/kx_folder_cache.cpp)
  target_include_directories(kx_dat_reader PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_options(kx_dat_reader PRIVATE -O2)
  target_link_libraries(kx_dat_reader PUBLIC kx_names)
  add_library(kx_names STATIC ${KX_NAMES})
  target_include_directories(kx_names PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_options(kx_names PRIVATE -O2)

  # The pool's threads: pthreads natively, the system's own threads on Windows.
  set(KX_THREAD_LIBS "")
  if(NOT WIN32)
    set(KX_THREAD_LIBS pthread)
  endif()
  set(KX_THREAD_LIBS ${KX_THREAD_LIBS} CACHE INTERNAL "thread library of the extractor")

  add_library(kit_extract STATIC ${KX_SOURCES})
  target_include_directories(kit_extract PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(kit_extract PUBLIC ${KX_THREAD_LIBS})
  target_compile_options(kit_extract PRIVATE -O2)
  target_link_libraries(kit_extract PUBLIC kx_archive_libs kx_names)

  add_executable(kit_extract_tool ${CMAKE_CURRENT_LIST_DIR}/kit_extract_main.cpp)
  set_target_properties(kit_extract_tool PROPERTIES OUTPUT_NAME kit_extract)
  target_link_libraries(kit_extract_tool PRIVATE kit_extract)
  if(WIN32)
    target_link_options(kit_extract_tool PRIVATE -municode)
    target_sources(kit_extract_tool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/kit_extract.rc)
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/kit_extract.rc PROPERTIES
      OBJECT_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/kit_extract.manifest)
    kit_version_resource(kit_extract_tool "Disc image extractor")
  endif()

  if(KIT_NATIVE)
    set(KX_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    set(KX_SAN_FLAGS ${KX_SAN_FLAGS} CACHE INTERNAL "sanitizer flags of the native test build")
    add_library(kit_extract_san STATIC ${KX_SOURCES} ${KX_NAMES})
    target_include_directories(kit_extract_san PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(kit_extract_san PUBLIC kx_archive_libs)
    target_compile_options(kit_extract_san PUBLIC ${KX_SAN_FLAGS} -g -O1)
    target_link_options(kit_extract_san PUBLIC ${KX_SAN_FLAGS})
    target_link_libraries(kit_extract_san PUBLIC ${KX_THREAD_LIBS})

    # The same with ThreadSanitizer, for the tests of the pool's threads.
    set(KX_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
    add_library(kit_extract_tsan STATIC ${KX_SOURCES} ${KX_NAMES})
    target_include_directories(kit_extract_tsan PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_compile_options(kit_extract_tsan PUBLIC ${KX_TSAN_FLAGS} -g -O1)
    target_link_options(kit_extract_tsan PUBLIC ${KX_TSAN_FLAGS})
    target_link_libraries(kit_extract_tsan PUBLIC ${KX_THREAD_LIBS} kx_archive_libs)
  endif()
endif()
