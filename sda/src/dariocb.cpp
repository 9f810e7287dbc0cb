// The cursor of plain tables: rows lie one after another, uncompressed,
// row r at (r - 1) x odsreclen of the partitioned data file.  Reads fill a
// buffer with one file read (one per run of live rows while the table has
// deleted rows); a sequential read of a table without deleted rows, not in
// dynamic update mode, whose buffers are smaller than kAheadBytes reads
// whole blocks ahead into the cursor's own buffer and hands them out buffer
// by buffer, the rows and counts as one read per buffer would give.  Writes
// make one file write per buffer, split only where a partition ends or a run
// of deleted rows being refilled ends.
//
// The read-ahead copy is used only while the table's row change count is
// the one it was read under (writes over stored rows, cuts and reloads
// raise it: dacurrowsgen) and only for rows below the row count read at the
// call, so rows appended, rewritten or deleted meanwhile show as they would
// without it.
//
// Reads by locator (the rows an index names, one probe after another) of a
// table of at most kHeldBytes go through pages of the cursor's own: each
// page of rows is read from the file once and kept by the cursor, under
// the same rules as the read-ahead copy (dropped when the row change count
// moves, rows past the page's end read again), so that probing a small
// table makes no file read per row.  Those of a larger table go through a
// window of at most kWindowPages such pages, under the same rules, once a
// probe of a few rows lands within a quarter page of the probe before it
// (probes in key order of an index on a table stored near that order): a
// run of such probes then makes about one file read per page instead of
// one per probe, while probes that lie further apart, and reads of many
// rows, read only their own rows, as without the window.
//
// Locking: plain reads and appends take no lock of their own; the row
// count they share with a writer is read and stored atomically
// (dacurnumobs), and a reader sees only rows already in the file.  Reads
// of an open for update hold the table's updateLock for reading for the
// call, updates hold it for writing (a DA_IOUPDONLY cursor's caller holds
// it); in dynamic update mode every read holds it for reading, since a
// share may reload the row header and the delete map under it.  The
// open's iocbLock guards only its cursor count.  A cursor reads
// the deleted-row count atomically (dacurnumdel) and zeroes the reuse
// counter under the update lock (dacurzeroreuse).  The spare pages that
// by-locator readers take their pages from and give them back to are the
// process's, under gSpareLock, held only to take or give one page.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dacol.h"
#include "dacurint.h"
#include "dadmp.h"
#include "darc.h"

static uint64_t dacurrowsgen(const DA_FCB* fcb);

