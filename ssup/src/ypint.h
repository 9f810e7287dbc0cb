// Inside the message formatter: line geometry, line breaks and the capture
// of message-line text that callers copy out.
#pragma once

#include <algorithm>
#include <cstring>

#include "hscheck.h"
#include "yp.h"

// While text is copied out of the message line (xpsstr, xpmstr, xprstr and
// the status texts of host support), each line that wraps is appended here
// instead of being dropped, so a long text comes out whole.  An explicit
// line end (the N directive) still discards what came before it.
struct YP_CAPTURE {
  char* buf;
  int cap;   // bytes buf can take
  int len;   // bytes taken
  int skip;  // leading columns of the next line that are continuation indent
};

namespace yp {

// The spare column behind the last: a piece may reach it before its line
// is broken.
constexpr int kSpareCol = YP_LINESIZE + 1;

// The last column text may occupy.
inline int LastCol(const LINESTR* ln) {
  int size = std::clamp(ln->linesize, 1, YP_LINESIZE);
  return std::max(1, size - (std::max(ln->lmargin, 1) - 1));
}

// The column behind which a new line starts: 0 while the line is centred
// (`autocent` 1), else the continuation indent.
inline int StartCol(const LINESTR* ln) {
  if (ln->autocent == 1) return 0;
  return std::clamp(ln->cindent, 0, LastCol(ln) - 1);
}

inline void ClearLine(LINESTR* ln) {
  memset(ln->out, ' ', YP_OUTLEN);
  ln->colnum = 0;
}

// Saves the current line's attributes when a message starts on it, so that
// they come back when the line is written.
inline void SaveAttrs(YPGCBSTR* y) {
  LINESTR* ln = y->clinestr;
  if (ln->varssaved || y->footnotes != 0) return;
  ln->savtype = ln->type;
  ln->savcindent = ln->cindent;
  ln->savautocent = ln->autocent;
  ln->varssaved = 1;
}

inline void RestoreAttrs(LINESTR* ln) {
  if (!ln->varssaved) return;
  ln->type = ln->savtype;
  ln->cindent = ln->savcindent;
  ln->autocent = ln->savautocent;
  ln->varssaved = 0;
}

// Makes `ln` the current line (and the caller's slot, when one is set).
inline void SetCurrent(YPGCBSTR* y, LINESTR* ln) {
  y->clinestr = ln;
  if (y->ulinestr) *y->ulinestr = ln;
}

// Writes the current line because the formatter moves on to a new one: into
// the capture when the message line is being copied out, else by its
// destination; a line of the caller's is cleared.
void WrapWrite(YPGCBSTR* y);
// Writes the current line, starts the next one at its start column (the
// alignment mode negated when `negate`), and returns that column.
int NewLine(YPGCBSTR* y, bool negate);
// Splits the current line behind column `split`: the columns after it move
// to the next line, which starts at the start column.
void Break(YPGCBSTR* y, int split);
// Places `len` bytes behind column `col` of the current line, breaking the
// line as it fills; then raises the last column to `newpos` unless the line
// was broken.
void Place(YPGCBSTR* y, const char* s, int len, int col, int newpos);
// One plain character, wrapping a full line at a split mark or a blank.
void PutChar(YPGCBSTR* y, char c);
// The kind prefix of the Z directive with width `w` (`wgiven` false: none)
// and precision `prec` (`pgiven`).
void KindPrefix(YPGCBSTR* y, int w, bool wgiven, int prec, bool pgiven);
// The line type of an H directive of width `w` ("dhstbfewnm").
void SetType(LINESTR* ln, int w, bool wgiven);

// Formatting on the message line with the capture into `dest`, from
// MsgBegin to MsgEnd; the current line, the message line's attributes and
// its continuation indent come back at the end.  The scope is a plain
// record on the caller's frame: hsabort puts the formatter back when it
// passes the frame (the capture must not point into a dead frame).
struct MsgScope {
  HS_ABORTRST rst;  // first: the restore record is the scope
  YPGCBSTR* y;
  LINESTR* saved;
  int savcindent;
  YP_CAPTURE cap;
  YP_CAPTURE* savcap;
  bool done;
};
void MsgBegin(MsgScope* s, YPGCBSTR* y, char* dest, int dlen);

}  // namespace yp
