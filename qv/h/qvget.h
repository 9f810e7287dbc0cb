// The get engine's call blocks and senders: the control of a running read
// (QV_GETCP), the call block of each reading thread (QV_CP) and its making
// and release (qvcallblk.cpp), the evaluation plan of each WHERE context of
// a parallel read, and the senders that turn a filled block into a frame on
// the table's data connection or hand it to an in-process consumer
// (qvsend.cpp); the get engine itself (qvget.cpp): the choice of the read
// method, the read thread and its end, the in-process consumer, the plain
// sequential, row-by-row and keyed reads, and the get-start and get-term
// requests.
//
// Threads and locks: qvgetstart, qvgetterm and qvgetnext run on the
// client thread (or the in-process caller), a read on the table's read
// thread (dpthr, system id dptid); an inline keyed read (QV_GCP_INLINE)
// runs on the caller's thread within qvgetnext, and is started again
// there by qvgetrekey.  They share the table's interrupt switch (atomic),
// dprc (written by the read, read after the join) and, for the tunnel,
// the get control's fields under its lock.
//
// The data connection during a read carries, in host byte order, frames of
// a signed 32-bit length word and its bytes: L > 0 a compressed buffer of L
// bytes, L < 0 an uncompressed one of -L bytes, L = 0 the end of data.  An
// uncompressed buffer of a call-block reader holds rows of an 8-byte row
// number followed by dpobslen bytes; a negative row number -n marks row n
// as locked by another user.  In acknowledged mode (QV_YOE_EODACK) the
// client answers every buffer with one byte: 0 go on, anything else stop.
//
// The code is in qv/src/read/.
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>

#include "dahelp.h"
#include "qvtbl.h"

struct QV_CP;
struct QV_DSCHDL;
struct SQLOP;

typedef int32_t (*qv_sendfp_t)(QV_CP* cp);
typedef int32_t (*qv_eoffp_t)(QV_YOEHDL* yoe);
typedef void (*qv_closefp_t)(QV_YOEHDL* yoe);

// Statuses of the senders and the call blocks.
#define QV_RC_EMPTYSEND ((int32_t)0x8000032c)   // a sender asked to send nothing
#define QV_RC_CLIENTGONE ((int32_t)0x80000391)  // a write wrote nothing: the client has gone
#define QV_RC_ABANDONED ((int32_t)0x8000033e)   // the read's thread ended with its block active
#define QV_RC_CONDFAIL ((int32_t)0x8000038a)    // a tunnel condition failed
#define QV_RC_TUNNELSMALL ((int32_t)0x8000033d) // the consumer's buffer is smaller than a row
#define QV_RC_SYNCSTOP ((int32_t)775)           // warning: the client asked to stop
#define QV_RC_TUNNELEOD ((int32_t)773)          // tunnel: end of data or closed

// Flags of an open table read here.
#define QV_YOE_LOCKROWS 0x10000   // rows are locked as they are read
#define QV_YOE_TUNNEL 0x100000    // the read goes to an in-process consumer
#define QV_YOE_NOOBSNO 0x400000   // rows travel without row numbers
#define QV_YOE_READING 0x8        // a read thread was started (all but the keyed read)
#define QV_YOE_SORTEDPAR 0x4000   // parallel evaluation kept to one thread: the table is sorted
#define QV_YOE_CLBYMERGE 0x40000  // cluster BY by member merge
#define QV_YOE_PSCAN 0x200000     // parallel scan of the whole table
#define QV_YOE_IXDAMAGE 0x20      // the table's indexes are damaged
#define QV_YOE_NOINDEX 0x10       // the table has no indexes
#define QV_YOE_NOBYINDEX 0x4000000 // BY order never from an index
// iostate of an open table: the running reader.
#define QV_IOS_SEQ 0x1            // sequential or row-by-row read
#define QV_IOS_KEYED 0x10         // keyed read

// flags of QV_GETCP.
#define QV_GCP_TUNNEL 0x1
#define QV_GCP_PSCAN 0x2
// A keyed range read by the in-process consumer in its own thread: each
// qvgetnext fetches the next buffer of the range, no read thread runs.
// Other reads ignore it.  Its get control and call block (cursor, buffers,
// compiled move of kept columns) outlive the range: qvgetrekey starts the
// read again on a range positioned anew, without making them again.
#define QV_GCP_INLINE 0x4

