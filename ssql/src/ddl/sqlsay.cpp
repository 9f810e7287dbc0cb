// The pieces both statement writers share (sqlsay.h).
#include "sqlsay.h"

#include <cstring>

#include "sqlgcb.h"
#include "sqlstr.h"

// Rows with paren 1 gain parentheses once nested: `say_expr` adds paren to the depth, so an AND
// under an OR comes out as a or (b and c).
const SQLOPREP sqloprep_common[SQL_OPREP_COMMON] = {
    {".", SQL_TDOT, 0, 0},          {".", SQL_VDOT, 0, 0},
    {", ", SQL_OBJ, 0, 0},          {", ", SQL_FROM, 0, 0},
    {", ", SQL_GRP, 0, 0},          {", ", SQL_ORDR, 0, 0},
    {" or ", SQL_LOR, 0, 1},        {" and ", SQL_LAND, 0, 1},
    {" thru ", SQL_RANB, 0, 0},     {" ^thru^ ", SQL_RANN, 0, 0},
    {" thru^ ", SQL_RANL, 0, 0},    {" ^thru ", SQL_RANH, 0, 0},
    {"not ", SQL_LNOT, 2, 1},       {" is null", SQL_ISNL, 1, 1},
    {" is not null", SQL_NTNL, 1, 1}, {"exists", SQL_EXST, 2, 0},
    {"not exists", SQL_NEXS, 2, 0}, {", ", SQL_SET, 0, 1},
};

// The result is never null, so callers read the row untested; `own` must finish with a
// SQL_OPREP_END row, the only thing that stops the second loop.
const SQLOPREP* sqlopfind(const SQLOPREP* own, int32_t code) {
  for (const SQLOPREP& r : sqloprep_common)
    if (r.code == code) return &r;
  const SQLOPREP* r = own;
  for (; r->code != SQL_OPREP_END; ++r)
    if (r->code == code) return r;
  return r;
}

void sqlsaychar(SQLSAYPUT put, void* sink, const char* text, int64_t len) {
  // A null text is written as two quotes, whatever length was passed.
  if (!text) len = 0;
  if (len < 0) len = (int64_t)strlen(text);
  if (!text || !memchr(text, '\'', (size_t)len)) {
    put(sink, "'", 1);
    put(sink, text, len);
    put(sink, "'", 1);
    return;
  }
  put(sink, "'", 1);
  int64_t from = 0;
  for (int64_t i = 0; i < len; ++i) {
    if (text[i] != '\'') continue;
    // Each run ends with the quote just found and the next put doubles it: it's goes out as it', '
    // and s.
    put(sink, text + from, i + 1 - from);
    put(sink, "'", 1);
    from = i + 1;
  }
  put(sink, text + from, len - from);
  put(sink, "'", 1);
}

bool sqlsaytem(const SQLSYM* s) {
  // Or-ing 0x20 folds ASCII capitals, T (0x54) to t (0x74).
  return s && s->namelen >= 4 && s->name[0] == '#' && (s->name[1] | 0x20) == 't' && (s->name[2] | 0x20) == 'e' &&
         (s->name[3] | 0x20) == 'm';
}

int32_t sqlsayword(const char* f, int32_t n) {
  // A field without blank or NUL gives n.
  int32_t i = 0;
  while (i < n && f[i] != ' ' && f[i] != 0) ++i;
  return i;
}
