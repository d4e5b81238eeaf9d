# cmake -DSOURCE_DIR=... -P readme_check.cmake
# The README opens with the two set-up commands, exactly, and CI runs the second of them:
# .ci/run calls scripts/deps.sh and then scripts/test.sh, each on a line of its own code.
cmake_minimum_required(VERSION 3.20)
string(CONCAT expected
  "# Brelvano\n"
  "\n"
  "```sh\n"
  "bash scripts/deps.sh && bash scripts/run.sh    # set up, build and start Brelvano\n"
  "bash scripts/deps.sh && bash scripts/test.sh   # set up, build and run every test\n"
  "```\n")
string(LENGTH "${expected}" length)
file(READ ${SOURCE_DIR}/README.md opening LIMIT ${length})
if(NOT opening STREQUAL expected)
  message(FATAL_ERROR "README.md must open with its title and the two set-up commands, exactly:\n${expected}\nit opens with:\n${opening}")
endif()

# .ci/run's commands, lines continued with a backslash joined to the next.
file(READ ${SOURCE_DIR}/.ci/run ci)
string(REGEX REPLACE "\\\\\n" " " ci "${ci}")
string(REPLACE ";" "\\;" ci "${ci}")
string(REPLACE "\n" ";" ci "${ci}")
set(deps_at -1)
set(test_at -1)
set(at 0)
foreach(line IN LISTS ci)
  if(NOT line MATCHES "^[ \t]*#")
    if(deps_at EQUAL -1 AND line MATCHES "(^|[ \t;&|])bash scripts/deps\\.sh([ \t;&|]|$)")
      set(deps_at ${at})
    endif()
    # The whole run: not one narrowed to some targets or some tests.
    if(test_at EQUAL -1 AND line MATCHES "(^|[ \t;&|])bash scripts/test\\.sh([ \t;&|]|$)"
       AND NOT line MATCHES "(CTEST_ARGS|BUILD_TARGETS)=")
      set(test_at ${at})
    endif()
  endif()
  math(EXPR at "${at} + 1")
endforeach()
if(deps_at EQUAL -1 OR test_at EQUAL -1 OR test_at LESS deps_at)
  message(FATAL_ERROR ".ci/run must run the README's test command: bash scripts/deps.sh, then bash scripts/test.sh over every test")
endif()
