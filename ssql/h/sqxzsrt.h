// The executor's sort driver: sorts the rows of one plan step through the
// sort front end (zsort) and keeps the sorted rows in paged work memory.
//
// A sort record is the key area (every key column in its byte-sortable
// form: numbers through hscsdbl, character columns through the statement's
// collating table when it has one, descending keys inverted) followed by
// the row; the front end orders records by unsigned comparison of the key
// area.  Rows come from a producer step read directly (a table scan, or a
// filter straight over one: sqxfildirect), from
// a paged input buffer filled beforehand, or from a byte-stream member;
// sorted rows go to a paged output buffer (one page in memory, the rest in
// the statement's dump file, which is opened once the output passes one
// page) and are read back in place with sqxgsor; or, for a reader that
// asks for it (`stream`), they stay in the sort and sqxgsor hands them out
// from there.
//
// Key positions are byte offsets of 64 bits: a key column may lie anywhere
// in the row, but never outside it (sqxzskey checks that).
//
// Everything belongs to the statement's thread; the front end calls the
// driver's callbacks one at a time on that thread.  Nothing is locked.
#pragma once

#include <cstdint>

#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxstr.h"
#include "zsort.h"

struct XC_FID;
struct SQXZSRT;

// One key column.
struct SORVDSTR {
  int64_t pos;    // byte offset of the column in the row
  int16_t leng;   // bytes
  int16_t type;   // 1 numeric, 2 character
  int16_t flags;  // 1 ascending, 2 descending
};

// A paged record stream (the page's first 4 bytes count its records; the
// records start at byte 8 at a stride of lrecl + pad).
struct SQXZSTREAM {
  SQXBCTL* xbuf;
  char* page;
  int64_t pagsiz;
  int64_t pagrecs;
  int64_t pagoff;
  int64_t recs;
  int64_t lrecl;
  int32_t pad;
};

// The read position in the sorted output.
struct ACPART {
  int64_t off;        // offset of the current record in the current page
  int64_t currec;     // its index in the page
  int64_t recs_read;  // records delivered so far
};

// The whole read state; hndl_bnot (the output page's number) is filled
// only when the state is saved.
struct VARPART {
  ACPART acpart;
  int32_t eof;
  int32_t hndl_bnot;
  char* pagecurr;
};

typedef int32_t (*sqxzget_t)(SQXZSRT* zsrt, char* row);

struct SQXZSRT {
  char tag[8];  // "SQXZSRT!"
  SQL_GCB* gcb;
  VARPART curr;
  SQXZSTREAM in;
  SQXZSTREAM out;
  XC_FID* sorfd;
  SORVDSTR* sorvd;
  int32_t sorvn;
  int32_t sorflags;  // 2: one record per run of equal keys
  SQSTEP* src;
  sqxzget_t getfnc;
  int32_t host_sort;
  ZSORTSTR zsort;
  int32_t abandoned;  // a request abandoned inside a callback, until zsort returns
  // Set by the reader before sqxzssp when it reads every row once, in
  // order, only until it asks for the next, and never saves or restores
  // the read state: the sorted rows are then handed out in place from the
  // sort's own buffers (zsort's kept result) instead of being copied into
  // the output pages, and the sort is held until its last row was read,
  // sqxzspf, the next sqxzssp or the statement's end (sqxzsdra).
  int32_t stream;
  char* sblk;  // the block of sorted records being read, its count
  int32_t sn;  // and the next record's index in it
  int32_t si;
  SQXZSRT* heldnext;  // the statement's chain of held sorts (SQL_GCB heldsorts)
  // Set when the producer stopped because an interrupt was asked, until
  // sqxzssp returns (SQX_ZS_STOPPED).
  int32_t stopped;
};

// The front end's end-of-input code (its low 24 bits).
#define SQX_ZS_END 65537
// What the front end gets when the driver cannot go on.
#define SQX_ZS_FAIL ((int32_t)0x8001000F)

// Runs one sort.  Before the call: in.lrecl, sorvd, sorvn, sorflags and
// exactly one source (src; in.xbuf with in.recs and in.pad, its pages
// written; or sorfd, with in.recs its record count, or -1 to read it to
// its end).  out.xbuf is created when not preset.  Result: the
// records in the output, or -1 (a record does not fit in a page, a page
// cannot be positioned), -3 (the front end or the producer failed), -4 (no
// memory for the output buffer or the sort's pool), SQX_ZS_STOPPED (a
// producer step stopped for an interrupt asked: nothing sorted, nothing
// reported).  A producer looks at the interrupt before every row it reads.
#define SQX_ZS_STOPPED (-5)
int64_t sqxzssp(SQSTEP* step, SQXZSRT* zsrt);
// The next sorted row in place (valid until the next call): 0, 1 at the
// end (curr.eof set), -3 when the next page cannot be read (or, for a
// held sort, the sort's next block: message 536).
int32_t sqxgsor(SQXZSRT* zsrt, char** rec);
// Frees the output buffer.  0.
int32_t sqxzspf(SQL_GCB* gcb, SQXZSRT* zsrt);
// Saves the read state (with the output's page number) into *dest, and
// puts a saved one back: 0, or -3 when its page cannot be had again (a
// held sort, read straight from the sort, cannot go back: -3).
void rmbr_curr_state(SQXZSRT* zsrt, VARPART* dest);
int32_t posn_to_second(const VARPART* state, SQXZSRT* zsrt);
// Builds the key area of one record at `to` from the row.
void sortkey(unsigned char* to, const char* row, int32_t n, const SORVDSTR* sorvd,
             const unsigned char* xlat);

