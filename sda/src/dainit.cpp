// Start-up and end of table storage: the process-wide block DA_GCB, the
// method-table templates and their stand-ins, the storage options and the
// process-wide random seed.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "dacl.h"
#include "dacodec.h"
#include "dacol.h"
#include "dacur.h"
#include "dagcb.h"
#include "daidx.h"
#include "dalib.h"
#include "dalk.h"
#include "damem.h"
#include "datbl.h"
#include "dautl.h"
#include "darc.h"
#include "hsutil.h"
#include "op.h"

extern "C" {
// Declared ahead because FillTemplates calls it from the unnamed namespace, before the definition
// below.
static void danovlib(DA_LIBMT* mt);
}

namespace {

// Serialises dainit and daterm, so two callers cannot both build or free the block. It is static
// because the locks inside DA_GCB come and go with the block itself.
pthread_mutex_t gInitLock = PTHREAD_MUTEX_INITIALIZER;

// Stand-ins of any slot type.
template <class R, class... A>
R NoVal(A...) {
  return (R)danoval();
}
template <class R, class... A>
R Fatal(A...) {
  return (R)dafatal();
}
struct SetNoVal {
  template <class R, class... A>
  void operator()(R (*&slot)(A...)) const {
    slot = &NoVal<R, A...>;
  }
};
struct SetFatal {
  template <class R, class... A>
  void operator()(R (*&slot)(A...)) const {
    slot = &Fatal<R, A...>;
  }
};

// Visits the slots by name, so a slot added to DA_LIBMT needs a line here too; otherwise danovlib
// leaves it untouched.
template <class F>
void EachSlot(DA_LIBMT* mt, F f) {
  f(mt->openfid);
  f(mt->freelib);
  f(mt->opendir);
  f(mt->readdir);
  f(mt->closedir);
  f(mt->exists);
  f(mt->rename);
  f(mt->delete_);
  f(mt->lockmem);
  f(mt->unlockmem);
  f(mt->workfile);
  f(mt->convertlock);
  f(mt->openutl);
}

// Every slot but setshare, which the templates leave empty.
template <class F>
void EachSlot(DA_FIDMT* mt, F f) {
  f(mt->closefid);
  f(mt->reopenfid);
  f(mt->force);
  f(mt->fix);
  f(mt->defvars);
  f(mt->getiocb);
  f(mt->addidx);
  f(mt->dropidx);
  f(mt->replaceidx);
  f(mt->openidx);
  f(mt->queryidx);
  f(mt->queryicb);
  f(mt->setkeystat);
  f(mt->delobs);
  f(mt->getdelmap);
  f(mt->truncobs);
  f(mt->setsortinfo);
  f(mt->dropvars);
  f(mt->setbackup);
  f(mt->getinfo);
  f(mt->getcdfobs);
  f(mt->vercryptpw);
  f(mt->setrange);
  f(mt->settranscodenvar0);
}

// The templates.  A slot holds its operation once this process offers it;
// until then it answers not supported.  The debug template of libraries is
// the same as the regular one.
void FillTemplates(DA_GCB* g) {
  danovlib(&g->libmt_r);
  g->libmt_r.openfid = daopen;
  g->libmt_r.freelib = dafrlib;
  g->libmt_r.opendir = daopdir;
  g->libmt_r.readdir = darddir;
  g->libmt_r.closedir = dacldir;
  g->libmt_r.exists = daexist;
  g->libmt_r.rename = darenam;
  g->libmt_r.delete_ = dadelet;
  g->libmt_r.lockmem = dalkmem;
  g->libmt_r.unlockmem = daulmem;
  g->libmt_r.workfile = daworkf;
  g->libmt_r.convertlock = daconlk;
  g->libmt_r.openutl = daoputl;
  // The copy has to follow the last assignment to libmt_r, or the debug template would miss an
  // operation.
  g->libmt_d = g->libmt_r;

  danovfid(&g->fidmt_d);
  danovfid(&g->fidmt_r);
  danovfid(&g->fidmt_l);
  for (DA_FIDMT* mt : {&g->fidmt_r, &g->fidmt_l}) {
    mt->closefid = darclos;
    mt->reopenfid = darropn;
    mt->fix = darfix;
    mt->addidx = daadidx;
    mt->dropidx = dadridx;
    mt->replaceidx = darpidx;
    mt->openidx = daopidx;
    mt->queryidx = daqyidx;
    mt->queryicb = daqyicb;
    mt->setkeystat = dastkst;
    mt->getiocb = dargioc;
    mt->setsortinfo = darssin;
    mt->dropvars = dadrvar;
    mt->getinfo = dargetinfo;
    mt->getcdfobs = dargetcdfobs;
    mt->vercryptpw = davercryptpw;
    mt->settranscodenvar0 = dasettransnvar0;
  }
  g->fidmt_l.force = dalforc;
  g->fidmt_l.truncobs = datrobs;
  g->fidmt_l.setbackup = darsbkup;

  // An invalidated open can only be closed.
  danovfid(&g->fidmt_f);
  EachSlot(&g->fidmt_f, SetFatal());
  g->fidmt_f.closefid = g->fidmt_r.closefid;
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, not a negative number.
int32_t Clamp32(uint64_t v) { return v > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)v; }

// Gives -1 when the limit cannot be read and INT32_MAX when it is unlimited or too large for the
// field; a limit of 1024 stays 1024.
int32_t SoftLimit(int resource) {
  struct rlimit rl;
  if (getrlimit(resource, &rl) != 0) return -1;
  return rl.rlim_cur == RLIM_INFINITY ? INT32_MAX : Clamp32((uint64_t)rl.rlim_cur);
}

// An integer or yes/no option; a failed lookup keeps the default.
void IntOption(char* blk, const char* name, int32_t* field) {
  uint32_t v = 0;
  int32_t len = (int32_t)sizeof v;
  if (opgetop(blk, name, &v, &len) == 0) *field = Clamp32(v);
}

// A codec name: taken when at most 8 characters, blank padded.
void CodecOption(char* blk, const char* name, char* field) {
  // Larger than a codec name, so that a value of 9 or more characters can be fetched and then
  // refused whole. A 3-character name is stored with five blanks after it and no terminating NUL.
  char v[64];
  int32_t len = 0;
  if (opgetop(blk, name, v, &len, (int32_t)sizeof v) != 0 || len < 0 || len > 8) return;
  memset(field, ' ', 8);
  memcpy(field, v, (size_t)len);
}

void ReadOptions(DA_GCB* g, char* blk) {
  IntOption(blk, "ALLOWMMAP", &g->allowmmap);
  IntOption(blk, "MMAPLIMIT", &g->mmaplimit);
  IntOption(blk, "MMAPLOWMEM", &g->mmaplowmem);
  CodecOption(blk, "DEFCOMPRESS", g->defcompress);
  CodecOption(blk, "DEFENCRYPT", g->defencrypt);
  IntOption(blk, "DPFDIRECTIO", &g->dpfdirectio);
  if (g->dpfdirectio) hsprint("NOTE: USING EXPERIMENTAL DPFDIRECTIO MODE!!!\n");
  IntOption(blk, "NLSTRANSCODE", &g->nlstranscode);
  IntOption(blk, "TRANSFERRATIO", &g->transferratio);
  g->miniobuf = 65536;
}

// Expects all six mutexes to be initialised and the lists to need no more work, since it frees no
// list entries.
void FreeBlock(DA_GCB* g) {
  pthread_mutex_destroy(&g->libLock);
  pthread_mutex_destroy(&g->shmcbLock);
  pthread_mutex_destroy(&g->lcbLock);
  pthread_mutex_destroy(&g->libFileLock);
  pthread_mutex_destroy(&g->ranseqLock);
  pthread_mutex_destroy(&g->seqLock);
  if (g->procfd >= 0) close(g->procfd);
  free(g);
}

// Runs under gInitLock. Each failure path releases what was made so far and leaves dagcb null, so
// a later dainit starts afresh.
hs_int32_t Build() {
  DA_GCB* g = (DA_GCB*)calloc(1, sizeof(DA_GCB));
  if (!g) return DA_RC_NOMEM;
  // Set before the first failure path: calloc left 0 here, and FreeBlock would then close
  // descriptor 0.
  g->procfd = -1;
  hslinit(&g->libs);
  hslinit(&g->shmcbs);
  hslinit(&g->lcbs);
  hslinit(&g->xcbs);
  hslinit(&g->libFileList);
  pthread_mutex_init(&g->libLock, nullptr);
  pthread_mutex_init(&g->shmcbLock, nullptr);
  pthread_mutex_init(&g->lcbLock, nullptr);
  pthread_mutex_init(&g->libFileLock, nullptr);
  pthread_mutex_init(&g->ranseqLock, nullptr);
  pthread_mutex_init(&g->seqLock, nullptr);

  FillTemplates(g);
  hs_int32_t rc = dacinit(g);
  // dagcb is not set yet, so freeing the block is all the undoing needed here.
  if (rc != 0) {
    FreeBlock(g);
    return rc;
  }

  // Defaults go in before ReadOptions, because a failed lookup leaves its field alone and without
  // an option block nothing is read.
  g->allowmmap = 1;
  g->mmaplimit = 0x3FFFFFFF;
  g->mmaplowmem = 0x100000;
  memcpy(g->defcompress, DA_DEFCOMPRESS, 8);
  memcpy(g->defencrypt, DA_DEFENCRYPT, 8);

  long ps = sysconf(_SC_PAGESIZE);
  g->sysPageSize = ps > 0 ? (int32_t)ps : 4096;
  long ncpu = sysconf(_SC_NPROCESSORS_ONLN);
  g->numCpu = ncpu > 0 ? (int32_t)ncpu : 1;
  g->maxOpen = SoftLimit(RLIMIT_NOFILE);
  g->maxFileSize = SoftLimit(RLIMIT_FSIZE);

  char proc[32];
  snprintf(proc, sizeof proc, "/proc/%d", (int)getpid());
  // Only an interrupted open is repeated; any other error ends start-up with DA_RC_MFILE.
  do {
    g->procfd = open(proc, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (g->procfd < 0 && errno == EINTR);
  if (g->procfd < 0) {
    FreeBlock(g);
    return DA_RC_MFILE;
  }

  // The codecs register themselves in the block.
  dagcb = g;
  rc = daxcini();
  if (rc != 0) {
    // Same order as in daterm: the codecs end while dagcb still points at the block they
    // registered in.
    daxcterm();
    dagcb = nullptr;
    FreeBlock(g);
    return rc;
  }

  char* blk = opgtgbl();
  if (blk) ReadOptions(g, blk);

  // Hundredths of a second, taken modulo one day.
  double t = 100.0 * hsdttme();
  g->ranseqSeed = (int64_t)(t - std::floor(t / 86400.0) * 86400.0);
  // 0 is the generator's fixed point: every draw would be 0.
  if (g->ranseqSeed == 0) g->ranseqSeed = 1;
  g->seqSeed = 1;
  return 0;
}

}  // namespace

extern "C" {

// Null means not started; dainit and daterm both decide by it under gInitLock.
DA_GCB* dagcb = nullptr;

hs_int32_t danoval(void) { return DA_RC_NOTSUPP; }
hs_int32_t dafatal(void) { return DA_RC_UNUSABLE; }

static void danovlib(DA_LIBMT* mt) { EachSlot(mt, SetNoVal()); }

// Resets the whole table, so operations must be installed after this call, as FillTemplates does.
void danovfid(DA_FIDMT* mt) {
  EachSlot(mt, SetNoVal());
  mt->setshare = nullptr;
}

// May be called again: with the block in place Build is skipped and only daioini runs. If daioini
// fails the block stays, and the next call retries just that step.
hs_int32_t dainit(void) {
  pthread_mutex_lock(&gInitLock);
  hs_int32_t rc = dagcb ? 0 : Build();
  pthread_mutex_unlock(&gInitLock);
  if (rc != 0) return rc;
  return daioini();
}

// Without a block only daiotrm runs. Failures from freeing libraries are not reported; the result
// is 0 in any case.
hs_int32_t daterm(void) {
  pthread_mutex_lock(&gInitLock);
  DA_GCB* g = dagcb;
  if (g) {
    for (;;) {
      // Held just long enough to read the head. dafrlib takes the same lock to unlink the library,
      // so keeping it across freelib would deadlock.
      pthread_mutex_lock(&g->libLock);
      DA_LIST* e = hslempty(&g->libs) ? nullptr : g->libs.next;
      pthread_mutex_unlock(&g->libLock);
      if (!e) break;
      // The cast needs the list links to be the first member of DA_LIB.
      DA_LIB* lp = (DA_LIB*)e;
      lp->mt.freelib(lp);
      // A freelib that kept the library linked would stop the walk.
      pthread_mutex_lock(&g->libLock);
      // Compares addresses without following e, since a freelib that worked has already freed that
      // record.
      if (g->libs.next == e) hslunlink(e);
      pthread_mutex_unlock(&g->libLock);
    }
    daxcterm();
    // Cleared only after the walk, because dafrlib and dacloselib reach the block and its locks
    // through dagcb.
    dagcb = nullptr;
    FreeBlock(g);
  }
  pthread_mutex_unlock(&gInitLock);
  daiotrm();
  return 0;
}

}  // extern "C"
