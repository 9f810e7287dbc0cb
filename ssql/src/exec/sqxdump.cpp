// Debug output of the executor, written to the log when asked for: a
// step's layout, the columns of a row, a value of the value stack, and a
// hex dump of bytes.
#include <cstdio>
#include <cstring>

#include "hscheck.h"
#include "hsnum.h"
#include "sqlgcb.h"
#include "sqxstr.h"
#include "sqxval.h"
#include "yp.h"
#include "zstr.h"

namespace {

// A symbol's name as a counted text ("????????" when there is none).
void SymName(const SQLSYM* sym, const char** name, int* len) {
  if (!sym) {
    *name = "????????";
    *len = 8;
    return;
  }
  *name = sym->name;
  *len = sym->namelen < 0 ? 0 : sym->namelen > 32 ? 32 : sym->namelen;
}

// One line of a hex dump: the `n` bytes at `p` (1 to 16).  A blank goes
// before each group of four bytes and one more before each group of
// eight, groups counted from the end of the line; the bytes as characters
// follow from column 50 (or one blank further when the line is longer).
void DumpLine(const unsigned char* p, int n) {
  static const char kHex[] = "0123456789ABCDEF";
  char line[160];
  int at = snprintf(line, 40, "%p:", static_cast<const void*>(p));
  for (int j = 0; j < n; ++j) {
    int fromend = n - j;
    if (fromend % 4 == 0) line[at++] = ' ';
    if (fromend % 8 == 0) line[at++] = ' ';
    line[at++] = kHex[p[j] >> 4];
    line[at++] = kHex[p[j] & 15];
  }
  if (at < 49) {
    memset(line + at, ' ', (size_t)(49 - at));
    at = 49;
  } else {
    line[at++] = ' ';
  }
  line[at++] = '>';
  line[at++] = '>';
  for (int j = 0; j < n; ++j) {
    if ((n - j) % 8 == 0) line[at++] = ' ';
    unsigned char b = p[j];
    line[at++] = ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) ? (char)b : '.';
  }
  memcpy(line + at, " <<", 4);
  xpslog("%s", line);
}

}  // namespace

void sqxdst(SQSTEP* step) {
  if (!step || !step->gcb) return;
  SQL_GCB* gcb = step->gcb;
  if (!(gcb->opt.dbg & 0x400) && !(hsdebugbuild && sqldbg(gcb, "util$"))) return;
  xpmlog(3, 531, (int)step->stepid, (int)step->stepscope, step->parent ? (int)step->parent->stepid : 0);
  xpmlog(3, 532, (long)step->bufleng);
  for (int i = 0; i < step->xsymn; ++i) {
    const SQXSYM& x = step->xsym[i];
    const char* name;
    int len;
    SymName(x.sym, &name, &len);
    xpmlog(3, 533, len, name, (int)x.l.source, (long)x.l.offset, (int)x.l.leng, (int)x.l.type,
           (long)x.buf_off);
  }
}

void sqxdbuf(const char* msg, const SQXSYM* xsym, int32_t xsymn, const char* base) {
  if (!qvsqlrowtrace.load(std::memory_order_relaxed)) base = nullptr;  // no row values
  xpdest(-YP_DLOG);
  xpsout("%s", msg ? msg : "");
  for (int i = 0; base && i < xsymn; ++i) {
    const SQXSYM& x = xsym[i];
    const char* name;
    int len;
    SymName(x.sym, &name, &len);
    xpmout(3, 542, len, name);
    const char* p = base + x.buf_off;
    int leng = x.l.leng < 0 ? 0 : x.l.leng;
    if (x.l.type == 1) {
      double v = 0;
      if (leng >= 1 && leng <= 8) hsrftrc(p, leng, &v);
      xpmout(3, 543, v);
    } else {
      int n = zstrip(p, leng);
      xpmout(3, 544, n, p);
    }
  }
  xpsout(".");
  xpdest(0);
}

void sqxdval(const char* msg, const VALSTACK* v) {
  xpslog("%s", msg ? msg : "");
  if (!v || !qvsqlrowtrace.load(std::memory_order_relaxed)) return;
  if (v->type == 1)
    xpmlog(3, 538, v->u.nbr);
  else
    xpmlog(3, 539, v->u.c.curlen < 0 || !v->u.c.data ? 0 : (int)v->u.c.curlen,
           v->u.c.data ? v->u.c.data : "");
}

void sqxdump(const char* m, const void* d, int64_t l) {
  xpslog("%s", m ? m : "");
  if (!d) {
    xpslog("NULL!!");
    return;
  }
  const auto* p = static_cast<const unsigned char*>(d);
  for (int64_t at = 0; at < l; at += 16) DumpLine(p + at, (int)(l - at < 16 ? l - at : 16));
}

