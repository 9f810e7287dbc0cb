// Statement message logs: the file log of a connection and the memory log of
// a fetch, an execution or a view refresh (see sqplog.h).
#include "sqplog.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#include "darc.h"
#include "dauio.h"
#include "hsutil.h"
#include "op.h"
#include "yp.h"

namespace {

// The whole object; the public part comes first.
struct SQP_LOGP {
  SQP_LOG pub;
  char* logname;  // the file's path, behind the object (file log)
  int32_t logfd;
  int64_t logend;   // bytes held: the next write offset, or bytes in logbuf
  int32_t logsize;  // size of logbuf
  char* logbuf;     // file log: getlog's buffer; memory log: the text
  int32_t keep;
  int32_t failed;   // file log: errno of the last failed write; memory: 1
  int32_t failmsg;  // the first failure was reported on the server's log
  int32_t flags;
  xppmfp_t oldxpfp;
  void* oldxparg;
  char* getbuf;     // memory log: the copy getlog hands out
  int32_t getsize;  // its size
  // Threads of one statement (a star or parallel join's driver, the
  // statement's own thread collecting the text for a reply) write and read
  // a log at once: every use of the text and its length holds the lock
  // (recursive: a full log's note may come back through the same log).
  pthread_mutex_t lock;
};
typedef SQP_LOGP sqp_logp_t;

// Catalog messages of group 0: text lost from a log (its name and the
// failure), and a full memory log merged into another (its size).
constexpr int kMsgLost = 708;
constexpr int kMsgMergedFull = 709;
constexpr int kNoteMax = 512;

// Exclusive creation tries raising the number on an existing name; a
// directory that still has a file of every number tried is given up.
constexpr uint32_t kNameTries = 65536;

SQP_LOGP* Log(void* lp) { return static_cast<SQP_LOGP*>(lp); }

// The log's lock, taken and let go by each entry around its work (plain
// calls: a request abandoned inside holds no frame with a destructor).
void Lock(SQP_LOGP* p) { pthread_mutex_lock(&p->lock); }
void Unlock(SQP_LOGP* p) { pthread_mutex_unlock(&p->lock); }

void InitLock(SQP_LOGP* p) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&p->lock, &a);
  pthread_mutexattr_destroy(&a);
}

// The memory log's first buffer, part of the object's own allocation.
char* InlineBuf(SQP_LOGP* p) { return reinterpret_cast<char*>(p + 1); }

// ------------------------------------------------------------ both back ends
hs_int32_t PopLog(SQP_LOG* lp) {
  SQP_LOGP* p = Log(lp);
  xppmfp_t fp = nullptr;
  void* arg = nullptr;
  xpgetpm(&fp, &arg);
  if (arg != p) return 0;
  xpsetpm(p->oldxpfp, p->oldxparg);
  p->oldxpfp = nullptr;
  p->oldxparg = nullptr;
  return 0;
}

hs_int32_t PushLog(SQP_LOG* lp) {
  SQP_LOGP* p = Log(lp);
  xppmfp_t fp = nullptr;
  void* arg = nullptr;
  xpgetpm(&fp, &arg);
  if (arg == p) return 0;
  p->oldxpfp = fp;
  p->oldxparg = arg;
  xpsetpm(p->pub.mt.writelog, p);
  return 0;
}

hs_int32_t GetAttrLocked(SQP_LOG* lp, hs_int32_t what, hs_int32_t* val) {
  SQP_LOGP* p = Log(lp);
  switch (what) {
    case SQP_LOGATTR_KEEP: *val = p->keep; return 0;
    case SQP_LOGATTR_SIZE: *val = p->logend > INT32_MAX ? INT32_MAX : (hs_int32_t)p->logend; return 0;
    default: return SQP_LOG_RC_UNSUPP;
  }
}

hs_int32_t GetAttr(SQP_LOG* lp, hs_int32_t what, hs_int32_t* val) {
  SQP_LOGP* p = Log(lp);
  Lock(p);
  const hs_int32_t r = GetAttrLocked(lp, what, val);
  Unlock(p);
  return r;
}

