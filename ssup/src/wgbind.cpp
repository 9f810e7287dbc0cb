// Binding, running and ending a code stream.
//
// A bound stream's memory: the bind block (statement table, segments 0 to
// 2, the client segments, a reserve) in a read-write pool that becomes the
// stream's `vgpool`, and the code block in pages of its own, written
// read-write and switched to read-execute before the routine can run.
// Generated code writes only to data segments and stream fields, never to
// its code.  (The NOMPROTECT option is recorded and not consulted: code
// memory is never left writable.)
//
// The running stream of a thread is a thread_local (cheaper than the
// process block's thread key on every run, and readable in a signal
// handler); wgexec keeps a restore record, so that a request abandoned
// inside the routine (hsabort) leaves the thread's running stream as it
// was.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>

#include "hs.h"
#include "hscheck.h"
#include "hsmem.h"
#include "vg.h"
#include "vggen.h"
#include "wgint.h"
#include "xm.h"
#include "yp.h"

namespace {

constinit thread_local VGSEGHD* tRunning = nullptr;
// The restore record of the thread's innermost wgexec, or null.
constinit thread_local HS_ABORTRST* tRunRec = nullptr;
// The thread's innermost wgexhold, or null; each links the one before.
constinit thread_local WGEXHOLD* tHeld = nullptr;

constexpr long kReserve = 1024;
constexpr long kFixedCode = 256 + 350;
constexpr long kSmallCode = 4096;
constexpr long kPoolIncrement = 0x4000;
constexpr uint64_t kTopAddress = 0x0020000000000000ULL;

const char* TypeName(int type) {
  switch (type) {
    case WG_C_INT: return "WG_C_INT";
    case WG_C_DOUBLE: return "WG_C_DOUBLE";
    case WG_C_PTR: return "WG_C_PTR";
    case WG_V_CHAR: return "WG_V_CHAR";
    case WG_V_NUM: return "WG_V_NUM";
    case WG_C_LABEL: return "WG_C_LABEL";
    default: return "";
  }
}

const char* SegName(int s) {
  switch (s) {
    case 0: return "DFOBJ SEG";
    case 1: return "CON DFOBJ SEG";
    case 2: return "EXT SEG";
    default: return "";
  }
}

// Copies the l-byte value into a segment `count` times from `off`.
bool Fill(const VGSEG* sg, uint64_t off, const char* val, long l, long count) {
  uint64_t len = (uint64_t)sg->length;
  if (l < 0 || count < 1 || off > len) return false;
  if (l > 0 && (uint64_t)count > (len - off) / (uint64_t)l) return false;
  for (long i = 0; i < count; ++i) memcpy(sg->address + off + i * l, val, (size_t)l);
  return true;
}

// Runs one init record; false for a record that does not fit its segment.
bool RunInit(VGSEGHD* root, const WG_INIT* rec) {
  int s = wglocseg(rec->object);
  uint64_t off = wglocoff(rec->object);
  if (s >= root->numsegments || rec->number < 0 || rec->length < 0) return false;
  const VGSEG* sg = &root->segments[s];
  long count = rec->number + 1;
  long l = rec->length;
  const char* val = (rec->number == 0 && l == 8) ? reinterpret_cast<const char*>(&rec->dataobj)
                                                 : reinterpret_cast<const char*>(rec->dataobj);
  if (l > 0 && !val) return false;
  if (sg->type != WG_DESC) return Fill(sg, off, val, l, count);

  // Descriptors.
  if (s == 0 || count > sg->length / 16 || off > (uint64_t)sg->length ||
      off + 16 * (uint64_t)count > (uint64_t)sg->length)
    return false;
  const VGSEG* chars = &root->segments[s - 1];
  char* d0 = sg->address + off;
  WGSTRING first;
  memcpy(&first, d0, sizeof first);
  if (first.maxlen < 0 && first.curlen < 0) {
    // Not built yet: the template, copied.
    if (l != 16) return false;
    WGSTRING t;
    memcpy(&t, val, sizeof t);
    uint64_t toff = reinterpret_cast<uint64_t>(t.data);
    if (t.maxlen < 0) return false;
    for (long i = 0; i < count; ++i) {
      if (toff + (uint64_t)t.maxlen > (uint64_t)chars->length) return false;
      WGSTRING d = t;
      d.data = chars->address + toff;
      memcpy(d0 + 16 * i, &d, sizeof d);
      toff += (uint64_t)t.maxlen;
    }
    return true;
  }
  // Built: the value into each buffer, blank-padded.
  for (long i = 0; i < count; ++i) {
    WGSTRING d;
    memcpy(&d, d0 + 16 * i, sizeof d);
    if (d.maxlen < 0 || d.data < chars->address || d.data + d.maxlen > chars->address + chars->length)
      return false;
    long n = l < d.maxlen ? l : d.maxlen;
    if (n > 0) memcpy(d.data, val, (size_t)n);  // an empty value may have no buffer
    memset(d.data + n, ' ', (size_t)(d.maxlen - n));
    if (d.curlen == 0) d.curlen = (int16_t)n;
    memcpy(d0 + 16 * i, &d, sizeof d);
  }
  return true;
}

bool RunInits(VGSEGHD* root) {
  for (VGCHAIN* c = &root->initr; c; c = c->next) {
    if (!c->memblock) continue;
    for (char* p = c->memblock; p + sizeof(WG_INIT) <= c->curpos; p += sizeof(WG_INIT))
      if (!RunInit(root, reinterpret_cast<const WG_INIT*>(p))) return false;
  }
  return true;
}

// The code block and what points into it go.
void DropCode(VGSEGHD* root) {
  xmpoold(root->codepool);
  root->codepool = nullptr;
  root->codemem = nullptr;
  root->codelen = 0;
  root->entrypoint.execfunc = nullptr;
  root->code.c_start = root->code.c_end = nullptr;
  root->term_entry = root->vg_except_miscont = root->miss_entry = nullptr;
}

// The emission chains lived in the old pool, which binding deletes.
void DropEmission(VGSEGHD* root) {
  xmpoold(root->oldpool);
  root->oldpool = nullptr;
  root->icodes = VGCHAIN{};
  root->initr = VGCHAIN{};
  root->initb = VGCHAIN{};
  root->cur_icodes = root->cur_initr = root->cur_initb = nullptr;
  root->last = nullptr;
}

// Puts the thread's running stream back and frees the stream for the next
// run, also when the request is abandoned inside the routine.
struct RunRestore {
  HS_ABORTRST rst;  // first: the record hsabort hands back
  VGSEGHD* cp;
  VGSEGHD* prev;
  HS_ABORTRST* prevrec;
};

void EndRun(HS_ABORTRST* rec) {
  RunRestore* r = reinterpret_cast<RunRestore*>(rec);
  vvgsetcp(r->prev);
  tRunRec = r->prevrec;
  std::atomic_ref<int>(r->cp->inuse).store(0, std::memory_order_release);
}

// Puts back what wgexhold changed, also when the request is abandoned
// inside the hold.
void EndHold(HS_ABORTRST* rec) {
  WGEXHOLD* h = reinterpret_cast<WGEXHOLD*>(rec);
  vvgsetcp(h->prev);
  tRunRec = h->prevrec;
  tHeld = h->outer;
  std::atomic_ref<int>(h->cp->inuse).store(0, std::memory_order_release);
}

// Marks the stream in use: a stream already running on another thread is
// found in a checked build and reported.
void MarkInUse(VGSEGHD* root) {
  int was = 0;
  if (HS_CHECKS_ON)
    was = std::atomic_ref<int>(root->inuse).exchange(1, std::memory_order_acq_rel);
  else
    std::atomic_ref<int>(root->inuse).store(1, std::memory_order_relaxed);
  if (was) {
    hsprint("wgexec: code stream %p is in use\n", (void*)root);
    hsassertfail(__FILE_NAME__, __LINE__);
  }
}

}  // namespace

