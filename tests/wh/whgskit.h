// Support of the grouped aggregation tests: the plan of a select list laid
// out as the query layer would, and a handle built from it, released with
// its holder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "whgs.h"
#include "whtable.h"

namespace whgskit {

// One select column: function (blank: plain), analysis and weight column
// numbers, and optionally a format for formatted grouping.
struct Sel {
  std::string func;
  int var = 0;
  int wvar = 0;
  std::string fmt = "";
  int wid = 0;
};

struct Plan {
  std::vector<GS_ColDesc_t> cols;
  GS_MainRec_t m{};
  std::vector<int32_t> grp, ord;
};

// Lays the select list out: aggregates 8 bytes, plain columns and MIN and
// MAX of character columns with their column's type and length (MIN and
// MAX of numeric columns with their column's length).
inline Plan MakePlan(const DA_NAMESTR* vars, const std::vector<Sel>& sel, std::vector<int32_t> grp,
                     std::vector<int32_t> ord, int nproj = -1, int flags = 0) {
  Plan p;
  int32_t off = 0, projlen = 0;
  if (nproj < 0) nproj = (int)sel.size();
  for (size_t i = 0; i < sel.size(); i++) {
    GS_ColDesc_t c{};
    std::string f = sel[i].func;
    f.resize(8, ' ');
    memcpy(c.func, f.data(), 8);
    c.nvar0[0] = sel[i].var;
    c.nvar0[1] = sel[i].wvar;
    const DA_NAMESTR* v = sel[i].var > 0 ? &vars[sel[i].var - 1] : nullptr;
    bool plain = sel[i].func.find_first_not_of(' ') == std::string::npos;
    bool minmax = sel[i].func == "MIN" || sel[i].func == "MAX";
    if (v && (plain || (minmax && v->type == DA_NSCHAR))) {
      c.len = v->nlng;
      c.ntype = (char)v->type;
    } else if (v && minmax) {
      c.len = v->nlng;
      c.ntype = 1;
    } else {
      c.len = 8;
      c.ntype = 1;
    }
    c.off = off;
    off += c.len;
    if ((int)i < nproj) projlen += c.len;
    c.pgbfmt.fmtname.len = (int16_t)sel[i].fmt.size();
    memset(c.pgbfmt.fmtname.name, ' ', sizeof c.pgbfmt.fmtname.name);
    memcpy(c.pgbfmt.fmtname.name, sel[i].fmt.data(), sel[i].fmt.size());
    c.pgbfmt.wid = (int16_t)sel[i].wid;
    p.cols.push_back(c);
  }
  p.m.ncols = (int32_t)sel.size();
  p.m.reclen = off;
  p.m.nproj = nproj;
  p.m.projlen = projlen;
  p.m.ngroupby = (int32_t)grp.size();
  p.m.norderby = (int32_t)ord.size();
  p.m.flags = flags;
  p.grp = std::move(grp);
  p.ord = std::move(ord);
  return p;
}

// A handle and its error text, released with the object.
struct Gs {
  WHGS_HANDLE* h = nullptr;
  char* err = nullptr;
  hs_int32_t rc = 0;
  Gs() = default;
  Gs(const Gs&) = delete;
  Gs& operator=(const Gs&) = delete;
  ~Gs() {
    EXPECT_EQ(whgsfree(h), 0);
    free(err);
  }
  std::string Err() const { return err ? err : ""; }
};

// Builds the handle of a plan over a table (a non-empty having is the
// encoded HAVING condition).
inline void Build(Gs* g, whtest::FakeTable* t, Plan* p, int threads = 1, int gsflags = 0,
                  const std::string& having = "") {
  if (!having.empty()) p->m.flags |= GS_MF_HAVING;
  g->rc = whgsinit(nullptr, &t->fid, &p->m, p->cols.data(), p->grp.data(), p->ord.data(),
                   having.empty() ? nullptr : (void*)having.data(), (int64_t)having.size(),
                   threads, &g->h, &g->err, gsflags);
}

// Builds the handle of a plan over a virtual table's columns.
inline void BuildVt(Gs* g, DA_NAMESTR* vars, int nvars, Plan* p, int threads = 1) {
  g->rc = whgsvtinit(nullptr, &p->m, p->cols.data(), nvars, vars, p->grp.data(), p->ord.data(),
                     nullptr, 0, threads, &g->h, &g->err);
}

// The columns of a virtual table with long rows: 1 k, a character key of
// keylen bytes, then 2 v, an 8-byte number.
struct LongKeyVars {
  DA_NAMESTR vars[2]{};
  char n1[2] = "k", n2[2] = "v";
  explicit LongKeyVars(int keylen) {
    vars[0].name = n1;
    vars[0].name_l = 1;
    vars[0].npos = 0;
    vars[0].nlng = keylen;
    vars[0].nvar0 = 1;
    vars[0].type = DA_NSCHAR;
    vars[1].name = n2;
    vars[1].name_l = 1;
    vars[1].npos = keylen;
    vars[1].nlng = 8;
    vars[1].nvar0 = 2;
    vars[1].type = DA_NSNUM;
  }
  LongKeyVars(const LongKeyVars&) = delete;
  LongKeyVars& operator=(const LongKeyVars&) = delete;
};

}  // namespace whgskit
