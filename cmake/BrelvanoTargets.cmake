# Shared flags and helpers for every Brelvano target.
set(brelvano_cmake_dir ${CMAKE_CURRENT_LIST_DIR})

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)
if(BRELVANO_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The test binaries are large (the app's unit tests reach 400 MB under the sanitizers) and a
# two-core machine links them one after another at the end of a build. On the app's unit tests
# lld (Debian's lld, which scripts/deps.sh installs) takes half to two thirds of gold's time and a
# quarter of the default linker (bfd), at -O2 and under the sanitizers alike (mold, tried too,
# spends more CPU on the sanitizer build than lld). Where the compiler cannot use lld, gold
# (from binutils) is next; gold only with GCC, as clang's sanitizer runtimes (the fuzz build)
# make it warn about each of their symbols. Otherwise the default linker stays.
option(BRELVANO_FAST_LINKER "Link with lld, or gold, when the compiler can use it" ON)
if(BRELVANO_FAST_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld BRELVANO_CXX_LINKS_WITH_LLD)
  if(BRELVANO_CXX_LINKS_WITH_LLD)
    add_link_options(-fuse-ld=lld)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    check_linker_flag(CXX -fuse-ld=gold BRELVANO_CXX_LINKS_WITH_GOLD)
    if(BRELVANO_CXX_LINKS_WITH_GOLD)
      add_link_options(-fuse-ld=gold)
    endif()
  endif()
endif()
# Static libraries as thin archives: the archive names its objects instead of holding a copy,
# which halves the time to make the app's library (23 MB of objects under the sanitizers).
# They are only ever linked inside this build tree, never installed.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

add_library(brelvano_warnings INTERFACE)
target_compile_options(brelvano_warnings INTERFACE -Wall -Wextra -Werror)
# At -O3, GCC 12 reports std::string and std::string_view code inlined from libstdc++ as
# overlapping or out-of-bounds accesses (GCC bugs 105329, 105651, 106199); Release builds
# would fail on correct code, so these two stay warnings there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(brelvano_warnings INTERFACE
    $<$<CONFIG:Release>:-Wno-error=restrict -Wno-error=array-bounds>)
endif()

if(BRELVANO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizers' own data (UBSan's type and source descriptors, ASan's table of globals)
  # holds millions of pointers. In a position-independent executable each is a relocation the
  # loader applies at every start, seconds of CPU per test process in the app's tests; a
  # fixed-address executable has them resolved when it is linked.
  add_link_options(-no-pie)
endif()
if(BRELVANO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Test code needs no optimisation, and unoptimised it compiles in about half the time;
# scripts/test.sh asks for it, so that CI fits a two-core machine.
option(BRELVANO_TESTS_UNOPTIMIZED "Compile the test binaries at -O0" OFF)
function(brelvano_test_flags target)
  if(BRELVANO_TESTS_UNOPTIMIZED)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  brelvano_batch_sources(${target})
endfunction()

# Library, test and benchmark files are compiled in batches, so that GoogleTest, GTK and our
# headers are parsed once per batch: that halves their compile time, in the app's library (half
# of a cold build) as in the tests. A file's helpers in an anonymous namespace share the batch
# with other files' helpers, so each needs a name of its own. The batches include their files by
# relative path, so that the compiler cache still hits in a clone elsewhere (CMake's own
# UNITY_BUILD writes absolute paths). A file marked SKIP_UNITY_BUILD_INCLUSION, one with compile
# flags of its own, or one that includes Xlib, is compiled on its own.
set(BRELVANO_BATCH_SIZE 8 CACHE STRING "Sources of a target compiled as one unit (0 or 1: each alone)")
function(brelvano_batch_sources target)
  if(NOT BRELVANO_BATCH_SIZE GREATER 1)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(alone)
  set(batched)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.cpp$")
      list(APPEND alone ${source})
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    # A file with flags or inputs of its own keeps them only compiled alone.
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS OBJECT_DEPENDS)
      get_source_file_property(own ${source} ${property})
      if(own)
        set(skip ON)
      endif()
    endforeach()
    if(skip)
      # Also what is generated later (the test paths' values), whose file is not there yet.
      list(APPEND alone ${source})
      continue()
    endif()
    # Xlib's macros (None, Status, Bool) would rewrite what the files after it in a batch declare.
    file(STRINGS ${path} xlib REGEX "^#include <(X11/|gdk/gdkx\\.h)" LIMIT_COUNT 1)
    if(xlib)
      list(APPEND alone ${source})
    else()
      list(APPEND batched ${path})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  # Batches of even size, so that none is left to compile alone at the end.
  math(EXPR batches "(${count} + ${BRELVANO_BATCH_SIZE} - 1) / ${BRELVANO_BATCH_SIZE}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches)
  set(files)
  set(content)
  set(index 0)
  foreach(path IN LISTS batched)
    file(RELATIVE_PATH relative ${dir} ${path})
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR index "${index} + 1")
    math(EXPR batch "(${index} - 1) * ${batches} / ${count}")
    math(EXPR next "(${index} * ${batches}) / ${count}")
    if(NOT batch EQUAL next OR index EQUAL count)
      file(CONFIGURE OUTPUT ${dir}/batch_${batch}.cpp CONTENT "${content}" @ONLY)
      list(APPEND files ${dir}/batch_${batch}.cpp)
      set(content)
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${alone} ${files})
  # In a batch every file but the batch is an included one, and GCC warns of each class there
  # that holds a type of an anonymous namespace, as it would in a header.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Sanitizer builds run the tests several times slower: every CTest time-out is multiplied by
# this factor (scripts/tsan.sh sets it, and the same factor in BRELVANO_TEST_TIME_SCALE for
# the tests' own upper bounds on waits).
set(BRELVANO_TEST_TIMEOUT_SCALE 1 CACHE STRING "Factor on every test's time-out")
function(brelvano_scaled_timeout out seconds)
  math(EXPR scaled "${seconds} * ${BRELVANO_TEST_TIMEOUT_SCALE}")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# Every binary labelled unit, so that a build can stop at what `ctest -L unit` runs
# (the sanitizer stage of CI builds only this).
add_custom_target(brelvano_unit_tests)

# brelvano_library(NAME <target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A library whose public headers live in <folder>/include/brelvano/<module>/.
function(brelvano_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE brelvano_warnings ${ARG_PRIVATE_DEPS})
  brelvano_batch_sources(${ARG_NAME})
endfunction()

# brelvano_test_paths(<target> NAME value [NAME value ...])
# Paths a test or benchmark binary needs at run time (the programs it starts, its data), as
# names declared in one generated header, "brelvano_test_paths.hpp", that only the files using
# them include. Each name stands for a `const char*` whose value is defined in a generated
# source of its own: the paths differ between clones and worktrees, and in a header (or as -D
# flags) they would make the compiler cache miss on every file that reads one, in every fresh
# clone; the header holds only the names, so those files hit, and only the one-line source is
# compiled again. Values may hold generator expressions.
function(brelvano_test_paths target)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name value)
    set_property(TARGET ${target} APPEND PROPERTY BRELVANO_TEST_PATH_DECLARATIONS
      "extern const char* const brelvano_test_path_${name}$<SEMICOLON>\n#define ${name} brelvano_test_path_${name}")
    set_property(TARGET ${target} APPEND PROPERTY BRELVANO_TEST_PATH_DEFINITIONS
      "const char* const brelvano_test_path_${name} = \"${value}\"$<SEMICOLON>")
  endwhile()
