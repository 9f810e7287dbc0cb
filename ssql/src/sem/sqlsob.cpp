// The DICTIONARY tables: their names and columns, the resolution of a
// dictionary table reference, its column lookup and its star order.
#include <cstring>

#include "sqlds.h"
#include "yp.h"
#include "zstr.h"

// A table's position here is its identity: rslv_sob stores index + 1 in the leaf and TableMask
// reads the row back through it. Each mask is 1 shifted left by the index, and the tabmask values
// of sob_variables are ORs of these bits, so moving a row means changing both. The length leaves
// out the blank padding.
const SQL_SOBTABLES sob_tables[SQL_NSOBTAB] = {
    {"MEMBERS ", 7, 0x1},     {"TABLES  ", 6, 0x2},    {"VIEWS   ", 5, 0x4},
    {"CATALOGS", 8, 0x8},     {"0ACCESS ", 7, 0x10},   {"COLUMNS ", 7, 0x20},
    {"0VIEWTAB", 8, 0x40},    {"0VIEWCOL", 8, 0x80},   {"EXTFILES", 8, 0x100},
    {"INDEXES ", 7, 0x200},   {"OPTIONS ", 7, 0x400},  {"TITLES  ", 6, 0x800},
    {"MACROS  ", 6, 0x1000},  {"TESKS   ", 5, 0x2000}, {"ACLS    ", 4, 0x4000},
    {"PWDB    ", 4, 0x8000},
};

// A row with tabmask 0 ends every walk.
const SQL_SOBVARS sob_variables[SQL_NSOBVAR + 1] = {
    {"LIBNAME   ", 7, 8, 1, 1, 0x42FF},
    {"MEMNAME   ", 7, 32, 2, 2, 0x62FF},
    {"MEMTYPE   ", 7, 8, 3, 3, 0x62FF},
    {"ENGINE    ", 6, 8, 4, 4, 0x5},
    {"INDEX     ", 5, 32, 10, 5, 0x1},
    {"PATH      ", 4, 1024, 11, 8, 0x1},
    {"MEMLABEL  ", 8, 256, 30, 9, 0x2},
    {"TYPEMEM   ", 7, 8, 31, 10, 0x2},
    {"CRDATE    ", 6, -8, 32, 6, 0x2},
    {"MODATE    ", 6, -8, 33, 7, 0x2},
    {"NOBS      ", 4, -8, 34, 11, 0x2},
    {"OBSLEN    ", 6, -8, 35, 12, 0x2},
    {"NVAR      ", 4, -8, 36, 13, 0x2},
    {"PROTECT   ", 7, 3, 37, 14, 0x2},
    {"COMPRESS  ", 8, 8, 38, 15, 0x2},
    {"REUSE     ", 5, 3, 39, 16, 0x2},
    {"BUFSIZE   ", 7, -8, 40, 17, 0x2},
    {"DELOBS    ", 6, -8, 41, 18, 0x2},
    {"INDXTYPE  ", 8, 9, 42, 19, 0x2},
    {"OBJNAME   ", 7, 32, 50, 20, 0x8},
    {"OBJTYPE   ", 7, 8, 51, 21, 0x8},
    {"OBJDESC   ", 7, 256, 52, 22, 0x8},
    {"MODIFIED  ", 8, 8, 53, 23, 0x8},
    {"ALIAS     ", 5, 8, 54, 24, 0x8},
    {"NAME      ", 4, 32, 70, 25, 0x4220},
    {"TYPE      ", 4, 4, 71, 26, 0x20},
    {"LENGTH    ", 6, -8, 72, 27, 0x20},
    {"NPOS      ", 4, -8, 73, 28, 0x20},
    {"VARNUM    ", 6, -8, 74, 43, 0x20},
    {"LABEL     ", 5, 256, 75, 29, 0x20},
    {"FORMAT    ", 6, 16, 76, 30, 0x20},
    {"INFORMAT  ", 8, 16, 77, 31, 0x20},
    {"IDXUSAGE  ", 8, 9, 78, 32, 0x220},
    {"FILEREF   ", 7, 8, 90, 33, 0x100},
    {"XPATH     ", 5, 1024, 91, 34, 0x100},
    {"XENGINE   ", 7, 8, 92, 35, 0x100},
    {"INDXNAME  ", 8, 32, 110, 39, 0x200},
    {"INDXPOS   ", 7, -8, 111, 40, 0x200},
    {"NOMISS    ", 6, 3, 112, 41, 0x200},
    {"UNIQUE1   ", 7, 3, 113, 42, 0x200},
    {"OPTNAME   ", 7, 32, 120, 44, 0x400},
    {"SETTING   ", 7, 1024, 121, 45, 0x400},
    {"OPTDESC   ", 7, 160, 122, 46, 0x400},
    {"TYPE      ", 4, 1, 130, 47, 0x800},
    {"NUMBER    ", 6, -8, 131, 48, 0x800},
    {"TEXT      ", 4, 256, 132, 49, 0x800},
    {"SCOPE     ", 5, 9, 143, 50, 0x1000},
    {"NAME      ", 4, 32, 140, 51, 0x1000},
    {"OFFSET    ", 6, -8, 141, 52, 0x1000},
    {"VALUE     ", 5, 200, 142, 53, 0x1000},
    {"OWNER     ", 5, 8, 150, 54, 0x4000},
    {"GROUP     ", 5, 8, 151, 55, 0x4000},
    {"DEFACS    ", 6, 56, 152, 56, 0x4000},
    {"GRPACS    ", 6, 56, 153, 57, 0x4000},
    {"USER      ", 4, 8, 160, 58, 0x8000},
    {"AUTH_LVL  ", 8, 5, 161, 59, 0x8000},
    {"IP_ADDR   ", 7, 16, 162, 60, 0x8000},
    {"DEFGRP    ", 6, 8, 163, 61, 0x8000},
    {"OTHGRPS   ", 7, 35, 164, 62, 0x8000},
    {"EXPIRE    ", 6, 6, 165, 63, 0x8000},
    {"MOD_DATE  ", 8, 32, 166, 64, 0x8000},
    {"LOG_DATE  ", 8, 32, 167, 65, 0x8000},
    {"TIMEOUT   ", 7, 8, 168, 66, 0x8000},
    {"ALLOWED   ", 7, 10, 169, 67, 0x8000},
    {"STRIKES   ", 7, 6, 170, 68, 0x8000},
    {"__LAST__  ", 8, 0, 999, 0, 0},
};

