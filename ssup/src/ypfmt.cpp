// The directive language of the message formatter: reading format strings
// and carrying out their directives.
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vzmp.h"
#include "ypint.h"
#include "znumfld.h"
#include "zstr.h"

namespace {

using namespace yp;

// A directive as read: "%" [/text/] [@] [-|+] [*][digits] [. [-] [*|$][digits]] [l] letter.
struct Directive {
  int width = 0;
  // Kept apart from the width because a written 0 differs from none: "%0d" takes its argument and
  // prints nothing, "%d" prints with the default width.
  bool wgiven = false;
  bool wsigned = false;  // "-" or "+": a tab moves by the width
  int prec = 0;
  bool pgiven = false;
  bool islong = false;    // "l": 64-bit value
  bool indirect = false;  // "@": the argument points at the value
  char raw = 0;           // the letter as written; 0 when the string ended first
  char letter = 0;        // upper case
};

// Widths and precisions are kept well inside an int.
constexpr long kMaxNumber = 1000000;

// Saturates at each digit, so a long run of digits cannot overflow. Digits may also follow a "*"
// value: 12 from the argument and then "3" give 123.
long AddDigit(long v, char c) {
  long r = v * 10 + (c - '0');
  return r > kMaxNumber ? kMaxNumber : r < -kMaxNumber ? -kMaxNumber : r;
}

long Clamp(long v) { return std::clamp(v, -kMaxNumber, kMaxNumber); }

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a directive from p (just behind the "%") up to end; the arguments
// of "*" and "$" come from ap.  Returns the characters read.
int Parse(const char* p, const char* end, va_list* ap, Directive* d) {
  const char* s = p;
  // A "/" without its closing partner uses up the rest of the string, so the letter stays 0 and
  // Execute does nothing.
  if (s < end && *s == '/') {
    for (++s; s < end && *s != '/'; ++s) {
    }
    if (s < end) ++s;
  }
  if (s < end && *s == '@') {
    d->indirect = true;
    ++s;
  }
  bool neg = false;
  if (s < end && (*s == '-' || *s == '+')) {
    neg = *s == '-';
    d->wsigned = true;
    ++s;
  }
  long w = 0;
  if (s < end && *s == '*') {
    w = Clamp(va_arg(*ap, int));
    d->wgiven = true;
    ++s;
  }
  for (; s < end && IsDigit(*s); ++s) {
    w = AddDigit(w, *s);
    d->wgiven = true;
  }
  // The sign is applied after "*" and the digits, so "-*" with an argument of -5 gives a width of
  // 5.
  d->width = (int)(neg ? -w : w);
  if (s < end && *s == '.') {
    ++s;
    // A bare "." already counts as a precision, of 0.
    d->pgiven = true;
    bool pneg = false;
    long pr = 0;
    if (s < end && *s == '-') {
      pneg = true;
      ++s;
    }
    if (s < end && *s == '*') {
      pr = Clamp(va_arg(*ap, int));
      ++s;
    } else if (s < end && *s == '$') {
      // "$" takes a long where "*" takes an int. Arguments are taken in the order width,
      // precision, value, and the caller must pass them that way.
      pr = Clamp(va_arg(*ap, long));
      ++s;
    }
    for (; s < end && IsDigit(*s); ++s) pr = AddDigit(pr, *s);
    d->prec = (int)(pneg ? -pr : pr);
  }
  if (s < end && (*s == 'l' || *s == 'L')) {
    d->islong = true;
    ++s;
  }
  if (s < end) {
    d->raw = *s;
    d->letter = (char)toupper((unsigned char)*s);
    ++s;
  }
  return (int)(s - p);
}

// An integer argument, read through the pointer of an indirect directive.
int64_t IntArg(va_list* ap, const Directive& d) {
  if (d.indirect) {
    const void* ptr = va_arg(*ap, const void*);
    if (!ptr) return 0;
    if (d.islong) {
      long v;
      // Copied bytewise, so the value need not be aligned.
      memcpy(&v, ptr, sizeof v);
      return v;
    }
    int v;
    memcpy(&v, ptr, sizeof v);
    return v;
  }
  return d.islong ? (int64_t)va_arg(*ap, long) : (int64_t)va_arg(*ap, int);
}

// The bytes of a blank-delimited text (B): with a positive width up to the
// first blank or NUL, at most that many; with a negative one its magnitude
// less trailing blanks (a NUL ends it too); without a width or with 0 the
// text's length up to its NUL, then as a positive width.
int BlankDelimited(const char* t, int w) {
  // "ab cd" without a width becomes w = 5, and the blank found at offset 2 makes the length 2.
  if (w == 0) w = (int)strlen(t);
  if (w > 0) {
    int n = zstrpos(t, w, ' ');
    return n >= 0 ? n : (int)strnlen(t, (size_t)w);
  }
  return zstrip(t, (int)strnlen(t, (size_t)-w));
}

void PutBlankDelimited(const char* t, int w) {
  int n = BlankDelimited(t, w);
  if (n > 0) xpc(t, n, 0);
}

void Literal(const char* s) { xpc(s, -1, 0); }

void Align(YPGCBSTR* y, const Directive& d) {
  LINESTR* ln = y->clinestr;
  int old = ln->autocent;
  // Mode 1, the default, also makes StartCol return 0, so wrapped lines ignore the continuation
  // indent.
  ln->autocent = d.wgiven ? d.width : 1;
  if (ln->autocent != 3) return;
  if (d.pgiven) {
    int c = xpcntr(d.prec, std::clamp(ln->linesize, 1, YP_LINESIZE));
    // An indent of 0 is stored as -9999, which keeps it distinct from the plain 0 set below: c = 5
    // gives -4, c = 1 gives -9999.
    ln->aindent = 1 - c == 0 ? -9999 : 1 - c;
  } else if (old == 0) {
    ln->aindent = 0;
  }
}

void CarriageControl(YPGCBSTR* y, const Directive& d) {
  LINESTR* ln = y->clinestr;
  static const char kControls[] = "+ 0-1";
  int w = d.wgiven ? d.width : 0;
  // The width indexes the controls: 0 or none is "+", 2 is "0", 4 is "1"; a width outside 0 to 4
  // gives a blank.
  char c = w >= 0 && w <= 4 ? kControls[w] : ' ';
  if (c == '0' || c == '-') {
    int spacing = c == '0' ? 2 : 3;
    // Double and triple spacing use up 2 or 3 lines. CountLine takes one when the line is written,
    // so only the others are taken here: "-" with 10 left leaves 8, then 7. With too few left the
    // control becomes "1", except when exactly spacing - 2 remain, which sets carryover instead.
    if (ln->left == spacing - 2)
      y->carryover = '0';
    else if (ln->left < spacing)
      c = '1';
    else
      ln->left -= spacing - 1;
  }
  ln->fortrancc = c;
}

void NewLineDirective(YPGCBSTR* y, const Directive& d) {
  LINESTR* ln = y->clinestr;
  // The precision is the number of lines that must stay free: "%.5N" starts a page when 5 or fewer
  // are left and otherwise writes nothing, while "%2.5N" then skips 2 lines.
  if (d.pgiven && d.prec >= ln->left) {
    xpage();
  } else if (d.pgiven && d.prec != 0 && !d.wgiven) {
  } else if (d.wgiven && d.width == -2) {
    // Uses xpoutx, not xpout, so the type, indent and alignment of the message carry on into the
    // next line.
    xpoutx();
    ln->colnum = std::clamp(ln->cindent, 0, LastCol(ln) - 1);
  } else {
    xpskipx(d.wgiven ? d.width : 1);
  }
  // The recorded column belongs to the line just left; kept, it would make xpsf widen the new one.
  y->savmaxcol = 0;
}

void LineColumn(YPGCBSTR* y, va_list* ap, const Directive& d) {
  long v = va_arg(*ap, long);
  if (v == 0) {
    Literal("<no line/column information available>");
    return;
  }
  long line = v / 256, col = v % 256;
  int mag = d.width < 0 ? -d.width : d.width;
  if (!d.wgiven || mag == 1) {
    fmtint(line, 0, -6, 1);
    Literal(":");
    fmtint(col, 0, -3, 1);
  } else {
    Literal(y->linstr);
    Literal(" ");
    fmtint(line, 0, -6, 1);
    Literal(" ");
    Literal(y->colstr);
    Literal(" ");
    fmtint(col, 0, -3, 1);
  }
}

void Tab(YPGCBSTR* y, const Directive& d) {
  LINESTR* ln = y->clinestr;
  // A tab may move left, so the rightmost column is recorded first; xpsf brings the line back to
  // it at the end.
  if (ln->colnum > y->savmaxcol) y->savmaxcol = ln->colnum;
  long target;
  if (d.wgiven && d.wsigned) {
    target = (long)ln->colnum + d.width;
  } else if (d.wgiven) {
    // An unsigned width names the column of the next character: "%20T" sets colnum to 19.
    target = (long)d.width - 1;
  } else {
    target = -1;
    for (const int* t = ln->tabptr; t && *t > 0; ++t) {
      // The first stop in table order that is not left of the next column wins. With colnum 10 a
      // stop of 11 qualifies and moves nothing.
      if (*t >= ln->colnum + 1) {
        target = *t - 1;
        break;
      }
    }
    // Without a usable stop the tab goes to a multiple of 4, always 2 to 5 columns on: 0 and 2 go
    // to 4, 3 and 4 go to 8.
    if (target < 0) target = ln->colnum + 5 - ((ln->colnum + 1) % 4);
  }
  if (target < 0) target = 0;
  // A target at or past the last column leaves no room for text, so it is dropped and the next
  // line begins at its start column.
  if (target >= LastCol(ln)) {
    NewLine(y, true);
    return;
  }
  ln->colnum = (int)target;
}

void MemberName(va_list* ap, const Directive& d) {
  const YPMEMNAM* m = va_arg(*ap, const YPMEMNAM*);
  if (!m) return;
  int w = d.wgiven ? d.width : 7;
  int16_t namelen;
  memcpy(&namelen, &m->namelen, sizeof namelen);
  int nlen = std::clamp((int)namelen, 0, (int)sizeof m->name);
  // Odd widths begin with the libref, and widths above 3 can add the memtype: 1 is the libref
  // alone, 2 the name, 3 libref.name, 4 the memtype alone, 6 name.memtype, 7 all three.
  if (w % 2 != 0) {
    PutBlankDelimited(m->libref, (int)sizeof m->libref);
    if (w == 1 || nlen == 0 || m->name[0] == ' ') return;
    Literal(".");
  }
  if (w == 4) {
    PutBlankDelimited(m->memtype, (int)sizeof m->memtype);
    return;
  }
  if (nlen > 0) PutBlankDelimited(m->name, nlen);
  if (w > 3 && !vzAL(' ', m->memtype, (int)sizeof m->memtype)) {
    Literal(".");
    PutBlankDelimited(m->memtype, (int)sizeof m->memtype);
  }
}

// Carries out a directive; the arguments it takes come from ap.
void Execute(YPGCBSTR* y, const Directive& d, va_list* ap) {
  LINESTR* ln = y->clinestr;
  // Cases that take an argument do so before any test that returns early, so the directives that
  // follow stay in step with the argument list.
  switch (d.letter) {
    case 0:
      return;  // the string ended inside the directive
    case 'A':
      Align(y, d);
      return;
    case 'B': {
      const char* t = va_arg(*ap, const char*);
      if (t) PutBlankDelimited(t, d.wgiven ? d.width : 0);
      return;
    }
    case 'C': {
      char c = (char)va_arg(*ap, int);
      xpc(&c, 1, 0);
      return;
    }
    case 'D':
    case 'I': {
      int64_t v = IntArg(ap, d);
      if (d.wgiven && d.width == 0) return;
      fmtint(v, 0, d.wgiven ? d.width : -12, 1);
      return;
    }
    case 'E':
    case 'F':
    case 'G': {
      double v = va_arg(*ap, double);
      if (d.wgiven && d.width == 0) return;
      // One number carries both style and digits: 99 for G, the digits for F and their negative
      // for E, so the defaults are 2 and -2.
      int dec = d.letter == 'G' ? 99 : d.letter == 'F' ? (d.pgiven ? d.prec : 2) : -(d.pgiven ? d.prec : 2);
      fmtdbl(v, d.wgiven ? d.width : -32, dec);
      return;
    }
    case 'H':
      SetType(ln, d.width, d.wgiven);
      return;
    case 'K':
      CarriageControl(y, d);
      return;
    case 'L': {
      Directive l = d;
      l.islong = true;
      int64_t v = IntArg(ap, l);
      if (d.wgiven && d.width == 0) return;
      fmtll(v, 0, d.wgiven ? d.width : -20, 1);
      return;
    }
    case 'M':
      // Lines that wrap after this start under the present column.
      if (ln->colnum < ln->linesize) ln->cindent = ln->colnum;
      return;
    case 'N':
      NewLineDirective(y, d);
      return;
    case 'O': {
      const char* p = va_arg(*ap, const char*);
      if (!p || !d.wgiven || d.width <= 0) return;
      xpd(p, std::min(std::min(d.width, 128), 100), 0);
      return;
    }
    case 'P': {
      uint64_t v = (uint64_t)(uintptr_t)va_arg(*ap, void*);
      xpp(&v, (int)sizeof v, 0);
      return;
    }
    case 'Q':
      LineColumn(y, ap, d);
      return;
    case 'S': {
      const char* t = va_arg(*ap, const char*);
      if (!t) t = "";
      if (d.pgiven)
        xpcv(t, d.wgiven ? d.width : -1, d.prec, 0);
      else if (!d.wgiven || d.width != 0)
        xpc(t, d.wgiven ? d.width : -1, 0);
      return;
    }
    case 'T':
      Tab(y, d);
      return;
    case 'W':
      // xpsf handles a plain "%W" itself; this serves forms with modifiers, such as "%5W", and
      // calls through xpsfp.
      y->linesplit = ln->colnum;
      return;
    case 'X': {
      // Going through uint32_t keeps a negative int from being sign-extended: -1 becomes FFFFFFFF,
      // not sixteen digits.
      int64_t v = d.islong ? (int64_t)va_arg(*ap, long) : (int64_t)(uint32_t)va_arg(*ap, int);
      fmtint(v, 0, d.wgiven ? d.width : d.islong ? 16 : 8, 2);
      return;
    }
    case 'Y':
      MemberName(ap, d);
      return;
    case 'Z':
      KindPrefix(y, d.width, d.wgiven, d.prec, d.pgiven);
      return;
    default:
      PutChar(y, d.raw);  // "%%" and letters without a meaning stand for themselves
      return;
  }
}

// p lies behind the "%", which the returned count leaves out. ap moves past the arguments taken,
// so running a directive twice needs a copy made beforehand.
int RunDirective(YPGCBSTR* y, const char* p, const char* end, va_list* ap) {
  Directive d;
  int n = Parse(p, end, ap, &d);
  Execute(y, d, ap);
  return n;
}

}  // namespace

