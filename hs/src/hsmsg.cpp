// The message catalog: one text file per message group, found along MSGPATH,
// loaded once into one allocation per group; status texts of codes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hs.h"

YPMSG_GCB* YKGCB = nullptr;

const YPMSG_GRPNAME msgtbl[YK_NGROUPS] = {
    {0, "ryxomsg.m", 1500}, {1, "wglobal.m", 100}, {2, "engmsg.m", 300},
    {3, "sqlmsg.m", 1000},  {4, "supmsg.m", 200},  {5, "sqlmsob.m", 100},
    {6, "xffile.m", 10},    {7, "zsem.m", 100},    {8, "dates.m", 256},
    {9, "wxmsg.m", 50},     {10, "attrbm.m", 100},
};

namespace {

constexpr int kLineBuf = 512;   // a catalog line holds at most 511 characters
constexpr int kMaxText = 511;   // the longest message text
constexpr size_t kMaxPath = 1023;
constexpr int kErrBufSize = 256;

const char kBadGroup[] = "***BAD MESSAGE GROUP***";
const char kNotFound[] = "***MESSAGE NOT FOUND***";
const char kBadNumber[] = "***BAD MESSAGE NUMBER***";
const char kNoFormat[] = "Unable to format bad RC message";

// Serialises the first load when lookups race to it; YKGCB itself is read
// with acquire loads so that a loaded catalog is seen whole.
pthread_mutex_t gLoadLock = PTHREAD_MUTEX_INITIALIZER;

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the text that starts at p in a line of n characters: before the
// newline; a line without one (the last line of a file) loses its trailing
// blanks instead.
const char* TextEnd(const char* line, size_t n, const char* p) {
  const char* end = line + n;
  if (n > 0 && end[-1] == '\n') {
    --end;
  } else {
    while (end > p && end[-1] == ' ') --end;
  }
  return end < p ? p : end;
}

// Reads one line into buf.  Answers 1 with a whole line (or the last,
// unterminated one), 0 at the end of the file, -1 for a line longer than
// the buffer; such a line has been read to its end.
int ReadLine(FILE* fp, char (&buf)[kLineBuf], size_t* n) {
  if (!fgets(buf, kLineBuf, fp)) return 0;
  *n = strlen(buf);
  if (*n == kLineBuf - 1 && buf[*n - 1] != '\n') {
    int c = fgetc(fp);
    if (c == EOF) return 1;  // exactly 511 characters, then the end
    while (c != EOF && c != '\n') c = fgetc(fp);
    return -1;
  }
  return 1;
}

struct GroupLoad {
  const YPMSG_GRPNAME* grp;
  MSGLIST* ml;
  long filelen;
  int number = 0;     // number of the message last started, 0 before any
  long next = 0;      // next free offset in the text area
};

// Copies a text and its NUL into the text area; false when it would not fit.
bool StoreText(GroupLoad& g, const char* p, size_t len) {
  if (g.next + (long)len + 1 > g.filelen) {
    hsprint("Message allocation overflow\n: Size=%d\n", (int)g.filelen);
    return false;
  }
  memcpy(g.ml->msgc + g.next, p, len);
  g.ml->msgc[g.next + (long)len] = '\0';
  g.next += (long)len + 1;
  return true;
}

bool MessageLine(GroupLoad& g, const char* line, size_t n) {
  const char* p = line + 1;
  const char* eol = line + n;
  while (p < eol && IsBlank(*p)) ++p;
  if (p == eol) {
    printf("Missing message %s\n", line);
    fflush(stdout);
    return false;
  }
  if (IsLetter(*p)) {  // a label
    while (p < eol && !IsBlank(*p) && *p != '\n') ++p;
    while (p < eol && IsBlank(*p)) ++p;
  }
  if (p < eol && IsDigit(*p)) {
    long num = 0;
    for (; p < eol && IsDigit(*p); ++p)
      if (num <= INT_MAX / 10) num = num * 10 + (*p - '0');
    while (p < eol && IsBlank(*p)) ++p;
    if (num < 1) {
      hsprint("Message number %ld below 1 in %s\n", num, g.grp->name);
      return false;
    }
    if (num > g.grp->msgmax) {
      hsprint("Reached max number of msgs %d\n", g.grp->msgmax);
      return false;
    }
    g.number = (int)num;
  } else {
    if (g.number + 1 > g.grp->msgmax) {
      hsprint("Reached max number of msgs %d\n", g.grp->msgmax);
      return false;
    }
    ++g.number;
  }
  size_t len = (size_t)(TextEnd(line, n, p) - p);
  if (len > (size_t)kMaxText) {
    hsprint("Reached max size of msg");
    return false;
  }
  g.ml->msglen[g.number - 1] = (int16_t)len;
  g.ml->msgoff[g.number - 1] = (int32_t)g.next;
  return StoreText(g, p, len);
}

bool ContinuationLine(GroupLoad& g, const char* line, size_t n) {
  if (g.number == 0) {
    hsprint("Continuation line before any message in %s\n", g.grp->name);
    return false;
  }
  const char* p = line + 1;
  while (p < line + n && IsBlank(*p)) ++p;
  size_t len = (size_t)(TextEnd(line, n, p) - p);
  int idx = g.number - 1;
  int total = g.ml->msglen[idx] + (int)len + 1;
  if (total > kMaxText) {
    hsprint("Reached max size of msg %d\n", kMaxText + 1);
    return false;
  }
  // The message is the last text stored: its NUL ends the used area.
  g.ml->msgc[g.next - 1] = ' ';
  g.ml->msglen[idx] = (int16_t)total;
  return StoreText(g, p, len);
}

// Loads one group's file; null after logging why it failed.
MSGLIST* LoadGroup(const YPMSG_GRPNAME* grp, FILE* fp) {
  long filelen = -1;
  if (fseek(fp, 0, SEEK_END) == 0) filelen = ftell(fp);
  if (filelen >= 0 && fseek(fp, 0, SEEK_SET) != 0) filelen = -1;
  if (filelen > INT32_MAX) errno = EFBIG;
  size_t tables = (size_t)grp->msgmax * (sizeof(int32_t) + sizeof(int16_t));
  MSGLIST* ml = nullptr;
  if (filelen >= 0 && filelen <= INT32_MAX)
    ml = (MSGLIST*)calloc(1, sizeof(MSGLIST) + tables + (size_t)filelen);
  if (!ml) {
    int e = errno;
    fclose(fp);
    hsprint("Unable to allocate msg table %s: errno=%d\n", grp->name, e);
    return nullptr;
  }
  char* area = (char*)(ml + 1);
  ml->msgoff = (int32_t*)area;
  ml->msglen = (int16_t*)(area + (size_t)grp->msgmax * sizeof(int32_t));
  ml->msgc = area + tables;

  GroupLoad g{grp, ml, filelen};
  char line[kLineBuf];
  size_t n = 0;
  bool ok = true;
  int r;
  while (ok && (r = ReadLine(fp, line, &n)) != 0) {
    if (line[0] != '#' && line[0] != '!') continue;  // comments, blank lines
    if (r < 0) {
      hsprint("Reached max size of msg %d\n", kMaxText + 1);
      ok = false;
    } else {
      ok = line[0] == '#' ? MessageLine(g, line, n) : ContinuationLine(g, line, n);
    }
  }
  fclose(fp);
  if (!ok) {
    free(ml);
    return nullptr;
  }
  ml->msgmax = g.number;
  return ml;
}

YPMSG_GCB* LoadCatalog() {
  YPMSG_GCB* gcb = (YPMSG_GCB*)calloc(1, sizeof(YPMSG_GCB));
  if (!gcb) return nullptr;
  gcb->msgtbl = msgtbl;
  const char* msgpath = getenv("MSGPATH");
  for (int i = 0; i < YK_NGROUPS; ++i) {
    FILE* fp = OpenMsgFile(msgpath, msgtbl[i].name);
    if (!fp) {
      hsprint("Message file %s open failed: errno=%d\n", msgtbl[i].name, errno);
      continue;
    }
    gcb->msggrp[i] = LoadGroup(&msgtbl[i], fp);
    if (!gcb->msggrp[i]) {
      FreeTable(gcb);
      return nullptr;
    }
  }
  return gcb;
}

// Opens one candidate path; only regular files count as catalog files (a
// directory or a pipe of that name is passed over, without blocking).
FILE* OpenRegular(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  int e = 0;
  if (fstat(fd, &st) != 0)
    e = errno;
  else if (!S_ISREG(st.st_mode))
    e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  FILE* fp = e == 0 ? fdopen(fd, "r") : nullptr;
  if (!fp) {
    if (e == 0) e = errno;
    close(fd);
    errno = e;
  }
  return fp;
}

}  // namespace

