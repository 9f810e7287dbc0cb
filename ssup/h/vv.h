// Control blocks and the thread service: the process control block VVGCB
// with its 14 slots of supervisor state blocks, the thread control block
// VVLCB that every thread made by vvcthrl carries under a thread key, thread
// creation and ending with exit handlers, the thread's user identity, and
// thread gates for table engines.
//
// Slots: 0 memory manager (never set in the process block), 1 output
// formatter, 2 librefs, 3 message catalog, 6 code generator, 8 external
// files, 9 function and format registry, 10 the thread's user formats,
// 12 per-thread function work area; 4, 5, 7, 11 and 13 are unused.
//
// Locking: the process block is written only during start-up and shutdown
// (vvinit, vvterm, vvsvgcb), while the process is single-threaded; after
// that it is only read.  A thread block is written only by its own thread,
// except by its creator before the thread runs; `lcb_lock` is held by the
// creator from before the thread is created until it has read the set-up
// status, and the ending thread takes and releases it before the block goes.
// Blocks that a thread shares with its creator (options 0x10, 0x40000,
// 0x800000) lock for themselves.  A gate's fields are guarded by its `mut`.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "xm.h"

#define VV_NSLOTS 14
#define VV_MAXEXIT 10

// Creation options of a thread block (vvcthrl's lcbflag).
#define VV_XMGCB 0x1        // slot 0 is the memory manager's block
#define VV_OWNFMT 0x2       // an output formatter of its own (slot 1)
#define VV_OWNLIBREF 0x4    // a libref block of its own (slot 2)
#define VV_CREATORPOOL 0x10 // no pool of its own: the creator's pool
#define VV_OWNEXTF 0x80     // an external-files block of its own (slot 8)
#define VV_CRLIBREF 0x40000 // slot 2 is the creator's block
#define VV_CREXTF 0x800000  // slot 8 is the creator's block

// The thread library's creation flag that this platform honours; the
// others (bound, new LWP, suspended, daemon) have no meaning here.
#define VV_THR_DETACHED 0x40

#define VV_RC_GATEPOSTED ((int32_t)0x00040031)

// The 28-byte user token of a thread's user.
struct PSTOKEN {
  unsigned char tok[28];
};
static_assert(sizeof(PSTOKEN) == 28);

typedef void (*vv_exitfp_t)(void*);
typedef void* (*vv_thrrtn_t)(void*);

struct VV_XENT {
  vv_exitfp_t exitfp;
  void* exitap;
};

struct VV_XVEC {
  int exiting;  // 1 while the handlers run
  int used;
  VV_XENT xent[VV_MAXEXIT];
};

struct VVGCB {
  char eye[4];  // "VGCB"
  void* gcb[VV_NSLOTS];
  pthread_key_t lcbkey;  // key of each thread's VVLCB
  int lcbkeymade;        // 1 once lcbkey exists (glibc may hand out key 0)
};

struct VVLCB {
  char eye[4];  // "VLCB"
  void* gcb[VV_NSLOTS];
  pthread_key_t lcbkey;
  void* thrarg;
  vv_thrrtn_t rtn;
  XMPOOL* pool;   // the thread's pool (the creator's with option 0x10)
  int lcbflag;    // creation options
  VV_XVEC* xvec;  // exit handlers, null until the first is registered
  PSTOKEN usertok;
  char plainuser[8];
  char plaingroup[8];
  char fmtdomain[33];
  sem_t* thr_init_done;  // the creator's start semaphore, null once started
  pthread_mutex_t lcb_lock;
  int thr_init_status;
  int lcbmade;  // slots whose blocks the thread made itself (bit 1 << slot)
};

// A thread gate: one waiter, any number of posters.
#define VV_GATE_POSTED 0x100
#define VV_GATE_WAITING 0x8000

struct GATE {
  int status;  // VV_GATE_POSTED, VV_GATE_WAITING
  pid_t tid;   // the waiting thread
  int postcode;
  pthread_cond_t con;
  pthread_mutex_t mut;
};

