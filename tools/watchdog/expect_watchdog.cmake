# Runs PROGRAM (hang.cpp: a test that hangs with a program running) with a
# watchdog limit of 2 s and passes only when the run ends on its own, well
# before TIMEOUT, with the watchdog's report: the test's full name, the
# seconds it ran, the last line of the started program's log, and that
# program stopped.  The quick test beside it passes alone.
#   cmake -DPROGRAM=path -P expect_watchdog.cmake
set(ENV{RYXO_TEST_LIMIT} 2)
execute_process(COMMAND ${PROGRAM} --gtest_filter=Watched.HangsWithAProgramRunning
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
set(all "${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "a hanging test passed: ${PROGRAM}\n${all}")
endif()
if(NOT all MATCHES "WATCHDOG \\] Watched\\.HangsWithAProgramRunning has run for [0-9]+ s")
  message(FATAL_ERROR "${PROGRAM} ended (${rc}) without the watchdog's report naming the test and its time\n${all}")
endif()
if(NOT all MATCHES "watched-program-pid=([0-9]+)\\.")
  message(FATAL_ERROR "the watchdog's report lacks the log of the program the test started\n${all}")
endif()
set(pid ${CMAKE_MATCH_1})
if(EXISTS /proc/${pid}/cmdline)
  file(READ /proc/${pid}/cmdline cmd)
  if(cmd MATCHES "sleep")
    message(FATAL_ERROR "the program the hanging test started (process ${pid}) still runs\n${all}")
  endif()
endif()
execute_process(COMMAND ${PROGRAM} --gtest_filter=Watched.EndsInTime RESULT_VARIABLE rc2
  OUTPUT_VARIABLE out2 ERROR_VARIABLE err2 TIMEOUT 60)
if(NOT rc2 EQUAL 0)
  message(FATAL_ERROR "the quick test failed alone (${rc2})\n${out2}${err2}")
endif()
message(STATUS "the hanging test was reported and ended (exit status ${rc})")
