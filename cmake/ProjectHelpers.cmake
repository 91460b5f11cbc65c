# Small helpers shared by every area.

# project_hide_symbols(name): the target exports only what its headers mark for export.
function(project_hide_symbols name)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# project_shared_library(name SOURCES ...): a shared library that exports only what its
# headers mark for export, and binds its own symbols to itself, so that each media library
# keeps its own copy of the common utilities' state (log file, levels) even when several
# are loaded into one process.
function(project_shared_library name)
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  project_hide_symbols(${name})
  # Every symbol must resolve when the library is linked, except under clang's sanitizers:
  # clang puts their runtime into the program only, so a library leaves __asan_* and
  # __ubsan_* to the program that loads it (gcc links its shared runtime into both).
  set(no_undefined -Wl,--no-undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (ENABLE_SANITIZERS OR ENABLE_TSAN OR ENABLE_FUZZING))
    set(no_undefined)
  endif()
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic ${no_undefined})
endfunction()

# project_test(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s]): one GoogleTest
# program, registered with CTest as one test, run from the output folder.
function(project_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  project_test_timeout(A_TIMEOUT ${A_TIMEOUT})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PROJECT_SOURCE_DIR=${CMAKE_SOURCE_DIR};PROJECT_BINARY_DIR=${CMAKE_BINARY_DIR}")
  project_test_sanitizer_environment(${name})
endfunction()

# project_test_sanitizer_environment(test): in a sanitizer build, every report ends the test's
# program, and every child it starts, with SANITIZER_EXIT_STATUS, never with the 1 a program's
# own failure gives. Added last to what the run sets (scripts/sanitize.sh, a user), so that no
# exitcode given there can make a report pass; what may be changed comes first.
function(project_test_sanitizer_environment name)
  if(ENABLE_SANITIZERS)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=string_prepend:detect_stack_use_after_return=1:"
      "ASAN_OPTIONS=string_append::exitcode=${SANITIZER_EXIT_STATUS}"
      "LSAN_OPTIONS=string_append::exitcode=${SANITIZER_EXIT_STATUS}"
      "UBSAN_OPTIONS=string_append::exitcode=${SANITIZER_EXIT_STATUS}")
  elseif(ENABLE_TSAN)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "TSAN_OPTIONS=string_append::exitcode=${SANITIZER_EXIT_STATUS}")
  endif()
endfunction()

# project_test_full_leak_stacks(test...): in the ASan build, the tests whose programs open windows
# on an X server record every allocation's whole stack: the GL driver Qt's xcb platform loads keeps
# a block until the process ends, and it is told from a leak of ours only by the GLX frames under
# it (scripts/lsan.supp), which the fast unwinder never reaches. Added after the run's own options.
function(project_test_full_leak_stacks)
  if(ENABLE_SANITIZERS)
    foreach(t ${ARGN})
      set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT_MODIFICATION
        "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
    endforeach()
  endif()
endfunction()

# project_test_timeout(var seconds): a test's time limit in this build. Sanitized code runs two to
# three times slower (ThreadSanitizer five to fifteen); the limits are for hangs, not for speed.
function(project_test_timeout var seconds)
  if(ENABLE_SANITIZERS)
    math(EXPR seconds "${seconds} * 3")
  elseif(ENABLE_TSAN)
    math(EXPR seconds "${seconds} * 6")
  endif()
  set(${var} ${seconds} PARENT_SCOPE)
endfunction()

# project_test_part(name PROGRAM program FILTER pattern TIMEOUT s): the tests of a project_test
# program that match the GoogleTest pattern, as a CTest test of their own (labels and environment
# as the program's) with their own time limit; the program's own test leaves them out. A program
# too slow for one limit on a loaded machine is split so; one part a program.
function(project_test_part name)
  cmake_parse_arguments(A "" "PROGRAM;FILTER;TIMEOUT" "" ${ARGN})
  if(NOT TARGET ${A_PROGRAM})
    return()
  endif()
  get_test_property(${A_PROGRAM} LABELS labels)
  get_test_property(${A_PROGRAM} ENVIRONMENT environment)
  project_test_timeout(timeout ${A_TIMEOUT})
  add_test(NAME ${name} COMMAND ${A_PROGRAM} --gtest_color=no --gtest_filter=${A_FILTER}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout} ENVIRONMENT "${environment}")
  get_test_property(${A_PROGRAM} ENVIRONMENT_MODIFICATION modification)
  if(modification)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "${modification}")
  endif()
  set_property(TEST ${A_PROGRAM} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${A_FILTER}")
endfunction()

# project_fuzzer(name SOURCES ... LIBS ...): a libFuzzer target, built with ENABLE_FUZZING, with
# its seed corpus in corpus/<name>/ beside it (scripts/fuzz-seeds.py writes them). CTest runs
# each over its seeds and then FUZZ_CI_SECONDS of fuzzing beyond them (label fuzz,
# scripts/fuzz-briefly.sh), so that a target that stops early fails CI; scripts/fuzz.sh runs them
# for longer. The target "fuzzers" builds every fuzz target and only what they link.
set(FUZZ_CI_SECONDS 3 CACHE STRING "seconds of fuzzing beyond its seeds that CTest gives each fuzz target")
function(project_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ENABLE_FUZZING)
    return()
  endif()
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz target ${name} has no seed corpus in ${corpus}")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
  # A crash is written under fuzz-crashes/.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-crashes)
  add_test(NAME ${name}_brief
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fuzz-briefly.sh $<TARGET_FILE:${name}> ${corpus} ${FUZZ_CI_SECONDS}
            ${CMAKE_BINARY_DIR}/fuzz-crashes/${name}-
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(${name}_brief PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()

# project_object_library(name SOURCES ...): the compiled code of one area of a shared library
# (hidden visibility, position independent); the library gathers its areas' objects.
function(project_object_library name)
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  add_library(${name} OBJECT ${A_SOURCES})
  project_hide_symbols(${name})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
