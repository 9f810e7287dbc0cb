// Placing a field on the formatter's current line.
//
// Locking: none; the current line belongs to the formatter block of the
// calling thread (or to the process's, with a single writer).
#pragma once

extern "C" {

// The column after which a field of `fw` columns can be placed when it is
// to start at column `pos` (1 or more), or at the current column moved right
// by -pos (0 or less).  When it does not fit and a split point is marked,
// the split is requested and -1 returned; otherwise the line is written and
// the start column of the next line returned.
int xppos(int pos, int fw);

// Copies `length` bytes of `message` behind column `pos`, raises the line's
// last column to `newpos` and breaks the line while it runs past its width.
void xpcdo2(const char* message, int length, int pos, int newpos);

}  // extern "C"
