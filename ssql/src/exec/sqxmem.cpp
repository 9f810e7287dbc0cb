// Paged work memory of a statement and its dump file (see sqxstr.h).
//
// The dump file holds table rows in the clear (decrypted rows of encrypted
// tables too); it is a member of the statement's temporary library, which
// the library's engine keeps private to the worker, and it is closed with
// the statement at the latest (sqxmend, or sqlstt when the run was
// abandoned).
#include <atomic>
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqxstr.h"
#include "xc.h"
#include "xm.h"
#include "yp.h"

namespace {

constexpr int64_t kBlock = 65535;       // block unit of large pages
constexpr int64_t kSmallBlock = 32767;  // the one block unit of small pages
constexpr int64_t kSmallBelow = 32768;  // BUFFERSIZE below this: small pages
constexpr int64_t kBitmap = 64;         // first bitmap length in bytes
constexpr int32_t kNewMember = 2;       // open mode: a new member

SQXMEMFILE* MemFile(SQL_GCB* gcb) { return static_cast<SQXMEMFILE*>(gcb->xmemfid); }
uint8_t* Bitmap(SQL_GCB* gcb) { return static_cast<uint8_t*>(gcb->xmemused); }

// The head of a page that sqxmem clears: room for a paged buffer's slot
// record and a record count after it.
constexpr int64_t kHead = 16;
static_assert(kHead >= (int64_t)sizeof(SQXBHDR) + 8);

// Bytes of one page block: header, page proper and its 8 spare bytes.
int64_t BlockBytes(int64_t pagesize) { return (int64_t)sizeof(SQXMHDR) + pagesize + 8; }

bool Traced(SQL_GCB* gcb) { return (gcb->opt.dbg & SQL_DBG_UTIL) || sqldbg(gcb, "xmem$"); }

// The debug build's list of pages in memory: takes `h` off it; false when
// it is not there.
bool Unlist(SQL_GCB* gcb, SQXMHDR* h) {
  for (auto** p = reinterpret_cast<SQXMHDR**>(&gcb->xmemhead); *p; p = &(*p)->next)
    if (*p == h) {
      *p = h->next;
      return true;
    }
  return false;
}

// A slot inside the bitmap: its byte and bit; false outside it.
bool SlotBit(SQL_GCB* gcb, int32_t slot, int64_t* byte, uint8_t* bit) {
  SQXMEMFILE* mf = MemFile(gcb);
  if (!mf || !Bitmap(gcb) || slot < 0 || slot / 8 >= mf->bitmaplen) return false;
  *byte = slot / 8;
  *bit = (uint8_t)(1u << (slot % 8));
  return true;
}

double SlotOffset(SQL_GCB* gcb, int32_t slot) { return (double)slot * (double)sqxmsiz(gcb); }

// The pages come from a pool of their own, many pages to a puddle, made
// when the statement starts (sqlsti) or, for a block started otherwise,
// with the first page: in the statement's pool each page took a puddle of
// its own, and every page taken or given back walked the puddles of all the
// pages the statement held (a sort of a few hundred MB holds thousands).
XMPOOL* PagePool(SQL_GCB* gcb) {
  if (!gcb->xmempool) gcb->xmempool = xmpoolc(2000, 4L << 20, 0);
  return gcb->xmempool;
}

void FreePage(SQL_GCB* gcb, SQXMHDR* h) {
  if (gcb->xmempool) xmfree(gcb->xmempool, h, (long)BlockBytes(sqxmsiz(gcb)));
}

}  // namespace

int32_t sqxmcapset(int64_t cap) {
  if (cap < SQX_BUFSIZE_CAP_MIN || cap > SQX_BUFSIZE_CAP_MAX) return 1;
  qvsqlbufcap.store(cap);
  return 0;
}

int64_t sqxmcap() { return qvsqlbufcap.load(); }