namespace {

DA_SIOCB* Cur(DA_IOCB* iocb) { return reinterpret_cast<DA_SIOCB*>(iocb); }
DA_XOEHEAD* Xoe(DA_IOCB* iocb) { return &dacurfcb(iocb)->xoe.xoe; }

// The table's row count after rows up to `last` were written.
void Grew(DA_FCB* fcb, hs_obsno_t last) {
  if (last > fcb->xoe.xoe.numobs) {
    dasetnumobs(fcb, last);
    __atomic_fetch_or(&fcb->flags, (uint32_t)DA_FCB_XOE, __ATOMIC_RELAXED);
  }
}

// The reader of one buffer at this moment: deleted rows are skipped while
// the table has any, unless they are to be shown.
da_iofp_t Reader(DA_IOCB* iocb) {
  if ((iocb->iom & DA_IOSHOWDEL) || dacurnumdel(dacurfcb(iocb)) < 1) return dandrio;
  return darddmp;
}

// The most bytes a sequential read cursor reads ahead of its buffers.
constexpr int64_t kAheadBytes = 256 << 10;

// The largest table whose rows a by-locator reader holds, and the bytes of
// one of its pages.
constexpr int64_t kHeldBytes = 64 << 20;
constexpr int64_t kPageBytes = 64 << 10;

// The bound of kHeldBytes in force (test hook dacurheldtest; 0: kHeldBytes).
std::atomic<int64_t> gHeldBytes{0};
int64_t HeldBytes() {
  const int64_t b = gHeldBytes.load(std::memory_order_relaxed);
  return b > 0 ? b : kHeldBytes;
}

// The pages of by-locator readers come from the spare pages of the process
// and go back to them when dropped, up to kSparePages of them: a page of
// fresh memory costs a fault for each of its memory pages at its first
// read, many times the read itself, and every statement's cursors would
// otherwise fault in the pages of the tables they probe again.  A spare
// page has kPageBytes; a page for rows longer than that is memory of its
// own.  gSpareLock guards gSpare and gSpares.
constexpr int32_t kSparePages = (int32_t)(kHeldBytes / kPageBytes);
pthread_mutex_t gSpareLock = PTHREAD_MUTEX_INITIALIZER;
char* gSpare[kSparePages];
int32_t gSpares = 0;

// A page for pagerows rows of rl bytes (null when memory is short).
char* TakePage(int32_t pagerows, int32_t rl) {
  const int64_t bytes = (int64_t)pagerows * rl;
  if (bytes > kPageBytes) return static_cast<char*>(malloc((size_t)bytes));
  pthread_mutex_lock(&gSpareLock);
  char* page = gSpares > 0 ? gSpare[--gSpares] : nullptr;
  pthread_mutex_unlock(&gSpareLock);
  return page ? page : static_cast<char*>(malloc((size_t)kPageBytes));
}

// Gives back a page of TakePage(pagerows, rl) (null: none).
void GivePage(char* page, int32_t pagerows, int32_t rl) {
  if (!page) return;
  bool kept = false;
  if ((int64_t)pagerows * rl <= kPageBytes) {
    pthread_mutex_lock(&gSpareLock);
    if (gSpares < kSparePages) {
      gSpare[gSpares++] = page;
      kept = true;
    }
    pthread_mutex_unlock(&gSpareLock);
  }
  if (!kept) free(page);
}

// The pages of a by-locator reader: page p holds rows p x pagerows + 1 ..
// p x pagerows + rows[p] as read while the row change count was gen (a null
// page is not read yet).
struct Held {
  char** pages;
  int32_t* rows;
  int64_t npages;
  int32_t pagerows;
  uint64_t gen;
};

// The pages of a by-locator reader of a larger table, each slot page
// page[s] holding rows page[s] x pagerows + 1 .. + rows[s] (rows 0: the
// slot is empty), all read while the row change count was gen; first ..
// last are the rows of the probe before (last 0: none), next the slot to
// fill next.
constexpr int32_t kWindowPages = 4;
struct Window {
  char* buf[kWindowPages];
  int64_t page[kWindowPages];
  int32_t rows[kWindowPages];
  int32_t pagerows;
  int32_t next;
  hs_obsno_t first;
  hs_obsno_t last;
  uint64_t gen;
};

// The read-ahead of a sequential reader (gen.extension, made on first use):
// rows first .. first + rows - 1 as read while the table's row change count
// was gen; or the pages of a by-locator reader.  Every buffer is sized for
// rows of rl bytes: a header read again (another process's change, or a
// damaged file) may bring another row length under an open cursor, and
// raises the row change count, but buffers kept over such a change would
// be too short for the new rows; Sized drops them all first.
struct Ahead {
  int32_t rl;
  char* buf;
  int32_t cap;  // rows buf holds
  int32_t rows;
  hs_obsno_t first;
  uint64_t gen;
  Held held;
  Window win;
};

// The row change counts of dacurrowsgen.
constexpr int kGenSlots = 256;
std::atomic<uint64_t> gRowGen[kGenSlots];
std::atomic<uint64_t>& GenSlot(const DA_FCB* fcb) {
  uintptr_t a = reinterpret_cast<uintptr_t>(fcb);
  return gRowGen[(a >> 6 ^ a >> 14) % kGenSlots];
}

Ahead* AheadOf(DA_IOCB* iocb) { return static_cast<Ahead*>(Cur(iocb)->gen.extension); }

// Drops the read-ahead copy.
void Forget(DA_IOCB* iocb) {
  if (Ahead* a = AheadOf(iocb)) a->rows = 0;
}

// Drops the pages of a by-locator reader.
void DropHeld(DA_IOCB* iocb) {
  Ahead* a = AheadOf(iocb);
  if (!a || !a->held.pages) return;
  for (int64_t p = 0; p < a->held.npages; p++) GivePage(a->held.pages[p], a->held.pagerows, a->rl);
  free(a->held.pages);
  free(a->held.rows);
  a->held = Held{};
}

// Empties and frees the window of a by-locator reader.
void DropWindow(DA_IOCB* iocb) {
  Ahead* a = AheadOf(iocb);
  if (!a) return;
  for (char*& b : a->win.buf) {
    GivePage(b, a->win.pagerows, a->rl);
    b = nullptr;
  }
  a->win = Window{};
}

void FreeAhead(DA_IOCB* iocb) {
  Ahead* a = AheadOf(iocb);
  if (!a) return;
  DropHeld(iocb);
  DropWindow(iocb);
  free(a->buf);
  free(a);
  Cur(iocb)->gen.extension = nullptr;
}

// The rows one read-ahead holds: whole blocks of the open, within
// kAheadBytes; 0 when the caller's buffers are not much smaller.
int32_t AheadRows(DA_IOCB* iocb, int32_t rl) {
  int64_t blk = iocb->fp->blocksize;
  if (blk <= 0 || blk > kAheadBytes) blk = rl;
  int64_t rows = kAheadBytes / blk * blk / rl;
  return rows > 2 * (int64_t)iocb->obsperbuf ? (int32_t)rows : 0;
}

// The cursor's extension, made on first use; null when memory is short.
Ahead* MadeAhead(DA_IOCB* iocb) {
  Ahead* a = AheadOf(iocb);
  if (!a) {
    a = static_cast<Ahead*>(calloc(1, sizeof(Ahead)));
    if (a) Cur(iocb)->gen.extension = a;
  }
  return a;
}

// The cursor's extension for rows of rl bytes: made on first use, its
// buffers dropped when they were sized for another row length; null when
// memory is short.
Ahead* Sized(DA_IOCB* iocb, int32_t rl) {
  Ahead* a = MadeAhead(iocb);
  if (!a || a->rl == rl) return a;
  DropHeld(iocb);
  DropWindow(iocb);
  free(a->buf);
  a->buf = nullptr;
  a->cap = 0;
  a->rows = 0;
  a->rl = rl;
  return a;
}

// The rows one dandrio would read at curobs, under the row count at the
// call: rows n from row cur of rl bytes each; ok false (dandrio answers
// the call itself) when cur is outside the rows or the cursor has no
// buffer.
struct Span {
  bool ok;
  hs_obsno_t numobs;
  hs_obsno_t cur;
  int32_t rl;
  int32_t n;
};
Span SpanAt(DA_IOCB* iocb, const DA_IOB* iob) {
  DA_FCB* fcb = dacurfcb(iocb);
  Span s{false, dacurnumobs(fcb), iocb->curobs, fcb->xoe.xoe.odsreclen, 0};
  if (s.cur > s.numobs || s.cur < 1 || s.rl <= 0 || iocb->obsperbuf <= 0 || !iob->bufptr) return s;
  int64_t left = s.numobs - s.cur + 1;
  s.n = left < iocb->obsperbuf ? (int32_t)left : iocb->obsperbuf;
  s.ok = true;
  return s;
}

// The read-ahead buffer for cap rows of rl bytes; null when memory is
// short (the cursor then reads as without it).
Ahead* AheadBuf(DA_IOCB* iocb, int32_t cap, int32_t rl) {
  Ahead* a = Sized(iocb, rl);
  if (!a) return nullptr;
  if (a->cap != cap || !a->buf) {
    free(a->buf);
    a->cap = 0;
    a->rows = 0;
    a->buf = static_cast<char*>(malloc((size_t)cap * (size_t)rl));
    if (!a->buf) return nullptr;
    a->cap = cap;
  }
  return a;
}

// dandrio through the read-ahead buffer: the buffer gets the rows one
// dandrio would give, copied from rows read ahead when the copy still
// holds them, else read ahead again from curobs.  A read ahead that fails
// or comes short leaves the call to dandrio, which reports it as before.
hs_int32_t AheadRead(DA_IOCB* iocb, DA_IOB* iob) {
  const Span s = SpanAt(iocb, iob);
  if (!s.ok) return dandrio(iocb, iob);
  DA_FCB* fcb = dacurfcb(iocb);
  const hs_obsno_t numobs = s.numobs, cur = s.cur;
  const int32_t rl = s.rl, n = s.n;
  int64_t left = numobs - cur + 1;
  uint64_t gen = dacurrowsgen(fcb);
  Ahead* a = AheadOf(iocb);
  bool held = a && a->rl == rl && a->rows > 0 && a->gen == gen && cur >= a->first && cur + n <= a->first + a->rows;
  if (!held) {
    Forget(iocb);
    int32_t cap = AheadRows(iocb, rl);
    if (cap <= 0 || !(a = AheadBuf(iocb, cap, rl))) return dandrio(iocb, iob);
    int32_t want = left < cap ? (int32_t)left : cap;
    int32_t nread = 0;
    hs_int32_t rc = fcb->dffd->mt.fdread(fcb->dffd, a->buf, want * rl, (cur - 1) * rl, &nread);
    if (rc != 0 || nread != want * rl) return dandrio(iocb, iob);
    a->first = cur;
    a->rows = want;
    a->gen = gen;
  }
  memcpy(iob->bufptr, a->buf + (cur - a->first) * rl, (size_t)n * (size_t)rl);
  iob->numobs = n;
  iocb->curobs = cur + n;
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  return 0;
}

// The pages of a by-locator reader for a table of numobs rows read under
// row change count gen, made or made again; null when memory is short.
Held* HeldPages(DA_IOCB* iocb, hs_obsno_t numobs, int32_t rl, uint64_t gen) {
  Ahead* a = Sized(iocb, rl);
  if (!a) return nullptr;
  Held* h = &a->held;
  if (h->pages && (h->gen != gen || numobs > h->npages * h->pagerows)) DropHeld(iocb);
  if (!h->pages) {
    int32_t pagerows = (int32_t)(kPageBytes / rl);
    if (pagerows < 1) pagerows = 1;
    int64_t npages = (numobs + pagerows - 1) / pagerows;
    h->pages = static_cast<char**>(calloc((size_t)npages, sizeof(char*)));
    h->rows = static_cast<int32_t*>(calloc((size_t)npages, sizeof(int32_t)));
    if (!h->pages || !h->rows) {
      free(h->pages);
      free(h->rows);
      *h = Held{};
      return nullptr;
    }
    h->npages = npages;
    h->pagerows = pagerows;
    h->gen = gen;
  }
  return h;
}

// dandrio through the pages of a by-locator reader: the buffer gets the
// rows one dandrio would give, copied from pages read once each.  A table
// larger than kHeldBytes, short memory, or a page read that fails or comes
// short leaves the call to dandrio, which reports it as before.
hs_int32_t WindowRead(DA_IOCB* iocb, DA_IOB* iob, const Span& s);

// Whether the held pages hold rows cur .. cur + n - 1 (read under the
// row change count h->gen).
bool AllHeld(const Held* h, hs_obsno_t cur, int32_t n) {
  for (hs_obsno_t r = cur; r < cur + n;) {
    const int64_t p = (r - 1) / h->pagerows;
    const hs_obsno_t first = p * h->pagerows + 1;
    hs_obsno_t last = first + h->pagerows - 1;
    if (last > cur + n - 1) last = cur + n - 1;
    if (p >= h->npages || !h->pages[p] || first + h->rows[p] - 1 < last) return false;
    r = last + 1;
  }
  return true;
}

hs_int32_t HeldRead(DA_IOCB* iocb, DA_IOB* iob) {
  const Span s = SpanAt(iocb, iob);
  if (!s.ok) return dandrio(iocb, iob);
  if (s.numobs > HeldBytes() / s.rl) return WindowRead(iocb, iob, s);
  DA_FCB* fcb = dacurfcb(iocb);
  const hs_obsno_t numobs = s.numobs, cur = s.cur;
  const int32_t rl = s.rl, n = s.n;
  // A read of more than a quarter page of rows (a scan's buffer, a run of
  // a row list) goes straight into its buffer unless its pages are held
  // already: holding them would cost fresh memory and a second copy of
  // rows that are seldom read again.
  if (n > (int32_t)(kPageBytes / rl) / 4) {
    const Ahead* a = AheadOf(iocb);
    const Held* held = a && a->rl == rl ? &a->held : nullptr;
    if (!held || !held->pages || held->gen != dacurrowsgen(fcb) || numobs > held->npages * held->pagerows ||
        !AllHeld(held, cur, n))
      return dandrio(iocb, iob);
  }
  Held* h = HeldPages(iocb, numobs, rl, dacurrowsgen(fcb));
  if (!h) return dandrio(iocb, iob);
  char* out = iob->bufptr;
  for (hs_obsno_t r = cur; r < cur + n;) {
    int64_t p = (r - 1) / h->pagerows;
    hs_obsno_t first = p * h->pagerows + 1;
    hs_obsno_t last = first + h->pagerows - 1;
    if (last > cur + n - 1) last = cur + n - 1;
    if (!h->pages[p] || first + h->rows[p] - 1 < last) {
      if (!h->pages[p]) h->pages[p] = TakePage(h->pagerows, rl);
      if (!h->pages[p]) return dandrio(iocb, iob);
      int64_t want = numobs - first + 1;
      if (want > h->pagerows) want = h->pagerows;
      int32_t nread = 0;
      h->rows[p] = 0;
      hs_int32_t rc = fcb->dffd->mt.fdread(fcb->dffd, h->pages[p], (int32_t)(want * rl), (first - 1) * rl, &nread);
      if (rc != 0 || nread != want * rl) return dandrio(iocb, iob);
      h->rows[p] = (int32_t)want;
    }
    memcpy(out, h->pages[p] + (r - first) * rl, (size_t)(last - r + 1) * (size_t)rl);
    out += (last - r + 1) * rl;
    r = last + 1;
  }
  iob->numobs = n;
  iocb->curobs = cur + n;
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  return 0;
}

// The slot of the window holding page p with at least the rows up to
// `last` (-1 none).
int32_t WindowSlot(const Window& w, int64_t p, hs_obsno_t last) {
  for (int32_t k = 0; k < kWindowPages; k++)
    if (w.rows[k] > 0 && w.page[k] == p && p * w.pagerows + w.rows[k] >= last) return k;
  return -1;
}

// Reads page p (rows up to the row count numobs at the call) into a slot of
// the window other than `keep`: the slot, or -1 when memory is short or the
// read fails or comes short (the caller then reads as without the window).
int32_t WindowFill(DA_IOCB* iocb, Window& w, int64_t p, hs_obsno_t numobs, int32_t rl, int32_t keep) {
  int32_t k = -1;
  for (int32_t i = 0; i < kWindowPages && k < 0; i++)
    if (w.rows[i] > 0 && w.page[i] == p) k = i;  // a page cut short by the row count then
  if (k < 0) {
    k = w.next == keep ? (w.next + 1) % kWindowPages : w.next;
    w.next = (k + 1) % kWindowPages;
  }
  w.rows[k] = 0;
  if (!w.buf[k]) w.buf[k] = TakePage(w.pagerows, rl);
  if (!w.buf[k]) return -1;
  const hs_obsno_t first = p * w.pagerows + 1;
  int64_t want = numobs - first + 1;
  if (want > w.pagerows) want = w.pagerows;
  if (want < 1) return -1;
  DA_FCB* fcb = dacurfcb(iocb);
  int32_t nread = 0;
  hs_int32_t rc = fcb->dffd->mt.fdread(fcb->dffd, w.buf[k], (int32_t)(want * rl), (first - 1) * rl, &nread);
  if (rc != 0 || nread != want * rl) return -1;
  w.page[k] = p;
  w.rows[k] = (int32_t)want;
  return k;
}

// dandrio through the window of a by-locator reader of a larger table: the
// buffer gets the rows one dandrio would give, copied from the window when
// it holds them, else from pages read into it when the probe lies within a
// quarter page of the probe before (a page read then serves some probes);
// otherwise (and when memory is short or a page read fails or comes short)
// dandrio reads them, as it reports.  A probe of more than a quarter page
// of rows goes to dandrio too: a read of its own is cheap for each row.
hs_int32_t WindowRead(DA_IOCB* iocb, DA_IOB* iob, const Span& s) {
  const int32_t rl = s.rl, n = s.n;
  const int32_t pagerows = (int32_t)(kPageBytes / rl);
  if (n > pagerows / 4) return dandrio(iocb, iob);
  Ahead* a = Sized(iocb, rl);
  if (!a) return dandrio(iocb, iob);
  Window& w = a->win;
  const hs_obsno_t cur = s.cur, end = s.cur + s.n - 1;
  const uint64_t gen = dacurrowsgen(dacurfcb(iocb));
  if (w.gen != gen || w.pagerows != pagerows) {
    for (int32_t k = 0; k < kWindowPages; k++) w.rows[k] = 0;
    w.gen = gen;
    w.pagerows = pagerows;
  }
  const int64_t p0 = (cur - 1) / pagerows, p1 = (end - 1) / pagerows;
  const hs_obsno_t end0 = p1 > p0 ? (p0 + 1) * pagerows : end;
  int32_t k0 = WindowSlot(w, p0, end0);
  int32_t k1 = p1 > p0 ? WindowSlot(w, p1, end) : k0;
  const hs_obsno_t apart = w.last < 1 ? pagerows : cur > w.last ? cur - w.last : w.first > end ? w.first - end : 0;
  const bool near = apart <= pagerows / 4;
  w.first = cur;
  w.last = end;
  if (k0 < 0 || k1 < 0) {
    if (!near) return dandrio(iocb, iob);
    if (k0 < 0 && (k0 = WindowFill(iocb, w, p0, s.numobs, rl, k1)) < 0) return dandrio(iocb, iob);
    if (p1 == p0) {
      k1 = k0;
    } else if (k1 < 0 && (k1 = WindowFill(iocb, w, p1, s.numobs, rl, k0)) < 0) {
      return dandrio(iocb, iob);
    }
    // A page cut short by the row count of its read does not hold the rows.
    if (WindowSlot(w, p0, end0) != k0 || WindowSlot(w, p1, end) != k1) return dandrio(iocb, iob);
  }
  const hs_obsno_t first0 = p0 * pagerows + 1;
  const int64_t in0 = end0 - cur + 1;
  memcpy(iob->bufptr, w.buf[k0] + (cur - first0) * rl, (size_t)in0 * (size_t)rl);
  if (p1 > p0) memcpy(iob->bufptr + in0 * rl, w.buf[k1], (size_t)(n - in0) * (size_t)rl);
  iob->numobs = n;
  iocb->curobs = cur + n;
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  return 0;
}

// Whether the caller's buffers, set for the row length of then, hold
// obsperbuf rows of the row length now: a header read again since
// (another process's change, or a damaged file) may bring a longer row.
bool Fits(DA_IOCB* iocb) {
  return (int64_t)iocb->obsperbuf * Xoe(iocb)->odsreclen <= iocb->bufsize;
}

// A row count of a caller's buffer that the cursor cannot take.
bool TooMany(DA_IOCB* iocb, const DA_IOB* iob) {
  return iob->numobs > iocb->obsperbuf || (iob->numobs > 0 && !iob->bufptr);
}

// ------------------------------------------------------------ positioning
// The row and block of a setloc argument; 0x8000025b outside the table.
hs_int32_t Convert(DA_IOCB* iocb, hs_obsno_t loc, hs_obsno_t* row, hs_obsno_t* block) {
  DA_FIDP* fid = dacurfid(iocb);
  int32_t bf = dacurbf(iocb);
  if (iocb->iom & DA_IOBYBLK) {
    // Block numbers are taken in 32 bits.
    if (loc < 0 || loc > INT32_MAX) return DA_RC_OUTSIDE;
    *block = loc;
    *row = loc * bf + 1;
  } else {
    if (loc < 1) return DA_RC_OUTSIDE;
    *row = loc;
    *block = (loc - 1) / bf;
  }
  hs_obsno_t numobs = dacurnumobs(fid->fcb);
  hs_obsno_t limit = fid->mode == DA_OMINPUT ? numobs : numobs + 1;
  return *row > limit ? DA_RC_OUTSIDE : 0;
}

// At the append point of a cursor armed for reuse: the first run of deleted
// rows, when there is one, becomes the position.  The caller holds the
// update lock.
hs_int32_t FindHole(DA_IOCB* iocb, hs_obsno_t* row) {
  hs_obsno_t delobs = 0;
  int32_t delrun = 0;
  hs_int32_t rc = dadmfind(iocb, &delobs, &delrun);
  if (rc != 0) return rc;
  if (delrun > 0 && delobs >= 1) {
    *row = delobs;
    *static_cast<int32_t*>(iocb->udata) = delrun;
    iocb->iom |= DA_IOINHOLE;
  } else {
    iocb->iom &= ~(uint32_t)DA_IOINHOLE;
  }
  return 0;
}

bool Reusing(DA_IOCB* iocb, hs_obsno_t row) {
  return (iocb->iom & DA_IOREUSE) && iocb->udata && dacurfid(iocb)->mode == DA_OMUPDATE &&
         row == dacurnumobs(dacurfcb(iocb)) + 1;
}

// darsloc without the lock: for callers that hold the update lock.
hs_int32_t Locate(DA_IOCB* iocb, hs_obsno_t loc) {
  hs_obsno_t row = 0, block = 0;
  hs_int32_t rc = Convert(iocb, loc, &row, &block);
  if (rc != 0) return rc;
  if (Reusing(iocb, row)) {
    rc = FindHole(iocb, &row);
    if (rc != 0) return rc;
    block = (row - 1) / dacurbf(iocb);
  }
  iocb->curblock = block;
  iocb->curobs = row;
  return 0;
}

// ------------------------------------------------------------ reads
enum ReadKind { kSeq, kByLocator };

hs_int32_t Read(DA_IOCB* iocb, int32_t numbuf, ReadKind kind, bool update, bool stats) {
  DA_SIOCB* c = Cur(iocb);
  DA_FCB* fcb = dacurfcb(iocb);
  iocb->numbuf = numbuf < 0 ? 0 : numbuf;
  if (!iocb->iobvec && iocb->numbuf > 0) return dacurend(iocb, -1, DA_RC_INVALID, !update);
  // In dynamic update mode another thread's share may read the row header
  // and the delete map again (darfmdf, under the lock taken for writing).
  bool locked = update || (fcb->locks & DA_FCBL_DYNUPD);
  if (locked && pthread_rwlock_rdlock(&fcb->updateLock) != 0)
    return dacurend(iocb, -1, DA_RC_THRLOCK, false);
  c->rdiob = Reader(iocb);
  // No read-ahead where another process may rewrite rows (dynamic update
  // mode): its writes raise no count here.
  da_iofp_t rd = c->rdiob;
  if (rd != dandrio || (fcb->locks & DA_FCBL_DYNUPD)) {
    Forget(iocb);
    DropHeld(iocb);
    DropWindow(iocb);
  } else if (kind == kSeq) {
    rd = AheadRead;
  } else if (!update) {
    rd = HeldRead;
  }
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  stats = stats && (x->flags & DA_XOE_STATS) && (x->flags & DA_XOE_STATSBLD);
  int32_t last = -1;
  hs_int32_t rc = Fits(iocb) ? 0 : DA_RC_DAMAGED;
  for (int32_t i = 0; rc == 0 && i < iocb->numbuf; i++) {
    iocb->bfi = i - 1;
    DA_IOB* iob = &iocb->iobvec[i];
    if (kind == kByLocator && iob->locator >= 0) {
      rc = dacurpos(iocb, iob->locator, dacurnumobs(fcb));
      if (rc != 0) break;
    }
    rc = rd(iocb, iob);
    if (rc == 0 && stats) rc = dalckvars(fcb, iob);
    if (rc != 0) break;
    last = i;
  }
  if (locked) pthread_rwlock_unlock(&fcb->updateLock);
  return dacurend(iocb, last, rc, !update);
}

// ------------------------------------------------------------ writes
// Feeds the column statistics, when the table keeps them, from the buffers
// about to be written, and checks their row counts.
hs_int32_t Prepare(DA_IOCB* iocb) {
  DA_FCB* fcb = dacurfcb(iocb);
  if (!iocb->iobvec && iocb->numbuf > 0) return DA_RC_INVALID;
  if (!Fits(iocb)) return DA_RC_DAMAGED;
  for (int32_t i = 0; i < iocb->numbuf; i++)
    if (TooMany(iocb, &iocb->iobvec[i])) return DA_RC_INVALID;
  if (!(fcb->xoe.xoe.flags & DA_XOE_STATS)) return 0;
  for (int32_t i = 0; i < iocb->numbuf; i++) {
    DA_IOB* iob = &iocb->iobvec[i];
    if (iob->numobs < 1) continue;
    hs_int32_t rc = dalckvars(fcb, iob);
    if (rc != 0) return rc;
  }
  return 0;
}

hs_int32_t Append(DA_IOCB* iocb, int32_t numbuf, bool parts) {
  DA_SIOCB* c = Cur(iocb);
  DA_FCB* fcb = dacurfcb(iocb);
  iocb->numbuf = numbuf < 0 ? 0 : numbuf;
  hs_int32_t rc = Prepare(iocb);
  if (rc != 0) return dacurend(iocb, -1, rc, false);
  iocb->curobs = fcb->xoe.xoe.numobs + 1;
  c->wriob = dandwio;
  int32_t last = -1;
  for (int32_t i = 0; i < iocb->numbuf; i++) {
    iocb->bfi = i - 1;
    rc = parts ? danpwio(iocb, &iocb->iobvec[i]) : dandwio(iocb, &iocb->iobvec[i]);
    if (rc != 0) break;
    last = i;
  }
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  return dacurend(iocb, last, rc, false);
}

hs_int32_t Update(DA_IOCB* iocb, int32_t numbuf, bool parts) {
  DA_SIOCB* c = Cur(iocb);
  DA_FCB* fcb = dacurfcb(iocb);
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  bool locked = !(iocb->iom & DA_IOUPDONLY);
  iocb->numbuf = numbuf < 0 ? 0 : numbuf;
  if (locked && pthread_rwlock_wrlock(&fcb->updateLock) != 0)
    return dacurend(iocb, -1, DA_RC_THRLOCK, false);
  hs_int32_t rc = Prepare(iocb);
  int32_t last = -1;
  if (rc == 0) {
    if (dacurnumdel(fcb) < 1 || (iocb->iom & DA_IONODELMAP)) {
      c->wriob = dandwio;
      c->gen.savwriob = dandwio;
    } else if (iocb->iom & DA_IOINHOLE) {
      c->wriob = dawrdel;
      c->gen.savwriob = dawrdmp;
    } else {
      c->wriob = dawrdmp;
      c->gen.savwriob = dawrdmp;
    }
    for (int32_t i = 0; i < iocb->numbuf; i++) {
      iocb->bfi = i - 1;
      DA_IOB* iob = &iocb->iobvec[i];
      if (iob->locator >= 0) {
        // The append point is a place to write to.
        rc = dacurpos(iocb, iob->locator, x->numobs + 1);
        if (rc != 0) break;
      }
      // A refill goes run by run, also without partitions.
      bool runs = parts || (iocb->iom & DA_IOINHOLE);
      rc = runs ? danpwio(iocb, iob) : c->wriob(iocb, iob);
      if (rc != 0) break;
      last = i;
    }
  }
  return dacurwrend(iocb, fcb, locked, last, rc);
}

// ------------------------------------------------------------ mapping
// Unmaps the windows of buffers 0 to bfi; the first failure stops.
hs_int32_t UnmapIocb(DA_FCB* fcb, DA_IOCB* iocb) {
  int32_t rl = fcb->xoe.xoe.odsreclen;
  for (int32_t i = 0; iocb->iobvec && i <= iocb->bfi; i++) {
    DA_IOB* iob = &iocb->iobvec[i];
    if (!iob->bufptr) continue;
    hs_int32_t rc = fcb->dffd->mt.fdunmap(fcb->dffd, (iob->locator - 1) * rl,
                                          (int64_t)iob->numobs * rl, iob->bufptr);
    if (rc != 0) return rc;
    iob->bufptr = nullptr;
    iob->numobs = -1;
  }
  return 0;
}

}  // namespace

