# Compiler settings shared by every target: warnings, ccache, sanitizers and the
# one precompiled header that keeps Asio/Beast translation units affordable.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # pch_defines/time_macros let ccache reuse objects built with a precompiled header.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      ${CCACHE_PROGRAM})
endif()

add_library(varnolink_options INTERFACE)
target_compile_options(varnolink_options INTERFACE -Wall -Wextra -Wpedantic)
if(VARNOLINK_WERROR)
  target_compile_options(varnolink_options INTERFACE -Werror)
endif()
target_compile_definitions(varnolink_options INTERFACE
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Asio's coroutine machinery trips these in g++ 12 with no real fault behind them,
  # and -O3 inlining of std::string appends makes g++ 12 report impossible overflows.
  target_compile_options(varnolink_options INTERFACE -Wno-mismatched-new-delete -Wno-maybe-uninitialized
    -Wno-stringop-overflow -Wno-restrict -Wno-array-bounds)
endif()

if(VARNOLINK_SANITIZE)
  target_compile_options(varnolink_options INTERFACE -fsanitize=${VARNOLINK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(varnolink_options INTERFACE -fsanitize=${VARNOLINK_SANITIZE})
  if(VARNOLINK_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Asio's atomic_thread_fence makes g++ warn that TSan does not model fences.
    target_compile_options(varnolink_options INTERFACE -Wno-tsan)
  endif()
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang 14's -fsanitize=function cannot compile coroutines ("Cannot represent a
  # difference across sections"); every other undefined-behaviour check stays.
  target_compile_options(varnolink_options INTERFACE -fno-sanitize=function)
endif()

# Test labels choose which builds run a test (tools/sanitize.sh runs one label):
#   asan  the AddressSanitizer + UndefinedBehaviorSanitizer build: every test by default
#   tsan  the ThreadSanitizer build: the tests that exercise concurrent code
#   soak  long, bounded load runs
# A test's labels and the extra executables it drives are listed in
# cmake/TestLabels.cmake; a label's check target (varnolink_check_<label>)
# builds just the executables its tests need.
include(${CMAKE_CURRENT_LIST_DIR}/TestLabels.cmake)
foreach(label asan tsan soak)
  add_custom_target(varnolink_check_${label})
endforeach()

function(varnolink_label_test name)
  set(labels asan)
  if(DEFINED VARNOLINK_TEST_LABELS_${name})
    set(labels ${VARNOLINK_TEST_LABELS_${name}})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  if(DEFINED VARNOLINK_TEST_LOCKS_${name})
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${VARNOLINK_TEST_LOCKS_${name}}")
  endif()
  foreach(label IN LISTS labels)
    if(TARGET varnolink_check_${label})
      # Targets may be defined later in the tree; dependencies resolve at generation.
      add_dependencies(varnolink_check_${label} ${ARGN} ${VARNOLINK_TEST_NEEDS_${name}})
    endif()
  endforeach()
endfunction()

# Adds a GoogleTest executable run by ctest:
#   varnolink_add_gtest(name sources... LIBS libs... [LAUNCHER command...])
# LAUNCHER runs the test executable as its last argument (with the cross build's emulator
# before it), for a test that needs a service it cannot start itself.
function(varnolink_add_gtest name)
  cmake_parse_arguments(ARG "" "" "LIBS;LAUNCHER" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock varnolink_options)
  if(ARG_LAUNCHER)
    add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  varnolink_label_test(${name} ${name})
endfunction()

# A launcher for the end-to-end suites, which start the cross-built program exactly as
# they start the native one:
# - Windows: a shell script beside <target>.exe with the Linux binary's name that runs
#   the exe under Wine, in the build folder's end-to-end prefix
#   (cmake/windows/wine-e2e-prefix.sh prepares it);
# - Linux on another processor: a shell script with the target's name and relative path
#   under <build>/emulated/ (the real binary already has that name) that runs it under
#   the build's emulator.
function(varnolink_add_test_launcher target)
  if(WIN32)
    set(launcher $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>)
    set(run "WINEPREFIX=\"${CMAKE_BINARY_DIR}/wineprefix-e2e\" exec \"${PROJECT_SOURCE_DIR}/cmake/windows/wine-run.sh\"")
    set(what "under Wine")
  elseif(CMAKE_CROSSCOMPILING)
    file(RELATIVE_PATH folder ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
    set(launcher ${CMAKE_BINARY_DIR}/emulated/${folder}/$<TARGET_FILE_NAME:${target}>)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "\" \"" emulator)
    set(run "exec \"${emulator}\"")
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    set(what "under ${emulator}")
  else()
    return()
  endif()
  file(GENERATE OUTPUT ${launcher}
    CONTENT "#!/bin/sh
# Generated by CMake: $<TARGET_FILE_NAME:${target}> ${what} for the end-to-end suites.
# exec keeps one process, so a signal sent to this script reaches the program.
${run} \"$<TARGET_FILE:${target}>\" \"$@\"
"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
endfunction()

# Adds a pytest suite run by ctest against the built binaries.
function(varnolink_add_pytest name path)
  if(CMAKE_CROSSCOMPILING)
    # They drive Linux processes (the program, the devrelay, local services) of this
    # machine; the cross-built program runs them through its launcher instead
    # (tools/windows.sh, tools/arm.sh).
    return()
  endif()
  add_test(NAME ${name}
    COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${path}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "VARNOLINK_BIN=${CMAKE_BINARY_DIR}/client/src/main/varnolink;DEVRELAY_BIN=${CMAKE_BINARY_DIR}/tools/devrelay/devrelay;VARNOLINK_BUILD_DIR=${CMAKE_BINARY_DIR};VARNOLINK_SOURCE_DIR=${CMAKE_SOURCE_DIR};VARNOLINK_SANITIZE=${VARNOLINK_SANITIZE}")
  varnolink_label_test(${name} varnolink devrelay)
endfunction()

# Adds a libFuzzer target, built only with VARNOLINK_FUZZ=ON and clang:
#   varnolink_add_fuzzer(<name>_fuzz sources... CORPUS <seed dir> LIBS libs...)
# Every fuzzer lands in <build>/fuzz/ beside a <name>.corpus file naming its
# seed directory; tools/fuzz.sh finds them there by the _fuzz suffix.
function(varnolink_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "LIBS" ${ARGN})
  if(NOT name MATCHES "_fuzz$")
    message(FATAL_ERROR "fuzz target ${name} must end in _fuzz")
  endif()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} varnolink_options)
  # varnolink_options brings the sanitizers of VARNOLINK_SANITIZE and, for clang,
  # -fno-sanitize=function after them. Repeating either here would break that
  # order (CMake drops the later duplicate) and turn the function check back on,
  # which clang 14 cannot compile in coroutines.
  set(sanitizers fuzzer)
  if(NOT VARNOLINK_SANITIZE)
    list(APPEND sanitizers address undefined)
  endif()
  list(JOIN sanitizers "," sanitizers)
  target_compile_options(${name} PRIVATE -fsanitize=${sanitizers})
  target_link_options(${name} PRIVATE -fsanitize=${sanitizers})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus "${ARG_CORPUS}\n")
endfunction()