int32_t sqxmini(SQL_GCB* gcb) {
  gcb->xmempages = sqldbgi(gcb, "xmempages=", -1);
  int64_t bufsize = gcb->opt.bufsiz;
  if (bufsize <= 0) bufsize = SQX_BUFSIZE_DEFAULT;
  // One client's options must not make every page of the statement huge.
  if (bufsize > sqxmcap()) bufsize = sqxmcap();
  if (!gcb->xmemfid) gcb->xmemfid = sqlmem(gcb, sizeof(SQXMEMFILE), 0);
  SQXMEMFILE* mf = MemFile(gcb);
  if (mf->bitmaplen == 0) {
    gcb->xmemused = sqlmem(gcb, kBitmap, 0);
    mf->bitmaplen = kBitmap;
  }
  if (mf->blksiz != 0) return 0;
  if (bufsize >= kSmallBelow) {
    mf->n = (bufsize + kBlock - 1) / kBlock;
    mf->blksiz = kBlock;
  } else {
    mf->n = 1;
    mf->blksiz = kSmallBlock;
  }
  gcb->opt.bufsiz = mf->blksiz * mf->n;
  return 0;
}

int64_t sqxmsiz(SQL_GCB* gcb) {
  SQXMEMFILE* mf = MemFile(gcb);
  if (!mf || mf->blksiz == 0) {
    sqxmini(gcb);
    mf = MemFile(gcb);
  }
  return mf->blksiz * mf->n - 4;
}

void* sqxmem(SQL_GCB* gcb, int32_t stepid, int32_t) {
  const int64_t pagesize = sqxmsiz(gcb);  // sets the budget when not started
  if (gcb->xmempages == 0) return nullptr;
  XMPOOL* pool = PagePool(gcb);
  // Not zeroed: its user fills the page.  The head is cleared, the paged
  // buffer's slot record and the first word after it, a page's record count.
  auto* h = pool ? static_cast<SQXMHDR*>(xmalloc(pool, (long)BlockBytes(pagesize), 0)) : nullptr;
  if (!h) return nullptr;
  memset(h, 0, sizeof *h);
  memset(h + 1, 0, (size_t)(pagesize < kHead ? pagesize : kHead));
  if (gcb->xmempages > 0) gcb->xmempages--;
  void* page = h + 1;
  if (hsdebugbuild) {
    h->stepid = stepid;
    h->next = static_cast<SQXMHDR*>(gcb->xmemhead);
    gcb->xmemhead = h;
    if (Traced(gcb)) xpmlog(3, 452, (int)stepid, page);
  }
  return page;
}

int32_t sqxmfre(SQL_GCB* gcb, void* page) {
  if (!page) return 0;
  auto* h = static_cast<SQXMHDR*>(page) - 1;
  if (hsdebugbuild) {
    if (Traced(gcb)) xpmlog(3, 453, (int)h->stepid, page);
    if (!Unlist(gcb, h)) {
      xpmlog(3, 454, page);
      return 0;
    }
  }
  FreePage(gcb, h);
  if (gcb->xmempages >= 0) gcb->xmempages++;
  return 0;
}

int32_t sqxmrsv(SQL_GCB* gcb) {
  if (!MemFile(gcb) || !Bitmap(gcb)) sqxmini(gcb);
  SQXMEMFILE* mf = MemFile(gcb);
  int64_t from = 0;
  for (;;) {
    uint8_t* map = Bitmap(gcb);
    for (int64_t i = from; i < mf->bitmaplen; ++i) {
      if (map[i] == 0xFF) continue;
      int bit = 0;
      while (map[i] & (1u << bit)) ++bit;
      map[i] = (uint8_t)(map[i] | (1u << bit));
      return (int32_t)(i * 8 + bit);
    }
    // Every slot is taken: twice the bitmap, the old one in its first half.
    int64_t len = mf->bitmaplen;
    if (len * 2 * 8 > INT32_MAX) sqlmxit(gcb);
    auto* bigger = static_cast<uint8_t*>(sqlmem(gcb, len * 2, 0));
    memcpy(bigger, map, (size_t)len);
    xmfree(gcb->sqlpool, map, (long)len);
    gcb->xmemused = bigger;
    mf->bitmaplen = len * 2;
    from = len;
  }
}

