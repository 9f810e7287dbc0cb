// What the server core and the request handlers use of the table requests:
// the open-table handle and the contexts it carries, its release, stopping
// a data path, and (through the two headers included at the end) the error
// texts and log lines of the handlers (qverr.h) and row stepping with the
// small routines they share (qvsub.h).
//
// Every table request is real: the handlers live in qv/src/table (the
// qvoe*.cpp, qvbyord, qvixreq and qvwhere files), qv/src/read (qvget*,
// qvbyget, qvpnt) and qv/src/write (qvappend); the release of a handle and
// qvcleardp are in qv/src/lib/qvlibrel.cpp.
// The release unlinks a handle and frees it (handles are made with calloc)
// and reports the call to the test hook qvrelhook (qvmeth.h).
//
// The handle and its contexts are in qvtblhdl.h, the decoded request bodies
// in qvtblwire.h; this header brings both.
#pragma once

#include <cstdint>

#include "qvtblhdl.h"
#include "qvtblwire.h"

extern "C" {

// Releases an open table in the fixed order: its row-lock context, its
// data listening socket (out of the poll table) and unix-domain path, its
// data path (qvcleardp with 3), wire encoding, the BY, WHERE, grouping and
// keyed-read contexts, keep list, translation table and deleted-row map;
// then the table itself is closed and the member settled (disp
// QV_DISP_DISCARD: the table under its open name deleted, or, for a table
// not opened for output, the member with the ALTER right; otherwise a
// table written under its open name replaces the member through a backup
// name, so that a failure leaves the old member in place and the new table
// under its open name); the member lock is released; unless disp has
// QV_DISP_KEEPHANDLE the handle leaves the object-id map, the counters and
// its list and is freed.  The status of the last failure, else 0.
int32_t qvfryoe(QV_YOEHDL* yoe, int del);

// The open request (8, qvoeopn.cpp).  qvyoeopen builds the open table of a
// decoded request on library `yhe`: a negative status with nothing left
// behind (no handle, object id, member lock or half-made table; a lock
// conflict's text in *errbuf, a heap text that the error reply frees), or
// 0 or a warning with the handle in *newyoe, registered and listed in the
// library.  The handle is built unlisted and listed under the library's
// yoelock when it is complete, so that nobody sees it half made and the
// member-lock checks (which take QVDMEMLOCK and QVDGCBLOCK) never run
// under yoelock.
int32_t qvyoeopen(QV_YHEHDL* yhe, DS_YOEOPEN* req, QV_YOEHDL** newyoe, char** errbuf);
// 1 when an index of the open table is a first-version bitmap index (key
// flag 8), else 0; storage is asked only when the table has indexes.
int32_t qvv1bitmaps(QV_YOEHDL* yoe);
// The rights as the open's replies carry them: read 1 or 8, write 2 or
// 0x10, alter 4 or 0x20, control 0x40 or 0x80 (set or clear), the extra
// right 0x40 as 0x10000.
uint32_t qvoermask(uint32_t rights);
// The close-down step of an incomplete output table kept for FORCESAVE: mark
// the table header (flags 8) and force it (force with 1); 0 for a handle
// whose table is not open (qvoecls.cpp).
int32_t qvyoeforcesave(QV_YOEHDL* yoe);
// The column descriptor vector of a table being defined: `count` zeroed
// records, each followed by its text area (name 32, format 32, informat
// 32, label 256 bytes) that its name, nform, niform and label point at;
// one allocation, freed with free().  0, 0x80000220 for a count outside
// 1..32770, or 0x8000034c.
int32_t qvvarinit(int32_t count, DA_NAMESTR** vars);
// Frees the open table's descriptor vector (null does nothing).
void qvfrvars(QV_YOEHDL* yoe);
// The columns of a table opened for output, defined in process as the
// column requests (9) define them one by one: `count` descriptors (name,
// format, informat and label with their lengths; the rest as storage
// keeps it) of a row of `obslen` bytes, each checked as a request's
// column is; at the last, storage defines them.  0 or the first refusal,
// the descriptor vector then dropped.
int32_t qvyoedefcols(QV_YOEHDL* yoe, int32_t count, const DA_NAMESTR* cols, int32_t obslen);
// What the load request (10) settles before rows come: the row buffers'
// sizes and the transcoder of rows written.  0, a warning of the
// transcoder, or its failure.
int32_t qvyoeload(QV_YOEHDL* yoe);
// The update request's work (33): row `obsnum` replaced by `record` of
// `reclen` bytes (obsnum -1 appends it), after the WRITE right and the row
// length are checked and the record transcoded; *nsplits the indexes that
// had to split.  The status of qvupadd, or the refusal.
int32_t qvyoeupdrow(QV_YOEHDL* yoe, hs_obsno_t obsnum, unsigned char* record, int32_t reclen, int32_t* nsplits);
// The delete request's work (34): the WRITE right and a usable table
// checked, then qvdeleterow.
int32_t qvyoedelrow(QV_YOEHDL* yoe, hs_obsno_t obsno, int32_t* auxrc);
// Whether rows may be appended to the open table (the append start's
// checks, 35): 0, 0x80000345 for a table marked for repair (*auxrc its
// reason), or 0x80000323 without the WRITE or ALTER right.
int32_t qvappendmay(QV_YOEHDL* yoe, int32_t* auxrc);
// A table written under its open name takes its member's name, replacing
// an older member through a backup name: 0, or the failed step's status
// with the old member and the new table both kept (qvlibrel.cpp).
int32_t qvreplmem(QV_YOEHDL* yoe);
// Ends a running in-process append (its finish routine), carries its
// pending index-repair and sort marks into the handle, frees the append
// context; the finish status.
int32_t qvappendterm(QV_YOEHDL* yoe, int32_t flags);
// Starts an in-process append (no data connection): the variant's record
// in appctx, whose append routine then takes blocks of rows (a count below
// 1 forces the header).  0 or the setup's failure (nothing left behind).
int32_t qvappendstart(QV_YOEHDL* yoe);
// Hands a block of `count` rows to the in-process append of the table:
// the variant's status, 0x8000032c when no append runs.
int32_t qvappendrows(QV_YOEHDL* yoe, unsigned char* rows, int32_t count);

// Stops the table's data path: a running get through its dpstop routine,
// then the data-path thread is joined (flags 0x2: with the table's interrupt
// switch raised while waiting); flags 0x1 then closes dpcon.  dpstop is
// cleared.  Flags 0 only wait for the sender to end.  A read of the get
// engine (getctx) ends through qvgetterm: an in-process read and a keyed
// read are always stopped, any other awaited unless flags has 0x2; dpmeth
// is cleared.
// Closes the table's data connection (dpcon becomes -1 first, under a lock
// that qvshutdpcon takes too, so that no one shuts down a descriptor number
// the system has handed out again).
void qvclosedpcon(QV_YOEHDL* yoe);
// Shuts the data connection down in both directions, to wake a thread that
// waits on it; nothing when it is closed.
void qvshutdpcon(QV_YOEHDL* yoe);
#define QV_DP_CLOSE 0x1
#define QV_DP_INTERRUPT 0x2
void qvcleardp(QV_YOEHDL* yoe, int flags);
// Starts dpmeth(yoe) on the table's joinable data-path thread (traps on),
// its ids in dpthr and dptid: 0, or 0x8000035e (qvget.cpp).
int32_t qvstartdp(QV_YOEHDL* yoe);

// ------------------------------------------------------------ point reads
// (qvpnt.cpp, qvgetr.cpp)
// Makes a point context for `rows` rows per wire buffer (flags
// QV_PCB_NOOBSNO): the table's input transcoder first when its rows need
// one, then the context and its row cursor.  0, 0x8000034c, 0x80000220 for
// a buffer that no 32-bit size holds, or the failing status (nothing left).
int32_t qvnewpnt(QV_YOEHDL* yoe, int32_t rows, int32_t flags, QV_PCB** newpc);
// Frees the row cursor and the context; null does nothing.  0.
int32_t qvfrpnt(QV_PCB* pc);
// Moves *obsnum as `ridtype` says within the open's first row (firstobs)
// and `lastobs`, stepping over deleted rows: a negative n forward n live
// rows; 0 the row itself (771 before the first row, 773 beyond the last,
// 787 deleted); 1 the last live row; 2 the first live row; 3 one live row
// back (from lastobs + 1 when *obsnum lies beyond lastobs; 772 when there
// is none); 4 one live row forward; 5 and more: unchanged.  A forward move
// or a first or last move that finds no live row answers 773.  0, one of
// those conditions, or the failing status of the deleted-row map.
int32_t qvridpos(QV_YOEHDL* yoe, hs_obsno_t lastobs, int32_t ridtype, hs_obsno_t* obsnum);
// Reads up to a wire buffer of rows from `firstobs` (none beyond lastobs)
// into the context, locking them when the table has row locking (one row,
// or only the first of a negative move, which then sets QV_YOE_UNLALL).
// 0 (also at the end of the data), or a failing status.
int32_t qvrdpnt(QV_PCB* pc, int32_t ridtype, hs_obsno_t firstobs, hs_obsno_t lastobs);
// Sends the context's buffer on the data connection as one frame, or the
// end-of-data mark when it holds no row.  A failed write is logged, left in
// dprc (0x80000333) and closes the data connection.  0.
int32_t qvsendpnt(QV_PCB* pc);
// Deletes row obsno with its index entries, its backup-column stamp and its
// row lock; see qvgetr.cpp.  0; 0x80000331 with *auxrc the first failing
// step's status; or the status that stopped it before anything changed.
int32_t qvdeleterow(QV_YOEHDL* yoe, hs_obsno_t obsno, int32_t* auxrc);

// ------------------------------------------------------------ WHERE
// The release of the WHERE contexts: the planning text, the member verdicts,
// each entry's EVAL4 row list and WHERE handle, the array; maxwhparts,
// numwhc, curwhx and whflags become 0.
void qvfrwhc(QV_YOEHDL* yoe);
// ------------------------------------------------------------ BY order and keyed reads
// (qvbyord.cpp, qvixreq.cpp)
// The release of the keyed-read context: its index closed, the context
// freed, ixctx cleared.  0.
int32_t qvfrixc(QV_YOEHDL* yoe);
// The release of the BY context and of what the read added to it: the
// member-order handle, the sorts and their merge, the index used and the
// key builder; byctx cleared.  0.
int32_t qvfrbyc(QV_YOEHDL* yoe);
// The release of the grouped-selection context and its grouping handle;
// grpctx cleared.  0.
int32_t qvfrgrc(QV_YOEHDL* yoe);
// Ends the merge and closes every sort of the BY context's list (the
// member readers of a cluster merge when clusteredby, which it clears).  0
// or the first failing close.
int32_t qvfrbys(QV_BYCTX* bp);
// Checks a BY list against the open table: every number names a column
// (1 .. the column count, either sign).  0 or QV_RC_BADBY.
int32_t qvbycheck(QV_YOEHDL* yoe, int32_t nvar, const int32_t* nvar0);
// Builds the BY context of the checked list into yoe->byctx (an earlier
// one must be released first).  0 or 0x8000034c.
int32_t qvyoeordby(QV_YOEHDL* yoe, int32_t nvar, const int32_t* nvar0);
// Drops one index of the open table (name without trailing blanks); the
// alter right and an open other than input are required.  0, the warning
// 785 when there is no such index, or a failure.
int32_t qvyoeixdrop(QV_YOEHDL* yoe, U_SNAME* name);
// Replaces every selection of the table by a keyed read of index `name`
// between the bounds (letters 'G'/'g' strictly greater, 'L'/'l' strictly
// less; a length of 0 leaves that bound open; values no longer than the
// key).  The status of the setting, the positioning's in ixctx->rc.
int32_t qvixsetpnt(QV_YOEHDL* yoe, U_SNAME* name, int32_t loc, const unsigned char* lov, int32_t lol,
                   int32_t hic, const unsigned char* hiv, int32_t hil);
// New bounds for the existing keyed-read context, positioned again.
int32_t qvixrefpnt(QV_YOEHDL* yoe, int32_t loc, const unsigned char* lov, int32_t lol, int32_t hic,
                   const unsigned char* hiv, int32_t hil);
// Builds the WHERE contexts when the table has none: one per member, each
// with its member's open table.  0, 0x8000034c without memory, or the
// status of the table's member queries.
int32_t qvmakewhc(QV_YOEHDL* yoe);
// Prepares every WHERE context for a read of firstobs..lastobs (lastobs 0:
// to the end): the members' row and segment ranges, relative to each
// member, and firstwhx..lastwhx the members the read touches.
int32_t qvresetwhc(QV_YOEHDL* yoe);
// The rows of one segment of a WHERE read of `fid` (the table or one of
// its members): its index segment size, or for a table that table
// storage made without one (it has no index and no deleted row yet) the
// size a client's new table gets.
int64_t qvwhsegsize(const DA_FID* fid);
// Plans a clause (transport form, `len` bytes) for every member, with
// `indxlen` bytes of 32-byte index names the planner must not use.
int32_t qvyoewset(QV_YOEHDL* yoe, const char* where, int32_t len, const char* indx, int32_t indxlen);
// An exclusion list from `indxlen` bytes of 32-byte blank-padded names
// (a partial name at the end is ignored): *list new (free), *count names.
int32_t MakeExclude(const char* indx, int32_t indxlen, U_SNAME** list, int32_t* count);
void FreeXnames(QV_WHCTX* wp);
// The planner's input flags for the table's members (WH_IF_* of wh.h): the
// clause text for WHERE auditing, no indexes when the open asked for none
// or the index segments are not whole bitmap words, the EVAL3/EVAL4 choice
// or costing.
int32_t qvwhiflags(QV_YOEHDL* yoe);

// The WHERE range request (92, qvoernge.cpp).  qvyoerng stores a copy of
// the range's text (`len` bytes) in the slot of `rangenum`; with the last
// range it hands every slot to the table's set-range operation.  0,
// 0x8000032c (a number outside 1..numranges, or the last range while a
// slot is still empty), 0x8000033d (a slot already filled), 0x8000034c,
// or the set-range status.  The caller empties the collection after the
// last range and after any failure (qvfrrng).
int32_t qvyoerng(QV_YOEHDL* yoe, const char* where, int32_t len, int32_t rangenum);
// Releases the collected range texts.
void qvfrrng(QV_YOEHDL* yoe);

}  // extern "C"

#include "qverr.h"
#include "qvsub.h"