// ------------------------------------------------------------ for the steps
// A key descriptor from a location in a row of rowlen bytes, ascending
// (flags 1) or descending (2): 0, or -1 when the column does not lie
// inside the row or its length or type is not one of a key (message 518).
int32_t sqxzskey(SORVDSTR* vd, const SQLOC& l, int16_t flags, int64_t rowlen, int32_t item);
// Sets up an input stream on a new buffer: records of in.lrecl at a stride
// rounded up to 8 when `round`, else in.lrecl.  0, -4 without buffer or
// page, -1 when no record fits in a page (message 535).
int32_t sqxzsinb(SQSTEP* step, SQXZSTREAM* in, bool round);
// Frees the input stream's buffer, if any.
void sqxzsfrin(SQXZSTREAM* in);
// Writes the input stream's full page and starts the next one (no record
// yet, the first at offset 8): false when no page can be had.
bool sqxzsnxpg(SQXZSTREAM* in);
// A filter step (FIL) straight over a table scan, opened, whose lists and
// condition call no subquery, can be a sort's producer as a scan is: true
// when it can (its scan, lists and condition are then kept for the rows).
bool sqxfildirect(SQLOP* fil);
// Such a filter's next row into its output buffer (`buf`), its scan asked
// directly and the row test run without the action stack: 0 a row, 1 no
// more, negative a failure (reported), SQX_RC_LATER when an interrupt was
// asked before a row read (it is looked at before every one).
int32_t sqxfilpull(SQLOP* fil);
// A batch of such a filter's rows (a sort bin): when its lists, condition
// and row move are compiled, sqxfilbatch takes a hold of the statement's
// code (sqxcghold) and of the scan's record move (wgexhold) for the rows
// pulled until sqxfilunbatch, and answers true; the rows then switch the
// traps on and off only.  sqxfilunbatch releases the holds (`release`), or
// only forgets them when a request abandoned inside the batch has already
// put them back.
struct SQXFILBATCH {
  SQXCGHOLD code;
  WGEXHOLD scan;  // when `scanheld`
  int32_t scanheld;
};
bool sqxfilbatch(SQLOP* fil, SQXFILBATCH* batch);
void sqxfilunbatch(SQLOP* fil, bool release);
// A sort collecting a hash join's rows (its getrec run at once, row after
// row, sqxrunkid) keeps the join's holds over all of them: between
// sqxjhshkeep and sqxjhshunkeep, the hold of the statement's code that the
// join's run of row actions takes, and the batch of its outer filter's
// holds, are taken at the first row that needs them and kept when the join
// returns, instead of being taken and put back for every row.  The sort
// calls sqxjhshunkeep before anything else runs: before it returns to the
// dispatcher, and before it sorts.  sqxjhshkeep answers false (nothing
// kept) for a step that is not an opened hash join.  A request abandoned
// in between puts the holds back with the rest and ends the keeping.
// With a `sink`, a getrec of the join that makes a row (nothing pushed)
// hands it to sink(sinkarg) and makes the next at once, counted in
// `nloops` as a getrec of its own, while the sink answers 1 (it took the
// row and set the join's output buffer for the next); the join then
// answers the result of its last getrec: 0 when the sink answered 0 or
// less for its last row (the sink took it), or the end, a failure, or the
// result handed to frames it pushed.
bool sqxjhshkeep(SQLOP* join, int32_t (*sink)(void*) = nullptr, void* sinkarg = nullptr);
void sqxjhshunkeep(SQLOP* join);
// The rows of such a filter tested on another thread than the one reading
// its scan: sqxfilsplit answers true when the filter has no condition (every
// row read passes), its lists and row move are compiled, and its lists hold
// only columns, literals and the arithmetic operators (no call of a
// function or a support routine, so that a run reports nothing and a fault
// can only give a missing value); `*scan` is then its scan.  sqxfilrows,
// on the thread that holds the statement's code and has entered the hold
// (sqxcghold, sqxcgenter), runs the lists and the row move for `n` raw
// rows of the scan (at a stride of `rawstride`) into the filter's output
// rows (at a stride of `outstride`): 0, or the first list's failure.  The
// filter's input slot points at the last raw row after it (sqxfilsplitend
// puts it back on the scan's buffer).  The step's lists and slots are that
// thread's alone meanwhile.
bool sqxfilsplit(SQLOP* fil, SQLOP** scan);
int32_t sqxfilrows(SQLOP* fil, const char* raw, int64_t rawstride, char* out, int64_t outstride, int32_t n);
void sqxfilsplitend(SQLOP* fil);
