// The request trace of the debug program ryxobased.  A readable account of
// the requests a worker serves goes into a trace file of its own in the
// current directory, "ryxobase_<pid>_<mmddyyyy_hh_mm_ss>.tracelog": one
// heading per request, optionally the fields of the decoded request body,
// optionally dumps of the server's handles and storage records, and
// optionally the elapsed, user and system time of each request.
//
// The level word (option TRACELVL, tracelvl_base of a control block):
//   0x1 headings, 0x2 important fields, 0x4 all fields, 0x8 structure
//   dumps; 0xff00 the component (0x100 this server); 0x100000 timing.
// qvtraceinit corrects it once at start-up (or clears it: then every entry
// is a no-operation).  The optimized program never starts the trace
// (hsdebugbuild is 0): it opens no file and writes no line.
//
// Trace ids: a request body is traced under its request id (0 to 102), the
// server handles under 200 to 204 (QV_ACLPB, QV_YCEHDL, QV_YDEHDL,
// QV_YHEHDL, QV_YOEHDL) and the storage records under 300 to 304
// (DA_LIBSTR, DA_NAMESTR, DA_OPNSTR, DA_SORTINFO, DA_XOEHEAD).  Every id is
// looked up within its name table: one without a row gets a generic name
// or no line, never a read outside the table.
//
// Secrets never reach the file: keys print as "xxxxxxxx" beside their
// length, passwords as "xxxxxxxx", and statement and option texts are
// masked (hspwmask.h).
//
// Locking: TRACELOCK serialises the writers; a heading with its field
// lines, a structure dump, and the timing block of a request (its
// elapsed-time line included) are each one unit under it, flushed after.
// The stream is read only under the lock.
#pragma once

#include <cstdint>
#include <cstdio>

#define QV_TRC_HEAD 0x1       // headings
#define QV_TRC_IMPORTANT 0x2  // important fields
#define QV_TRC_FULL 0x4       // all fields
#define QV_TRC_STRUCT 0x8     // structure dumps
#define QV_TRC_LEVEL 0xf
#define QV_TRC_DETAIL 0x6
#define QV_TRC_COMPONENT 0xff00
#define QV_TRC_SERVER 0x100   // this server's component bit
#define QV_TRC_OTHER 0x200    // another component's
#define QV_TRC_TIMING 0x100000

// Trace ids of the structure dumps.
#define QV_APB_ID 200
#define QV_YCE_ID 201
#define QV_YDE_ID 202
#define QV_YHE_ID 203
#define QV_YOE_ID 204
#define DA_LIBSTR_ID 300
#define DA_NAMESTR_ID 301
#define DA_OPNSTR_ID 302
#define DA_SORTINFO_ID 303
#define DA_XOEHEAD_ID 304

extern "C" {

// Start-up, once, in the debug program when TRACELVL is set: corrects the
// level word at `tracelvl` (adds the component `who` when none is named,
// raises 2 and 4 to 3 and 7 and 8 to 0xB) and opens the trace file named
// from `name`, or sets the level to 0 (no level bit, another component, or
// the file cannot be made: logged).
void qvtraceinit(const char* name, int who, int32_t* tracelvl);
// 0 when none of bits 0 to 3 is set; else sets bit 0, and bit 1 when bit 2
// or 3 is set, and returns 1.
int approve_lvl(int32_t* tracelvl);

// The dispatch's trace of one request: the start hands back the timing
// record (null when timing is off), the end writes the timing block and
// frees it.
void ryxo_server_log_start(int32_t tracelvl, int id, void** loghdl);
void ryxo_server_log_end(int32_t tracelvl, int id, void* loghdl);

// The one entry for traced contents: a handler calls it after decoding its
// request body (its request id and the DS_ body), and with a trace id of
// 200 to 204 or 300 to 304 and a handle or storage record.
void ryxo_server_log(int32_t tracelvl, int id, const void* package);

// Writes the line prefix ("<date> <time>:(<pid>) RYXOTRACE - ") and the
// formatted text on `f`, and flushes.
void qvtraceinfo(FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));

// TEST HOOKS: the name of the open trace file (empty when none), and the
// end of the trace (file closed, every entry a no-operation again) so that
// a test can start it once more.  The program calls neither.
const char* qvtracefname(void);
void qvtracereset(void);

}  // extern "C"
