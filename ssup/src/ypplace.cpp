// Placing text on the current line: columns, breaks at blanks and split
// marks, fields, fills, centring and the alignment shift.
#include <cstring>

#include "ypint.h"
#include "zstr.h"

namespace yp {

void WrapWrite(YPGCBSTR* y) {
  LINESTR* ln = y->clinestr;
  YP_CAPTURE* cap = y->capture;
  if (cap && ln == &y->mlinestr) {
    // Captured text is appended to the capture buffer instead of being written out. The first skip
    // columns, the start indent noted by NewLine, are left out, and text beyond the buffer's room
    // is dropped.
    int skip = std::min(cap->skip, ln->colnum);
    int n = std::min(ln->colnum - skip, cap->cap - cap->len);
    if (n > 0) memcpy(cap->buf + cap->len, ln->out + 1 + skip, (size_t)n);
    cap->len += std::max(n, 0);
    cap->skip = 0;
    ClearLine(ln);
    return;
  }
  if (ln == &y->llinestr || ln == &y->plinestr || ln == &y->mlinestr)
    xpoutx();
  else
    ClearLine(ln);
}

int NewLine(YPGCBSTR* y, bool negate) {
  WrapWrite(y);
  LINESTR* ln = y->clinestr;
  int start = StartCol(ln);
  if (negate) ln->autocent = -ln->autocent;
  ln->colnum = start;
  y->savmaxcol = 0;
  if (y->capture) y->capture->skip = start;
  return start;
}

// The last blank of the current line right of column `after` and not right
// of column `upto`; -1 when none.
static int LastBlank(const LINESTR* ln, int after, int upto) {
  upto = std::min(upto, kSpareCol);
  for (int i = upto; i > after && i >= 1; --i)
    if (ln->out[i] == ' ') return i;
  return -1;
}

// Carries everything behind column split over to a new line. The tail is saved before NewLine ends
// the old line: "hello world" split at 6 leaves "hello " and carries "world". A tail still too
// long is broken again through Place.
void Break(YPGCBSTR* y, int split) {
  LINESTR* ln = y->clinestr;
  int last = std::min(ln->colnum, kSpareCol);
  split = std::clamp(split, 0, last);
  int n = last - split;
  char tail[YP_OUTLEN];
  memcpy(tail, ln->out + 1 + split, (size_t)n);
  memset(ln->out + 1 + split, ' ', (size_t)n);
  ln->colnum = split;
  int start = NewLine(y, false);
  if (n > 0) Place(y, tail, n, start, start + n);
}

// Breaks a line that runs past its last column: at the split mark (which is
// used up), else at the last blank right of the continuation indent, else
// at the last column.
static void BreakFull(YPGCBSTR* y) {
  LINESTR* ln = y->clinestr;
  int split;
  if (y->linesplit > 0) {
    split = y->linesplit;
    // Cleared before Break, whose call of Place can come back here and would then split the new
    // line at the old line's column.
    y->linesplit = 0;
  } else {
    split = LastBlank(ln, ln->cindent, LastCol(ln));
    if (split < 0) split = LastCol(ln);
  }
  Break(y, split);
}

// Text is copied first, possibly past the last column into the spare ones, and broken afterwards,
// so that a blank or mark can still be chosen. Text longer than the buffer goes in pieces, each
// continuing at the colnum the last break left.
void Place(YPGCBSTR* y, const char* s, int len, int col, int newpos) {
  LINESTR* ln = y->clinestr;
  if (len < 0) len = 0;
  if (col < 0) col = 0;
  if (col >= kSpareCol) col = ln->colnum > 0 ? NewLine(y, true) : StartCol(ln);
  bool broke = false;
  for (;;) {
    int piece = std::min(len, kSpareCol - col);
    memcpy(ln->out + 1 + col, s, (size_t)piece);
    s += piece;
    len -= piece;
    col += piece;
    if (col > ln->colnum) ln->colnum = col;
    // newpos is a column of the line the text began on, so it counts only while no break has
    // happened.
    if (len == 0 && !broke && newpos > ln->colnum) ln->colnum = std::min(newpos, kSpareCol);
    while (ln->colnum > LastCol(ln)) {
      BreakFull(y);
      broke = true;
    }
    if (len == 0) break;
    col = ln->colnum;
  }
}

void PutChar(YPGCBSTR* y, char c) {
  LINESTR* ln = y->clinestr;
  while (ln->colnum + 1 > LastCol(ln)) {
    int split = y->linesplit;
    if (split <= 0) {
      split = LastBlank(ln, ln->cindent + ln->lmargin - 1, ln->colnum);
      // With no usable blank the whole line goes out and no tail is carried.
      if (split < 0) split = ln->colnum;
    }
    Break(y, split);
    // Break calls NewLine without the sign change, so it is made here for each line ended.
    ln->autocent = -ln->autocent;
    y->linesplit = 0;
  }
  ln->out[++ln->colnum] = c;
}

// The centring column of a text of `length` columns on a line of
// `linesize` columns.
static int Centre(const LINESTR* ln, int length, int linesize) {
  length = std::max(length, 0);
  // A text of 20 columns on a line of 80 gives (80 - 20) / 2 + 1 = 31.
  if (ln->center && length <= linesize) return (linesize - length) / 2 + 1;
  return 1;
}

}  // namespace yp

using namespace yp;

namespace {

// The column behind which a field meant for column `pos` starts.
inline int FieldStart(const LINESTR* ln, int pos) { return pos >= 1 ? pos - 1 : ln->colnum - pos; }

}  // namespace