// The control of one running read, hung on the open table's getctx.  The
// tunnel fields are guarded by `lock`.
struct QV_GETCP {
  int32_t flags;
  qv_eoffp_t sendeof;   // qvsneof on a socket, SendTunnelEOF on the tunnel
  qv_closefp_t closedp; // SyncClose or CloseTunnel
  size_t bufsize;       // the consumer's row buffer (tunnel only)
  size_t obsperbuf;
  int32_t rowlen;
  unsigned char* rowbuf;
  pthread_mutex_t lock;
  pthread_cond_t dataReady;
  QV_LIST readyList;    // call blocks whose buffers wait for the consumer, oldest first
  int32_t waiters;      // consumers waiting on dataReady
  int32_t lastrc;       // 0 running, 773 end of data, else the status that stopped it
  QV_CP* inlinecp;      // the call block of a keyed read served in the consumer's thread
  QV_CP* idlecp;        // that block after its range ended well, kept for qvgetrekey
  int wakefd;           // eventfd that wakes a keyed read waiting for its client (StopThreads), or -1
};
typedef QV_GETCP qv_getcp_t;

// The block of one evaluation thread of a parallel read.
struct QV_TPB {
  pthread_t tid;
  QV_YOEHDL* yoe;
  int32_t thrno;
  int32_t segno;
  int32_t rc;       // -1 while the thread runs
  ix_list_t list;
  void* srp;        // the thread's sort
};

// Option bits of a call block.
#define QV_CP_CURSOR 0x1
#define QV_CP_SEQ 0x2
#define QV_CP_RANDOM 0x4
#define QV_CP_SHARED 0x10
#define QV_CP_RAW 0x20
#define QV_CP_OBSNO 0x40
#define QV_CP_SORT 0x80
#define QV_CP_COMPRESS 0x100
#define QV_CP_KEEP 0x200
#define QV_CP_SOCKET 0x400
#define QV_CP_TUNNEL 0x800
#define QV_CP_ACTIVE ((int32_t)0x80000000)

// A call block: one per reading thread.
struct QV_CP {
  QV_LIST list;           // link in the tunnel's readyList (self-linked when off it)
  int32_t flags;
  unsigned char* workbuf; // obsvec, then combuf, then compressbuf
  size_t keptwork;        // bytes of workbuf when it is a kept block (hskeepget), else 0
  QV_YOEHDL* yoe;
  QV_WHCTX* curwp;
  int32_t segno;
  int32_t partno;
  int32_t numrange;
  QV_DSCHDL* dsc;
  DA_IOCB* iocb;
  DA_IOB iobvec;       // the cursor's buffer descriptor
  unsigned char* iobuf;
  int32_t obsperbuf;
  int32_t blkfac;
  int32_t blksize;
  hs_obsno_t* obsvec;
  int32_t numobs;
  int32_t comsize;
  int32_t comoffset;
  int32_t comobslen;
  unsigned char* combuf;
  unsigned char* compressbuf;  // 4 bytes for the length word, then comsize - 4
  int32_t inlen;
  unsigned char* inbuf;
  pid_t tid;
  int32_t thrno;
  SQLOP* ev2tree;
  int32_t share;          // DA_SHRCLEAR 0 or DA_SHRREAD 1
  XG_XVSTR* xgp;
  qv_sendfp_t sendblock;
  qv_sendfp_t endthread;
  QV_TPB* tpb;
  pthread_cond_t bufferEmpty;
  QV_ITPC* intpc;
  int32_t laststatus;
  DA_IOCB* lockiocb;  // one-row cursor of LockBuffer's second reads (made when first needed)
};
typedef QV_CP qv_cp_t;

// How long SyncClose waits for the client to close its side after a
// successful read before it closes the connection itself (milliseconds;
// tests lower it).
#define QV_SYNCCLOSE_MS 30000
extern std::atomic<int> qvsyncclose_ms;

