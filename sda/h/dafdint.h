// Private structures of the partitioned-file layer, shared by its source
// files only: the descriptor's private part, the shared block, the
// partition blocks and the layer's process-wide block.
//
// Locking: DAIOGCB.fdbLock guards the list of shared blocks and each
// shared block's refcount (fdbLocktid names the holding thread so that
// release paths called by the holder do not lock again).
//
// One thread at a time changes a file (writes, grows, truncates, starts or
// drops partitions, reloads its FIB), while other threads may read it
// through the same descriptor (a reader cursor beside an appending one):
// - the partition table (numpcb, pcballoc, pcbs and each block's offsets
//   and descriptor), the logical size and the FIB's entries change only
//   under the block's pcbLock taken for writing, held for the change
//   alone (never across a call that reads or writes the file); the
//   changing thread may read them without it.  Readers hold pcbLock for
//   reading while they use them, the reads of the partition files
//   included, so that no descriptor is closed under a read;
// - curpcb is a hint where a search starts, read and stored atomically;
//   every call finds its own partition;
// - the mapped windows (each descriptor's wins and nummaps, the block's
//   nummaps) change under the block's winLock, which is taken after
//   pcbLock or alone, never before it.
// A thread takes pcbLock for reading once at most: a waiting writer goes
// first, so a second read lock of the same thread could wait for ever.
// Everything else belongs to the thread using the descriptor.
#pragma once

#include <atomic>
#include <pthread.h>
#include <sys/types.h>

#include "dafio.h"
#include "darc.h"

// One partition.
struct DA_PCB {
  int64_t minoffset;  // logical offset of its first byte
  int64_t maxoffset;  // of its last byte; minoffset - 1 when empty
  int32_t pdi;        // index (FIB entry and place in pcbs)
  int32_t pfd;        // open descriptor, -1 when closed
  int32_t flags;
};

// Block state bits.
#define DA_FDB_CHANGED 0x2   // FIB changed on disk since last reported
#define DA_FDB_UNUSABLE 0x4  // a lock or the partitions could not be restored
#define DA_FDB_REVCHG 0x8    // revision changed on disk

// Shared block: one per open file, or one per self-hosted file and process.
struct DA_FDB {
  DA_FDB* next;
  DA_FDB* prev;
  int64_t filesize;
  int32_t refcount;
  int32_t numpcb;
  int32_t pcballoc;
  DA_PCB* pcbs;
  int32_t fibsize;
  DA_FIB* fib;
  int64_t fiboff;
  uint32_t flags;
  uint32_t opmode;  // 1 partitions open for writing, 2 read-only
  uint32_t state;
  uint32_t lckmode;  // 0, 0x10 or 0x20: FIB lock held by this process
  int32_t nrdlocks;
  int32_t nwrlocks;
  int32_t nummaps;
  int32_t inlist;
  pthread_rwlock_t pcbLock;  // the partition table and the logical size
  pthread_mutex_t winLock;   // the mapped windows
  char name[DA_NAMEMAX + 1];
  int32_t fullname_l;
  char* fullname;  // DA_MAXPATH bytes behind the block, with DA_FD_SHARE
};

// A mapped window: what was mapped, and the address the caller got.
struct DA_FDWIN {
  char* base;
  size_t len;
  void* addr;
};

// Private part of one open; the public descriptor is its first member.
struct DA_FDP {
  DA_FD pub;
  DA_FDP* mdfd;  // FIB host; the descriptor itself when self-hosted
  DA_FDB* fdb;
  int32_t perms;
  int32_t numpath;
  DA_PATHINFO* paths;
  int32_t curpcb;
  uint32_t flags;
  uint32_t opmode;
  int32_t nummaps;
  int32_t syncmode;
  int32_t minfree;
  char* fuid;  // file unique id (the host's for a hosted file)
  int32_t firstplace;
  DA_FDWIN* wins;
  int32_t winalloc;
};

struct DAIOGCB {
  int64_t filemax;  // largest size of one partition file
  int32_t fibsize;  // option FIBSIZE, 0 when unset
  int32_t pagesize;
  pthread_mutex_t fdbLock;
  std::atomic<pid_t> fdbLocktid;
  DA_FDB* fdbList;
};

// Open flags passed to daopenf when existing partitions are opened.
#define DA_FD_OPENMASK \
  (DA_FD_RDWR | DA_FD_RDONLY | DA_FD_RDLOCK | DA_FD_WRLOCK | DA_FD_WAIT | DA_FD_MKMISSING | DA_FD_DIRECT)