extern "C" {

void xpcdo2(const char* message, int length, int pos, int newpos) {
  YPGCBSTR* y = xpgcb();
  if (!y || !message) return;
  Place(y, message, length, pos, newpos);
}

void xpc(const char* message, int fw, int pos) {
  YPGCBSTR* y = xpgcb();
  if (!y) return;
  LINESTR* ln = y->clinestr;
  // Width 0 only moves the current column, even with a null message. After a move to the left,
  // later text overwrites what stands there.
  if (fw == 0) {
    int col = pos > 0 ? pos - 1 : ln->colnum - pos;
    ln->colnum = std::clamp(col, 0, LastCol(ln));
    return;
  }
  if (!message) return;
  // A text field never places a NUL: it ends the text.
  int len = fw < 0 ? (int)strlen(message) : (int)strnlen(message, (size_t)fw);
  // pos 10 starts behind column 9, pos 0 right behind the current text, and pos -3 three columns
  // further on.
  int start = FieldStart(ln, pos);
  Place(y, message, len, start, start + len);
}

void xpcv(const char* message, int length, int fw, int pos) {
  YPGCBSTR* y = xpgcb();
  if (!y || !message || fw == 0) return;
  LINESTR* ln = y->clinestr;
  constexpr int kMaxField = 1024;
  int w = std::min(fw < 0 ? -fw : fw, kMaxField);
  int n = length < 0 ? (int)strnlen(message, (size_t)w) : (int)strnlen(message, (size_t)std::min(length, w));
  char field[kMaxField];
  memset(field, ' ', (size_t)w);
  if (fw < 0) {
    // With fw -6 and a length of 3 from zstrip, the text lands at field + 3 and so ends at the
    // right edge.
    n = zstrip(message, n);
    memcpy(field + w - n, message, (size_t)n);
  } else {
    memcpy(field, message, (size_t)n);
  }
  int start = FieldStart(ln, pos);
  // A field that does not fit moves to the next line as a unit. With a split mark, the text behind
  // the mark moves too and the field follows that tail.
  if (start + w > LastCol(ln)) {
    if (y->linesplit > 0) {
      int at = y->linesplit;
      y->linesplit = 0;
      Break(y, at);
      start = ln->colnum;
    } else {
      start = NewLine(y, true);
    }
  }
  Place(y, field, w, start, start + w);
}

void xpcr(const char* string, int l, int len, int pos) {
  YPGCBSTR* y = xpgcb();
  if (!y || !string) return;
  if (l < 0) l = (int)strlen(string);
  if (l <= 0 || len <= 0) return;
  LINESTR* ln = y->clinestr;
  int start = std::max(FieldStart(ln, pos), 0);
  int last = LastCol(ln);
  if (start + len > last) {
    start = NewLine(y, true);
    len = std::min(len, last - start);
    if (len <= 0) return;
  }
  // The first l characters repeat: "ab" over 5 columns gives "ababa". This bypasses Place and its
  // breaks, so len must already fit the line.
  for (int i = 0; i < len; ++i) ln->out[1 + start + i] = string[i % l];
  ln->colnum = std::max(ln->colnum, start + len);
}

// Finds the start column for a field of fw columns, and may end the current line to do so. With a
// split mark set it returns -1 instead and makes the mark negative, which BreakFull does not take
// as a mark.
int xppos(int pos, int fw) {
  YPGCBSTR* y = xpgcb();
  if (!y) return -1;
  LINESTR* ln = y->clinestr;
  int start = std::max(FieldStart(ln, pos), 0);
  if (start + fw <= LastCol(ln)) return start;
  if (y->linesplit != 0) {
    if (y->linesplit > 0) y->linesplit = -y->linesplit;
    return -1;
  }
  if (ln->colnum == 0) return std::min(start, StartCol(ln));  // nothing to write first
  return NewLine(y, true);
}

void xpsplit(int place) {
  YPGCBSTR* y = xpgcb();
  if (!y) return;
  LINESTR* ln = y->clinestr;
  int split = place;
  // A place of 0 or less asks for the last blank behind the continuation indent; with none, the
  // whole line ends there.
  if (split <= 0) {
    split = LastBlank(ln, ln->cindent, ln->colnum);
    if (split < 0) split = ln->colnum;
  }
  Break(y, split);
}

int xpcntr(int length, int linesize) {
  YPGCBSTR* y = xpgcb();
  if (!y) return 1;
  return Centre(y->clinestr, length, linesize);
}

void xpindnt(LINESTR* linestr) {
  LINESTR* ln = linestr;
  int c = Centre(ln, ln->colnum, std::clamp(ln->linesize, 1, YP_LINESIZE));
  switch (ln->autocent) {
    case 0:
      ln->aindent = ln->lmargin - 1;
      break;
    case 1:
    case 2:
    case -1:
    case -2:
      ln->aindent = c - 1;
      break;
    case 3:
    case -3:
      // The negative sign marks a shift already chosen, which later lines keep: with centring on,
      // a first line of 20 columns on 80 stores -30, and a following line of 40 still moves by 30,
      // not 20.
      if (ln->aindent >= 0) ln->aindent = 1 - c;
      break;
    default:
      ln->aindent = ln->lmargin - 1;
      break;
  }
  int k = ln->aindent < 0 ? -ln->aindent : ln->aindent;
  if (k < 1 || k > 9998 || ln->colnum <= 0) return;
  if (k >= YP_LINESIZE) return;
  // Columns that the shift would push past YP_LINESIZE are cut off.
  int n = std::min(ln->colnum, YP_LINESIZE - k);
  memmove(ln->out + 1 + k, ln->out + 1, (size_t)n);
  memset(ln->out + 1, ' ', (size_t)k);
  ln->colnum = n + k;
}

}  // extern "C"
