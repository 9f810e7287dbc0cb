// Paged row buffers over work memory (see sqxstr.h).
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqxstr.h"
#include "xm.h"
#include "yp.h"

namespace {

constexpr int32_t kHandles = 20;  // first entries of `handles`

SQXBHDR* Header(void* page) { return static_cast<SQXBHDR*>(page); }
char* Payload(void* page) { return page ? static_cast<char*>(page) + sizeof(SQXBHDR) : nullptr; }

// Memory slots the block was made with (maxx may have been lowered since).
int32_t Slots(const SQXBCTL* ctl) {
  return (int32_t)((ctl->size - (int64_t)offsetof(SQXBCTL, page)) / (int64_t)sizeof(void*));
}

// The debug build's trace of a buffer: switched by the debug bit 0x400 or
// the DETAILS token "xbuf$" at creation.
bool Traced(const SQXBCTL* ctl) { return hsdebugbuild && ctl->debug; }

// The control dump that follows a trace message with the debug bit 0x800.
void Dump(const SQXBCTL* ctl) {
  if (!(ctl->gcb->opt.dbg & SQL_DBG_VERBOSE)) return;
  xpmlog(3, 334, static_cast<const void*>(ctl), (int)ctl->maxx, (int)ctl->curr, (int)ctl->serial);
  for (int32_t i = 0; i < ctl->maxx; ++i) {
    const void* page = ctl->page[i];
    xpmlog(3, 578, (int)i, page);
    if (!page) continue;
    const auto* h = static_cast<const SQXBHDR*>(page);
    int32_t q = h->serial;
    int32_t slot = q >= 1 && q - 1 < ctl->nhandle ? ctl->handles[q - 1] : -1;
    xpmlog(3, 579, (int)q, h->dirty ? "Y" : "N", (int)slot);
  }
  char line[512];
  int n = xpmstr(line, (int)sizeof line - 1, 3, 335, (int)ctl->nhandle, (int)ctl->handles[0]);
  if (n < 0) n = 0;
  for (int32_t i = 1; i < ctl->nhandle && n < (int)sizeof line - 16; ++i)
    n += snprintf(line + n, sizeof line - (size_t)n, ", %d", (int)ctl->handles[i]);
  line[n] = 0;
  xpslog("%s", line);
}

int32_t* NewHandles(SQL_GCB* gcb, int32_t n) {
  auto* h = static_cast<int32_t*>(sqlmem(gcb, (int64_t)n * (int64_t)sizeof(int32_t), 0));
  for (int32_t i = 0; i < n; ++i) h[i] = -1;
  return h;
}

// Saves the page a slot holds in its dump-file slot (reserved the first
// time): 0, or -1 with the page still dirty.
int32_t PutPage(SQXBCTL* ctl, void* page) {
  SQL_GCB* gcb = ctl->gcb;
  SQXBHDR* h = Header(page);
  const int32_t q = h->serial;
  if (q < 1) return -1;
  while (q - 1 >= ctl->nhandle) {
    int32_t n = ctl->nhandle * 2;
    int32_t* bigger = NewHandles(gcb, n);
    memcpy(bigger, ctl->handles, (size_t)ctl->nhandle * sizeof(int32_t));
    xmfree(gcb->sqlpool, ctl->handles, (long)ctl->nhandle * (long)sizeof(int32_t));
    ctl->handles = bigger;
    ctl->nhandle = n;
    if (Traced(ctl)) xpmlog(3, 333, (int)n);
  }
  if (ctl->handles[q - 1] == -1) ctl->handles[q - 1] = sqxmrsv(gcb);
  h->dirty = 0;
  if (sqxmwrt(gcb, page, ctl->handles[q - 1]) == 0) {
    if (Traced(ctl)) {
      xpmlog(3, 332, (int)q, (int)ctl->handles[q - 1]);
      Dump(ctl);
    }
    return 0;
  }
  // Not saved: the page must not pass for one that the dump file holds.
  h->dirty = 1;
  return -1;
}

// Makes logical page p current, reading it back when its slot holds
// another page: its payload, or none.
char* GetPage(SQXBCTL* ctl, int32_t p) {
  if (p < 1 || p > ctl->serial) return nullptr;
  void* page = ctl->page[(p - 1) % ctl->maxx];
  if (!page) return nullptr;
  SQXBHDR* h = Header(page);
  if (h->serial != p) {
    if (h->dirty && PutPage(ctl, page) != 0) return nullptr;
    // A page never saved has no dump-file slot to read.
    int32_t slot = p - 1 < ctl->nhandle ? ctl->handles[p - 1] : -1;
    if (slot == -1) return nullptr;
    if (sqxmget(ctl->gcb, page, slot) != 0) {
      // What the read left in the page belongs to no logical page.
      h->serial = 0;
      h->dirty = 0;
      return nullptr;
    }
    if (h->serial != p) {
      h->serial = 0;
      h->dirty = 0;
      return nullptr;
    }
  }
  ctl->curr = p;
  return Payload(page);
}

}  // namespace

int64_t sqxbsiz(SQL_GCB* gcb) { return sqxmsiz(gcb) - (int64_t)sizeof(SQXBHDR); }

