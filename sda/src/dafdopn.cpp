// Partitioned files: the layer's start and end, open and create, the shared
// blocks, loading the FIB, opening the partitions, close, status and the
// method slots.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

#include "dafdint.h"
#include "dagcb.h"
#include "dauio.h"
#include "op.h"

// Declared ahead because the helpers in the unnamed namespace below call these, while their
// definitions come after it.
static void dafdbfini(DA_FDB* b);
static bool dafdbheld(void);
static void dafdblock(void);
static void dafdbunlock(void);
static hs_int32_t dapcbs(DA_FDB* b, int32_t n);

namespace {

// Read without a lock by dagcbio; gIoMake guards only its making and its removal.
std::atomic<DAIOGCB*> gIo{nullptr};
pthread_mutex_t gIoMake = PTHREAD_MUTEX_INITIALIZER;

// Largest FIB size taken from the FIBSIZE option.
constexpr int32_t kMaxOptFib = 16 * 1024 * 1024;

// Loads gIo again under the mutex, so of two threads that both found it null only one allocates.
// When calloc fails nothing is stored, null is returned and the next call tries again.
DAIOGCB* IoMake() {
  pthread_mutex_lock(&gIoMake);
  DAIOGCB* g = gIo.load();
  if (!g) {
    g = (DAIOGCB*)calloc(1, sizeof(DAIOGCB));
    if (g) {
      struct rlimit rl;
      // filemax is signed, so no limit, a limit that cannot be read and one above INT64_MAX all
      // become INT64_MAX.
      if (getrlimit(RLIMIT_FSIZE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY ||
          rl.rlim_cur > (rlim_t)INT64_MAX)
        g->filemax = INT64_MAX;
      else
        g->filemax = (int64_t)rl.rlim_cur;
      long ps = sysconf(_SC_PAGESIZE);
      g->pagesize = ps > 0 ? (int32_t)ps : 4096;
      g->fibsize = 0;
      char* blk = opgtgbl();
      if (blk) {
        int32_t v = 0;
        int32_t len = (int32_t)sizeof v;
        // The option serves GetFibSize as a lower bound. Zero or a negative value is ignored and
        // leaves 0, which raises nothing.
        if (opgetop(blk, "FIBSIZE", &v, &len) == 0 && v > 0)
          g->fibsize = v > kMaxOptFib ? kMaxOptFib : v;
      }
      pthread_mutex_init(&g->fdbLock, nullptr);
      g->fdbLocktid = 0;
      g->fdbList = nullptr;
      // Stored last: dagcbio takes the pointer without the mutex, so every field and the list lock
      // must be ready by now.
      gIo.store(g);
    }
  }
  pthread_mutex_unlock(&gIoMake);
  return g;
}

// Size of the FIB of a new file.
int32_t GetFibSize(const DA_FDSTR* req, uint32_t flags, const DA_FDP* host) {
  const DA_PATHINFO* hp = host ? &host->paths[0] : nullptr;
  // True when the new file's only path equals the host's first path byte for byte; the estimates
  // below then leave the path length out.
  bool shares = host && req->numpath == 1 && hp->pathlen == req->paths[0].pathlen &&
                memcmp(hp->path, req->paths[0].path, (size_t)hp->pathlen) == 0;
  int64_t est;
  if (flags & DA_FD_MANYPART) {
    int64_t longest = 0;
    for (int32_t i = 0; i < req->numpath; i++)
      if (req->paths[i].pathlen > longest) longest = req->paths[i].pathlen;
    int64_t L = 80 + (shares ? 0 : longest);
    // With a longest path of 20 and no sharing, L is 100 and est is 200 * 108 = 21600 plus the
    // head, cut to 8192; doubled below, that asks for 16384 bytes.
    est = 200 * (L + 8) + DA_FIBHEADLEN;
    if (est > 8192) est = 8192;
  } else if (shares) {
    est = (int64_t)req->numpath * 80 + 160 + DA_FIBHEADLEN;
  } else {
    est = 2064 + DA_FIBHEADLEN;
    for (int32_t i = 0; i < req->numpath; i++)
      est += req->namelen + req->paths[i].pathlen + 16;
  }
  DAIOGCB* g = dagcbio();
  // Twice the estimate leaves room for later partition entries. The FIBSIZE option can raise the
  // result but not lower it, and the sum is rounded up to whole pages. A fibsize in the request
  // bypasses this function.
  int64_t size = 2 * est;
  if (g->fibsize > size) size = g->fibsize;
  return (int32_t)dapageup(size, g->pagesize);
}

// Writes the FIB of a new self-hosted file at the head of partition 0,
// moving partition 0 to the next path while a path has no room.
hs_int32_t BootFIB(DA_FDP* fdp) {
  DA_FDB* b = fdp->fdb;
  // Each turn writes the whole FIB at offset 0. Any result but DA_RC_NOSPACE ends the loop; on no
  // space the partition is taken down completely and dafnewp makes partition 0 anew. The loop ends
  // at the latest when dafnewp reports a failure.
  for (;;) {
    int64_t off = 0;
    hs_int32_t rc = dawrit1(fdp, b->fib, b->fibsize, &off);
    if (rc != DA_RC_NOSPACE) return rc;
    // Partition 0 can be moved only while it is the sole partition, since the offsets of later
    // ones would build on it.
    if (b->numpcb != 1 || b->pcbs[0].pdi != 0) return DA_ASSERT();
    char full[DA_MAXPATH];
    // The file name is formed from the FIB entry, so this has to come before dafrpde removes that
    // entry.
    if (dapdefn(&fdp->pub, b->fib, 0, full) >= 0) dadelef(full);
    dapcbwr(b);
    _UIODT.xxclose(b->pcbs[0].pfd);
    // With the descriptor at -1 and the count at 0, dafrfdp will not close the same descriptor
    // again if the open fails later.
    b->pcbs[0].pfd = -1;
    b->numpcb = 0;
    b->filesize = 0;
    dapcbun(b);
    dafrpde(b->fib, 0);
    // Tested only after the clean-up, so a create that may not change its path leaves neither file
    // nor entry behind.
    if (b->fib->creflags & DA_FD_FORCEPATH) return DA_RC_NOSPACE;
    rc = dafnewp(fdp, 0, 2);
    if (rc != 0) return rc;
  }
}

// Name of partition 0 of a self-hosted file.
int32_t Part0Name(const DA_FDP* fdp, const char* name, char* out) {
  // Uses the same arguments as dafdexi, so the existence test, the shared lookup and the open all
  // look for one file name. A negative result means that no name could be formed.
  return damkpfn(out, DA_FD_SELFHOSTED | (fdp->flags & DA_FD_OLDFMT), name, 0, "0", 0);
}

// Goes on after short reads and interrupted calls. End of file before size bytes is a failure,
// because callers need the full record; a size of 0 succeeds without reading.
hs_int32_t ReadAll(int fd, void* buf, int32_t size, int64_t off) {
  int32_t got = 0;
  while (got < size) {
    ssize_t n = _UIODT.xxpread(fd, (char*)buf + got, (size_t)(size - got), off + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return DA_RC_READFAIL;
    got += (int32_t)n;
  }
  return 0;
}

// Loads the FIB of a self-hosted file from partition 0 in the first path.
hs_int32_t dalfibd(DA_FDP* fdp, const char* name) {
  DA_FDB* b = fdp->fdb;
  if (!name || !*name) return DA_RC_INVALID;
  char pname[DA_MAXPATH];
  char full[DA_MAXPATH];
  if (Part0Name(fdp, name, pname) < 0) return DA_RC_INVALID;
  int32_t flen = 0, pno = 0, mode = 0;
  hs_int32_t rc = dafindf(1, fdp->paths, pname, full, &flen, &pno, &mode);
  // DA_RC_EXISTS is the good answer here: the file was found and full holds its path. Any other
  // status goes back to the caller.
  if (rc != DA_RC_EXISTS) return rc;
  int pfd = -1;
  rc = daopenf(full, fdp->flags & DA_FD_OPENMASK, 0, &pfd);
  if (rc != 0) return rc;
  DA_FIB head;
  memset(&head, 0, sizeof head);
  DA_FIB* fib = nullptr;
  // Stops short of the lock bytes at DA_FIBLOCKOFF, which stay zero in head from the memset.
  rc = ReadAll(pfd, &head, DA_FIBLOCKOFF, 0);
  if (rc == 0) {
    // The high byte of version is the format: 256 >> 8 is 1 for the old format and 512 >> 8 is 2
    // for the new one, matching what dafdopn writes. The caller's DA_FD_OLDFMT flag must agree
    // with the file.
    int32_t major = head.version >> 8;
    bool ok = (fdp->flags & DA_FD_OLDFMT) ? major == 1 : (head.dsrvhdr == 0 && major == 2);
    if (!ok) rc = DA_RC_BADVER;
  }
  // pdesize comes from disk and sizes both the allocation and the read below, so it is bounded
  // first; a negative value would turn into a huge size_t.
  if (rc == 0 && (head.pdesize < 0 || head.pdesize > DA_FIBMAXPDE)) rc = DA_RC_FIBLEN;
  if (rc == 0) {
    fib = (DA_FIB*)calloc(1, (size_t)DA_FIBHEADLEN + (size_t)head.pdesize);
    if (!fib) rc = DA_RC_NOMEM;
  }
  if (rc == 0) {
    memcpy(fib, &head, sizeof head);
    rc = ReadAll(pfd, (char*)fib + DA_FIBHEADLEN, head.pdesize, DA_FIBHEADLEN);
  }
  if (rc == 0) rc = dackfib(fib, DA_FIBHEADLEN + head.pdesize);
  if (rc == 0 && (fib->numpde < 1 || !(fib->creflags & DA_FD_SELFHOSTED))) rc = DA_ASSERT();
  if (rc == 0) rc = dapcbs(b, fib->numpde);
  // Until this point pfd and fib belong to this function and are released here. Below it they pass
  // to the block, and dafrfdp releases them.
  if (rc != 0) {
    free(fib);
    _UIODT.xxclose(pfd);
    return rc;
  }
  // OpenParts sees a descriptor already in place and measures it instead of opening partition 0 a
  // second time.
  b->pcbs[0].pfd = pfd;
  b->fib = fib;
  b->fibsize = DA_FIBHEADLEN + fib->pdesize;
  b->fiboff = 0;
  // Only a block opened with DA_FD_SHARE has room for fullname; OpenShared compares against it to
  // find the block.
  if (b->fullname) {
    memcpy(b->fullname, full, (size_t)flen + 1);
    b->fullname_l = flen;
  }
  // The FIB occupies the head of partition 0, so the file's own data begins right after it.
  fdp->pub.baseoff = b->fibsize;
  snprintf(b->name, sizeof b->name, "%s", name);
  return 0;
}

// Loads the FIB of a hosted file through its host.
hs_int32_t dalfibi(DA_FDP* fdp, int64_t fiboff) {
  DA_FDB* b = fdp->fdb;
  if (fiboff < 0) return DA_RC_INVALID;
  DA_FIB* fib = nullptr;
  int32_t size = 0;
  hs_int32_t rc = dardfib(&fdp->pub, 0, fiboff, &fib, &size);
  if (rc != 0) return rc;
  const char* base = nullptr;
  int32_t blen = 0;
  if (fib->numpde < 1 || (fib->creflags & DA_FD_SELFHOSTED) || fib->namelen < 1) {
    rc = DA_ASSERT();
  } else {
    // The name comes from the entry of partition 0, not from the request: its first namelen bytes
    // are taken. A namelen longer than the file name found there is refused, as the copy below
    // would run past it.
    blen = dagtnam(dapdenm(fib, 0), dapde(fib, 0)->length, &base);
    if (fib->namelen > blen) rc = DA_ASSERT();
  }
  if (rc == 0) rc = dapcbs(b, fib->numpde);
  if (rc != 0) {
    free(fib);
    return rc;
  }
  b->fib = fib;
  b->fibsize = size;
  b->fiboff = fiboff;
  memcpy(b->name, base, (size_t)fib->namelen);
  b->name[fib->namelen] = '\0';
  // The FIB lies in the host file, so this file's data begins at offset 0 of its own partitions.
  fdp->pub.baseoff = 0;
  return 0;
}

// Releases a descriptor and, with its last user, its block.
void dafrfdp(DA_FDP* fdp) {
  DA_FDB* b = fdp->fdb;
  if (b) {
    bool shared = b->inlist != 0;
    if ((fdp->flags & DA_FD_SHARE) != (b->flags & DA_FD_SHARE)) DA_ASSERT();
    bool took = false;
    // The list mutex is not recursive. A failed open arrives here with it already held from
    // OpenShared, so it is taken only when this thread does not have it.
    if (shared && !dafdbheld()) {
      dafdblock();
      took = true;
    }
    if (--b->refcount <= 0) {
      // Unlinked under the list lock before anything is freed, so OpenShared cannot hand out a
      // block that is going away.
      if (b->inlist) {
        DAIOGCB* g = dagcbio();
        if (b->prev)
          b->prev->next = b->next;
        else
          g->fdbList = b->next;
        if (b->next) b->next->prev = b->prev;
        b->inlist = 0;
      }
      for (int32_t i = 0; i < b->numpcb; i++)
        if (b->pcbs[i].pfd >= 0) _UIODT.xxclose(b->pcbs[i].pfd);
      free(b->pcbs);
      free(b->fib);
      dafdbfini(b);
      free(b);
    }
    // Also lets go of a lock that dafdopn left held, since a failed open returns straight after
    // this call. A caller must not count on still holding it afterwards.
    if (took || dafdbheld()) dafdbunlock();
  } else if (dafdbheld()) {
    dafdbunlock();
  }
  free(fdp->wins);
  free(fdp);
}

// Looks for the shared block of a self-hosted file; the list lock is held
// on return when no block was found (the caller inserts its own).
hs_int32_t OpenShared(DA_FDP* fdp, const char* name, bool* found) {
  *found = false;
  char pname[DA_MAXPATH];
  char full[DA_MAXPATH];
  if (Part0Name(fdp, name, pname) < 0) return DA_RC_INVALID;
  int32_t flen = dafulln(fdp->paths[0].path, fdp->paths[0].pathlen, pname,
                         (int32_t)strlen(pname), full);
  if (flen < 0) return DA_RC_INVALID;
  dafdblock();
  DAIOGCB* g = dagcbio();
  for (DA_FDB* b = g->fdbList; b; b = b->next) {
    // The path of partition 0 identifies a shared file. A block whose fullname_l was set to 0
    // cannot match, because flen covers at least the directory.
    if (b->fullname_l != flen || memcmp(b->fullname, full, (size_t)flen) != 0) continue;
    // An unusable block is passed over and the search goes on, so a new block for the same file
    // can be made beside it.
    if (b->state & DA_FDB_UNUSABLE) continue;
    // A file the process has open exists: it is not made again.
    if (fdp->flags & DA_FD_CREATE) {
      dafdbunlock();
      return DA_RC_EXISTS;
    }
    // Counted under the list lock, so a close in another thread cannot drop the last use between
    // finding the block and using it.
    b->refcount++;
    fdp->fdb = b;
    fdp->pub.filesize = &b->filesize;
    fdp->pub.baseoff = b->fibsize;
    *found = true;
    hs_int32_t rc = 0;
    // The block was opened read-only and this user wants to write: its partitions are reopened for
    // all users of the block. On failure the reference stays counted, and dafdopn gives it back
    // through dafrfdp.
    if (!(fdp->flags & DA_FD_RDONLY) && b->opmode == 2) rc = dareopenp(fdp, DA_FD_RDWR, nullptr);
    dafdbunlock();
    return rc;
  }
  // The lock stays held until dafdopn has inserted and loaded its block; a second open of the same
  // file waits and then finds that block complete.
  return 0;
}

// Fixed-signature stand-ins that put the not-supported answer into slots.
hs_int32_t NoWrite(DA_FD*, const void*, int32_t, int64_t*) { return danoval(); }
hs_int32_t NoFree(DA_FD*, int64_t, int64_t) { return danoval(); }
hs_int32_t NoTrunc(DA_FD*, int64_t) { return danoval(); }
hs_int32_t NoRename(DA_FD*, int64_t, const char*, int32_t) { return danoval(); }
hs_int32_t NoFibOp(DA_FD*, int64_t) { return danoval(); }

}  // namespace

// Null only when the allocation failed. The list lock helpers do not test for that, so dafdopn
// checks this result before it uses them.
DAIOGCB* dagcbio(void) {
  DAIOGCB* g = gIo.load();
  return g ? g : IoMake();
}

static void dafdblock(void) {
  DAIOGCB* g = dagcbio();
  pthread_mutex_lock(&g->fdbLock);
  g->fdbLocktid = gettid();
}

static void dafdbunlock(void) {
  DAIOGCB* g = dagcbio();
  // Cleared before the unlock; afterwards it could wipe out the id of the next owner.
  g->fdbLocktid = 0;
  pthread_mutex_unlock(&g->fdbLock);
}

// Readable without the mutex: only this thread stores its own id, so a match means that it holds
// the lock now.
static bool dafdbheld(void) { return dagcbio()->fdbLocktid.load() == gettid(); }

// Makes and destroys the locks of a new block.
static void dafdbinit(DA_FDB* b) {
  // A writer waiting for the lock is not kept waiting by later readers.
  pthread_rwlockattr_t a;
  pthread_rwlockattr_init(&a);
  // With this kind a thread must not take the read lock again while it holds it: if a writer
  // queues in between, each waits for the other.
  pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&b->pcbLock, &a);
  pthread_rwlockattr_destroy(&a);
  pthread_mutex_init(&b->winLock, nullptr);
}

static void dafdbfini(DA_FDB* b) {
  pthread_rwlock_destroy(&b->pcbLock);
  pthread_mutex_destroy(&b->winLock);
}

// Makes at least 4 blocks: n of 1 gives 4, n of 6 gives 6, and n of 0 gives 4 with none in use.
// The table is filled before the lock and swapped in under it. Descriptors in the old table are
// not closed, so it must hold no open ones.
static hs_int32_t dapcbs(DA_FDB* b, int32_t n) {
  int32_t alloc = n < 4 ? 4 : n;
  DA_PCB* p = (DA_PCB*)calloc((size_t)alloc, sizeof(DA_PCB));
  if (!p) return DA_RC_NOMEM;
  for (int32_t i = 0; i < alloc; i++) {
    p[i].pdi = i;
    p[i].pfd = -1;
  }
  dapcbwr(b);
  DA_PCB* old = b->pcbs;
  b->pcbs = p;
  b->pcballoc = alloc;
  b->numpcb = n;
  dapcbun(b);
  free(old);
  return 0;
}

// Lays the partitions end to end by file size: sizes 100 and 50 give offsets 0-99 and 100-149 and
// a filesize of 150. An empty partition gets a maxoffset one below its minoffset.
hs_int32_t OpenParts(DA_FDP* fdp) {
  DA_FDB* b = fdp->fdb;
  int64_t total = 0;
  for (int32_t i = 0; i < b->numpcb; i++) {
    DA_PCB* pcb = &b->pcbs[i];
    int pfd = pcb->pfd;
    if (pfd < 0) {
      char full[DA_MAXPATH];
      if (dapdefn(&fdp->pub, b->fib, i, full) < 0) return DA_ASSERT();
      hs_int32_t rc = daopenf(full, fdp->flags & DA_FD_OPENMASK, 0, &pfd);
      if (rc != 0) return rc;
    }
    off_t size = _UIODT.xxlseek(pfd, 0, SEEK_END);
    dapcbwr(b);
    pcb->pdi = i;
    // Stored even when the size could not be read, so that dafrfdp finds the descriptor and closes
    // it.
    pcb->pfd = pfd;
    if (size >= 0) {
      pcb->minoffset = total;
      pcb->maxoffset = total + size - 1;
    }
    dapcbun(b);
    if (size < 0) return DA_RC_READFAIL;
    total += size;
  }
  dapcbwr(b);
  b->filesize = total;
  dapcbun(b);
  b->fib->filesize = total;
  // A block just made by dafdopn has lckmode 0 and skips this; one with a lock mode set takes its
  // FIB record lock on partition 0.
  if (b->lckmode && b->numpcb > 0)
    return dalockr(b->pcbs[0].pfd, b->lckmode, DA_FIBLOCKOFF, DA_FIBLOCKLEN);
  return 0;
}

extern "C" {

hs_int32_t daioini(void) {
  if (!dagcbio()) return DA_RC_NOMEM;
  const char* t = getenv("DA_TRACEIO");
  // Tracing is on when the value begins with y or Y; "yes" turns it on, while "1" or an unset
  // variable turns it off.
  datrace(t && (t[0] == 'y' || t[0] == 'Y'));
  return 0;
}

// Frees only the control block, not the file blocks in its list, so files must be closed and other
// threads done with the layer first. A later dagcbio makes a new one with an empty list.
hs_int32_t daiotrm(void) {
  pthread_mutex_lock(&gIoMake);
  DAIOGCB* g = gIo.exchange(nullptr);
  if (g) {
    pthread_mutex_destroy(&g->fdbLock);
    free(g);
  }
  pthread_mutex_unlock(&gIoMake);
  return 0;
}

void dafdsmt(DA_FD* fd, uint32_t flags) {
  DA_FDP* fdp = dafdp(fd);
  DA_FDMT* mt = &fd->mt;
  bool ro = (flags & DA_FD_RDONLY) != 0;
  // Only slots that change are stored: other threads may be calling
  // through the descriptor of a shared file while an open switches it.
  dafdslot(mt->fdread, (ro && fdp->fdb->numpcb == 1) ? daread1 : dareadp);
  dafdslot(mt->fdwrite, ro ? NoWrite : dawritp);
  dafdslot(mt->fdstat, dafdsta);
  dafdslot(mt->fdfree, ro ? NoFree : dafdfre);
  dafdslot(mt->fdtrunc, ro ? NoTrunc : datrncp);
  dafdslot(mt->fdclose, dafdclo);
  dafdslot(mt->fdcntl, dacntlp);
  dafdslot(mt->fdrename, ro ? NoRename : dafdren);
  dafdslot(mt->fddelete, dafddel);
  dafdslot(mt->fdmmap, dammapp);
  dafdslot(mt->fdunmap, daunmap);
  dafdslot(mt->fdpstat, dapstap);
  dafdslot(mt->fdrevise, ro ? NoFibOp : dafdrev);
  dafdslot(mt->fdcheckrev, dafdcrev);
}

// Checks the request before allocating, then looks for a shared block, and otherwise makes one and
// creates or loads its FIB. After fdp exists, each failure leaves through dafrfdp, which also
// drops the list lock.
hs_int32_t dafdopn(DA_FDSTR* req, DA_FD** out) {
  if (!req || !out) return DA_RC_INVALID;
  *out = nullptr;
  if (!dagcbio()) return DA_RC_NOMEM;
  uint32_t flags = req->flags;
  if (!(flags & (DA_FD_MODE40 | DA_FD_MODE80))) flags |= DA_FD_MODE80;
  DA_FDP* host = req->mdfd ? dafdp(req->mdfd) : nullptr;
  // A DA_FD_MODE40 file must lie in a host opened with DA_FD_MODE80.
  if ((flags & DA_FD_MODE40) && (!host || !(host->flags & DA_FD_MODE80))) return DA_RC_INVALID;
  if ((flags & DA_FD_CREATE) && (!req->name || req->namelen < 1)) return DA_RC_INVALID;

  // The name becomes a file name; the paths must be normalised directories.
  char name[DA_NAMEMAX + 1] = "";
  if (req->name && req->namelen > 0) {
    if (dackfnam(req->name, req->namelen, DA_NAMEMAX) != 0) return DA_RC_INVALID;
    memcpy(name, req->name, (size_t)req->namelen);
    name[req->namelen] = '\0';
  }
  if (req->numpath < 0 || (req->numpath > 0 && !req->paths)) return DA_RC_INVALID;
  // A hosted file being opened finds its partitions through the FIB in the host and needs no path;
  // a create, or an open without a host, does.
  if ((!host || (flags & DA_FD_CREATE)) && req->numpath < 1) return DA_RC_INVALID;
  for (int32_t i = 0; i < req->numpath; i++) {
    const DA_PATHINFO* p = &req->paths[i];
    if (!p->path || p->pathlen < 1 || p->pathlen >= DA_MAXPATH || p->path[p->pathlen - 1] != '/')
      return DA_RC_INVALID;
  }
  if (host) {
    // Hosting goes one level deep: the host must carry its own FIB.
    if (!daselfhosted(host) || !host->fuid || (flags & DA_FD_SELFHOSTED)) return DA_RC_INVALID;
    if (host->fdb->state & DA_FDB_UNUSABLE) return DA_RC_UNUSABLE;
  }
  // A negative value asks for the default of 8192; zero is kept as zero.
  int32_t minfree = req->minfree < 0 ? 8192 : req->minfree;

  // The fuid of a self-hosted file lies behind the descriptor in one allocation. A hosted file
  // points at its host's fuid instead, so the host must stay open longer.
  size_t uidroom = host ? 0 : (size_t)req->paths[0].pathlen + 1;
  DA_FDP* fdp = (DA_FDP*)calloc(1, sizeof(DA_FDP) + uidroom);
  if (!fdp) return DA_RC_NOMEM;
  // The pointer is kept, not a copy, and dafrfdp does not free it.
  fdp->paths = req->paths;
  fdp->numpath = req->numpath;
  fdp->perms = req->perms;
  fdp->minfree = minfree;
  fdp->firstplace = req->firstplace;
  fdp->syncmode = 0;
  if (host) {
    fdp->mdfd = host;
    fdp->fuid = host->fuid;
  } else {
    fdp->mdfd = fdp;
    flags |= DA_FD_SELFHOSTED;
    fdp->fuid = (char*)(fdp + 1);
    dagmpid(req->paths[0].path, req->paths[0].pathlen, fdp->fuid);
  }
  fdp->flags = flags;

  hs_int32_t rc = 0;
  bool found = false;
  if (flags & DA_FD_SHARE) {
    if (host) {
      rc = DA_ASSERT();
    } else if (!name[0]) {
      rc = DA_RC_INVALID;
    } else {
      rc = OpenShared(fdp, name, &found);
    }
    if (rc != 0) {
      dafrfdp(fdp);
      return rc;
    }
  }

  if (!found) {
    size_t room = (flags & DA_FD_SHARE) ? DA_MAXPATH : 0;
    DA_FDB* b = (DA_FDB*)calloc(1, sizeof(DA_FDB) + room);
    if (!b) {
      dafrfdp(fdp);
      return DA_RC_NOMEM;
    }
    dafdbinit(b);
    b->refcount = 1;
    b->flags = flags;
    if (room) {
      b->fullname = (char*)(b + 1);
      DAIOGCB* g = dagcbio();
      // Linked in before it is loaded, which no other open can observe because OpenShared returned
      // with the list lock held.
      b->next = g->fdbList;
      if (b->next) b->next->prev = b;
      g->fdbList = b;
      b->inlist = 1;
    }
    fdp->fdb = b;
    fdp->pub.filesize = &b->filesize;
    b->opmode = (flags & DA_FD_RDONLY) ? 2 : 1;

    if (flags & DA_FD_CREATE) {
      int32_t size = req->fibsize > 0 ? req->fibsize : GetFibSize(req, flags, host);
      if (size < DA_FIBHEADLEN || size - DA_FIBHEADLEN > DA_FIBMAXPDE) rc = DA_RC_INVALID;
      DA_FIB* fib = nullptr;
      if (rc == 0) {
        fib = (DA_FIB*)calloc(1, (size_t)size);
        if (!fib) rc = DA_RC_NOMEM;
      }
      if (rc == 0) {
        fib->version = (flags & DA_FD_OLDFMT) ? 256 : 512;
        fib->length = DA_FIBHEADLEN;
        memcpy(fib, &req->ds_rv_wr, sizeof(DA_RV_WR));
        fib->revision = host ? host->fdb->fib->revision : 1;
        fib->pdesize = size - DA_FIBHEADLEN;
        fib->creflags = flags;
        fib->namelen = req->namelen;
        fib->freesegoff = -1;
        fib->modtime = (int32_t)time(nullptr);
        b->fib = fib;
        b->fibsize = size;
        memcpy(b->name, name, sizeof b->name);
        rc = dapcbs(b, 0);
      }
      // Partition 0 is made before the FIB is written, as BootFIB writes into that partition.
      if (rc == 0) rc = dafnewp(fdp, 0, 0);
      if (rc == 0) {
        if (host) {
          int64_t off = -1;
          rc = host->pub.mt.fdwrite(&host->pub, b->fib, b->fibsize, &off);
          // The offset that the host's write leaves in off goes back to the caller in req->fiboff;
          // a later open passes it in for dalfibi.
          b->fiboff = off;
          fdp->pub.baseoff = 0;
        } else {
          rc = BootFIB(fdp);
          b->fiboff = 0;
          fdp->pub.baseoff = b->fibsize;
        }
      }
      if (rc == 0) req->fiboff = b->fiboff;
    } else {
      rc = host ? dalfibi(fdp, req->fiboff) : dalfibd(fdp, name[0] ? name : nullptr);
      if (rc == 0) rc = OpenParts(fdp);
    }
    if (rc != 0) {
      dafrfdp(fdp);
      return rc;
    }
    if (dafdbheld()) dafdbunlock();
  }

  DA_FDB* b = fdp->fdb;
  // The descriptor's own mode, which can differ from the block's: a read-only user may share a
  // block opened for writing.
  fdp->opmode = (flags & DA_FD_RDONLY) ? 2 : 1;
  fdp->pub.revision = b->fib->revision;
  dasetpcb(fdp, 0);
  dafdsmt(&fdp->pub, flags & 0xFF);
  if (flags & DA_FD_CHECKREV) {
    int64_t total = 0;
    rc = fdp->pub.mt.fdcheckrev(&fdp->pub, 0, -1, &total);
    // Only a negative status fails the open. A positive one is returned along with the open file,
    // so callers must not take every nonzero result for a failure.
    if (rc < 0) {
      dafrfdp(fdp);
      return rc;
    }
  }
  memcpy(req->ds_rv_wr.reqvec.dsreqv, b->fib->dsreqv, sizeof b->fib->dsreqv);
  *out = &fdp->pub;
  return rc;
}

hs_int32_t dafdexi(DA_FDSTR* req, char* fullname, int32_t* fulllen) {
  if (!req || !req->name || req->namelen < 1 || req->numpath < 1 || !req->paths)
    return DA_RC_INVALID;
  if (dackfnam(req->name, req->namelen, DA_NAMEMAX) != 0) return DA_RC_INVALID;
  char name[DA_NAMEMAX + 1];
  memcpy(name, req->name, (size_t)req->namelen);
  name[req->namelen] = '\0';
  char pname[DA_MAXPATH];
  if (damkpfn(pname, DA_FD_SELFHOSTED | (req->flags & DA_FD_OLDFMT), name, 0, "0", 0) < 0)
    return DA_RC_INVALID;
  int32_t pno = 0, mode = 0;
  // Searches the first path only, as dalfibd does, and answers DA_RC_EXISTS when the file is
  // there.
  return dafindf(1, req->paths, pname, fullname, fulllen, &pno, &mode);
}

void dafdbforget(DA_FD* fd) {
  DA_FDB* b = dafdp(fd)->fdb;
  bool held = dafdbheld();
  if (!held) dafdblock();
  // OpenShared no longer matches the block, which stays listed and usable for its present users
  // until the last one closes.
  b->fullname_l = 0;
  if (!held) dafdbunlock();
}

void dafdbrename(DA_FD* fd, const char* name, int32_t namelen) {
  DA_FDB* b = dafdp(fd)->fdb;
  if (namelen < 0 || (size_t)namelen >= sizeof b->name) return;
  bool held = dafdbheld();
  if (!held) dafdblock();
  memcpy(b->name, name, (size_t)namelen);
  b->name[namelen] = '\0';
  if (b->fullname && b->fib->numpde > 0) {
    int32_t l = dapdefn(fd, b->fib, 0, b->fullname);
    // The path is formed again from the FIB so that OpenShared finds the file under its new name;
    // if that fails, the length 0 hides the block from it.
    b->fullname_l = l < 0 ? 0 : l;
  }
  if (!held) dafdbunlock();
}

hs_int32_t dafdclo(DA_FD* fd) {
  DA_FDP* fdp = dafdp(fd);
  if (fdp->flags & DA_FD_DELCLOSE) {
    // Runs while the descriptor is still whole, since the method works through it. A failure is
    // only logged: the descriptor is released and the close returns 0 either way.
    hs_int32_t rc = fd->mt.fddelete(fd, -1);
    if (rc < 0) hsprint("dafdclo: Delete on close failed: %s\n", fdp->fdb->name);
  }
  dafrfdp(fdp);
  return 0;
}

hs_int32_t dafdsta(DA_FD* fd, DA_FDSTAT* st) {
  DA_FDP* fdp = dafdp(fd);
  DA_FDB* b = fdp->fdb;
  // Size and partition count are read under one lock, so they belong to the same state of the
  // file.
  dapcbrd(b);
  st->filesize = b->filesize;
  st->npar = b->numpcb;
  dapcbun(b);
  st->revision = fd->revision;
  st->blocksize = 8192;
  st->creflags = b->fib->creflags;
  st->mode = fdp->perms;
  return 0;
}

}  // extern "C"
