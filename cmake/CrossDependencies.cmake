# The libraries of the cross builds (Windows with mingw-w64, Linux on ARM). Debian
# ships no builds of them for those targets that the program could use:
# Boost (Asio, Beast, Describe, Uuid), fmt and toml++ are used header-only from
# Debian's headers through a shim folder that exposes just those folders (so no
# header of the host's C library can be picked up from /usr/include), and
# GoogleTest is compiled from Debian's source package. Replay uses WinHTTP on
# Windows; on Linux it opens the target's libcurl at run time and needs only
# curl's headers, which take their types from the compiler's own macros.
set(VARNOLINK_SHIM_INCLUDE ${CMAKE_BINARY_DIR}/shim-include)
file(MAKE_DIRECTORY ${VARNOLINK_SHIM_INCLUDE})
set(shim_folders boost fmt toml++)
if(NOT WIN32)
  # The build machine's curl headers (libcurl4-openssl-dev) serve every target.
  execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
    OUTPUT_VARIABLE build_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND shim_folders ${build_multiarch}/curl)
endif()
foreach(folder IN LISTS shim_folders)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run tools/setup.sh")
  endif()
  get_filename_component(name ${folder} NAME)
  file(CREATE_LINK /usr/include/${folder} ${VARNOLINK_SHIM_INCLUDE}/${name} SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${VARNOLINK_SHIM_INCLUDE})
if(WIN32)
  # Asio's sockets and Beast's random seed.
  target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock bcrypt)
else()
  set(CURL_INCLUDE_DIRS ${VARNOLINK_SHIM_INCLUDE})
endif()

add_library(fmt::fmt-header-only INTERFACE IMPORTED)
set_target_properties(fmt::fmt-header-only PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${VARNOLINK_SHIM_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

add_library(tomlplusplus::header_only INTERFACE IMPORTED)
set_target_properties(tomlplusplus::header_only PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${VARNOLINK_SHIM_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)

if(VARNOLINK_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(library gtest gtest_main gmock)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
endif()

if(WIN32)
  # Every .exe that ctest runs goes through Wine, in a prefix of this build folder.
  # (The Linux toolchain files name QEMU's emulator themselves.)
  set(VARNOLINK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEPREFIX=${VARNOLINK_WINEPREFIX} ${PROJECT_SOURCE_DIR}/cmake/windows/wine-run.sh)
endif()
