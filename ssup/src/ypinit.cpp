// Formatter blocks: making and ending them, fresh lines, the print hook,
// and which block the calling thread uses.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "vv.h"
#include "xm.h"
#include "ypint.h"

using namespace yp;

namespace {

// Blocks of threads that have no formatter of their own, one per thread,
// ended with the thread.
pthread_once_t gKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t gOwnKey;
bool gOwnKeyMade = false;

void EndOwn(void* y) { xpterm((YPGCBSTR*)y); }

void MakeKey() { gOwnKeyMade = pthread_key_create(&gOwnKey, EndOwn) == 0; }

// A line buffer from the supervisor pool; the formatter cannot work
// without one, so failing to get it ends the process.
char* LineBuffer() {
  char* out = (char*)xmalloc(XM_SUPV_POOL, YP_OUTLEN, 0);
  if (!out) exit(1);
  return out;
}

void SetText(char (&field)[21], const char* text) {
  memset(field, 0, sizeof field);
  strncpy(field, text, sizeof field - 1);
}

}  // namespace

extern "C" {

void xpinils(LINESTR* point) {
  char* out = point->out;
  char* datstring = point->datstring;
  memset(point, 0, sizeof *point);
  point->out = out;
  point->datstring = datstring;
  point->linesize = YP_LINESIZE;
  point->center = 1;
  point->linenum = 1;
  point->left = -666;
  point->lmargin = 1;
  point->type = 'd';
  point->minbody = 12;
  if (out) memset(out, ' ', YP_OUTLEN);
}

void xpinilg(YPGCBSTR* y) {
  if (!y) return;
  xpinils(&y->llinestr);
  y->llinestr.dest = YP_DLOG;
  y->llinestr.center = y->center;
  SetCurrent(y, &y->llinestr);
}

YPGCBSTR* xpinit(void) {
  YPGCBSTR* y = (YPGCBSTR*)xmalloc(XM_SUPV_POOL, sizeof(YPGCBSTR), XM_ZERO);
  if (!y) return nullptr;
  memcpy(y->task.tag, "YPGC", 4);
  LINESTR* lines[] = {&y->llinestr, &y->mlinestr, &y->plinestr};
  for (LINESTR* ln : lines) {
    ln->out = LineBuffer();
    xpinils(ln);
  }
  y->mlinestr.dest = YP_DMSG;
  y->plinestr.dest = YP_DPRINT;
  y->plinestr.pagesize = 60;
  y->plinestr.type = 'd';
  y->llinestr.dest = YP_DLOG;
  y->llinestr.linenum = 1;

  y->ps = 60;
  for (LINESTR* ln : {&y->llinestr, &y->plinestr}) {
    ln->center = y->center;
    ln->options[YP_OPT_NUMBER] = !y->number;
    ln->options[YP_OPT_DATE] = !y->date;
  }
  y->linesplit = 0;
  y->footnotes = 0;
  y->flushing = 0;
  y->lastdest = 0;
  y->first1 = 1;
  y->utilmem = (char*)xmalloc(XM_SUPV_POOL, YP_UTILMEM, 0);
  y->slinestr[0] = &y->llinestr;
  y->lssp = 0;

  y->notes = 1;
  SetText(y->errstr, "RYXO_ERROR");
  SetText(y->warnstr, "RYXO_WARNING");
  SetText(y->notestr, "RYXO_NOTE");
  SetText(y->fatstr, "RYXO_FATAL");
  SetText(y->linstr, "line");
  SetText(y->colstr, "column");

  y->carryover = 0;
  y->internal = 0;
  y->rinternal = 0;
  y->formdlim = 0;
  y->grpno = -1;
  y->clinestr = &y->llinestr;
  xrinit(&y->vrgcb);
  return y;
}

void xpterm(YPGCBSTR* gcb) {
  if (!gcb) return;
  xrterm(&gcb->vrgcb);
  xmfree(XM_SUPV_POOL, gcb->llinestr.out, YP_OUTLEN);
  xmfree(XM_SUPV_POOL, gcb->mlinestr.out, YP_OUTLEN);
  xmfree(XM_SUPV_POOL, gcb->plinestr.out, YP_OUTLEN);
  if (gcb->utilmem) xmfree(XM_SUPV_POOL, gcb->utilmem, YP_UTILMEM);
  xmfree(XM_SUPV_POOL, gcb, sizeof(YPGCBSTR));
}

// A thread with a formatter of its own (slot 1 of its block differs from
// the process's) uses it; the thread that built the process block uses the
// process's; any other thread gets one of its own on first use.
YPGCBSTR* xpgcb(void) {
  YPGCBSTR* proc = (YPGCBSTR*)vvgcb.gcb[1];
  YPGCBSTR* mine = (YPGCBSTR*)vvgvlcb(1);
  if (mine && mine != proc) return mine;
  if (proc && vvmainthr()) return proc;
  pthread_once(&gKeyOnce, MakeKey);
  if (!gOwnKeyMade) return nullptr;
  YPGCBSTR* y = (YPGCBSTR*)pthread_getspecific(gOwnKey);
  if (y) return y;
  y = xpinit();
  if (y && pthread_setspecific(gOwnKey, y) != 0) {
    xpterm(y);
    y = nullptr;
  }
  return y;
}

void xpsetpm(xppmfp_t pmfp, void* pmdata) {
  YPGCBSTR* y = xpgcb();
  if (!y) return;
  y->pmfp = pmfp;
  y->pmdata = pmfp ? pmdata : nullptr;
}

void xpgetpm(xppmfp_t* pmfp, void** pmdata) {
  YPGCBSTR* y = xpgcb();
  if (pmfp) *pmfp = y ? y->pmfp : nullptr;
  if (pmdata) *pmdata = y ? y->pmdata : nullptr;
}

}  // extern "C"
