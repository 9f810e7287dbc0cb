// Line destinations: the destination stack, writing the log, print and
// message lines, the print hook, skips and page breaks.
#include <cstdio>
#include <cstring>

#include "ypint.h"

using namespace yp;

namespace {

constexpr long kBlankType = 100;  // blank lines of a page, page ejects

// Hands a line to the print hook, or writes it and a newline to standard
// output (two writes, under the stream's lock so that lines stay whole).
void Emit(YPGCBSTR* y, long type, char* buf, int len) {
  if (y->pmfp) {
    y->pmfp(y->pmdata, type, buf, len);
    return;
  }
  flockfile(stdout);
  fwrite(buf, 1, (size_t)len, stdout);
  fflush(stdout);
  fputc('\n', stdout);
  fflush(stdout);
  funlockfile(stdout);
}

void EmitText(YPGCBSTR* y, long type, const char* text) {
  char buf[YP_OUTLEN + 1];
  size_t n = strnlen(text, YP_OUTLEN);
  memcpy(buf, text, n);
  buf[n] = '\0';
  Emit(y, type, buf, (int)n);
}

// Counts a line written on a paged line.
void CountLine(LINESTR* ln) {
  if (ln->out[0] == '+' || ln->future1) return;
  ++ln->linenum;
  if (--ln->left < 1) ln->eop = 1;
}

// A blank line, the form-delimiter line and a blank line, in place of a
// page eject.
void FormDelimiter(YPGCBSTR* y, LINESTR* ln) {
  char buf[YP_OUTLEN + 1];
  int n = std::clamp(ln->linesize, 1, YP_LINESIZE);
  EmitText(y, kBlankType, " ");
  buf[0] = ' ';
  memset(buf + 1, y->formdlim, (size_t)n);
  buf[n + 1] = '\0';
  Emit(y, kBlankType, buf, n + 1);
  EmitText(y, kBlankType, " ");
}

// Sets up the next page of the print line.
void NextPage(YPGCBSTR* y, LINESTR* ln) {
  ln->left = xpleft(YP_DPRINT);
  ln->eop = 0;
  ln->lineone = 1;
  ln->linenum = 1;
  ln->pagenum = y->pagenum < 32767 ? y->pagenum : 32767;
}

LINESTR* Target(YPGCBSTR* y, int dest) {
  switch (dest) {
    case YP_DLOG:
      return &y->llinestr;
    case YP_DPRINT:
      return &y->plinestr;
    case YP_DMSG:
      return &y->mlinestr;
    case YP_DUSER:
      return y->ulinestr ? *y->ulinestr : nullptr;
    default:
      return nullptr;
  }
}

void WriteLog(YPGCBSTR* y, LINESTR* ln) {
  ln->colnum = std::clamp(ln->colnum, 0, YP_LINESIZE);
  ln->out[0] = ln->fortrancc ? ln->fortrancc : ' ';
  ln->fortrancc = 0;
  if (ln->out[0] == '+' && y->lastdest == YP_DPRINT) ln->out[0] = ' ';
  xpindnt(ln);
  ln->out[ln->colnum + 1] = '\0';
  if (!ln->future1) Emit(y, 1, ln->out, ln->colnum + 1);
  ClearLine(ln);
  y->lastdest = YP_DLOG;
}

void WritePrint(YPGCBSTR* y, LINESTR* ln) {
  ln->colnum = std::clamp(ln->colnum, 0, YP_LINESIZE);
  char cc = ln->fortrancc;
  if (cc == '1') {
    ln->eop = 1;
    ln->lineone = 1;
  }
  if (ln->eop == 1 && cc != '+') NextPage(y, ln);
  if (ln->lineone && ln->colnum == 0 && !ln->options[YP_OPT_BLANK] && cc == 0) return;
  xpindnt(ln);
  if (ln->lineone) {
    ln->pagenum = ++y->pagenum;
    if (y->formdlim) {
      FormDelimiter(y, ln);
      ln->out[0] = cc == '-' ? '0' : ' ';
    } else if (cc == '0' || cc == '-') {
      EmitText(y, kBlankType, "1 ");
      ln->out[0] = cc == '0' ? ' ' : '0';
    } else {
      ln->out[0] = '1';
    }
  } else {
    ln->out[0] = cc ? cc : ' ';
  }
  if (ln->out[0] == '+' && !y->ovp) ln->out[0] = ' ';
  ln->out[ln->colnum + 1] = '\0';
  if (!ln->future1) Emit(y, (unsigned char)ln->type, ln->out, ln->colnum + 1);
  CountLine(ln);
  ln->lineone = 0;
  ln->fortrancc = 0;
  ClearLine(ln);
  y->lastdest = YP_DPRINT;
}

// Restores the attributes of the written line and lifts the log line's
// suppression, unless a status message or footnotes are being written.
void AfterWrite(YPGCBSTR* y, LINESTR* ln) {
  if (y->internal != 0 || y->footnotes != 0) return;
  RestoreAttrs(ln);
  y->llinestr.future1 = 0;
}

// The lines a skip of n writes: the line, then blank lines up to n in all,
// no more than the page has left; only the line on a page with none left
// or on a line that has not been paged.
int SkipCount(const LINESTR* ln, int n) {
  if (ln->left == 0 || ln->left < 0) return 1;
  return std::min(n, ln->left);
}

// Writes one of the block's lines while making it current for the moment.
void WriteAs(YPGCBSTR* y, LINESTR* ln, void (*writer)(void)) {
  LINESTR* saved = y->clinestr;
  SetCurrent(y, ln);
  writer();
  RestoreAttrs(ln);
  SetCurrent(y, saved);
}

// Skips n lines (the N directive's operation); with `restore` the
// attributes are restored after each line written and, on the log line
// outside batch mode, n lines are written whatever the page has left.
void Skip(int n, bool restore) {
  YPGCBSTR* y = xpgcb();
  if (!y) return;
  LINESTR* ln = y->clinestr;
  void (*write)(void) = restore ? xpout : xpoutx;
  if (ln->lineone && ln->colnum == 0) return;
  if (n == 0) {
    if (ln->colnum > 0) write();
    ln->fortrancc = '+';
    return;
  }
  if (n < 0) {
    xpage();
    return;
  }
  int count = (!restore || ln != &y->llinestr || y->batch) ? SkipCount(ln, n) : n;
  for (int i = count; i > 0; --i) write();
}

}  // namespace

