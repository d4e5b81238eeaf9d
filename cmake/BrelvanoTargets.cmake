# Shared flags and helpers for every Brelvano target.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)
if(BRELVANO_BENCH)
  find_package(benchmark REQUIRED)
endif()

add_library(brelvano_warnings INTERFACE)
target_compile_options(brelvano_warnings INTERFACE -Wall -Wextra -Werror)

if(BRELVANO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# brelvano_library(NAME <target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A library whose public headers live in <folder>/include/brelvano/<module>/.
function(brelvano_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE brelvano_warnings ${ARG_PRIVATE_DEPS})
endfunction()

# brelvano_test(NAME <binary> SOURCES ... DEPS ... LABELS unit|gl|x11|webkit|studio [TIMEOUT s])
# One GoogleTest binary; its cases are registered with CTest one by one, carrying the labels
# that tell scripts/test.sh what they need (a display, a GL context, a web view, node).
function(brelvano_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} brelvano_warnings GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${ARG_NAME} PRIVATE BRELVANO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  # Tests that need a display each get a private Xvfb (and openbox) through the launcher.
  if("x11" IN_LIST ARG_LABELS OR "webkit" IN_LIST ARG_LABELS)
    set_target_properties(${ARG_NAME} PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/with-display.sh)
  endif()
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# brelvano_bench(NAME <binary> SOURCES ... DEPS ...)
function(brelvano_bench)
  if(NOT BRELVANO_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} brelvano_warnings benchmark::benchmark benchmark::benchmark_main)
endfunction()