SQXBCTL* sqxbini(SQSTEP* step, int32_t npage, int64_t* size) {
  SQL_GCB* gcb = step->gcb;
  if (npage < 1) {
    xpslog("sqxbuf: npage<=0.");
    return nullptr;
  }
  void* first = sqxmem(gcb, step->stepid, 0);
  if (!first) sqlmxit(gcb);
  const int64_t bytes = (int64_t)offsetof(SQXBCTL, page) + (int64_t)npage * (int64_t)sizeof(void*);
  auto* ctl = static_cast<SQXBCTL*>(sqlmem(gcb, bytes, 0));
  memcpy(ctl->ike, "XBUF", 4);
  ctl->gcb = gcb;
  ctl->size = bytes;
  ctl->stepid = step->stepid;
  ctl->maxx = npage;
  ctl->page[0] = first;
  ctl->handles = NewHandles(gcb, kHandles);
  ctl->nhandle = kHandles;
  ctl->debug = (gcb->opt.dbg & SQL_DBG_UTIL) || sqldbg(gcb, "xbuf$");
  if (size) *size = sqxbsiz(gcb);
  if (Traced(ctl)) {
    xpmlog(3, 325, static_cast<void*>(ctl), (long)sqxbsiz(gcb));
    Dump(ctl);
  }
  return ctl;
}

char* sqxbw1(SQXBCTL* ctl, int32_t wrap) {
  ctl->serial = 0;
  ctl->curr = 1;
  ctl->wrap = wrap;
  for (int32_t i = 0; i < ctl->maxx; ++i)
    if (ctl->page[i]) *Header(ctl->page[i]) = SQXBHDR{i + 1, 0};
  if (Traced(ctl)) {
    xpmlog(3, 326, static_cast<void*>(ctl));
    Dump(ctl);
  }
  return Payload(ctl->page[0]);
}

char* sqxbwnx(SQXBCTL* ctl) {
  const int32_t i = ctl->serial;
  if (i < ctl->maxx && !ctl->page[i]) {
    ctl->page[i] = sqxmem(ctl->gcb, ctl->stepid, 0);
    if (!ctl->page[i]) {
      ctl->maxx = i;
      if (!ctl->wrap) return nullptr;
    }
  }
  if (i >= ctl->maxx && !ctl->wrap) return nullptr;
  void* page = ctl->page[i % ctl->maxx];
  SQXBHDR* h = Header(page);
  if (h->serial != i + 1 && h->dirty && PutPage(ctl, page) != 0) return nullptr;
  ctl->curr = i + 1;
  h->serial = i + 1;
  if (Traced(ctl)) {
    xpmlog(3, 327, (int)(i + 1), page);
    Dump(ctl);
  }
  return Payload(page);
}

void sqxbwrt(SQXBCTL* ctl) {
  void* page = ctl->curr >= 1 ? ctl->page[(ctl->curr - 1) % ctl->maxx] : nullptr;
  if (!page) {
    xpslog("sqxbwrt: write a NULL page?%n");
    return;
  }
  if (Traced(ctl) && !Header(page)->dirty) {
    xpmlog(3, 328, (int)ctl->curr);
    Dump(ctl);
  }
  Header(page)->dirty = 1;
  if (ctl->curr > ctl->serial) ctl->serial = ctl->curr;
}

void sqxbwfn(SQXBCTL*) {}

char* sqxbr1(SQXBCTL* ctl) {
  char* payload = GetPage(ctl, 1);
  if (Traced(ctl)) {
    xpmlog(3, 329, static_cast<void*>(payload));
    Dump(ctl);
  }
  return payload;
}

char* sqxbrnx(SQXBCTL* ctl) {
  const int32_t p = ctl->curr + 1;
  char* payload = GetPage(ctl, p);
  if (Traced(ctl)) {
    xpmlog(3, 330, (int)p, static_cast<void*>(payload));
    Dump(ctl);
  }
  return payload;
}

int32_t sqxbnot(SQXBCTL* ctl) {
  if (Traced(ctl)) xpmlog(3, 336, (int)ctl->curr);
  return ctl->curr;
}

char* sqxbpnt(SQXBCTL* ctl, int32_t p) {
  if (Traced(ctl)) xpmlog(3, 337, (int)p);
  return GetPage(ctl, p);
}

void sqxbtrm(SQXBCTL* ctl) {
  if (!ctl || memcmp(ctl->ike, "XBUF", 4) != 0) {
    xpmlog(3, 331, static_cast<void*>(ctl));
    return;
  }
  SQL_GCB* gcb = ctl->gcb;
  for (int32_t i = 0; i < Slots(ctl); ++i)
    if (ctl->page[i]) sqxmfre(gcb, ctl->page[i]);
  for (int32_t i = 0; i < ctl->nhandle; ++i)
    if (ctl->handles[i] != -1) sqxmrls(gcb, ctl->handles[i], 1);
  xmfree(gcb->sqlpool, ctl->handles, (long)ctl->nhandle * (long)sizeof(int32_t));
  memset(ctl->ike, 0, sizeof ctl->ike);
  xmfree(gcb->sqlpool, ctl, (long)ctl->size);
}
