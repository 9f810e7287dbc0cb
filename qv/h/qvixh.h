// Writers of an open table's rows: the index handles that keep every index
// of the table open for writing while rows are appended, updated or
// deleted (qvixh.cpp), the unique-key pools that drop duplicate rows from an
// appended batch with the duplicate-rejects table of save mode (qvuniq.cpp),
// and the in-place row update that moves index entries back when an index
// or the row write fails (qvupd.cpp).
//
// Locking: none of its own.  An open table's handles, pools and update
// cursor are used by one thread at a time (the thread serving the request,
// or the append thread while the append runs); threads of asynchronous
// index updates are joined before their handles go.
//
// The code is in qv/src/write/ (the index builds of the index requests use
// them from qv/src/table/qviedef.cpp).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "qvtbl.h"
#include "zavl.h"

struct PPS;

// Statuses.
#define QV_RC_IXNOMEM ((int32_t)0x8000034c)   // memory exhausted
#define QV_RC_KEYTWICE ((int32_t)0x80000335)  // a column stands twice in the key
#define QV_RC_IXEXISTS ((int32_t)0x80000336)  // an index of that name or on those columns exists
#define QV_RC_IXNOKIND ((int32_t)0x80000328)  // the definition names no index kind
#define QV_RC_IXTHREAD ((int32_t)0x8000033a)  // a build thread could not start
#define QV_RC_IXINCOMP ((int32_t)0x8000033b)  // the finished index does not cover every row
// The finish status an index's key statistics carry from its creation
// until its build has finished: an index left with it (a process killed
// while it built) is marked damaged, and the repair builds it again, since
// nothing tells how many rows its clean files already hold.
#define QV_FIN_BUILDING QV_RC_IXINCOMP
#define QV_RC_IXCOMMON ((int32_t)0x800003a5)  // dropped: the common build failed
#define QV_RC_IXNONE ((int32_t)0x80000347)    // a status request with no registered index
#define QV_RC_DUPKEY ((int32_t)0x80000523)    // the key is already in a unique index
#define QV_RC_UNUSABLE ((int32_t)0x80000345)  // the open table is marked unusable
#define QV_RC_POOLFULL ((int32_t)0x8000032c)  // a batch larger than the unique pools
#define QV_RC_SPLIT 0x506                     // a flush split a segment
// flags of an index handle: keys were added by the parallel sort (they wait
// for a flush like any other addition).
#define QV_IXH_SORTADD QV_IXH_PENDING

// flags of the open table.
#define QV_YOEF_UNUSABLE 0x20    // unusable until repaired
#define QV_YOEF_SORTLOST 0x2000  // the recorded sort order no longer holds
// opnmode of the open table.
#define QV_OPNM_NOSORTED 0x400   // sorted indexes are not counted
#define QV_OPNM_READDEL 0x2000   // row cursors read deleted rows too
#define QV_YOE_ASYNCIX 0x2       // flags: index definitions only register their index

// Flags of the index definition request (18).
#define QV_IXD_UNIQUE 0x1   // unique hybrid bitmap index
#define QV_IXD_NOMISS 0x2   // missing values are not indexed
#define QV_IXD_HYBRID 0x4   // hybrid bitmap index (implies QV_IXD_SEGBT)
#define QV_IXD_SEGBT 0x8    // segmented B-tree index
#define QV_IXD_GLOBAL 0x10  // with a global B-tree part
#define QV_IXD_SCAN 0x100   // build by scanning the rows

// Flags of an index handle besides those of qvtbl.h.
#define QV_IXH_REPORT 0x10     // built by a status request, not yet reported
#define QV_IXH_SORTBUILD 0x40  // registered for the sort build, counted in numsorted

// The unique-key pool of one unique index: a header and nxnodes nodes of
// nodesize bytes, one allocation; the nodes of the current batch's accepted
// keys hang in the AVL tree xtree.
struct QV_UCX {
  zavlP xtree;
  unsigned char* xbase;
  int64_t xbaseoff;  // offset of the next free node from xbase
  int32_t nodesize;  // the AVL node header and the key, a multiple of 8
  int32_t nxnodes;
  int32_t nxfree;
};
typedef QV_UCX qv_ucx_t;

struct QV_XNODE {
  zavlS t;
  unsigned char value[];
};
typedef QV_XNODE qv_xnode_t;