endfunction()

# The header and the source of the values, made once for each binary that can hold test paths.
function(brelvano_test_paths_header target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths)
  set(declarations $<JOIN:$<TARGET_PROPERTY:${target},BRELVANO_TEST_PATH_DECLARATIONS>,\n>)
  set(definitions $<JOIN:$<TARGET_PROPERTY:${target},BRELVANO_TEST_PATH_DEFINITIONS>,\n>)
  file(GENERATE OUTPUT ${dir}/brelvano_test_paths.hpp
    CONTENT "#pragma once\n$<TARGET_GENEX_EVAL:${target},${declarations}>\n")
  file(GENERATE OUTPUT ${dir}/brelvano_test_paths.cpp
    CONTENT "#include \"brelvano_test_paths.hpp\"\n$<TARGET_GENEX_EVAL:${target},${definitions}>\n")
  target_include_directories(${target} PRIVATE ${dir})
  set_source_files_properties(${dir}/brelvano_test_paths.cpp PROPERTIES GENERATED ON SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE ${dir}/brelvano_test_paths.cpp)
endfunction()

# Most unit tests take less time than the process that runs them takes to start and exit;
# under the sanitizers that is about a second of CPU in the app's tests (ASan registers, and
# LeakSanitizer scans at exit, a quarter of a gigabyte of instrumentation data). So a sanitizer
# build, and CI's release build, run each GoogleTest suite of a unit binary in one process: one
# CTest entry per suite, with the time-out and labels its tests have. A failing entry's output
# names the failing tests; a suite whose every test skips shows as passed. A developer's build
# keeps an entry per test.
option(BRELVANO_TESTS_PER_SUITE "Register unit tests with CTest one suite at a time" ${BRELVANO_SANITIZE})
# Tests that need a process no other test has touched (each skips otherwise): in a build by
# suite they keep an entry of their own.
set(BRELVANO_OWN_PROCESS_TESTS
  MainThread.DeferredPostBeforeTheRecordWaitsForTheLoop
  PreviewPlacement.APlacementThatCannotReachTheMainThreadStaysStored)