extern "C" {

int32_t wgbind(VGSEGHD* codeparm) {
  VGSEGHD* root = codeparm;
  if (!root || root->bindtried) return WG_RC_BADARG;
  VGGCB* gcb = wggcb();
  if (!gcb) return WG_RC_NOMEM;
  bool trace = wgoption(WGO_BINDTRACE);
  if (trace) hsprint("WGBIND on codeparm %p\n", (void*)root);

  // 1. Sizes, without changing the stream until the memory is had.
  long seglen[WG_MAXSEGS];
  long data = 0;
  for (int s = 0; s < root->numsegments; ++s) {
    seglen[s] = (root->segments[s].length + 7) & ~7L;
    data += seglen[s];
  }
  long table = root->stmtid_cnt * (long)sizeof(WG_STMTID);
  if (trace) {
    hsprint("Estimated code size: %d\n", (int)(root->codesize + 256));
    hsprint("Worst case code size: %d\n", (int)(root->maxsize + 256));
    hsprint("Number of literals (estimate): %d\n", (int)root->cur_lit);
  }
  long codesize = root->codesize + kFixedCode;
  long maxsize = root->maxsize + kFixedCode;
  if (maxsize <= kSmallCode) codesize = maxsize;
  long total = table + data + maxsize + kReserve;
  XMPOOL* pool = xmpoolc(total, kPoolIncrement, XM_MARKREL);
  char* blk = pool ? static_cast<char*>(xmalloc(pool, total, 0)) : nullptr;
  if (!blk) {
    xmpoold(pool);
    return WG_RC_NOMEM;
  }

  // 2. The layout: statement table, segments.
  root->bindtried = 1;
  root->codesize = codesize;
  root->maxsize = maxsize;
  root->totalsize = total;
  memset(blk, 0, (size_t)table);
  root->stmtid_tbl = reinterpret_cast<WG_STMTID*>(blk);
  root->stmtid_rows = root->stmtid_cnt;
  root->stmtid_tbl[root->stmtid_rows - 1].codeaddr = reinterpret_cast<char*>(kTopAddress);
  root->stmtid_cnt = 1;
  char* p = blk + table;
  for (int s = 0; s < root->numsegments; ++s) {
    VGSEG* sg = &root->segments[s];
    sg->length = seglen[s];
    sg->address = p;
    memset(p, sg->type == WG_V_CHAR ? ' ' : sg->type == WG_DESC ? 0xFF : 0, (size_t)seglen[s]);
    p += seglen[s];
  }
  root->basereg = root->numsegments > 3 ? root->segments[3].address : p;
  root->stcode = root->curcode = root->code.c_start = p;
  root->code.c_end = p + codesize;
  if (trace) {
    hsprint("Stmtid at %p - Code at %p - Segments at %p\n", (void*)root->stmtid_tbl, (void*)p,
            (void*)root->segments[0].address);
    hsprint("%s", "Seg Type         Size     Address\n");
    hsprint("%s", "--- ------------ -------- --------\n");
    for (int s = 0; s < root->numsegments; ++s)
      hsprint("%2d) %.12s %8lX %p    %.10s\n", s, TypeName(root->segments[s].type),
              (unsigned long)root->segments[s].length, (void*)root->segments[s].address, SegName(s));
    hsprint("%s", "Beginning init record run...\n");
  }

  // 3. The init records.
  if (!RunInits(root)) {
    for (int s = 0; s < root->numsegments; ++s) root->segments[s].address = nullptr;
    root->stmtid_tbl = nullptr;
    root->basereg = root->stcode = root->curcode = nullptr;
    root->code.c_start = root->code.c_end = nullptr;
    xmpoold(pool);
    return WG_RC_INTERNAL;
  }
  if (trace) hsprint("%s", "End of initialization, beginning code generation...\n");

  // 4. The code, under the lock.
  root->oldpool = root->vgpool;
  root->vgpool = pool;
  vvgcglock(gcb, root, 1);
  int32_t rc = vvgprolog(root);
  if (!rc) rc = vvgcodegen(root);
  if (rc) {
    DropEmission(root);
    hgrlsmem(root);
    DropCode(root);
    vvgcglock(gcb, root, 0);
    return rc;
  }
  root->curcode = root->stcode;
  if (trace) {
    hsprint("%s", "Codegen phase done...\n");
    hsprint("Base register set to %p\n", (void*)root->basereg);
    hsprint("Number of init records = %d\n", (int)root->num_initr_made);
    VGCHAIN* db = root->cur_initb;
    hsprint("Amount of last init buffer used = %d\n",
            db && db->memblock ? (int)(db->curpos - db->memblock) : 0);
  }
  DropEmission(root);

  // 5. The code read-execute: never writable and executable at once.
  if (hscgmkexec(root->codemem, (size_t)root->codelen) != 0) {
    DropCode(root);
    vvgcglock(gcb, root, 0);
    return WG_RC_NOMEM;
  }

  // 6. The SIGFPE handler, counted per bound stream.
  rc = 0;
  if (gcb->siginit > 0) {
    ++gcb->siginit;
    root->sigcounted = 1;
  } else {
    struct sigaction act;
    memset(&act, 0, sizeof act);
    act.sa_sigaction = vvgexcept;
    act.sa_flags = SA_SIGINFO;
    sigemptyset(&act.sa_mask);
    sigaddset(&act.sa_mask, SIGFPE);
    if (sigaction(SIGFPE, &act, &gcb->oldact) == 0) {
      gcb->siginit = 1;
      root->sigcounted = 1;
    } else {
      static const char kWhy[] = "wgbind: sigaction failed";
      xrmksub(1, kWhy, (long)(sizeof kWhy - 1));
      rc = WG_RC_SIGACT;
    }
  }
  root->bound = 1;
  vvgcglock(gcb, root, 0);
  return rc;
}

int32_t wgexec(VGSEGHD* codeparm, int, int* ret) {
  VGSEGHD* root = codeparm;
  if (!root || !root->bound || !root->entrypoint.execfunc) return WG_RC_BADARG;
  for (const WGEXHOLD* h = tHeld; h; h = h->outer) {
    if (h->cp != root) continue;
    // Held (wgexhold): its restore record and mark are in place.
    VGSEGHD* prev = tRunning;
    tRunning = root;
    const int r = root->entrypoint.execfunc(root);
    tRunning = prev;
    if (ret) *ret = r;
    return 0;
  }
  // The mark finds a stream run by two threads at once, which a checked
  // build reports; elsewhere it is only set, without a locked exchange
  // around every row a routine runs for.
  MarkInUse(root);
  VGSEGHD* prev = tRunning;
  tRunning = root;
  RunRestore rr;
  rr.cp = root;
  rr.prev = prev;
  rr.prevrec = tRunRec;
  hspushrst(&rr.rst, EndRun);
  tRunRec = &rr.rst;
  int r = root->entrypoint.execfunc(root);
  hspoprst(&rr.rst);
  EndRun(&rr.rst);
  if (ret) *ret = r;
  return 0;
}

int32_t wgexhold(VGSEGHD* codeparm, WGEXHOLD* h) {
  VGSEGHD* root = codeparm;
  if (!root || !root->bound || !root->entrypoint.execfunc || !h) return WG_RC_BADARG;
  h->cp = root;
  for (const WGEXHOLD* o = tHeld; o; o = o->outer) {
    if (o->cp != root) continue;
    h->nested = 1;
    return 0;
  }
  h->nested = 0;
  MarkInUse(root);
  h->prev = tRunning;
  h->outer = tHeld;
  h->prevrec = tRunRec;
  hspushrst(&h->rst, EndHold);
  tRunRec = &h->rst;
  tHeld = h;
  return 0;
}

void wgexrelease(WGEXHOLD* h) {
  if (h->nested) return;
  hspoprst(&h->rst);
  EndHold(&h->rst);
}

void vvgleaverun(void) {
  if (tRunRec) hsunwindrst(tRunRec);
}

VGSEGHD* wggthrcp(void) { return vvggetcp(); }

VGSEGHD* vvggetcp(void) { return tRunning; }

int vvgsetcp(VGSEGHD* root) {
  tRunning = root;
  return 0;
}

int32_t wginstl(VGSEGHD* codeparm, WG_EXCEPT_FUNC appexcept) {
  if (!codeparm) return WG_RC_BADARG;
  codeparm->except_func = appexcept ? appexcept : vvgdefexcept;
  return 0;
}

int32_t wgexect(VGSEGHD* codeparm) {
  VGSEGHD* root = codeparm;
  if (!root) return 0;
  HS_ASSERT(!std::atomic_ref<int>(root->inuse).load(std::memory_order_acquire));
  VGGCB* gcb = wggcb();
  if (gcb) {
    vvgcglock(gcb, root, 1);
    if (root->sigcounted) {
      root->sigcounted = 0;
      if (--gcb->siginit == 0) sigaction(SIGFPE, &gcb->oldact, nullptr);
    }
    for (VGSEGHD** q = &gcb->codeparms; *q; q = &(*q)->next) {
      if (*q == root) {
        *q = root->next;
        break;
      }
    }
    vvgcglock(gcb, root, 0);
  }
  hgrlsmem(root);
  if (root->linkmem) xmfree(XM_SUPV_POOL, root->linkmem, root->linkcap + VG_LINKALIGN - 1);
  xmpoold(root->codepool);
  if (root->oldpool != root->vgpool) xmpoold(root->oldpool);
  xmpoold(root->vgpool);
  xmfree(XM_SUPV_POOL, root, sizeof(VGSEGHD));
  return 0;
}

}  // extern "C"
