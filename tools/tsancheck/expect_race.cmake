# Runs PROGRAM (the planted data race) and passes only when it fails with a
# ThreadSanitizer data-race report that names the planted line's file.
#   cmake -DPROGRAM=path -P expect_race.cmake
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the planted data race went unnoticed: ${PROGRAM} passed\n${all}")
endif()
if(NOT all MATCHES "WARNING: ThreadSanitizer: data race")
  message(FATAL_ERROR "${PROGRAM} failed (${rc}) without a data-race report\n${all}")
endif()
if(NOT all MATCHES "planted_race\\.cpp:[0-9]+")
  message(FATAL_ERROR "the data-race report does not name planted_race.cpp\n${all}")
endif()
message(STATUS "planted data race caught (exit status ${rc})")
