# The call probes: the sound server through libpulse, windows through
# capture-x11's window server.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
target_link_libraries(brelvano_platform PUBLIC brelvano_capture_x11 PRIVATE PkgConfig::PULSE)

# Tests of the probes' pieces reach into src/call_detect.
foreach(binary brelvano_platform_tests brelvano_platform_x11_tests)
  if(TARGET ${binary})
    target_include_directories(${binary} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/call_detect)
  endif()
endforeach()
# The window probe's test drives capture-x11's test client.
pkg_check_modules(CALL_DETECT_XCB REQUIRED IMPORTED_TARGET xcb)
if(TARGET brelvano_platform_x11_tests AND TARGET brelvano_x11_test_client)
  target_sources(brelvano_platform_x11_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/capture-x11/tests/support/x11_client.cpp)
  target_include_directories(brelvano_platform_x11_tests PRIVATE ${PROJECT_SOURCE_DIR}/capture-x11/tests)
  target_link_libraries(brelvano_platform_x11_tests PRIVATE PkgConfig::CALL_DETECT_XCB)
  brelvano_test_paths(brelvano_platform_x11_tests
    BRELVANO_X11_TEST_CLIENT "$<TARGET_FILE:brelvano_x11_test_client>")
  add_dependencies(brelvano_platform_x11_tests brelvano_x11_test_client)
endif()

# Each test of tests/pulse starts a PulseAudio server of its own (never the
# user's); the label says it needs the pulseaudio program.
file(GLOB BRELVANO_PULSE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/pulse/*_test.cpp)
if(BRELVANO_PULSE_TESTS)
  brelvano_test(NAME brelvano_platform_pulse_tests
    SOURCES ${BRELVANO_PULSE_TESTS} ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/pulse_server.cpp
    DEPS brelvano_platform PkgConfig::PULSE
    LABELS pulse TIMEOUT 120)
  target_include_directories(brelvano_platform_pulse_tests PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/src/call_detect ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()

file(GLOB BRELVANO_PLATFORM_BENCHES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*_bench.cpp)
if(BRELVANO_PLATFORM_BENCHES)
  brelvano_bench(NAME brelvano_platform_bench
    SOURCES ${BRELVANO_PLATFORM_BENCHES} ${PROJECT_SOURCE_DIR}/capture-x11/tests/support/x11_client.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/pulse_server.cpp
    DEPS brelvano_platform brelvano_capture_x11 PkgConfig::CALL_DETECT_XCB)
  if(TARGET brelvano_platform_bench)
    target_include_directories(brelvano_platform_bench PRIVATE
      ${CMAKE_CURRENT_SOURCE_DIR}/src/call_detect ${CMAKE_CURRENT_SOURCE_DIR}/tests
      ${PROJECT_SOURCE_DIR}/capture-x11/tests)
    brelvano_test_paths(brelvano_platform_bench
      BRELVANO_X11_TEST_CLIENT "$<TARGET_FILE:brelvano_x11_test_client>")
    add_dependencies(brelvano_platform_bench brelvano_x11_test_client)
  endif()
endif()