extern "C" {

// ------------------------------------------------------------ senders
// Every sender leaves the block empty on success.
int32_t SendCompressed(QV_CP* cp);
int32_t SendUncompressed(QV_CP* cp);
// Queues the buffer for the in-process consumer and waits until it has
// been taken (the consumer unlinks the block and signals bufferEmpty):
// the tunnel's lastrc.
int32_t SendTunnel(QV_CP* cp);
int32_t SendTunnelEOF(QV_YOEHDL* yoe);
void CloseTunnel(QV_YOEHDL* yoe);
// What is left in the block, then the end-of-data mark (getctx->sendeof).
int32_t SendLast(QV_CP* cp);
// Drops the rows deleted since they were read (when the block held no read
// share) and locks the rows as they are read (QV_YOE_LOCKROWS): a row held
// by another user keeps its place with a negative row number.  A row whose
// lock is taken after the read share was let go (the block held none, or
// the lock had to be waited for) is read again once its lock is held and
// goes out as it stands then; one deleted meanwhile, or changed so that
// the read's WHERE clause no longer keeps it, is dropped and its lock let
// go (a sorted read keeps the order of the values first read).  A lock
// that waits for another user's row is taken without the read share, which
// that user's write of the row needs.  A block whose rows carry no row
// numbers (QV_CP_OBSNO clear) is left as it is.
int32_t LockBuffer(QV_CP* cp);
// One acknowledgement byte: 0, 775 for a non-zero byte or a closed
// connection, 0x80000339 when none came within the client wait limit (the
// connection is then shut down), 0x80000333 for a failed read; a non-zero
// result is kept in syncerr.  Row locks of the connection are released
// afterwards.
int32_t SyncGet(QV_YOEHDL* yoe);
// Closes the data connection at the end of a read (kept open after a
// successful acknowledged read); after a successful plain read the client's
// bytes are drained, for at most qvsyncclose_ms, until it closes its side.
void SyncClose(QV_YOEHDL* yoe);

// ------------------------------------------------------------ call blocks
// Makes the call block of the calling thread (option bits QV_CP_*): 0 or a
// status.  From the allocation on the block belongs to the thread-exit
// handler (unless QV_CP_KEEP), whatever step failed.
int32_t InitCallBlk(QV_YOEHDL* yoe, int32_t options, QV_CP** newcp);
// The release of a call block; a block still active marks the read
// abandoned (0x8000033e in dprc, the thread's block and the tunnel, and
// the table's interrupt set).
void FreeCallBlk(QV_CP* cp);
// Thread-exit handler of the parallel readers.
void FreePeval(QV_YOEHDL* yoe);
// Sizes the evaluation thread vector for tsctx.nthreads: 0 or 0x8000034c.
int32_t InitThreads(QV_YOEHDL* yoe);
// Plans every WHERE context firstwhx..lastwhx and sums their threads into
// tsctx.nthreads (0 when every context is FALSE).
int32_t InitPscan(QV_YOEHDL* yoe);
// The plan of one WHERE context: its work unit, functions, cpflags and
// thread count; a FALSE context raises *nfalse.
int32_t InitPmem(QV_YOEHDL* yoe, QV_WHCTX* wp, int32_t* nthreads, int32_t* nfalse);
// Frees the evaluation thread vector and sets its counts to 0.
void qvfrtsc(QV_YOEHDL* yoe);
// Opens the block's row cursor on `fid` (mode 0x19, raw 0x99) with a
// cursor buffer of the block's blksize, preceded by a row-number vector of
// blkfac entries when the table counts deleted rows and the cursor is not
// raw: 0 or the status (what was made stays for the block's release).
int32_t qvcpcursor(QV_CP* cp, DA_FID* fid, bool raw);

// ------------------------------------------------------------ evaluation
// (qvpeval.cpp) The work functions the plan names: one unit of the block's
// context (cp->curwp) each, 0 or the status that ends the thread.
int32_t ParallelEval1(QV_YOEHDL* yoe, void* cp);
int32_t DataPartEval1(QV_YOEHDL* yoe, void* cp);
int32_t ParallelEval2(QV_YOEHDL* yoe, void* cp);
int32_t DataPartEval2(QV_YOEHDL* yoe, void* cp);
int32_t ParallelEval34(QV_YOEHDL* yoe, void* cp);
// The evaluation functions the plan stores in a context's evalfp (as
// qv_funp_t; each work function calls its own kind back through its real
// type).  A segment's or partition's row list (freed by the callee):
int32_t EvalList(QV_CP* cp, ix_list_t list);
int32_t CntList(QV_CP* cp, ix_list_t list);
// A batch of ascending row numbers:
int32_t EvalObsvec(hs_obsno_t* obs, int32_t n, QV_CP* cp);
int32_t CntObsvec(hs_obsno_t* obs, int32_t n, QV_CP* cp);
// A cursor buffer whose first row is firstobs (or as its row-number
// vector says); SendAll adds every row, as SendSeqObs.
int32_t EvalPhase2(void* cp, int64_t firstobs, DA_IOB* iob);
int32_t SendAll(void* cp, int64_t firstobs, DA_IOB* iob);

// The body of an evaluation thread (EvalShell; the member-range read has
// its own).
typedef void (*qv_evalthr_t)(QV_TPB* tpb);
// Runs tsctx.nthreads threads of fn, each with its thread block (yoe,
// thrno, rc -1 until it ends), and joins them all: 0x8000035e when a
// thread could not be started (the started ones are stopped through
// interrupt); else the first failing thread's status, 0x80000391 when the
// only failure was a client that went away, 0 when every thread ended well.
int32_t DriveEval(QV_YOEHDL* yoe, qv_evalthr_t fn);
// Evaluation thread: its own call block, then units until none is left,
// a failure or a stop (0x8000033e); the rows left are sent and the end
// routine run; the status goes to tpb->rc.
void EvalShell(QV_TPB* tpb);
// The body of an evaluation thread, shared by the readers: the thread's
// call block (`options` besides the sequential, shared ones), then units
// until none is left, a failure or a stop; the rows left are sent and the
// end routine run; the status goes to tpb->rc.  `senders` sets the block's
// sender and end routine for a context: once for the read's first context
// (null when there is none) and again for the context of every unit;
// `wire` is the block's own sender to the client.
typedef void (*qv_sendersfp_t)(QV_CP* cp, const QV_WHCTX* wp, qv_sendfp_t wire);
void EvalUnits(QV_TPB* tpb, int32_t options, qv_sendersfp_t senders);
// The next unit for the block, taken under whlock from contexts curwhx ..
// lastwhx: 0 a unit (its numbers in the block, the block set up for its
// context), 1 no work left, else the failure that stopped it (the set-up
// of the block, the read share, an EVAL3 or EVAL4 fetch), with the
// table's interrupt set so that every thread stops.
int32_t NextUnit(QV_CP* cp);
// Sets the block up for a context: its cursor on the member and, for a
// row test, the thread's own tree; what the block held for another
// context is released first.
int32_t SetupWhere(QV_CP* cp, QV_WHCTX* wp);

// (qvbyget.cpp) BY and grouped delivery.  InitBy opens one sort per
// evaluation thread (0x80000216 when a BY column is not kept); SendSort and
// EndSort are a sorting thread's sender and end routine; FinishBy merges
// the threads' sorts and sends the rows.  GroupByHook is a grouped read's
// sender, FinishGroupBy sends the groups through SendGroupBy.
// MapKeptColumns finds, when the table keeps columns, each BY column among
// them (keepx) and makes the kept row the row on the connection: 0, or
// 0x80000216 for a BY column not kept.
int32_t MapKeptColumns(QV_YOEHDL* yoe, QV_BYCTX* bp);
// The bytes the threads' sorts of a BY read may keep in memory as sorted
// runs, together (each thread gets its share).
size_t ByKeepMemory(QV_YOEHDL* yoe);
int32_t InitBy(QV_YOEHDL* yoe);
int32_t SendSort(QV_CP* cp);
int32_t EndSort(QV_CP* cp);
int32_t FinishBy(QV_YOEHDL* yoe);
int32_t GroupByHook(QV_CP* cp);
int32_t FinishGroupBy(QV_YOEHDL* yoe);
int SendGroupBy(void* rows, int nrows, SR_PARMS* parms, void* cp);

// ------------------------------------------------------------ get engine
// Ends the table's running read: stops and joins its thread, releases the
// get control and clears getctx.  The read's status dprc.
int32_t qvgetterm(QV_YOEHDL* yoe);

// (qvget.cpp) Picks the read method from what was set on the table
// (grouping, keyed range, BY order, WHERE plans, row range), records it in
// dpmeth and runs it in the table's read thread.  gcp_flags QV_GCP_*;
// msg_flags QV_GMSG_*.  0 when the thread runs; otherwise the status, with
// the get control released.
#define QV_GMSG_ACK 0x1      // acknowledged mode
#define QV_GMSG_KEEPSORT 0x2 // keep the sort order when evaluation is forced parallel
#define QV_GMSG_NOBYIX 0x4   // do not deliver BY order from an index
int32_t qvgetstart(QV_YOEHDL* yoe, int32_t gcp_flags, int32_t msg_flags);
// The in-process consumer's next buffer: *rows the copy in the get
// control's rowbuf, *nobs rows of *rowlen bytes, the data *offset bytes
// into each (8 behind a row number, else 0).  Null and 0 at the end, with
// the read's status (0 after a normal end); 0x8000033d for a buffer the
// consumer's cannot hold.
int32_t qvgetnext(QV_YOEHDL* yoe, unsigned char** rows, int32_t* nobs, int32_t* rowlen, int32_t* offset);
// Starts the inline keyed read (QV_GCP_INLINE) of the table again from
// the first entry of its key range, after the range was positioned anew
// (qvixrefpnt), with the get control and the call block of the read that
// ran last, ended or not: 0.  1 when there is no such read to start again
// (none ran, it failed, index updates wait to be flushed, the keyed
// context is gone): the caller ends the control (qvgetterm) and starts a
// read (qvgetstart).  The call block was made for the keep list, the
// transcoder and the row form the table had at the first start: whoever
// changes them (or the selection: WHERE, BY, another index) ends the
// control first.  The caller's thread, as qvgetnext.
int32_t qvgetrekey(QV_YOEHDL* yoe);
// The read threads started in this process so far (qvgetstart, qvstartdp).
int64_t qvreadstarts(void);
// The inline keyed reads started so far in this process: made anew
// (qvgetstart) and started again with what the last one made (qvgetrekey).
int64_t qvinlinestarts(void);
int64_t qvinlinerekeys(void);
// Stops the read's thread (interrupt raised, tunnel producers released)
// and joins it; `locked`: the caller holds the get control's lock.
void StopThreads(QV_YOEHDL* yoe, QV_GETCP* g, bool locked);

// The read methods: thread bodies with the open table, each leaving its
// status in dprc.  qvscget streams stored rows as they are, qvrcget sends
// each row behind its row number, qvsixgt serves a keyed range and the
// range requests (29 and 30) on the data connection.  The other four are
// the parallel read (qvpeval.cpp), the BY read through an index
// (qvbyget.cpp) and the cluster BY reads (qvclget.cpp).
void qvscget(QV_YOEHDL* yoe);
void qvrcget(QV_YOEHDL* yoe);
void qvsixgt(QV_YOEHDL* yoe);
void qvswpev(QV_YOEHDL* yoe);
void qvsbygt(QV_YOEHDL* yoe);
void qvswpbv(QV_YOEHDL* yoe);
void qvclbyget(QV_YOEHDL* yoe);

// ------------------------------------------------------------ cluster BY reads
// (qvclget.cpp) A BY read of a cluster table without one big sort: the
// members merged straight from storage when each is stored in BY order
// (qvclbyget), or read one after another in the order of their value
// ranges (qvswpbv).  The checks below tell qvgetstart which applies.
#define QV_IOS_BYREAD 0x8         // iostate: a BY read delivers
#define QV_RC_NOTORDERED ((int32_t)0x800003a1)  // a member claimed sorted is not in BY order

// One member of the merge, read through its own cursor: a run of the merge
// whose records the key builder makes from the member's rows.  The records
// alternate between two buffers, so that the previous one stays for the
// order check (one buffer when the member's order is not checked).
struct QV_CLSFILE {
  QV_YOEHDL* yoe;
  DA_FID* mfid;           // the member's open table
  DA_IOCB* iocb;          // cursor on the member, null for a member not read
  DA_IOB iobvec;          // the cursor's buffer descriptor
  unsigned char* sortbuf; // the sort-record buffers (and, behind them, the cursor buffer)
  XG_XVSTR* xgp;          // compiled move of the kept columns, or null
  unsigned char* sortprev;// the previous record, for the order check
  hs_obsno_t firstobs;    // the member's part of the read (member row numbers)
  hs_obsno_t lastobs;
  hs_obsno_t curobs;      // next member row when the buffer has no row numbers
  int32_t memno;
  int32_t lrecl;          // sort record length
  int32_t blkfac;         // rows and bytes of one cursor read
  int32_t blksize;
  int32_t recofs;         // byte position of the next row in the cursor buffer
  int32_t rec;            // rows of the cursor buffer taken
  int32_t whflags;        // the member's WHERE flags (WH_TRUE for a read without WHERE)
  int32_t sortflags;      // flags of the member's sort information
  int32_t bix;            // which sort buffer takes the next record
};
typedef QV_CLSFILE qv_clsfile_t;

// Drop the member ranges of the BY context (released, byrmh null) when
// they do not pay off: for a BY read without WHERE (CheckRangeBy) and
// with one on a cluster partitioned by value (CheckRangeEval, which
// weighs the parallelism lost against BYRANGEPENALTY).  0 or a status.
int32_t CheckRangeBy(QV_YOEHDL* yoe, QV_BYCTX* bp);
int32_t CheckRangeEval(QV_YOEHDL* yoe, QV_BYCTX* bp);
// *candidate 1 when every open member of the cluster is stored sorted by
// the BY columns (same numbers and directions), else 0.  0 or a status.
int32_t CheckClusterBy(QV_YOEHDL* yoe, int32_t* candidate);
// The rows of a merge read that touches one member: the count of such
// members (0 or 1; for a read without WHERE the count of contexts), with
// the first and last row in cluster row numbers.
int32_t GetClusterByRange(QV_YOEHDL* yoe, hs_obsno_t* first, hs_obsno_t* last);
// The evaluation thread of the member-range read: as EvalShell, with the
// rows of each unit going to the thread's sort when the unit's member is
// sorted (cpflags QV_CP_SORT), else straight to the client.
void EvalPBV(QV_TPB* tpb);
// The member readers and the key builder of the merge, hung on the BY
// context's list of sorts (clusteredby); MergeCluster merges and sends
// them and releases the BY state.  0 or a status.
int32_t InitClusterMerge(QV_YOEHDL* yoe);
int32_t MergeCluster(QV_YOEHDL* yoe);
// The run reader of the merge over one member: the record length with
// *rec at the record, 0 at the member's end, or a status (0x800003a1 for
// a row out of BY order).
int ReadClusterBin(void* run, char** rec);
// Releases one member reader: 0 or the cursor's status.
int32_t qvclbyclose(QV_CLSFILE* cf);

// Row adders and scan callbacks of the readers.
// The row is transcoded in place when the table has a transcoder.
int32_t AddRow(QV_CP* cp, hs_obsno_t obsno, unsigned char* row);
int32_t AddRandom(QV_CP* cp, int32_t slot, hs_obsno_t obsno, unsigned char* row);
// The data of a stored row put at `place` of the block as the adders put
// it, after transcoding the columns `mode` names (QV_TPC_*) in place: 0 or
// the transcoding's failure.
int32_t qvcpputrow(QV_CP* cp, unsigned char* place, unsigned char* row, int32_t mode);
int32_t SendSeq(void* cp, int64_t firstobs, DA_IOB* iob);
int32_t SendSeqObs(void* cp, int64_t firstobs, DA_IOB* iob);
// Reads the rows of a row-number list in runs that one cursor read holds
// and sends them, in list order, as one buffer.
int32_t ByObsCluster(hs_obsno_t* list, int32_t count, void* cp);
typedef int32_t (*qv_rangesend_t)(hs_obsno_t* list, int32_t count, void* cp);
// Fetches and sends the next batch of the keyed range (end of data once
// it is exhausted).
int32_t SendRange(QV_YOEHDL* yoe, qv_rangesend_t send, QV_CP* cp);
// The next run of list[start..] that one cursor read of blkfac rows holds:
// its lowest row, its span and the index past it.  flags 0x1: the list is
// ascending.
void AnalyzeSpan(QV_CP* cp, int32_t flags, const hs_obsno_t* list, int32_t count, int32_t start,
                 hs_obsno_t* lowest, int64_t* span, int32_t* end);
// The largest range request body the keyed read takes (more when its key
// is so long that two key values need more); a longer request ends the
// read with 0x80000220 before any buffer grows for it.
#define QV_RANGEREQ_MAX 65536
// One frame piece on the data connection: 0, 0x80000391 when the client
// has gone, else 0x80000333 with "Socket write failed" logged.
int32_t qvcpwrite(QV_CP* cp, const void* buf, int len);
// Frame pieces of `len` bytes in all, in order, in one gathered write (iov
// is used up): the status as for qvcpwrite.
int32_t qvcpwritev(QV_CP* cp, struct iovec* iov, int cnt, int len);

}  // extern "C"