// The failure note of getlog into `note` (kNoteMax bytes); its length, 0
// when nothing was lost.
int32_t FailNote(SQP_LOGP* p, char* note) {
  if (!p->failed) return 0;
  int n = xpmstr(note, kNoteMax, 0, kMsgLost, p->pub.logname, (int)p->failed);
  return n < 0 ? 0 : n;
}

// getlog's answer when no buffer can be had: the text of the status, which
// the caller must not change.
hs_int32_t NoBuffer(char** pmbuf) {
  const char* t = hsstrer(SQP_LOG_RC_NOMEM);
  *pmbuf = const_cast<char*>(t);
  return (hs_int32_t)strlen(t) + 1;
}

// Bytes getlog hands out for `held` bytes of text, the NUL counted; -1 when
// that is more than a length can say.
int64_t Needed(int64_t held, hs_int32_t xmsglen, int32_t notelen) {
  int64_t need = held + (xmsglen > 0 ? (int64_t)xmsglen + 1 : 0) + notelen + 1;
  return need > INT32_MAX ? -1 : need;
}

// Appends the extra text and the failure note behind `pos` bytes of text
// in `buf`; the new length.
int64_t AppendTail(char* buf, int64_t pos, const char* xmsgtxt, hs_int32_t xmsglen, const char* note,
                   int32_t notelen) {
  if (xmsglen > 0) {
    buf[pos++] = '\n';
    memcpy(buf + pos, xmsgtxt, (size_t)xmsglen);
    pos += xmsglen;
  }
  if (notelen > 0) {
    memcpy(buf + pos, note, (size_t)notelen);
    pos += notelen;
  }
  return pos;
}

// ------------------------------------------------------------ file log
// Writes `n` bytes at the end of the text.  A failure keeps the error
// number, puts the bytes on the server's log when `echo` is set and
// announces the log's first failure.
void FilePut(SQP_LOGP* p, const char* buf, long n, bool echo) {
  ssize_t w;
  do {
    errno = 0;
    w = _UIODT.xxpwrite(p->logfd, buf, (size_t)n, (off_t)p->logend);
  } while (w < 0 && errno == EINTR);
  if (w == n) {
    p->logend += n;
    return;
  }
  // A short write without an error number ran out of room.
  p->failed = (w < 0 && errno != 0) ? errno : ENOSPC;
  if (echo) hsprint("%.*s\n", (int)n, buf);
  if (!p->failmsg) {
    p->failmsg = 1;
    hsprint("Unable to write to SQL log: %s errno=%d\n", p->logname, p->failed);
  }
}

int FileWriteLocked(void* lp, long, char* buf, long blen) {
  SQP_LOGP* p = Log(lp);
  if (blen < 0 || !buf) blen = 0;
  if (blen > 0) FilePut(p, buf, blen, true);
  // An empty line is a line too: it gets its newline.
  if (blen == 0 || buf[blen - 1] != '\n') FilePut(p, "\n", 1, false);
  return 0;
}

int FileWrite(void* lp, long x, char* buf, long blen) {
  SQP_LOGP* p = Log(lp);
  Lock(p);
  const int r = FileWriteLocked(lp, x, buf, blen);
  Unlock(p);
  return r;
}

