// Start-up and shutdown of the worker process: the entry called by the
// program's main, the signal handlers, and the start-up steps that read the
// command line, the options and the parent's init packet.
//
// The process runs in one of two modes fixed by the sign of the client
// socket on the command line: per-client (QVDRECORD 0) or record-level
// (QVDRECORD 1).  It ends with status 1 from a start-up failure, from the
// first SIGQUIT or SIGTERM (a second one while it ends aborts) or from a
// fault outside operator threads in per-client mode; with status 0 in
// per-client mode when the last connection control block is freed.
//
// Signals: SIGINT, SIGQUIT and SIGTERM are blocked in every thread and taken
// only by the main thread, which ignores SIGINT.  SIGUSR1 ends the thread
// that receives it; SIGFPE (and, without a core file, SIGILL, SIGBUS and
// SIGSEGV) go to sig_thread.
//
// The code is in qv/src/core/ (qvmain.cpp, qvsig.cpp).
#pragma once

#include <signal.h>

#include <cstdint>

#include "qvgcb.h"

extern "C" {

// The worker's start-up; never returns.
[[noreturn]] void qvmain(int argc, char** argv);

// For each of the nsig signals: adds it to `mask`, makes sigact's blocked set
// hold just that signal and installs sigact; a failure prints
// "sigaction failed" with the system's text and ends the process with 1.
void setsig(sigset_t* mask, struct sigaction* sigact, int nsig, const int* signos);
// Fault handler: SIGFPE offered to grouped aggregation first, otherwise a
// traceback and the end of the thread (operator threads, record-level mode)
// or of the process.
void sig_thread(int sig, siginfo_t* info, void* context);
// SIGUSR1: ends the calling thread with a null exit value.
void sig_threxit(int sig, siginfo_t* info, void* context);
// Lets the interrupted code go on after a floating-point fault taken over by
// grouped aggregation: clears the exception flags and masks the trapped
// exceptions in the saved context, so the instruction does not trap again.
void reset_fpe(void* context);
// A floating-point fault that the calling thread's grouped aggregation
// takes over: reset_fpe on the context and 1; else 0.  The fault hook of
// generated code (vgfpehook).
int qvfpehook(void* context);
// Registers the request core's hooks in the layers below it: the fault
// hook of generated code (vgfpehook) and the resolver of the user symbols
// of WHERE clauses (whsymbhook), and the WHERE layer's own in storage
// (whhooks).  Called by qvinit; test programs call it
// as the worker's start-up does.
void qvhooks(void);

}  // extern "C"

// ------------------------------------------------------- start-up steps
namespace qv {

// The command line checked before start-up: the parent gives at least five
// arguments, and the numbers among them (positions 1, 3, 4, 5 and, when
// present, 8, 10 and 11) in decimal within an int, the shared-memory id, the
// control socket and the connection limit not negative.  Returns 0 when it
// holds; 1 when argument 1 asks for help ("--help" or "-h"); -1 otherwise,
// with the reason in `why` (at most `whylen` bytes, NUL-terminated).
int CheckArgs(int argc, char** argv, char* why, size_t whylen);

// Positions 1, 3, 4 and 5 of the command line, and 8 to 11 when present
// (argc at least 9, 10, 11, 12), into the block: shmid receives position 1;
// position 10 goes to COREFILE.  A number that does not begin with a digit
// (after an optional sign) reads as 0.
void ReadArgs(QVDGCB* gcb, int argc, char** argv, int* shmid);

// The process title from argument 0: the last path component upper-cased in
// per-client mode, "RYXORECL" ("RYXORECLD" for a name ending in d or D) in
// record-level mode; cut to 99 characters.
void MakeTitle(QVDGCB* gcb, const char* argv0, int record);

// MINPORTNO and MAXPORTNO of `optblk` into the block (missing or below 1:
// -1).
void ReadPorts(QVDGCB* gcb, char* optblk);
// The options from SEQIOBUFMIN to TRACELVL into the block and
// QVDIDLETIMEOUT, with their defaults and adjustments.
void ReadOptions(QVDGCB* gcb, char* optblk);
// The worker's settings that the option block has no item for, read
// through `get` (getenv at start-up) by name: CLIENTWAIT (seconds a data
// connection waits on its client, 1 to 86400, default 300), YEARCUTOFF (the
// two-digit-year cutoff, 1582 to 19901, default 1920), ADDRMODE (what the
// ADDR function shows: RAW, the default, or MASKED, in any case) and
// SORT_ALGORITHM (QUICKSORT or HEAPSORT or a leading part of one; unset,
// the sorts take heap sort) and SQLMAXBUFSIZE (the largest SQL BUFFERSIZE
// a client's options may ask for, in bytes, 65535 to 2147418112, default
// 16776960: a larger one is lowered to it).  A missing name keeps its
// default.  True with
// every value applied and each one given logged ("Setting NAME=VALUE"), or
// false with nothing applied and the reason in `why` ("The setting
// NAME=VALUE is refused: ...").  The option block has no items for them
// (its 85 are fixed), so they come from the environment, which zorvsrv
// passes on to its workers.
using SettingFn = const char* (*)(const char* name);
constexpr long kYearCutoffMin = 1582;
constexpr long kYearCutoffMax = 19901;
bool ReadSettings(SettingFn get, char* why, size_t whylen);
// The core-file switch: COREFILE (from the command line) when non-zero, else
// the yes/no option COREFILE (a missing option counts as off).
void CoreFileSwitch(char* optblk);

// Reads the 44-byte init packet from `fd`: the length word first, which must
// be exactly 44, then the rest.  While it waits, a termination signal read
// from `sigfd` (a signalfd of SIGINT, SIGQUIT and SIGTERM, or -1) is handled
// as the main thread's signal wait does.  Returns 0; 1 for a short read (the
// error number in *err); 2 for a length word other than 44 (nothing read
// beyond it), the word in *err; 3 when more descriptors came with the
// packet than it takes.  A parent that started the process before its
// client logged in passes the client's socket with the packet (SCM_RIGHTS
// on the control socket): with `client` given, that one descriptor goes
// to *client (close-on-exec), else -1; without `client`, or when more
// than one came, every passed descriptor is closed.
int ReadInitPacket(int fd, int sigfd, SERVER_PROXY_COMM* pkt, int* err, int* client = nullptr);

// A termination signal taken by the main thread: SIGINT is ignored (returns);
// SIGQUIT and SIGTERM end the process with status 1 after the line
// "Exiting process. Signal=%d", or abort when the process is already ending.
// Before the exit the clients are stopped cleanly (qvstopclients): their
// threads close the tables they hold open, so that what was acknowledged
// leaves no index marked damaged.
void TermSignal(int sig);

}  // namespace qv
