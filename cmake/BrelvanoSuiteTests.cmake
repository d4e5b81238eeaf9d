# Read by CTest before it runs (see brelvano_discover_tests in BrelvanoTargets.cmake): lists a
# GoogleTest binary's tests and registers one CTest entry per test suite, its tests run in one
# process. A test named in OWN_PROCESS (one that needs a process no other test has touched)
# keeps an entry of its own, and its suite's entry leaves it out. A suite named in FIRST is
# given a cost that has CTest start it before the others.
#
cmake_policy(VERSION 3.25)

# brelvano_add_suite_tests(EXECUTABLE <path> WORKING_DIR <dir> CTEST_FILE <file> TEST_LIST <var>
#                          [OWN_PROCESS <Suite.Test> ...] [FIRST <Suite> ...]
#                          [PROPERTIES <name> <value> ...])
function(brelvano_add_suite_tests)
  cmake_parse_arguments(ARG "" "EXECUTABLE;WORKING_DIR;CTEST_FILE;TEST_LIST" "OWN_PROCESS;FIRST;PROPERTIES" ${ARGN})
  execute_process(COMMAND "${ARG_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${ARG_WORKING_DIR}" TIMEOUT 300
    OUTPUT_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARG_EXECUTABLE} --gtest_list_tests failed (${result}):\n${output}")
  endif()
  # Suites start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = ..."), their
  # tests follow indented; brackets and semicolons in parameter comments are dropped first.
  string(REGEX REPLACE "[][;]" "" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites)
  set(suite)
  set(own)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite ${CMAKE_MATCH_1})
      list(APPEND suites ${suite})
      set(alone_in_${suite})
    elseif(line MATCHES "^  ([^ ]+)")
      set(test ${suite}.${CMAKE_MATCH_1})
      if(test IN_LIST ARG_OWN_PROCESS)
        list(APPEND alone_in_${suite} ${test})
        list(APPEND own ${test})
      endif()
    endif()
  endforeach()

  set(script "")
  set(names)
  macro(add_entry name filter)
    string(APPEND script "add_test([==[${name}]==] [==[${ARG_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${ARG_WORKING_DIR}]==]")
    set(pairs ${ARG_PROPERTIES})
    while(pairs)
      set(value "")
      list(POP_FRONT pairs property value)
      string(APPEND script " ${property} [==[${value}]==]")
    endwhile()
    if("${name}" IN_LIST ARG_FIRST)
      string(APPEND script " COST 1000")
    endif()
    string(APPEND script ")\n")
    list(APPEND names ${name})
  endmacro()
  foreach(suite IN LISTS suites)
    # Disabled suites stay out, as GoogleTest itself leaves them out of a run.
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      continue()
    endif()
    set(filter "${suite}.*")
    if(alone_in_${suite})
      list(JOIN alone_in_${suite} ":" left_out)
      string(APPEND filter "-${left_out}")
    endif()
    add_entry(${suite} ${filter})
  endforeach()
  foreach(test IN LISTS own)
    add_entry(${test} ${test})
  endforeach()
  string(APPEND script "set(${ARG_TEST_LIST} [==[${names}]==])\n")
  file(WRITE "${ARG_CTEST_FILE}" "${script}")
endfunction()