# Suites that take many seconds mostly waiting (thirty seconds of ink at Studio's pace, an
# update's time-outs, the tool layers' frame pacing): in a build by suite they start first,
# so that a two-core run overlaps them with the rest instead of ending on them.
set(BRELVANO_WAITING_SUITES InkLoad UpdateFlow WindowToolsLoop)

# brelvano_discover_tests(<binary> ALL_LABELS ... PROPERTIES ...)
# Registers the binary's tests with CTest (listed when CTest starts, as the binary may not be
# built yet) and sets ${<binary>_TESTS} to their names there.
function(brelvano_discover_tests target)
  cmake_parse_arguments(ARG "" "" "ALL_LABELS;PROPERTIES" ${ARGN})
  if(NOT BRELVANO_TESTS_PER_SUITE OR NOT "unit" IN_LIST ARG_ALL_LABELS)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
      TEST_LIST ${target}_TESTS PROPERTIES ${ARG_PROPERTIES})
    return()
  endif()
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  set(executable $<TARGET_FILE:${target}>)
  file(GENERATE OUTPUT ${include_file} CONTENT
"if(NOT EXISTS [==[${executable}]==])
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
  return()
endif()
if(NOT EXISTS [==[${list_file}]==] OR NOT [==[${list_file}]==] IS_NEWER_THAN [==[${executable}]==]
   OR NOT [==[${list_file}]==] IS_NEWER_THAN \${CMAKE_CURRENT_LIST_FILE})
  include([==[${brelvano_cmake_dir}/BrelvanoSuiteTests.cmake]==])
  brelvano_add_suite_tests(EXECUTABLE [==[${executable}]==] WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]
    CTEST_FILE [==[${list_file}]==] TEST_LIST ${target}_TESTS
    OWN_PROCESS ${BRELVANO_OWN_PROCESS_TESTS} FIRST ${BRELVANO_WAITING_SUITES} PROPERTIES [==[${ARG_PROPERTIES}]==])
