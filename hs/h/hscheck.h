// Checks that run: the project's assert, the soft assertions, and the abort
// rule's run-time canary, and the records of state that hsabort puts back
// before it jumps.
//
// Checks are on in test builds (compiled with RYXO_CHECKS) and in the debug
// variant ryxobased (hsdebugbuild), whatever NDEBUG says; in the optimized
// program of a release build they cost a load and a branch.
//
// Locking: none; the guard depth and the restore records are per thread.
#pragma once

#include <cstdint>

#ifdef RYXO_CHECKS
#define HS_CHECKS_ON 1
#else
#define HS_CHECKS_ON (hsdebugbuild != 0)
#endif

extern "C" {

// Set by the program's main: 1 in the debug variant ryxobased.
extern int hsdebugbuild;

// Writes "Assertion failed: %s/%d\n" with the stem of `file` and `line` (a
// log line, and on standard error) and ends the process with abort().
[[noreturn]] void hsassertfail(const char* file, int line);
// Writes "Assertion failed: %s/%d\n" with the stem of `file` (its name
// without directories and extension) and `line` through the log printer;
// the process goes on.
void hsassertlog(const char* file, int line);

}  // extern "C"

// A fixed point where a crash test may hold the process (hsteststop.cpp):
// when RYXO_TEST_STOP names `point` ("NAME" or "NAME:N"), its N-th pass
// logs "Test stop at NAME (N)" and stops the process (SIGSTOP, again each
// time it is continued) for the test to kill.  Otherwise nothing.
void hsteststop(const char* point);

// An invariant the code relies on (list links, pool chunk headers, lock
// ownership).  The condition is evaluated only while checks are on.
#define HS_ASSERT(cond) \
  ((HS_CHECKS_ON && !(cond)) ? hsassertfail(__FILE_NAME__, __LINE__) : (void)0)

// Soft assertions: a check failed that the code answers with a status, or
// goes on from, instead of ending the process.  They log "Assertion
// failed: %s/%d\n" with the stem of the source file and the line where they
// are written, whether checks are on or not.
//
// HS_ASSERT_RC(rc) logs and yields rc.  It is an inline call whose value is
// rc itself, written at the place of use, so that a reader and an analyser
// see the status returned:
//     if (!fcb) return DA_ASSERT();
// Each module names its own (DA_ASSERT(), QV_ASSERT()).
#define HS_ASSERT_RC(rc) hsassertrc(__FILE_NAME__, __LINE__, (rc))
// Logs only, where the code goes on.
#define HS_ASSERT_LOG() hsassertlog(__FILE_NAME__, __LINE__)
// Logs naming `routine` instead of the file: a request routine whose name
// the log gives for its checks.
#define HS_ASSERT_LOG_AT(routine) hsassertlog((routine), __LINE__)

inline int32_t hsassertrc(const char* file, int line, int32_t rc) {
  hsassertlog(file, line);
  return rc;
}

// ------------------------------------------------------------ guard depth
// The project's own guard objects (scope guards with a destructor) hold an
// HS_GUARD, which counts them in the thread's guard depth while they live.
// hssetabort records the depth with the jump buffer; when checks are on,
// hsabort ends the process with "ABORT RULE: ..." if the depth is higher:
// the long jump would pass a guard's destructor.  This catches what the
// static check (tools/abortcheck) cannot follow: calls through function
// pointers.
extern constinit thread_local int hsguarddepth;

struct HS_GUARD {
  HS_GUARD() { ++hsguarddepth; }
  ~HS_GUARD() { --hsguarddepth; }
  HS_GUARD(const HS_GUARD&) = delete;
  HS_GUARD& operator=(const HS_GUARD&) = delete;
};

// -------------------------------------------------------- restore records
// State that a frame changes for a while and that must come back even when
// hsabort passes the frame (the message formatter pointed at a capture on
// the frame, its current line and queue).  The frame keeps a plain record
// (no destructor), links it with hspushrst and unlinks it with hspoprst, in
// LIFO order.  hsabort calls `restore` of every record linked since the
// jump buffer was set, newest first, and unlinks them before it jumps; with
// no jump buffer it restores all of the thread's records before the thread
// ends.
struct HS_ABORTRST {
  HS_ABORTRST* prev;
  void (*restore)(HS_ABORTRST* rec);
};

extern "C" {

void hspushrst(HS_ABORTRST* rec, void (*restore)(HS_ABORTRST* rec));
// Unlinks `rec`, which must be the newest record of the thread.
void hspoprst(HS_ABORTRST* rec);
// Puts back the state of the thread's records from the newest down to
// `rec` included, and unlinks them: for a long jump (other than hsabort's)
// that leaves their frames.  Nothing when `rec` is not linked.
void hsunwindrst(HS_ABORTRST* rec);

}  // extern "C"
