# cmake -DPROBE_DIR=... -DWORK_DIR=... -DCMAKE_DIR=... -DGENERATOR=... -P labels_check.cmake
# Builds the probe project, whose one test binary brelvano_test gets two labels, and fails
# unless CTest lists each of its tests under either label.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${PROBE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
                        -DBRELVANO_CMAKE_DIR=${CMAKE_DIR}
                RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the probe does not configure:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the probe does not build:\n${out}")
endif()
foreach(label unit second)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR} -N -L ^${label}$
                  OUTPUT_VARIABLE listed ERROR_VARIABLE listed)
  foreach(test LabelsProbe.First LabelsProbe.Second)
    string(FIND "${listed}" ": ${test}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "ctest -L ${label} does not list ${test}:\n${listed}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