namespace yp {

// The text of a status-message kind (1 error, 2 warning, 3 note, 4 fatal),
// null for another.
static const char* KindText(const YPGCBSTR* y, int kind) {
  switch (kind) {
    case 1:
      return y->errstr;
    case 2:
      return y->warnstr;
    case 3:
      return y->notestr;
    case 4:
      return y->fatstr;
    default:
      return nullptr;
  }
}

void SetType(LINESTR* ln, int w, bool wgiven) {
  static const char kTypes[] = "dhstbfewnm";
  if (!wgiven)
    ln->type = 'h';
  else if (w >= 0 && w <= 9)
    ln->type = kTypes[w];
}

// Kinds 1 and 4 are errors ("e"), 2 warnings ("w"), 3 notes ("n").
static void SetKindType(LINESTR* ln, int kind) {
  static const char kTypes[] = " ewne";
  if (kind >= 1 && kind <= 4) ln->type = kTypes[kind];
}

void KindPrefix(YPGCBSTR* y, int w, bool wgiven, int prec, bool pgiven) {
  LINESTR* ln = y->clinestr;
  if (!wgiven) w = 1;
  const bool onlog = ln == &y->llinestr;
  if (w == -3 && onlog && !y->notes) {
    ln->future1 = 1;
    return;
  }
  if (w < 0) {
    const char* text = KindText(y, -w);
    // Nothing is written for a negative width; the column moves past the room the prefix would
    // take, 2 being for ": ". "RYXO_NOTE" needs 9 + 2 = 11.
    int room = (text ? (int)strlen(text) : 0) + 2;
    ln->colnum = std::min(ln->colnum + room, LastCol(ln));
    if (ln->colnum < ln->linesize) ln->cindent = ln->colnum;
    return;
  }
  if (pgiven && prec != 0) {
    SetKindType(ln, w);
    return;
  }
  if (w == 3 && onlog && !y->notes) {
    SetKindType(ln, w);
    // WriteLog still clears a line marked this way but does not emit it; AfterWrite lifts the
    // mark.
    ln->future1 = 1;
    return;
  }
  SetKindType(ln, w);
  const char* text = KindText(y, w);
  if (text) {
    Literal(text);
    // grpno is -1 outside a numbered message, so no id appears then. Group 12, number 345 gives
    // "RYXO_ERROR 12-345: ".
    if (y->msgid == 1 && y->grpno > 0) {
      char id[32];
      snprintf(id, sizeof id, " %d-%d", y->msgno, y->grpno);
      Literal(id);
    }
  }
  Literal(": ");
  ln = y->clinestr;
  if (ln->colnum < ln->linesize) ln->cindent = ln->colnum;
}

}  // namespace yp

