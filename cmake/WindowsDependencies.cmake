# The libraries of the Windows cross build. Debian ships no mingw builds of them:
# Boost (Asio, Beast, Describe, Uuid), fmt and toml++ are used header-only from
# Debian's headers through a shim folder that exposes just those folders (so no
# glibc header can be picked up from /usr/include), GoogleTest is compiled from
# Debian's source package, and replay uses WinHTTP instead of libcurl.
set(VARNOLINK_SHIM_INCLUDE ${CMAKE_BINARY_DIR}/shim-include)
file(MAKE_DIRECTORY ${VARNOLINK_SHIM_INCLUDE})
foreach(folder boost fmt toml++)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run tools/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${VARNOLINK_SHIM_INCLUDE}/${folder} SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${VARNOLINK_SHIM_INCLUDE})
# Asio's sockets and Beast's random seed.
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock bcrypt)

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

# Every .exe that ctest runs goes through Wine, in a prefix of this build folder.
set(VARNOLINK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env WINEPREFIX=${VARNOLINK_WINEPREFIX} ${PROJECT_SOURCE_DIR}/cmake/windows/wine-run.sh)