extern "C" {

// ----------------------------------------------------------- destinations

int xpdest(int function) {
  YPGCBSTR* y = xpgcb();
  if (!y) return 0;
  LINESTR* cl = y->clinestr;
  if (function == 100) {
    if (cl == &y->llinestr) return YP_DLOG;
    if (cl == &y->plinestr) return YP_DPRINT;
    if (cl == &y->mlinestr) return YP_DMSG;
    return 0;
  }
  if (function < 0) {
    LINESTR* t = Target(y, -function);
    if (!t) return 0;
    if (y->lssp < YP_NSTACK - 1) ++y->lssp;
    y->slinestr[y->lssp] = cl;
    SetCurrent(y, t);
  } else if (function == 0) {
    if (y->slinestr[y->lssp]) SetCurrent(y, y->slinestr[y->lssp]);
    if (y->lssp > 0) --y->lssp;
  } else {
    LINESTR* t = Target(y, function);
    if (t) SetCurrent(y, t);
  }
  return 0;
}

LINESTR* xppdest(int dest) {
  YPGCBSTR* y = xpgcb();
  if (!y) return nullptr;
  if (dest == YP_DUSER) return y->clinestr;
  return dest >= YP_DLOG && dest <= YP_DMSG ? Target(y, dest) : nullptr;
}

LINESTR* xpplog(void) { return xppdest(YP_DLOG); }
LINESTR* xppprn(void) { return xppdest(YP_DPRINT); }
LINESTR* xppmsg(void) { return xppdest(YP_DMSG); }
LINESTR* xppout(void) { return xppdest(YP_DUSER); }

// ----------------------------------------------------------- writing lines

void xplogx(void) {
  YPGCBSTR* y = xpgcb();
  if (y) WriteLog(y, &y->llinestr);
}

void xpprnx(void) {
  YPGCBSTR* y = xpgcb();
  if (y) WritePrint(y, &y->plinestr);
}

// The message line goes nowhere: it is cleared, and text being copied out
// of it is dropped up to here.
void xpmsgx(void) {
  YPGCBSTR* y = xpgcb();
  if (!y) return;
  ClearLine(&y->mlinestr);
  if (y->capture) {
    y->capture->len = 0;
    y->capture->skip = 0;
  }
}

void xpoutx(void) {
  YPGCBSTR* y = xpgcb();
  if (!y) return;
  LINESTR* cl = y->clinestr;
  if (cl == &y->llinestr)
    WriteLog(y, cl);
  else if (cl == &y->plinestr)
    WritePrint(y, cl);
  else if (cl == &y->mlinestr)
    xpmsgx();
}

void xpout(void) {
  YPGCBSTR* y = xpgcb();
  if (!y) return;
  LINESTR* cl = y->clinestr;
  xpoutx();
  AfterWrite(y, cl);
}

void xplog(void) {
  YPGCBSTR* y = xpgcb();
  if (y) WriteAs(y, &y->llinestr, xplogx);
}

void xpprn(void) {
  YPGCBSTR* y = xpgcb();
  if (y) WriteAs(y, &y->plinestr, xpprnx);
}

void xpmsg(void) {
  YPGCBSTR* y = xpgcb();
  if (y) WriteAs(y, &y->mlinestr, xpmsgx);
}

void xpoutf(LINESTR* linestr, int dest) {
  YPGCBSTR* y = xpgcb();
  if (!y || !linestr) return;
  LINESTR* ln = linestr;
  ln->colnum = std::clamp(ln->colnum, 0, YP_LINESIZE);
  ln->out[ln->colnum + 1] = '\0';
  if (dest == YP_DLOG || dest == YP_DMSG) {
    if (!ln->future1) {
      long type = ln->type == 'm' ? 101 : (unsigned char)ln->type;
      Emit(y, type, ln->out, ln->colnum + 1);
      if (y->batch && y->ovp && (ln->type == 'm' || ln->type == 'e')) {
        char cc = ln->out[0];
        ln->out[0] = '+';
        Emit(y, type, ln->out, ln->colnum + 1);
        Emit(y, type, ln->out, ln->colnum + 1);
        ln->out[0] = cc;
      }
    }
  } else if (dest == YP_DPRINT) {
    if (ln->out[0] == '1' && y->formdlim) FormDelimiter(y, ln);
    if (!ln->future1) Emit(y, (unsigned char)ln->type, ln->out, ln->colnum + 1);
  }
  CountLine(ln);
  ClearLine(ln);
}

void xnlog(int ccon, const char* buf, int size) {
  YPGCBSTR* y = xpgcb();
  if (!y || !buf || size < 0) return;
  Emit(y, ccon, const_cast<char*>(buf), size);
}

// -------------------------------------------------------- skips and pages

void xpskipx(int n) { Skip(n, false); }

void xpskip(int n) { Skip(n, true); }

void xpage(void) {
  YPGCBSTR* y = xpgcb();
  if (!y) return;
  LINESTR* ln = y->clinestr;
  if (ln == &y->plinestr) {
    if (!ln->eop) {
      if (ln->colnum > 0) WritePrint(y, ln);
      ln->eop = 1;
    }
    NextPage(y, ln);
  } else if (ln == &y->llinestr && !ln->eop) {
    if (ln->colnum > 0) xpoutf(ln, YP_DLOG);
    for (int i = ln->left; i > 0; --i) EmitText(y, kBlankType, "  ");
    ln->left = y->batch ? ln->pagesize : y->ps;
  }
}

int xpleft(int dest) {
  YPGCBSTR* y = xpgcb();
  if (!y) return 0;
  LINESTR* ln = dest >= YP_DLOG && dest <= YP_DMSG ? Target(y, dest) : y->clinestr;
  int lines = ln->pagesize > 0 ? ln->pagesize : y->ps;
  if (ln->bylinep && ln->bylinepos) lines -= 2;
  return std::max(lines, 1);
}

void xptitle(int, int) {}

}  // extern "C"