int32_t sqxmwrt(SQL_GCB* gcb, void* page, int32_t slot) {
  SQXMEMFILE* mf = MemFile(gcb);
  if (!mf) {
    sqxmini(gcb);
    mf = MemFile(gcb);
  }
  if (!mf->xcb) sqxmopn(gcb);
  auto* fid = static_cast<XC_FID*>(mf->xcb);
  int32_t rc = xcpntd(fid, SlotOffset(gcb, slot));
  if (rc >= 0) rc = xcwrite(fid, page, sqxmsiz(gcb));
  if (rc >= 0) return 0;
  sqlxver(rc);
  xpmlog(3, 602);
  return -1;
}

int32_t sqxmput(SQL_GCB* gcb, void* page) {
  int32_t slot = sqxmrsv(gcb);
  return sqxmwrt(gcb, page, slot) == 0 ? slot : -1;
}

int32_t sqxmget(SQL_GCB* gcb, void* page, int32_t slot) {
  int64_t byte = 0;
  uint8_t bit = 0;
  bool inside = SlotBit(gcb, slot, &byte, &bit);
  SQXMEMFILE* mf = MemFile(gcb);
  if (!inside || !(Bitmap(gcb)[byte] & bit) || !mf->xcb) {
    int at = inside ? Bitmap(gcb)[byte] : 0;
    xpmlog(3, 456, (int)slot, at, (long)(inside ? byte : -1), gcb->xmemused);
    return -1;
  }
  auto* fid = static_cast<XC_FID*>(mf->xcb);
  int32_t rc = xcpntd(fid, SlotOffset(gcb, slot));
  if (rc >= 0) rc = xcread(fid, page, sqxmsiz(gcb));
  if (rc >= 0) return 0;
  sqlxver(rc);
  return -1;
}

int32_t sqxmrls(SQL_GCB* gcb, int32_t slot, int32_t flags) {
  int64_t byte = 0;
  uint8_t bit = 0;
  if (!SlotBit(gcb, slot, &byte, &bit)) return 0;
  uint8_t* map = Bitmap(gcb);
  int32_t was = (map[byte] & bit) ? 1 : 0;
  if (flags != 0) map[byte] = (uint8_t)(map[byte] & ~bit);
  return was;
}

void sqxmopn(SQL_GCB* gcb) {
  FNAME3 fn;
  memset(&fn, 0, sizeof fn);
  memset(fn.lib.libref, ' ', sizeof fn.lib.libref);
  memset(fn.mem.name, ' ', sizeof fn.mem.name);
  fn.mem.len = 0;
  memcpy(fn.type, "UTILITY ", sizeof fn.type);
  XC_FID* fid = nullptr;
  int32_t rc = xcopen(&fid, &fn, kNewMember);
  if (rc >= 0 && fid) {
    MemFile(gcb)->xcb = fid;
    return;
  }
  if (rc >= 0) rc = SQX_RC_DUMPOPEN;
  sqlxver(rc);
  xpmlog(3, 602);
  hsabort(SQX_RC_DUMPOPEN);
}

void sqxmclo(SQL_GCB* gcb) {
  SQXMEMFILE* mf = MemFile(gcb);
  if (!mf || !mf->xcb) return;
  auto* fid = static_cast<XC_FID*>(mf->xcb);
  mf->xcb = nullptr;
  sqlxver(xcclose(fid, 0));
}

void sqxmend(SQL_GCB* gcb, int32_t interrupt) {
  if (hsdebugbuild) {
    while (auto* h = static_cast<SQXMHDR*>(gcb->xmemhead)) {
      gcb->xmemhead = h->next;
      if (interrupt == 0) xpmlog(3, 455, (int)h->stepid);
      FreePage(gcb, h);
    }
  }
  sqxmclo(gcb);
  SQXMEMFILE* mf = MemFile(gcb);
  if (mf && gcb->xmemused) {
    xmfree(gcb->sqlpool, gcb->xmemused, (long)mf->bitmaplen);
    mf->bitmaplen = 0;
  }
  gcb->xmemused = nullptr;
}
