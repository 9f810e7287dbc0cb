// A stub pass-through driver for tests: a driver module whose fetch hands
// out scripted rows into the places the pass-through table's columns are
// bound to, and one pass-through table of its statement.  Each scripted
// row gives every column's value as text (a number is parsed and stored
// in the column's length), the columns the driver marks truncated, and the
// fetch status.  Fetch calls and the `changed` flags they got are counted.
// Only the driver-table interface (sqpdrv.h, sqpstr.h) is used.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hsnum.h"
#include "sqpdrv.h"
#include "sqpstr.h"

namespace tkpass {

struct Row {
  std::vector<std::string> values;
  std::vector<int> truncated;  // column positions the driver cuts
  int32_t rc = 0;              // the fetch status of the row
};

struct Column {
  const char* sname;
  const char* dname;
  int32_t type;  // 1 numeric, 2 character
  int32_t len;
};

class Driver {
 public:
  explicit Driver(const std::vector<Column>& cols, const char* alias = "STUB") {
    memset(&mod_, 0, sizeof mod_);
    memset(&con_, 0, sizeof con_);
    memcpy(mod_.name, "STUBPASS", 8);
    mod_.fnc.fetch = &Driver::Fetch;
    con_.mod = &mod_;
    SetName(&con_.alias, alias);
    const size_t n = cols.empty() ? 1 : cols.size();
    block_.assign(sizeof(SQPTABLE) + n * sizeof(SQPNAME), 0);
    tab_ = reinterpret_cast<SQPTABLE*>(block_.data());
    memcpy(tab_->dumptag, "SQPTABLE", 8);
    tab_->mod = &mod_;
    tab_->con = &con_;
    tab_->stmt = this;
    tab_->nvar = (int32_t)cols.size();
    for (size_t i = 0; i < cols.size(); ++i) {
      SQPNAME& nm = tab_->name[i];
      nm.type = cols[i].type;
      nm.len = cols[i].len;
      SetName(&nm.sname, cols[i].sname);
      SetName(&nm.dname, cols[i].dname);
      nm.symno = (int32_t)i + 1;
      nm.offset = -99;
    }
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  SQPTABLE* table() { return tab_; }
  SQPCONNECT* connection() { return &con_; }
  std::vector<Row> rows;
  int fetches = 0;
  std::vector<int32_t> changed;  // the flag of every fetch

 private:
  static void SetName(U_SNAME* n, const char* s) {
    memset(n->name, ' ', sizeof n->name);
    const size_t l = strnlen(s, sizeof n->name);
    memcpy(n->name, s, l);
    n->len = (int16_t)l;
  }
  static int32_t Fetch(void* stmt, int32_t changed) {
    auto* d = static_cast<Driver*>(stmt);
    d->fetches++;
    d->changed.push_back(changed);
    const size_t r = (size_t)d->next_;
    if (r >= d->rows.size()) return 0x00010001;
    d->next_++;
    const Row& row = d->rows[r];
    for (int32_t i = 0; i < d->tab_->nvar; ++i) {
      SQPNAME& nm = d->tab_->name[i];
      auto* at = static_cast<char*>(nm.data);
      if (!at || (size_t)i >= row.values.size()) continue;
      if (nm.type == 2) {
        memset(at, ' ', (size_t)nm.len);
        memcpy(at, row.values[i].data(), row.values[i].size() < (size_t)nm.len ? row.values[i].size() : (size_t)nm.len);
      } else {
        hscftrc(atof(row.values[i].c_str()), at, nm.len);
      }
    }
    for (int c : row.truncated) d->tab_->name[c].trunc = 1;
    return row.rc;
  }
  SQPMODULE mod_;
  SQPCONNECT con_;
  std::vector<unsigned char> block_;
  SQPTABLE* tab_;
  int next_ = 0;
};

}  // namespace tkpass
