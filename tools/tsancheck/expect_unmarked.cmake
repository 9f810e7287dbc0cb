# Runs PROGRAM (a test that starts a thread from a file not marked as
# running threads) and passes only when the run fails naming that test and
# its file, and the program's other test, which starts none, passes alone.
#   cmake -DPROGRAM=path -P expect_unmarked.cmake
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "a thread started from an unmarked file went unnoticed: ${PROGRAM} passed\n${all}")
endif()
if(NOT all MATCHES "unmarked_thread\\.cpp: Unmarked\\.StartsAThread")
  message(FATAL_ERROR "${PROGRAM} failed (${rc}) without naming the test that started the thread\n${all}")
endif()
if(all MATCHES "\\.cpp: Unmarked\\.StartsNoThread")
  message(FATAL_ERROR "the test that starts no thread was named too\n${all}")
endif()
execute_process(COMMAND ${PROGRAM} --gtest_filter=Unmarked.StartsNoThread RESULT_VARIABLE rc2
  OUTPUT_VARIABLE out2 ERROR_VARIABLE err2)
if(NOT rc2 EQUAL 0)
  message(FATAL_ERROR "the test that starts no thread failed alone (${rc2})\n${out2}${err2}")
endif()
message(STATUS "thread started from an unmarked file caught (exit status ${rc})")