static uint64_t dacurrowsgen(const DA_FCB* fcb) { return GenSlot(fcb).load(std::memory_order_acquire); }
void dacurrowschanged(const DA_FCB* fcb) { GenSlot(fcb).fetch_add(1, std::memory_order_acq_rel); }
void dacurheldtest(int64_t bytes) { gHeldBytes.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed); }

extern "C" {

// ------------------------------------------------------------ one buffer
hs_int32_t dandrio(DA_IOCB* iocb, DA_IOB* iob) {
  if (!iocb || !iob) return DA_RC_INVALID;
  DA_FCB* fcb = dacurfcb(iocb);
  hs_obsno_t numobs = dacurnumobs(fcb);
  if (iocb->curobs > numobs) return DA_RC_EOF;
  int32_t rl = fcb->xoe.xoe.odsreclen;
  if (iocb->obsperbuf <= 0 || rl <= 0 || (int64_t)iocb->obsperbuf * rl > INT32_MAX ||
      iocb->curobs < 1 || !iob->bufptr)
    return DA_RC_INVALID;
  int64_t left = numobs - iocb->curobs + 1;
  int32_t n = left < iocb->obsperbuf ? (int32_t)left : iocb->obsperbuf;
  int32_t nread = 0;
  hs_int32_t rc =
      fcb->dffd->mt.fdread(fcb->dffd, iob->bufptr, n * rl, (iocb->curobs - 1) * rl, &nread);
  int32_t got = nread / rl;
  if (got < 0 || got > n) got = 0;
  iob->numobs = got;
  iocb->curobs += got;
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  // Rows the row count promises but the file does not hold.
  if (got < n && (rc == 0 || rc == DA_RC_EOF)) rc = DA_RC_SHORTREAD;
  return got > 0 ? 0 : rc;
}

hs_int32_t dandwio(DA_IOCB* iocb, DA_IOB* iob) {
  if (!iocb || !iob) return DA_RC_INVALID;
  DA_FCB* fcb = dacurfcb(iocb);
  int32_t n = iob->numobs;
  if (n <= 0) return 0;
  int32_t rl = fcb->xoe.xoe.odsreclen;
  if (rl <= 0 || (int64_t)n * rl > INT32_MAX || iocb->curobs < 1 || !iob->bufptr)
    return DA_RC_INVALID;
  int64_t off = (iocb->curobs - 1) * rl;
  bool over = iocb->curobs <= dacurnumobs(fcb);
  hs_int32_t rc = fcb->dffd->mt.fdwrite(fcb->dffd, iob->bufptr, n * rl, &off);
  // Rows written over stored ones (a failed write too) make read-ahead
  // copies stale: raised after the bytes are in, so that a copy read under
  // the new count holds them.
  if (over) dacurrowschanged(fcb);
  if (rc != 0) return rc;
  iocb->curobs += n;
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  Grew(fcb, iocb->curobs - 1);
  return 0;
}

hs_int32_t danpwio(DA_IOCB* iocb, DA_IOB* iob) {
  if (!iocb || !iob) return DA_RC_INVALID;
  DA_SIOCB* c = Cur(iocb);
  DA_FCB* fcb = dacurfcb(iocb);
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  if (iob->numobs <= 0) return 0;
  int32_t rl = x->odsreclen;
  if (rl <= 0 || !c->wriob) return DA_RC_INVALID;
  int32_t* run = static_cast<int32_t*>(iocb->udata);
  // A cursor that refills whole blocks checks and finds them itself.
  if ((iocb->iom & DA_IOINHOLE) && run && !(iocb->iom & DA_IOBLKREUSE)) {
    // The run may have been refilled or changed since the cursor found it.
    int32_t n = 0;
    hs_int32_t rc = dadmdelrun(fcb, iocb->curobs, &n);
    if (rc != 0) return rc;
    if (n != *run) {
      rc = Locate(iocb, x->numobs + 1);
      if (rc != 0) return rc;
      if (!(iocb->iom & DA_IOINHOLE) && c->gen.savwriob) c->wriob = c->gen.savwriob;
    }
  }
  int64_t f = x->partfactor;
  DA_IOB work = *iob;
  int64_t remain = iob->numobs;
  for (;;) {
    bool hole = (iocb->iom & DA_IOINHOLE) && run;
    bool blkreuse = (iocb->iom & DA_IOBLKREUSE) != 0;
    hs_obsno_t cur = iocb->curobs;
    int64_t chunk = remain;
    if (hole) {
      if (*run < chunk) chunk = *run;
      if (chunk < 1) return DA_ASSERT();
    } else if (f > 0) {
      // The last row of the partition holding cur; a new partition file
      // starts with the first row past the end that begins one.
      hs_obsno_t end = f * ((cur - 1) / f + 1);
      if (cur > x->numobs && (cur - 1) % f == 0 && end - f > 0) {
        hs_int32_t rc = fcb->dffd->mt.fdcntl(fcb->dffd, DA_FDNEWPART, nullptr);
        if (rc != 0) return rc;
      }
      if (end < cur + remain) chunk = end - cur + 1;
    }
    work.numobs = (int32_t)chunk;
    hs_int32_t rc = c->wriob(iocb, &work);
    if (rc != 0) return rc;
    if (chunk >= remain) return 0;
    work.bufptr += chunk * rl;
    if (work.obsvec) work.obsvec += chunk;
    remain -= chunk;
    if (hole && !blkreuse) {
      hs_obsno_t delobs = 0;
      int32_t delrun = 0;
      rc = dadmfind(iocb, &delobs, &delrun);
      if (rc != 0) return rc;
      if (delrun > 0) {
        iocb->curobs = delobs;
        *run = delrun;
        iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
      } else {
        iocb->curobs = x->numobs + 1;
        iocb->curblock = x->numobs / dacurbf(iocb);
        iocb->iom &= ~(uint32_t)DA_IOINHOLE;
        if (c->gen.savwriob) c->wriob = c->gen.savwriob;
      }
    }
  }
}

// ------------------------------------------------------------ positioning
hs_int32_t darsloc(DA_IOCB* iocb, hs_obsno_t loc) {
  if (!iocb) return DA_RC_INVALID;
  hs_obsno_t row = 0, block = 0;
  hs_int32_t rc = Convert(iocb, loc, &row, &block);
  if (rc != 0) return rc;
  if (Reusing(iocb, row)) {
    // The search reads the delete map the writers change.
    DA_FCB* fcb = dacurfcb(iocb);
    bool locked = !(iocb->iom & DA_IOUPDONLY);
    if (locked && pthread_rwlock_wrlock(&fcb->updateLock) != 0) return DA_RC_THRLOCK;
    rc = FindHole(iocb, &row);
    if (locked) pthread_rwlock_unlock(&fcb->updateLock);
    if (rc != 0) return rc;
    block = (row - 1) / dacurbf(iocb);
  }
  iocb->curblock = block;
  iocb->curobs = row;
  return 0;
}

hs_int32_t darmloc(DA_IOCB* iocb, hs_obsno_t loc) {
  if (!iocb) return DA_RC_INVALID;
  DA_FCB* fcb = dacurfcb(iocb);
  DA_FD* fd = fcb->dffd;
  hs_obsno_t row = 0, block = 0;
  hs_int32_t rc = Convert(iocb, loc, &row, &block);
  if (rc != 0) return rc;
  rc = UnmapIocb(fcb, iocb);
  if (rc != 0) return rc;
  iocb->bfi = -1;
  iocb->curblock = block;
  iocb->curobs = row;
  int64_t rl = fcb->xoe.xoe.odsreclen;
  if (rl <= 0 || iocb->bufsize <= 0) return DA_RC_INVALID;
  int64_t start = (row - 1) * rl;
  int64_t end = start + iocb->bufsize;
  int64_t rows = dacurnumobs(fcb) * rl;
  if (end > rows) end = rows;
  end -= 1;  // the window's last byte
  if (start > end) return 0;
  DA_FDSTAT st;
  memset(&st, 0, sizeof st);
  rc = fd->mt.fdstat(fd, &st);
  if (rc != 0) return rc;
  int32_t p = 0;
  for (int32_t b = 0; b < iocb->numbuf && start <= end; b++) {
    DA_FDPSTAT ps;
    for (;;) {
      if (p >= st.npar) return DA_ASSERT();
      memset(&ps, 0, sizeof ps);
      rc = fd->mt.fdpstat(fd, p, &ps);
      if (rc != 0) return rc;
      if (ps.maxoffset >= start && ps.minoffset <= start) break;
      p++;
    }
    int64_t last = ps.maxoffset < end ? ps.maxoffset : end;
    void* addr = nullptr;
    int64_t mapped = 0;
    rc = fd->mt.fdmmap(fd, start, last - start + 1, &addr, &mapped);
    if (rc != 0) return rc;
    DA_IOB* iob = &iocb->iobvec[b];
    iob->bufptr = static_cast<char*>(addr);
    iob->obsvec = nullptr;
    iob->numobs = 0;
    iob->locator = start / rl + 1;
    iocb->bfi = b;
    if (mapped < rl || mapped > last - start + 1 || mapped % rl != 0) {
      // Recorded, so that the window goes with the next unmap.
      iob->numobs = (int32_t)(mapped / rl);
      return DA_ASSERT();
    }
    iob->numobs = (int32_t)(mapped / rl);
    start += mapped;
  }
  return start <= end ? DA_ASSERT() : 0;
}

hs_int32_t darsbuf(DA_IOCB* iocb, DA_IOB* iobvec, int32_t bufsize) {
  if (!iocb) return DA_RC_INVALID;
  int32_t blk = iocb->fp->blocksize;
  int32_t rl = Xoe(iocb)->ioreclen;
  int32_t unit = (iocb->iom & DA_IOBYBLK) ? blk : rl;
  if (blk <= 0 || rl <= 0 || unit <= 0 || bufsize <= 0 || bufsize % unit != 0)
    return DA_RC_INVALID;
  if (!(iocb->iom & DA_IOMMAP)) iocb->iobvec = iobvec;
  iocb->bufsize = bufsize;
  iocb->obsperbuf = bufsize / rl;
  return 0;
}

// ------------------------------------------------------------ reads and writes
hs_int32_t darsrds(DA_IOCB* iocb, int32_t numbuf) {
  return iocb ? Read(iocb, numbuf, kSeq, false, true) : DA_RC_INVALID;
}
hs_int32_t darsrrb(DA_IOCB* iocb, int32_t numbuf) {
  return iocb ? Read(iocb, numbuf, kByLocator, false, false) : DA_RC_INVALID;
}
hs_int32_t darsrro(DA_IOCB* iocb, int32_t numbuf) {
  return iocb ? Read(iocb, numbuf, kByLocator, false, false) : DA_RC_INVALID;
}
hs_int32_t darsrus(DA_IOCB* iocb, int32_t numbuf) {
  return iocb ? Read(iocb, numbuf, kSeq, true, false) : DA_RC_INVALID;
}
hs_int32_t darsrur(DA_IOCB* iocb, int32_t numbuf) {
  return iocb ? Read(iocb, numbuf, kByLocator, true, false) : DA_RC_INVALID;
}
hs_int32_t darswrs(DA_IOCB* iocb, int32_t numbuf) {
  return iocb ? Append(iocb, numbuf, false) : DA_RC_INVALID;
}
hs_int32_t darpwrs(DA_IOCB* iocb, int32_t numbuf) {
  return iocb ? Append(iocb, numbuf, true) : DA_RC_INVALID;
}
hs_int32_t darswup(DA_IOCB* iocb, int32_t numbuf) {
  return iocb ? Update(iocb, numbuf, false) : DA_RC_INVALID;
}
hs_int32_t darpwup(DA_IOCB* iocb, int32_t numbuf) {
  return iocb ? Update(iocb, numbuf, true) : DA_RC_INVALID;
}

// ------------------------------------------------------------ make and free
hs_int32_t darfioc(DA_IOCB* iocb) {
  if (!iocb) return DA_RC_INVALID;
  DA_FIDP* fid = dacurfid(iocb);
  hs_int32_t rc = 0;
  if ((iocb->iom & DA_IOMMAP) && iocb->iobvec) {
    if (fid->fcb) {
      rc = UnmapIocb(fid->fcb, iocb);
      if (rc != 0)
        hsprint("darfioc: UnmapIocb failed: Table=%s Reason=%s\n", fid->fcb->iname, hsstrer(rc));
    }
    free(iocb->iobvec);
    iocb->iobvec = nullptr;
  }
  FreeAhead(iocb);
  dadmfree(iocb);
  if (iocb->iom & DA_IOREUSE) free(iocb->udata);
  iocb->udata = nullptr;
  dacurdrop(fid, "dariocb", __LINE__);
  free(iocb);
  return rc;
}

hs_int32_t dargioc(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp) {
  if (!iocbp) return DA_RC_INVALID;
  *iocbp = nullptr;
  DA_FIDP* fid = reinterpret_cast<DA_FIDP*>(fp);
  if (!fid || !fid->fcb) return DA_RC_INVALID;
  DA_FCB* fcb = fid->fcb;
  DA_XOEHEAD head;
  hs_int32_t hrc = dacurhead(fcb, &head);
  if (hrc != 0) return hrc;
  const DA_XOEHEAD* x = &head;
  if (iom & DA_IOMMAP) {
    iom = (iom & ~(uint32_t)DA_IOBYBLK) | DA_IOBYOBS;
  } else {
    iom |= DA_IOBUF;
  }
  if (!(iom & (DA_IOBYOBS | DA_IOBYBLK))) iom |= DA_IOBYBLK;
  if (!(iom & (DA_IOSEQ | DA_IORAN))) iom |= DA_IOSEQ;
  // The states that only the cursor itself enters.
  iom &= ~(uint32_t)(DA_IOREUSE | DA_IOINHOLE);
  if ((iom & DA_IOUPDONLY) && fid->mode != DA_OMUPDATE) return DA_RC_INVALID;
  bool mapped = (iom & DA_IOMMAP) != 0;
  size_t size = mapped ? offsetof(DA_SIOCB, rdiob) : sizeof(DA_SIOCB);
  DA_SIOCB* c = (DA_SIOCB*)calloc(1, size);
  if (!c) return DA_RC_NOMEM;
  dacuradd(fid);
  DA_IOCB* p = &c->pub;
  p->fp = fp;
  p->iom = iom;
  p->bufsize = fp->blocksize;
  p->obsperbuf = fp->blockfactor;
  p->bfi = -1;
  p->mt.freeiocb = darfioc;
  hs_obsno_t numobs = dacurnumobs(fcb);
  if (fid->mode == DA_OMAPPEND) {
    p->curobs = numobs + 1;
    p->curblock = numobs / dacurbf(p);
  } else {
    p->curobs = 1;
    p->curblock = 0;
  }
  if (x->flags & DA_XOE_ADDAVAIL) {
    if (dacurnumdel(fcb) >= 1 && (iom & DA_IOBYOBS) && !mapped) {
      p->udata = calloc(1, sizeof(int32_t));
      if (!p->udata) {
        darfioc(p);
        return DA_RC_NOMEM;
      }
      p->iom |= DA_IOREUSE;
    }
    dacurzeroreuse(fcb);
  }
  bool partitioned = x->partsize != 0;
  if (mapped) {
    p->mt.setloc = darmloc;
    p->mt.setbuf = darsbuf;
    p->mt.dareadv = danoiov;
    p->mt.dawritev = danoiov;
    DA_FDSTAT st;
    memset(&st, 0, sizeof st);
    hs_int32_t rc = fcb->dffd->mt.fdstat(fcb->dffd, &st);
    if (rc != 0) {
      darfioc(p);
      return rc;
    }
    int32_t npar = st.npar < 0 ? 0 : st.npar;
    p->iobvec = (DA_IOB*)calloc((size_t)(npar > 0 ? npar : 1), sizeof(DA_IOB));
    if (!p->iobvec) {
      darfioc(p);
      return DA_RC_NOMEM;
    }
    for (int32_t i = 0; i < npar; i++) {
      p->iobvec[i].numobs = -1;
      p->iobvec[i].locator = -1;
    }
    p->numbuf = npar;
    *iocbp = p;
    return 0;
  }
  p->mt.setloc = darsloc;
  p->mt.setbuf = darsbuf;
  if (iom & DA_IOUPDONLY) {
    p->mt.dareadv = danoiov;
    p->mt.dawritev = partitioned ? darpwup : darswup;
  } else if (fid->mode == DA_OMUPDATE) {
    p->mt.dareadv = (iom & DA_IOSEQ) ? darsrus : darsrur;
    p->mt.dawritev = partitioned ? darpwup : darswup;
  } else {
    p->mt.dareadv = (iom & DA_IOSEQ) ? darsrds : (iom & DA_IOBYBLK) ? darsrrb : darsrro;
    if (fid->mode == DA_OMINPUT)
      p->mt.dawritev = danoiov;
    else
      p->mt.dawritev = partitioned ? darpwrs : darswrs;
    c->rdiob = Reader(p);
  }
  c->wriob = dandwio;
  c->gen.savwriob = dandwio;
  *iocbp = p;
  return 0;
}

}  // extern "C"