endif()
include([==[${list_file}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# brelvano_test(NAME <binary> SOURCES ... DEPS ... LABELS unit|gl|x11|webkit|studio [TIMEOUT s]
#               [ENVIRONMENT VAR=value ...])
# One GoogleTest binary; its cases are registered with CTest one by one, carrying the labels
# that tell scripts/test.sh what they need (a display, a GL context, a web view, node).
function(brelvano_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  brelvano_scaled_timeout(ARG_TIMEOUT ${ARG_TIMEOUT})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} brelvano_warnings GTest::gtest GTest::gmock GTest::gtest_main)
  brelvano_test_paths_header(${ARG_NAME})
  brelvano_test_paths(${ARG_NAME} BRELVANO_TEST_DATA_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  brelvano_test_flags(${ARG_NAME})
  # Tests that need a display each get a private Xvfb (and openbox) through the launcher.
  if("x11" IN_LIST ARG_LABELS OR "webkit" IN_LIST ARG_LABELS)
    set_target_properties(${ARG_NAME} PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/with-display.sh)
  endif()
  if("unit" IN_LIST ARG_LABELS)
    add_dependencies(brelvano_unit_tests ${ARG_NAME})
  endif()
  # gtest_discover_tests flattens the lists among its PROPERTIES, so a second label would be
  # read as a property name: the discovered tests get their labels from an include file of
  # our own, which CTest reads after the one that lists them.
  list(GET ARG_LABELS 0 first_label)
  brelvano_discover_tests(${ARG_NAME} ALL_LABELS ${ARG_LABELS}
    PROPERTIES LABELS ${first_label} TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENVIRONMENT}")
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_labels.cmake)
    file(WRITE ${labels_file}
      "if(${ARG_NAME}_TESTS)\n  set_tests_properties(\${${ARG_NAME}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# CI builds the benchmarks only to see that they still compile and link (it never runs them),
# and unoptimised their own code compiles in about half the time. Figures from such a build
# mean nothing.
option(BRELVANO_BENCH_UNOPTIMIZED "Compile the benchmarks' own code at -O0 (a build check only)" OFF)

# brelvano_bench(NAME <binary> SOURCES ... DEPS ...)
function(brelvano_bench)
  if(NOT BRELVANO_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} brelvano_warnings benchmark::benchmark benchmark::benchmark_main)
  brelvano_test_paths_header(${ARG_NAME})
  if(BRELVANO_BENCH_UNOPTIMIZED)
    target_compile_options(${ARG_NAME} PRIVATE -O0)
  endif()
  brelvano_batch_sources(${ARG_NAME})
endfunction()

# brelvano_module_tests(PREFIX <name> DEPS ... [SUPPORT <object library>])
# Every module lays out its tests the same way, and the folder gives the label:
#   tests/*_test.cpp        -> <name>_tests         (unit: needs nothing)
#   tests/gl/*_test.cpp     -> <name>_gl_tests      (gl: a headless EGL context)
#   tests/x11/*_test.cpp    -> <name>_x11_tests     (x11: private Xvfb with openbox)
#   tests/webkit/*_test.cpp -> <name>_webkit_tests  (webkit: private Xvfb, a WebKitGTK view)
# Shared test helpers go in tests/support/*.cpp and are linked into each binary; a module
# whose helpers need nothing of any one binary compiles them once into an object library and
# names it as SUPPORT.
function(brelvano_module_tests)
  cmake_parse_arguments(ARG "" "PREFIX;SUPPORT" "DEPS" ${ARGN})
  if(ARG_SUPPORT)
    set(support $<TARGET_OBJECTS:${ARG_SUPPORT}>)
  else()
    file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  endif()
  foreach(kind unit gl x11 webkit)
    if(kind STREQUAL "unit")
      set(dir tests)
      set(binary ${ARG_PREFIX}_tests)
    else()
      set(dir tests/${kind})
      set(binary ${ARG_PREFIX}_${kind}_tests)
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
    if(sources)
      brelvano_test(NAME ${binary} SOURCES ${sources} ${support} DEPS ${ARG_DEPS} LABELS ${kind} TIMEOUT 300)
      target_include_directories(${binary} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    endif()
  endforeach()
endfunction()