extern "C" {

void xps(const char* fs, ...) {
  va_list ap;
  va_start(ap, fs);
  xpsf(fs, -1, ap);
  va_end(ap);
}

int xpsf(const char* fs, int fl, va_list al) {
  YPGCBSTR* y = xpgcb();
  if (!y || !fs) return 0;
  SaveAttrs(y);
  y->savmaxcol = 0;
  y->linesplit = 0;
  const char* p = fs;
  const char* end = fl < 0 ? fs + strlen(fs) : fs + fl;
  va_list a;
  // Works on a copy because a va_list parameter may be an array type, whose address would not be a
  // va_list*.
  va_copy(a, al);
  while (p < end) {
    if (*p != '%') {
      PutChar(y, *p++);
      continue;
    }
    if (p + 1 < end && (p[1] == 'W' || p[1] == 'w')) {
      y->linesplit = y->clinestr->colnum;
      p += 2;
      continue;
    }
    va_list saved;
    // The first run consumes arguments, so a rerun needs the list as it stood before.
    va_copy(saved, a);
    int n = RunDirective(y, p + 1, end, &a);
    if (y->linesplit < 0) {
      // The directive did not fit behind the split mark: move the text
      // after the mark to a new line and run it again there.
      va_end(a);
      va_copy(a, saved);
      // A negative linesplit is the signal to break, and its magnitude is the mark: -20 means
      // split behind column 20.
      int at = -y->linesplit;
      y->linesplit = 0;
      Break(y, at);
      y->clinestr->autocent = -y->clinestr->autocent;
      y->linesplit = 0;
      n = RunDirective(y, p + 1, end, &a);
      // A second failure only drops the mark, so a directive runs at most twice.
      if (y->linesplit < 0) y->linesplit = 0;
    }
    va_end(saved);
    p += 1 + n;
  }
  va_end(a);
  LINESTR* ln = y->clinestr;
  int r = y->savmaxcol;
  // After text up to column 30 and a tab back to 10, colnum may end at 15. Raising it to 30 keeps
  // the right-hand text, since a line is written only up to colnum.
  if (r > ln->colnum) ln->colnum = std::min(r, LastCol(ln));
  y->savmaxcol = 0;
  return r;
}

// Runs one directive whose text starts behind the "%", and advances the caller's own list. It
// neither saves attributes nor reruns after a split.
int xpsfp(const char* fs, va_list* fap) {
  YPGCBSTR* y = xpgcb();
  if (!y || !fs) return 0;
  return RunDirective(y, fs, fs + strlen(fs), fap);
}

}  // extern "C"
