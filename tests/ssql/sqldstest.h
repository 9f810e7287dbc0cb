// Test support: a stand-in data-set access layer (and the column half of
// the name-resolution layer) over tables held in memory.  A test points
// sqldstest::gTables at its tables (a struct derived from Tables may carry
// more) and installs kLayer with sqldsio.
#pragma once

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sqlds.h"
#include "sqlrslv.h"

namespace sqldstest {

struct Col {
  std::string name;
  int type;  // 1 numeric, 2 character
  int len;
};

// Tables by member name, their columns, and what was asked of them; an
// open table takes the next of 40 slots.
struct Tables {
  std::map<std::string, std::vector<Col>> tables;
  std::vector<NAMESTR> names[40];
  std::vector<std::string> text[40];
  XO_FID fids[40]{};
  int opens = 0;
  int closes = 0;
};
inline Tables* gTables = nullptr;

constexpr int32_t kNoTable = (int32_t)0x8004000A;
constexpr int32_t kNoColumn = (int32_t)0x80040011;

inline int Index(XO_FID* fid) { return (int)(fid - gTables->fids); }

inline int32_t Open(XO_FID** fid, XOPNSTR* opn) {
  std::string mem(opn->name.mem.name, (size_t)opn->name.mem.len);
  auto it = gTables->tables.find(mem);
  if (it == gTables->tables.end()) return kNoTable;
  int k = gTables->opens++ % 40;
  gTables->names[k].assign(it->second.size(), NAMESTR{});
  gTables->text[k].clear();
  for (const Col& c : it->second) gTables->text[k].push_back(c.name);
  for (size_t i = 0; i < it->second.size(); ++i) {
    NAMESTR& n = gTables->names[k][i];
    n.ntype = (unsigned char)it->second[i].type;
    n.nlng = it->second[i].len;
    n.namelen = (int16_t)it->second[i].name.size();
    n.name_p = gTables->text[k][i].data();
    n.nvar0 = (int32_t)i + 1;
  }
  *fid = &gTables->fids[k];
  return 0;
}
inline int32_t Opt(int32_t, const char*, XOPNSTR*) { return 0; }
// Items: 4 the column count, 9 the record id length, 28 "counts known",
// 35 where they come from, 2 and 3 the row counts, 41 no observation
// limit, 56 and 26 zeroed records, 27 (a request) nothing; the rest 0.
inline int32_t Info(XO_FID* fid, int32_t item, void* where) {
  int32_t v4 = 0;
  int64_t v8 = 0;
  switch (item) {
    case 4:
      v4 = (int32_t)gTables->names[Index(fid)].size();
      memcpy(where, &v4, 4);
      return 0;
    case 56:
      memset(where, 0, sizeof(XO_SORT_ORDER));
      return 0;
    case 26:
      memset(where, 0, sizeof(XHSHRSTR));
      return 0;
    case 27:
      return 0;
    case 28:
    case 35:
    case 9:
      v4 = item == 28 ? 1 : item == 9 ? 16 : 0;
      memcpy(where, &v4, 4);
      return 0;
    case 2:
    case 3:
      v8 = 10;
      memcpy(where, &v8, 8);
      return 0;
    case 41:
      v8 = -1;
      memcpy(where, &v8, 8);
      return 0;
    default:
      memcpy(where, &v8, 8);
      return 0;
  }
}
inline int32_t Allv(XO_FID* fid, int32_t* count) {
  *count = (int32_t)gTables->names[Index(fid)].size();
  return 0;
}
inline int32_t Sele(XO_FID*) { return 0; }
inline int32_t Keys(XO_FID*, XIKEYSTR** list) {
  *list = nullptr;
  return 0;
}
inline int32_t Stat(XO_FID*, XIKEYSTR*, XIKSTAT*) { return 0; }
inline int32_t Reopen(XO_FID*, int32_t) { return 0; }
inline int32_t Close(XO_FID*, int32_t) {
  gTables->closes++;
  return 0;
}
inline const SQLDSIO kLayer = {Open, Opt, Info, Allv, Sele, Keys, Stat, Reopen, Close};

// The column lookups of the name-resolution layer (SQLRSLVIO find, name).
inline int32_t Find(XO_FID* fid, const char* name, int32_t len, int32_t* varnum, int32_t) {
  const auto& cols = gTables->text[Index(fid)];
  for (size_t i = 0; i < cols.size(); ++i)
    if ((int32_t)cols[i].size() == len && strncasecmp(cols[i].data(), name, (size_t)len) == 0) {
      *varnum = (int32_t)i + 1;
      return 0;
    }
  return kNoColumn;
}
inline int32_t Name(XO_FID* fid, int32_t varnum, NAMESTR** nv) {
  auto& cols = gTables->names[Index(fid)];
  if (varnum < 1 || varnum > (int32_t)cols.size()) return kNoColumn;
  *nv = &cols[(size_t)varnum - 1];
  return 0;
}

}  // namespace sqldstest
