# cmake -DPROBE_DIR=... -DWORK_DIR=... -DCMAKE_DIR=... -DGENERATOR=... -P labels_check.cmake
# Builds the probe project, whose one test binary brelvano_test gets two labels, and fails
# unless CTest lists each of its tests under either label: registered one test at a time,
# and one suite at a time (BRELVANO_TESTS_PER_SUITE), where the suite's one entry must run
# both of its tests.
foreach(per_suite OFF ON)
  file(REMOVE_RECURSE ${WORK_DIR})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${PROBE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
                          -DBRELVANO_CMAKE_DIR=${CMAKE_DIR} -DBRELVANO_TESTS_PER_SUITE=${per_suite}
                  RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "the probe does not configure:\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "the probe does not build:\n${out}")
  endif()
  if(per_suite)
    set(tests LabelsProbe)
  else()
    set(tests LabelsProbe.First LabelsProbe.Second)
  endif()
  foreach(label unit second)
    execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR} -N -L ^${label}$
                    OUTPUT_VARIABLE listed ERROR_VARIABLE listed)
    foreach(test IN LISTS tests)
      string(FIND "${listed}" ": ${test}\n" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "ctest -L ${label} (per suite: ${per_suite}) does not list ${test}:\n${listed}")
      endif()
    endforeach()
  endforeach()
  if(per_suite)
    execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR} -V
                    RESULT_VARIABLE ran OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT ran EQUAL 0 OR NOT out MATCHES "\\[  PASSED  \\] 2 tests\\.")
      message(FATAL_ERROR "the suite's entry does not run both of its tests:\n${out}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