extern "C" {

extern VVGCB vvgcb;

// ------------------------------------------------------------ control blocks
// Builds the process block: 0, or -1 after logging what failed (what was
// built stays).
int vvinit(void);
// Ends the services of the process block; 0.
int vvterm(void);
// Slot `which` of the process block; an index outside 0..13 logs and ends
// the process with exit(-1).
void* vvgvgcb(int which);
void vvsvgcb(int which, void* gcbptr);
// Slot `which` of the calling thread's block, or of the process block for a
// thread without one; null for an index outside 0..13.
void* vvgvlcb(int which);
// Stores into the calling thread's block (or the process block); an index
// outside 0..13 logs and ends the process with exit(-1).
void vvsvlcb(int which, void* gcbptr);
// Copies a whole process block (eye-catcher, slots and key) over the
// process's own.
void vvimport(VVGCB* gcb);
// The calling thread's pool, or null when it has no block.
XMPOOL* vvxmpid(void);

// -------------------------------------------------------------------- threads
// Creates a thread running rtn(arg) with its own control block and returns
// once the thread has set itself up: 0, 0x80010003 (memory), 0x80010005
// (no thread key, semaphore or lock failure, option 0x10 from a thread
// without a block) or the thread library's error number.  `stack` and
// `size` give the stack (null and 0: the default), `flags` the thread
// library's creation flags (only VV_THR_DETACHED has meaning), `thrid`
// (when not null) receives the thread's handle for joining.
int32_t vvcthrl(void* stack, size_t size, vv_thrrtn_t rtn, void* arg, long flags,
                pthread_t* thrid, int lcbflag);
// Runs the clean-up of the calling thread and ends it with `status`; a
// thread without a block ends at once.  Returns 0x80010005 only when the
// thread key does not exist.
int32_t vvthrlexit(void* status);
// The thread key's destructor: the clean-up of a thread that ends without
// going through the service.
void vvstlcb(void* lcbptr);
// The start routine of every thread made by vvcthrl.
void* vvsslcb(void* lcbptr);
// Registers an exit handler: 0, or 0x80010003 (no memory, ten registered).
// A thread without a block registers nothing and gets 0.
int32_t vvaexit(vv_exitfp_t exitfp, void* exitap);
// Removes the first handler registered with this function and argument.
void vvuexit(vv_exitfp_t exitfp, void* exitap);

// Whether the calling thread is the one that built the process block (the
// only thread that writes through the process's own formatter).
int vvmainthr(void);

// --------------------------------------------------------- thread identity
// All act on the calling thread's block; without one they do nothing or
// answer null.
void vvsetuser(const char* plainuser, const char* plaingroup, const PSTOKEN* usertok);
void vvgetuser(char** plainuser, char** plaingroup, PSTOKEN** usertok);
PSTOKEN* vvtokptr(void);
char* vvunamptr(void);
// Copies `fmtlen` characters (at most 32; a negative length: up to the NUL)
// and a NUL.
void vvsetfmt(const char* fmtdomain, int fmtlen);
char* vvgetfmt(void);

// ---------------------------------------------------------------- gates
int32_t xytgini(GATE* g);
void xytgtrm(GATE* g);
pid_t xytself(void);
// Waits on the first gate of the list `g` until it is posted; stores the
// post code through `i` when not null; 0.  `m` and `n` are not used.
int32_t xytgwt(int* i, int m, int n, GATE** g);
int32_t xytgclr(GATE* g);
int32_t xytgpst(GATE* g, int postcode);
// 0 when not posted; 0x00040031 (with the code through `postcode`) when
// posted.
int32_t xytgtst(GATE* g, int* postcode);
[[noreturn]] void xytabrt(int action, int rcode);
// Ends the calling thread when `tid` names it; any other thread is left
// alone (three log lines) and 0 returned.
int32_t xytdel(pid_t tid, int rcode);

}  // extern "C"