namespace {

// The bit of the dictionary table of a resolved SOBT leaf, 0 before.
int64_t TableMask(const SQLOP* sob) {
  // Table numbers are one-based, with 0 for not resolved. The range test keeps the index inside
  // the array, and the 0 mask makes sqlsobcol find nothing and allvar_sobt add nothing.
  int32_t n = sob->u.sob.table;
  return n >= 1 && n <= SQL_NSOBTAB ? sob_tables[n - 1].mask : 0;
}

}  // namespace

void rslv_sob(SQL_GCB* gcb, SQLOP* t, const char* alias, int32_t aliaslen) {
  SQLOP_SOB* s = &t->u.sob;
  // The clamped length serves the search and also limits the text in the message: a 12-character
  // name skips the search and is logged with its first 8.
  int32_t memlen = s->memlen < 0 ? 0 : (s->memlen > 8 ? 8 : s->memlen);
  int32_t table = 0;
  if (s->memlen == memlen) {
    // Equal lengths are required before the text is compared, so TABLE (5) cannot match TABLES (6)
    // as a prefix.
    for (int32_t i = 0; i < SQL_NSOBTAB && !table; ++i)
      if (sob_tables[i].namelen == memlen && wzstcmn(sob_tables[i].name, memlen, s->mem, memlen) == 0)
        table = i + 1;
  }
  // An unknown name returns before anything is stored in the leaf; the error bits are ORed in, so
  // bits set earlier survive.
  if (!table) {
    xpmlog(3, 619, (int)memlen, s->mem);
    gcb->preprc |= SQL_PRE_ERROR | SQL_PRE_TABLES;
    return;
  }
  s->table = table;
  // An alias over 32 characters is cut. Blanks are filled in first so that a shorter one stays
  // padded.
  if (alias && aliaslen > 0) {
    int32_t n = aliaslen > 32 ? 32 : aliaslen;
    memset(s->alias, ' ', sizeof s->alias);
    memcpy(s->alias, alias, (size_t)n);
    s->aliaslen = (int16_t)n;
  } else {
    memset(s->alias, ' ', sizeof s->alias);
    // Without an alias the leaf carries a single blank of length 1, not an empty name.
    s->aliaslen = 1;
  }
  int32_t num = sqldsnum(gcb);
  // On 0 the table and alias are already set, but dsnum and tag keep their earlier values.
  if (num == 0) return;
  s->dsnum = num;
  t->tag = sqldstag(num);
}

// The result points into the static sob_variables, so the caller does not own it. Null answers an
// unresolved leaf, an empty name or a column the table lacks.
const SQL_SOBVARS* sqlsobcol(const SQLOP* sob, const char* name, int32_t len) {
  int64_t mask = TableMask(sob);
  if (!mask || !name || len <= 0) return nullptr;
  // The mask test picks among rows with the same name: for MACROS (0x1000) the NAME row with
  // 0x4220 is passed over and the later one with 0x1000 is returned.
  for (const SQL_SOBVARS* r = sob_variables; r->tabmask != 0; ++r)
    if ((r->tabmask & mask) && zstreqn(r->name, r->namelen, name, len)) return r;
  return nullptr;
}

// Items follow the row order of sob_variables, not the numbers in the rows: MACROS gives SCOPE,
// NAME, OFFSET, VALUE.
int32_t allvar_sobt(SQL_GCB* gcb, SQLOP* tobj, SQLOP* sob) {
  int64_t mask = TableMask(sob);
  for (const SQL_SOBVARS* r = sob_variables; r->tabmask != 0; ++r) {
    if (!(r->tabmask & mask)) continue;
    SQLOP* leaf = sqlaloc(gcb, 0);
    sqlset(gcb, tobj, -1, leaf);
    // The tag and dsnum come from the table leaf, so rslv_sob must have set them before the star
    // is expanded.
    sqlsymb(gcb, leaf, r, (int32_t)sob->tag, sob->u.sob.dsnum, 0);
  }
  return 0;
}