// Reads up to `n` bytes of the file from offset 0; the bytes read before
// any failure.
int64_t FileRead(SQP_LOGP* p, char* buf, int64_t n) {
  int64_t got = 0;
  while (got < n) {
    ssize_t r = _UIODT.xxpread(p->logfd, buf + got, (size_t)(n - got), (off_t)got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += r;
  }
  return got;
}

hs_int32_t FileGetLocked(SQP_LOG* lp, const char* xmsgtxt, hs_int32_t xmsglen, char** pmbuf) {
  SQP_LOGP* p = Log(lp);
  if (!xmsgtxt) xmsglen = 0;
  char note[kNoteMax];
  int32_t notelen = FailNote(p, note);
  int64_t need = Needed(p->logend, xmsglen, notelen);
  if (need < 0) return NoBuffer(pmbuf);
  if (p->logsize < need) {
    free(p->logbuf);
    p->logbuf = static_cast<char*>(malloc((size_t)need));
    p->logsize = p->logbuf ? (int32_t)need : 0;
    if (!p->logbuf) return NoBuffer(pmbuf);
  }
  int64_t pos = p->logend > 0 ? FileRead(p, p->logbuf, p->logend) : 0;
  if (!p->keep) datrncf(p->logfd, 0);
  pos = AppendTail(p->logbuf, pos, xmsgtxt, xmsglen, note, notelen);
  p->logbuf[pos] = '\0';
  p->failed = 0;
  p->logend = 0;
  *pmbuf = p->logbuf;
  // An empty file log hands out nothing, not even the NUL.
  return pos > 0 ? (hs_int32_t)pos + 1 : 0;
}

hs_int32_t FileGet(SQP_LOG* lp, const char* xmsgtxt, hs_int32_t xmsglen, char** pmbuf) {
  SQP_LOGP* p = Log(lp);
  Lock(p);
  const hs_int32_t r = FileGetLocked(lp, xmsgtxt, xmsglen, pmbuf);
  Unlock(p);
  return r;
}

hs_int32_t FileMerge(SQP_LOG*, SQP_LOG*) { return SQP_LOG_RC_UNSUPP; }

hs_int32_t FileSetAttrLocked(SQP_LOG* lp, hs_int32_t what, hs_int32_t val) {
  SQP_LOGP* p = Log(lp);
  switch (what) {
    case SQP_LOGATTR_KEEP: p->keep = val; return 0;
    case SQP_LOGATTR_SIZE: {
      if (val < 0) return SQP_LOG_RC_UNSUPP;
      if (val >= p->logend) return 0;
      int rc = datrncf(p->logfd, (off_t)val);
      if (rc == 0) p->logend = val;
      return rc;
    }
    default: return SQP_LOG_RC_UNSUPP;
  }
}

hs_int32_t FileSetAttr(SQP_LOG* lp, hs_int32_t what, hs_int32_t val) {
  SQP_LOGP* p = Log(lp);
  Lock(p);
  const hs_int32_t r = FileSetAttrLocked(lp, what, val);
  Unlock(p);
  return r;
}

hs_int32_t FileClose(SQP_LOG* lp) {
  SQP_LOGP* p = Log(lp);
  PopLog(lp);
  free(p->logbuf);
  _UIODT.xxclose(p->logfd);
  if (!p->keep) dadelef(p->logname);
  pthread_mutex_destroy(&p->lock);
  free(p);
  return 0;
}

const SQP_LOGMT kFileOps = {FileClose, FileWrite, FileGet, FileMerge, PushLog, PopLog, FileSetAttr, GetAttr};

// The work directories as a path-list text in `text` (1025 bytes); its
// length.  The option WORKPATH, else the temporary directory (TMPDIR when
// usable, else the host's).
int32_t WorkDirs(char* text) {
  int32_t len = 0;
  char* blk = opgtgbl();
  if (blk && opgetop(blk, "WORKPATH", text, &len, 1024) == 0 && len > 0) return len;
  return hstmpdir(1025, text);
}

// Creates the log's file in the last usable directory of `paths` that has
// room: its name in `name` (DA_MAXPATH + 32 bytes) and descriptor.
hs_int32_t CreateFile(int32_t n, const DA_PATHINFO* paths, char* name, int* fd) {
  uint32_t num = (uint32_t)getpid() + (uint32_t)time(nullptr);
  for (int32_t i = n - 1; i >= 0; i--) {
    const DA_PATHINFO& d = paths[i];
    if (d.status != 0 || !d.path || d.pathlen <= 0) continue;
    for (uint32_t tries = 0;; tries++) {
      snprintf(name, DA_MAXPATH + 32, "%.*sryxolog_%8.8X", (int)d.pathlen, d.path, num);
      hs_int32_t rc = daopenf(name, DA_UIO_RDWR | DA_UIO_CREATE, 0600, fd);
      if (rc == 0) return 0;
      if (rc == DA_RC_EXISTS && tries + 1 < kNameTries) {
        num++;
        continue;
      }
      if (rc == DA_RC_NOSPACE) break;
      return rc;
    }
  }
  return DA_RC_NOSPACE;
}

hs_int32_t MakeFileLog(sqp_log_t** newlog) {
  char text[1025];
  int32_t len = WorkDirs(text);
  int32_t n = 0;
  DA_PATHINFO* paths = nullptr;
  hs_int32_t rc = daparsp(len, text, 0, &n, &paths);
  if (rc < 0) {
    dafrepv(n, paths);
    return rc;
  }
  char name[DA_MAXPATH + 32];
  int fd = -1;
  rc = CreateFile(n, paths, name, &fd);
  dafrepv(n, paths);
  if (rc != 0) return rc;
  size_t nl = strlen(name);
  SQP_LOGP* p = static_cast<SQP_LOGP*>(calloc(1, sizeof(SQP_LOGP) + nl + 1));
  if (!p) {
    _UIODT.xxclose(fd);
    dadelef(name);
    return SQP_LOG_RC_NOMEM;
  }
  p->logname = InlineBuf(p);
  memcpy(p->logname, name, nl + 1);
  p->pub.logname = p->logname;
  p->logfd = fd;
  p->flags = SQP_LOG_FILE;
  InitLock(p);
  p->pub.mt = kFileOps;
  *newlog = &p->pub;
  return 0;
}

// ------------------------------------------------------------ memory log
int MemWriteLocked(void* lp, long, char* buf, long blen) {
  SQP_LOGP* p = Log(lp);
  if (blen < 0 || !buf) blen = 0;
  if (p->logend >= p->logsize) {
    p->failed = 1;
    if (!p->failmsg) {
      p->failmsg = 1;
      hsprint("Statement log full\n");
    }
    hsprint("%.*s\n", (int)blen, buf ? buf : "");
    return 0;
  }
  int64_t room = p->logsize - p->logend;
  int64_t n = blen < room ? blen : room;
  // memmove: a log merged into itself hands in its own text.
  memmove(p->logbuf + p->logend, buf, (size_t)n);
  p->logend += n;
  if ((blen == 0 || buf[blen - 1] != '\n') && p->logend < p->logsize) p->logbuf[p->logend++] = '\n';
  return 0;
}

int MemWrite(void* lp, long x, char* buf, long blen) {
  SQP_LOGP* p = Log(lp);
  Lock(p);
  const int r = MemWriteLocked(lp, x, buf, blen);
  Unlock(p);
  return r;
}

hs_int32_t MemGetLocked(SQP_LOG* lp, const char* xmsgtxt, hs_int32_t xmsglen, char** pmbuf) {
  SQP_LOGP* p = Log(lp);
  if (!xmsgtxt) xmsglen = 0;
  char note[kNoteMax];
  int32_t notelen = FailNote(p, note);
  int64_t need = Needed(p->logend, xmsglen, notelen);
  if (need < 0) return NoBuffer(pmbuf);
  if (p->logsize < need) {
    // The text moves into a larger buffer, which the log writes into from
    // now on; the first buffer (inside the object) stays unused.
    char* nb = static_cast<char*>(malloc((size_t)need));
    if (!nb) return NoBuffer(pmbuf);
    memcpy(nb, p->logbuf, (size_t)p->logend);
    if (p->logbuf != InlineBuf(p)) free(p->logbuf);
    p->logbuf = nb;
    p->logsize = (int32_t)need;
  }
  int64_t pos = AppendTail(p->logbuf, p->logend, xmsgtxt, xmsglen, note, notelen);
  p->logbuf[pos] = '\0';
  // The caller reads a copy: other threads of the statement may write
  // into the log again as soon as the lock is let go.
  if (p->getsize < pos + 1) {
    char* gb = static_cast<char*>(malloc((size_t)pos + 1));
    if (!gb) return NoBuffer(pmbuf);
    free(p->getbuf);
    p->getbuf = gb;
    p->getsize = (int32_t)pos + 1;
  }
  memcpy(p->getbuf, p->logbuf, (size_t)pos + 1);
  p->failed = 0;
  p->logend = 0;
  *pmbuf = p->getbuf;
  return (hs_int32_t)pos + 1;
}

hs_int32_t MemGet(SQP_LOG* lp, const char* xmsgtxt, hs_int32_t xmsglen, char** pmbuf) {
  SQP_LOGP* p = Log(lp);
  Lock(p);
  const hs_int32_t r = MemGetLocked(lp, xmsgtxt, xmsglen, pmbuf);
  Unlock(p);
  return r;
}

hs_int32_t MemMergeLocked(SQP_LOG* lp, SQP_LOG* lpto) {
  SQP_LOGP* p = Log(lp);
  if (p->logend > 0) lpto->mt.writelog(lpto, 0, p->logbuf, (long)p->logend);
  if (p->failed) {
    char note[kNoteMax];
    int n = xpmstr(note, kNoteMax, 0, kMsgMergedFull, (int)p->logsize);
    if (n > 0) lpto->mt.writelog(lpto, 0, note, n);
  }
  p->failed = 0;
  p->logend = 0;
  return 0;
}

hs_int32_t MemMerge(SQP_LOG* lp, SQP_LOG* lpto) {
  SQP_LOGP* p = Log(lp);
  Lock(p);
  const hs_int32_t r = MemMergeLocked(lp, lpto);
  Unlock(p);
  return r;
}

hs_int32_t MemSetAttrLocked(SQP_LOG* lp, hs_int32_t what, hs_int32_t val) {
  SQP_LOGP* p = Log(lp);
  switch (what) {
    case SQP_LOGATTR_KEEP: p->keep = val; return 0;
    case SQP_LOGATTR_SIZE:
      if (val < 0) return SQP_LOG_RC_UNSUPP;
      if (val < p->logend) p->logend = val;
      return 0;
    default: return SQP_LOG_RC_UNSUPP;
  }
}

hs_int32_t MemSetAttr(SQP_LOG* lp, hs_int32_t what, hs_int32_t val) {
  SQP_LOGP* p = Log(lp);
  Lock(p);
  const hs_int32_t r = MemSetAttrLocked(lp, what, val);
  Unlock(p);
  return r;
}

hs_int32_t MemClose(SQP_LOG* lp) {
  SQP_LOGP* p = Log(lp);
  PopLog(lp);
  if (p->logbuf != InlineBuf(p)) free(p->logbuf);
  free(p->getbuf);
  pthread_mutex_destroy(&p->lock);
  free(p);
  return 0;
}

const SQP_LOGMT kMemOps = {MemClose, MemWrite, MemGet, MemMerge, PushLog, PopLog, MemSetAttr, GetAttr};

hs_int32_t MakeMemLog(sqp_log_t** newlog) {
  int32_t size = 0;
  char* blk = opgtgbl();
  if (!blk || opgetop(blk, "SQLLOGSIZE", &size, nullptr) != 0 || size < SQP_LOG_MINSIZE) size = SQP_LOG_MINSIZE;
  SQP_LOGP* p = static_cast<SQP_LOGP*>(calloc(1, sizeof(SQP_LOGP) + (size_t)size));
  if (!p) return SQP_LOG_RC_NOMEM;
  p->logbuf = InlineBuf(p);
  p->logsize = size;
  p->logfd = -1;
  p->flags = SQP_LOG_MEMORY;
  InitLock(p);
  p->pub.logname = "MEMORY";
  p->pub.mt = kMemOps;
  *newlog = &p->pub;
  return 0;
}

}  // namespace

hs_int32_t sqpmakelog(hs_int32_t flags, sqp_log_t** newlog) {
  *newlog = nullptr;
  if (flags & SQP_LOG_FILE) return MakeFileLog(newlog);
  if (flags & SQP_LOG_MEMORY) return MakeMemLog(newlog);
  return SQP_LOG_RC_NOBACKEND;
}

SQP_LOG* sqphooklog(void) {
  xppmfp_t fp = nullptr;
  void* arg = nullptr;
  xpgetpm(&fp, &arg);
  if (!arg || (fp != FileWrite && fp != MemWrite)) return nullptr;
  return static_cast<SQP_LOG*>(arg);
}