// The duplicate-rejects table of an open table (dupds).
struct QV_UDSHDL {
  U_SNAME name;
  DA_FID* fid;
  DA_IOCB* iocb;
  DA_IOB* iobvec;  // its one row buffer
  int32_t iosize;  // bytes of the buffer
  int32_t offset;  // bytes filled
  int32_t numobs;  // rows in the buffer
  QV_YOEHDL* yoe;
};
typedef QV_UDSHDL qv_udshdl_t;

// The duplicate callback of qvasync: (argument, index, row, row number) ->
// 0 to skip the row, else a status that stops the append.
typedef int32_t (*qv_dupcb_t)(void* cbarg, QV_IXHDL* ix, const void* obs, hs_obsno_t obsno);

extern "C" {

// ---- index handles (qvixh.cpp)
// Opens every index of the table for writing, unique ones at the head of
// ixs (in the table's order), counting numunique and, unless opnmode has
// QV_OPNM_NOSORTED, numsorted.  One handle per index: an index that has a
// handle on ixs already (registered by a definition, or opened before)
// keeps it, untouched and counted as it was.  0, or the first failure with
// every handle this call made finished and freed.
int32_t qvopixs(QV_YOEHDL* yoe);
// A new handle for index `keyname` (not in any list): 0, the status of
// queryicb, or 0x8000034c.
int32_t qvgetix(QV_YOEHDL* yoe, U_SNAME* keyname, QV_IXHDL** newix);
// Finishes (abort 0) or aborts every handle and frees it; handles of
// indexes being defined are aborted and their indexes dropped.  0 or the
// status of the last failed step.
int32_t qvfrixs(QV_YOEHDL* yoe, int32_t abort);
// Aborts and frees the handle named `keyname` (any case); 0.
int32_t qvfrixn(QV_YOEHDL* yoe, U_SNAME* keyname);
// Flushes the pending additions of one index: 0 or the flush's failure.
int32_t qvflixn(QV_YOEHDL* yoe, U_SNAME* ixname);
// Flushes every pending index whose key flags meet `ixflush`, counting the
// flushes that split a segment; every pending mark is cleared; the table is
// forced when anything was flushed.  0 or the first failure.
int32_t qvflixs(QV_YOEHDL* yoe, int32_t ixflush, int32_t* nsplits);
// The number of damaged indexes of the table.
int32_t qvchkix(QV_YOEHDL* yoe);
// Appends numobs rows one at a time through `iocb` with unique checks and
// index additions; on a failure the failing row's keys leave the indexes
// that took them and the table is cut back to its last good row.
int32_t qvasync(QV_YOEHDL* yoe, DA_IOCB* iocb, hs_obsno_t startobs, int32_t numobs,
                const unsigned char* obsbuf, qv_dupcb_t dupcb, void* cbarg);
// A row cursor with one buffer of blkfac rows (flags bit 0: with row-number
// arrays); qvfrioc frees it with its buffers.
int32_t qvgtioc(QV_YOEHDL* yoe, int32_t flags, int32_t blkfac, DA_IOCB** newiocb);
int32_t qvfrioc(DA_IOCB* iocb);

// ---- unique keys and duplicate rejects (qvuniq.cpp)
// A pool of nxnodes keys for every unique index: 0 or 0x8000034c.
int32_t qviuniq(QV_YOEHDL* yoe, int32_t nxnodes);
void ResetUnique(QV_YOEHDL* yoe);
// Drops the duplicates of a batch of *numobs rows in place (rows numbered
// from startobs), *numobs becoming the rows kept.  0, 0x8000032c for a
// batch larger than the pools (nothing dropped, nothing counted), or a
// lookup failure.  In save mode a rejected row that could not be saved
// (rejects table not made or not written) leaves that failure in auxrc, so
// that the append's status reports the lost row.
int32_t qvcuniq(QV_YOEHDL* yoe, hs_obsno_t startobs, unsigned char* obsbuf, int32_t* numobs);
int32_t DupKey(QV_YOEHDL* yoe, QV_IXHDL* ix, const unsigned char* obs);
// Creates the rejects table under the first free name of up to 100 drawn
// from a seed (the process id OR the time in seconds; a test may set
// qvdsdup_seed): 0, 0x8000021c when every name was taken, or the failure.
int32_t qvdsdup(QV_YOEHDL* yoe, QV_UDSHDL** udsp);
extern uint32_t (*qvdsdup_seed)(void);
int32_t qvwruds(QV_UDSHDL* uds, const unsigned char* obs, const U_SNAME* ixname);
int32_t qvfruds(QV_UDSHDL* uds, int32_t del);
void qvfruniq(QV_YOEHDL* yoe);

// ---- row update with undo (qvupd.cpp)
// Updates row obsno (or adds a row for obsno -1) for the update request;
// *nsplits the flushes that split a segment.
int32_t qvupadd(QV_YOEHDL* yoe, hs_obsno_t obsno, const unsigned char* newobs, int32_t* nsplits);
// Overwrites row obsno in replace mode; the caller flushes.
int32_t qvupdate(QV_YOEHDL* yoe, DA_IOCB* iocb, hs_obsno_t obsno, const unsigned char* newobs);
#define QV_UPD_CHECKUNIQ 0x1  // check the new key against every unique index first
#define QV_UPD_HELDONLY 0x2   // touch only the indexes that hold the row
int32_t UpdateRow(QV_YOEHDL* yoe, DA_IOCB* iocb, hs_obsno_t obsno, const unsigned char* newobs,
                  int32_t option, int32_t* flushmask);
int32_t UpdateIndexes(QV_YOEHDL* yoe, hs_obsno_t obsno, const unsigned char* oldobs,
                      const unsigned char* newobs, int32_t option, int32_t* flushmask);
int32_t SaveUniqueInfo(void* cbarg, QV_IXHDL* ix, const void* obs, hs_obsno_t obsno);

// ---- index builds through the parallel multi-key sort
// Builds index `ix`, or with null every registered index that waits for
// the sort (handle flags QV_IXH_ASYNC and QV_IXH_SORTBUILD), from the rows
// the table holds.  A status.
int32_t qvpxcre(QV_YOEHDL* yoe, QV_IXHDL* ix);
// Adds the keys of rows firstobs.. to the table's indexes; flags 0x2 leaves
// out the unique ones.  A status.
int32_t qvpxapp(QV_YOEHDL* yoe, hs_obsno_t firstobs, int32_t flags);
// Registers index `ix` (its key descriptor must carry key flag 0x200, else
// 0x8000032c) as the next key of the sort `pps`: 0 or the sort's status.
int32_t AddKey(QV_YOEHDL* yoe, PPS* pps, QV_IXHDL* ix);

// ---- index definition (18, reply 19) and index status (19, replies 20),
// qviedef.cpp.  Both run in the connection's monitor thread; the status
// request's scan feeds each buffer to one thread per registered index.
// Defines index `name` on the nvar columns nvar0 (from 1) with the request
// flags QV_IXD_*: the alter right and an open other than input, a name fit
// for a file name, columns within the table, none twice, no index of that
// name (any case) or on the same columns in the same order, a flag that
// names a kind.  Then the index is created and built now (by scan or
// through qvpxcre; a failed build is logged and the index dropped), or, on
// a table opened for asynchronous index creation, registered in ixs for
// the next qvyoeixsts.  0 or a status.
int32_t qvyoeixdef(QV_YOEHDL* yoe, U_SNAME* name, int32_t nvar, const int32_t* nvar0, int32_t creflags);
// Builds every registered index in one pass (the parallel sort when one of
// them needs it, else one scan through MtLoadIndexes), then finishes or
// drops each and marks it QV_IXH_REPORT; *count the indexes marked.  The
// status of the common build.
int32_t qvyoeixsts(QV_YOEHDL* yoe, int32_t* count);
// The scan callback of qvyoeixsts (parm: the open table): the buffer of
// rows from startobs goes to every registered index without a status, one
// thread per index, all joined before it returns.  0 when at least one
// index took it and every thread started, else the last failure
// (0x8000033a when a thread could not start).
int32_t MtLoadIndexes(void* parm, int64_t startobs, DA_IOB* iob);
// The thread creation of MtLoadIndexes (pthread_create); tests replace it
// to make a start fail.
extern int (*qvixthrcreate)(pthread_t* tid, const pthread_attr_t* attr, void* (*body)(void*), void* arg);

}  // extern "C"