extern "C" {

FILE* OpenMsgFile(const char* msgpath, const char* name) {
  if (!msgpath || !*msgpath) return OpenRegular(name);
  size_t namelen = strlen(name);
  char path[kMaxPath + 1];
  errno = ENOENT;
  const char* elem = msgpath;
  for (;;) {
    const char* colon = strchr(elem, ':');
    size_t elen = colon ? (size_t)(colon - elem) : strlen(elem);
    if (!colon && elen == 0) break;  // a trailing empty element is not tried
    size_t slash = (elen > 0 && elem[elen - 1] != '/') ? 1 : 0;
    if (elen + slash + namelen > kMaxPath) {
      errno = ENAMETOOLONG;
    } else {
      memcpy(path, elem, elen);
      if (slash) path[elen] = '/';
      memcpy(path + elen + slash, name, namelen + 1);
      FILE* fp = OpenRegular(path);
      if (fp) return fp;
    }
    if (!colon) break;
    elem = colon + 1;
  }
  return nullptr;
}

void FreeTable(YPMSG_GCB* gcb) {
  if (!gcb) return;
  for (MSGLIST*& ml : gcb->msggrp) {
    free(ml);
    ml = nullptr;
  }
  free(gcb);
}

YPMSG_GCB* xkinit(void) {
  YPMSG_GCB* gcb = __atomic_load_n(&YKGCB, __ATOMIC_ACQUIRE);
  if (gcb) return gcb;
  pthread_mutex_lock(&gLoadLock);
  gcb = __atomic_load_n(&YKGCB, __ATOMIC_ACQUIRE);
  if (!gcb) {
    gcb = LoadCatalog();
    __atomic_store_n(&YKGCB, gcb, __ATOMIC_RELEASE);
  }
  pthread_mutex_unlock(&gLoadLock);
  return gcb;
}

void xkterm(YPMSG_GCB*) {}

int xkread(int msggrp, int msgno, const char** buf, int* len) {
  YPMSG_GCB* gcb = xkinit();
  if (!gcb) return HS_RC_NOCAT;
  if (msggrp < 0 || msggrp >= YK_NGROUPS) {
    *buf = kBadGroup;
    *len = (int)sizeof kBadGroup - 1;
    return -1;
  }
  const MSGLIST* ml = gcb->msggrp[msggrp];
  if (!ml) {
    *buf = kNotFound;
    *len = (int)sizeof kNotFound - 1;
    return -1;
  }
  if (msgno < 1 || msgno > ml->msgmax || ml->msglen[msgno - 1] < 1) {
    *buf = kBadNumber;
    *len = (int)sizeof kBadNumber - 1;
    return -1;
  }
  *buf = ml->msgc + ml->msgoff[msgno - 1];
  *len = ml->msglen[msgno - 1];
  return 0;
}

void hs_free_errbuf(void* arg) { free(arg); }

const char* UnknownError(hs_int32_t rc) {
  char* buf;
  if (HSGCB && (HSGCB->keysmade & HS_KEY_BUF)) {
    buf = (char*)pthread_getspecific(HSGCB->gBufKey);
    if (!buf) {
      buf = (char*)malloc(kErrBufSize);
      if (!buf) return kNoFormat;
      if (pthread_setspecific(HSGCB->gBufKey, buf) != 0) {
        free(buf);
        return kNoFormat;
      }
    }
  } else {
    // Before the global block exists (or after it ended): a buffer of the
    // thread's own, so that early failures still show their code.
    static thread_local char early[kErrBufSize];
    buf = early;
  }
  snprintf(buf, kErrBufSize, "No error text. Code=%d(0x%X)\n", rc, (unsigned)rc);
  return buf;
}

const char* hsstrer(hs_int32_t rc) {
  if (rc == 0) return UnknownError(0);
  const char* text = nullptr;
  int len = 0;
  if (xkread(hsrcgroup(rc), hsrcnumber(rc), &text, &len) != 0) return UnknownError(rc);
  if (len >= 3 && text[0] == '%' && text[2] == 'z') return text + 3;
  return text;
}

}  // extern "C"