inline DA_FDP* dafdp(DA_FD* fd) { return reinterpret_cast<DA_FDP*>(fd); }

// The partition table's lock (see the head of this file).
inline void dapcbrd(DA_FDB* b) { pthread_rwlock_rdlock(&b->pcbLock); }
inline void dapcbwr(DA_FDB* b) { pthread_rwlock_wrlock(&b->pcbLock); }
inline void dapcbun(DA_FDB* b) { pthread_rwlock_unlock(&b->pcbLock); }
// Stores a method slot only when it changes (threads may be calling
// through it).
template <typename F>
inline void dafdslot(F& slot, F fn) {
  if (slot != fn) slot = fn;
}
// The partition a search starts at.
inline int32_t dacurpcb(const DA_FDP* p) { return __atomic_load_n(&p->curpcb, __ATOMIC_RELAXED); }
inline void dasetpcb(DA_FDP* p, int32_t i) { __atomic_store_n(&p->curpcb, i, __ATOMIC_RELAXED); }
inline bool daselfhosted(const DA_FDP* p) { return p->mdfd == p; }
inline int64_t dapageup(int64_t n, int64_t page) { return (n + page - 1) / page * page; }

// The layer's block, made by the first call of daioini (or first use).
DAIOGCB* dagcbio(void);

// Partition I/O helpers.
// The partition holding offset (the last one for an offset past the end),
// -1 when none; the caller holds pcbLock or is the thread changing the file.
int32_t dao2pcb(DA_FDP* fdp, int64_t offset);
hs_int32_t dafnewp(DA_FDP* fdp, int wrfib, int skip);
hs_int32_t GrowFile(DA_FDP* fdp, int64_t newsize, int32_t* last);
hs_int32_t dadelfp(DA_FDP* fdp, int32_t idx, int wrfib);
hs_int32_t dawrit1(DA_FDP* fdp, const void* buf, int32_t size, int64_t* offset);
void IOError(DA_FDP* fdp, int32_t idx, const char* tag, hs_int32_t rc);

// FIB checks and loading.  A reader fills n bytes of the host at a logical
// offset, or answers a status (0x80000237 when short).  dafibhd reads a
// head at an offset and follows relocation links to the current copy;
// dafibld reads and checks a whole FIB; limit bounds every offset.
typedef hs_int32_t (*da_fibrd_t)(DA_FDP* host, void* buf, int32_t n, int64_t off);
hs_int32_t dackfib(const DA_FIB* fib, int32_t fibsize);
hs_int32_t dafibhd(DA_FDP* host, da_fibrd_t rd, int32_t readlen, int64_t off, int64_t limit,
                   DA_FIB* head, int64_t* found);
hs_int32_t dafibld(DA_FDP* host, da_fibrd_t rd, uint32_t flags, int64_t fiboff, int64_t limit,
                   DA_FIB** out, int32_t* outsize, int64_t* found);
// Makes nf (nsize bytes) the block's FIB and takes it; a FIB of the same
// size is copied into the block's buffer, so pointers into it (the request
// vector) stay good.
void dasetfib(DA_FDB* b, DA_FIB* nf, int32_t nsize);
// Full name of partition idx (see dapdefn); anydir accepts a stored full
// path in any directory (already checked to be absolute and plain).
int32_t dapdefnx(DA_FDP* fdp, DA_FIB* fib, int32_t idx, char* fullname, int anydir);
hs_int32_t OpenParts(DA_FDP* fdp);

// Locks and syncs between processes.
struct flock;
// timeout: seconds to wait at most; 0 waits without limit, below 0 not at all.
hs_int32_t dafcntl(int pfd, struct flock* fl, int32_t timeout);
hs_int32_t darelockp(DA_FDP* fdp, uint32_t wanted, int32_t* ownpid);
hs_int32_t SyncFIB(DA_FDP* fdp, uint32_t mode, int32_t timeout);
hs_int32_t UnlockFIB(DA_FDP* fdp, bool abandon);
hs_int32_t UpdateRev(DA_FDP* fdp);
// Rereads the FIB as it is on disk and takes it with its partitions.
hs_int32_t daredofib(DA_FDP* fdp);
hs_int32_t dareopenp(DA_FDP* fdp, uint32_t flags, int32_t* ownpid);
