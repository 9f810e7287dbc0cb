// The fixture of the statement tests over libraries of the server's own
// engine (ZAVADIZ): statements run from their text through the dispatch,
// tables written and read back, members listed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../platform/engine/ryxoeng.h"
#include "../ssup/vvtest.h"
#include "dagcb.h"
#include "hsnls.h"
#include "sqldisp.h"
#include "sqlgcb.h"
#include "sqpdrv.h"
#include "sqpnat.h"
#include "sqlp.h"
#include "sqlstmt.h"
#include "sqlstr.h"
#include "testkit.h"
#include "tsteng.h"
#include "vv.h"
#include "whgs.h"
#include "xc.h"
#include "xd.h"
#include "xdskit.h"
#include "zavkit.h"
#include "xh.h"
#include "xik.h"
#include "xo.h"
#include "xv.h"

namespace sqlddl_test {

using Edit = std::function<void(SQL_GCB*, SQLOP*)>;

// A column as the table tells it.
struct Col {
  std::string name;
  int type;
  int32_t len;
  std::string format, informat, label;
};

// A table read back: columns, rows (whole records) and indexes ("NAME:
// COL,COL", unique ones with a trailing "!").
struct Table {
  std::vector<Col> cols;
  std::vector<std::string> rows;
  std::vector<std::string> indexes;
};

inline std::string Trim(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

inline std::string Fmt(const char* name32, int16_t w, int16_t d) {
  std::string n = Trim(name32, 32);
  if (n.empty()) return "";
  return n + std::to_string(w) + "." + (d ? std::to_string(d) : "");
}

// Runs `text` through the statement dispatch (after `edit` changed its
// tree): the statement's status; the log in *log.
inline int32_t RunSql(const char* text, std::string* log, const Edit& edit, uint64_t opt) {
  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  EXPECT_EQ(sqlinit(gcb), 0);
  EXPECT_EQ(sqlsti(gcb), 0);
  SQLPinit(gcb);
  gcb->opt.opt |= opt;
  // The statement's text, as the front end keeps it.
  gcb->sqltext = static_cast<char*>(xmalloc(XM_THREAD_POOL, (long)strlen(text) + 1, XM_LENHDR));
  memcpy(gcb->sqltext, text, strlen(text) + 1);
  std::vector<char> t(text, text + strlen(text) + 1);
  int32_t more = -1, synerr = -1;
  HookLines hook;
  sqlstmt(gcb, t.data(), &more, &synerr, nullptr);
  EXPECT_EQ(synerr, 0) << text;
  gcb->sqltree = gcb->yow.tree;
  if (edit) edit(gcb, gcb->sqltree);
  int32_t rc = exectail(gcb, nullptr, nullptr);
  sqlclos(gcb, 0);
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
  std::string all;
  for (const std::string& l : hook.Texts()) all += l + "\n";
  if (log) *log = all;
  return rc;
}

class Ddl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(zavkit::Start(&held_, &saved_, &gcb_));
    // The test's thread serves no client: it assigns as the server does.
    ASSERT_EQ(xhlasgn("MYLIB   ", "ZAVADIZ ", dir_.path().data(), (int32_t)dir_.path().size(), XH_ASG_SERVER,
                      "user=tester aclgrp=staff trust=yes"),
              0);
  }
  void TearDown() override {
    RYXOENG_BLOCK* b = Block();
    for (RYXOENG_FAULT* f : {&b->fail_add, &b->fail_ixdef, &b->fail_delete, &b->fail_rename, &b->fail_storage}) {
      f->status = 0;
      f->skip = 0;
    }
    xhldasn("MYLIB   ");
    zavkit::Stop(held_, saved_, gcb_);
  }
  RYXOENG_BLOCK* Block() const { return static_cast<RYXOENG_BLOCK*>(held_->eng_id); }

  int32_t Run(const char* text, std::string* log = nullptr, const Edit& edit = nullptr, uint64_t opt = 0) {
    return RunSql(text, log, edit, opt);
  }

  // Writes table `mem` of MYLIB: columns "NAME:N" (numeric) or "NAME:Cn"
  // (character of n), each row's values given as text (numbers parsed);
  // `adjust` may change the open request first.
  void Write(const char* mem, const std::vector<std::string>& defs, const std::vector<std::vector<std::string>>& rows,
             const std::function<void(XOPNSTR*)>& adjust = nullptr) {
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = xdskit::Name("MYLIB", mem, "DATA");
    o.opnmode = XO_OUTPUT;
    if (adjust) adjust(&o);
    XO_FID* f = nullptr;
    ASSERT_EQ(xoopen(&f, &o), 0);
    XV_PUT* p = nullptr;
    ASSERT_EQ(xvputi2(f, (int32_t)defs.size(), 0, &p), 0);
    std::vector<std::string> names;
    names.reserve(defs.size());
    std::vector<int32_t> lens, types;
    int32_t at = 0;
    for (const std::string& d : defs) {
      size_t colon = d.find(':');
      names.push_back(d.substr(0, colon));
      const bool num = d[colon + 1] == 'N';
      types.push_back(num ? 1 : 2);
      lens.push_back(num ? 8 : atoi(d.c_str() + colon + 2));
      NAMESTR v;
      xvnamei(&v);
      v.name_p = &names.back()[0];
      v.namelen = (int16_t)names.back().size();
      v.ntype = (unsigned char)types.back();
      v.nlng = lens.back();
      ASSERT_EQ(xvputd(p, &v, at, nullptr, v.nlng, nullptr, nullptr), 0);
      at += v.nlng;
    }
    ASSERT_EQ(xvpute(p), 0);
    for (const auto& r : rows) {
      std::string rec((size_t)at, ' ');
      int32_t pos = 0;
      for (size_t c = 0; c < defs.size(); ++c) {
        if (types[c] == 1) {
          double v = atof(r[c].c_str());
          memcpy(&rec[(size_t)pos], &v, 8);
        } else {
          memcpy(&rec[(size_t)pos], r[c].data(), r[c].size());
        }
        pos += lens[c];
      }
      ASSERT_EQ(xvput(p, &rec[0]), 0);
      ASSERT_EQ(yyoadd(f, nullptr), 0);
    }
    ASSERT_EQ(xoclose(f, 0), 0);
  }

  // Table `mem` of MYLIB as it reads back; no columns when it cannot be
  // opened.
  Table Read(const char* mem) {
    Table t;
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = xdskit::Name("MYLIB", mem, "DATA");
    o.opnmode = XO_INPUT;
    XO_FID* f = nullptr;
    if (xoopen(&f, &o) != 0) return t;
    int32_t n = 0;
    EXPECT_EQ(xvallv(f, &n), 0);
    for (int32_t i = 1; i <= n; ++i) {
      NAMESTR* v = nullptr;
      EXPECT_EQ(xvname(f, i, &v), 0);
      if (!v) continue;
      t.cols.push_back({std::string(v->name_p, (size_t)v->namelen), v->ntype, v->nlng, Fmt(v->nform, v->nfl, v->nfd),
                        Fmt(v->niform, v->nifl, v->nifd),
                        v->label_p ? std::string(v->label_p, (size_t)v->nlablen) : std::string()});
    }
    XIKEYSTR* keys = nullptr;
    EXPECT_EQ(xikobtn(f, &keys), 0);
    for (XIKEYSTR* k = keys; k; k = k->next) {
      std::string s = std::string(k->kname, (size_t)k->knamel) + ":";
      for (int32_t j = 0; j < k->keyparts; ++j) {
        const NAMESTR* c = xikpart(k, j)->knamptr;
        s += (j ? "," : "") + std::string(c->name_p, (size_t)c->namelen);
      }
      if (k->keyflags & 2) s += "!";
      t.indexes.push_back(s);
    }
    EXPECT_EQ(xvsele(f), 0);
    EXPECT_EQ(yopnt2(f), 0);
    int64_t lrecl = f->info.rec_len;
    char* rec = nullptr;
    int32_t rc = 0;
    while ((rc = yogetn(f, &rec)) == 0) t.rows.emplace_back(rec, (size_t)lrecl);
    EXPECT_EQ(rc, XO_RC_EOD);
    EXPECT_EQ(xoclose(f, 0), 0);
    return t;
  }

  // The bytes of view member `mem` of library `lib`, "" when it cannot be
  // opened.
  std::string Member(const char* mem, const char* lib = "MYLIB") {
    FNAME3 fn = xdskit::Name(lib, mem, "VIEW");
    XC_FID* fid = nullptr;
    if (xcopen(&fid, &fn, XC_INPUT) != 0 || !fid) return "";
    std::string out;
    char c;
    while (xcread(fid, &c, 1) == 0) out.push_back(c);
    EXPECT_EQ(xcclose(fid, 0), 0);
    return out;
  }
  // Writes `bytes` as view member `mem` of MYLIB.
  void Store(const char* mem, const std::string& bytes) {
    FNAME3 fn = xdskit::Name("MYLIB", mem, "VIEW");
    XC_FID* fid = nullptr;
    ASSERT_EQ(xcopen(&fid, &fn, XC_OUTPUT), 0);
    ASSERT_EQ(xcwrite(fid, bytes.data(), (int64_t)bytes.size()), 0);
    ASSERT_EQ(xcclose(fid, 0), 0);
  }

  // The data members of MYLIB, sorted.
  std::vector<std::string> Members() {
    MEMLIST* list = nullptr;
    int32_t count = 0;
    EXPECT_GE(xdname("MYLIB", "ALL", &list, &count), 0);
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i)
      if (memcmp(list[i].ext, "DATA    ", 8) == 0) out.emplace_back(list[i].mem.name, (size_t)list[i].mem.len);
    xdnamcl(list);
    std::sort(out.begin(), out.end());
    return out;
  }

  XHETBL* held_ = nullptr;
  void* saved_ = nullptr;
  XH_GCB* gcb_ = nullptr;
  testkit::TempDir dir_;
};

// Statements over table X of library LIBA of the test engine, read with
// `rows` rows (columns C1 numeric, C2 character, C3 numeric).
class TstTable : public xdskit::XdsEnv {
 protected:
  void Start(int32_t rows) {
    ASSERT_EQ(hsgblinit(), 0);
    ASSERT_EQ(vvinit(), 0);
    ASSERT_NO_FATAL_FAILURE(XdsEnv::SetUp());
    ASSERT_NO_FATAL_FAILURE(Make("LIBA", "X", "DATA"));
    Block()->nrows = rows;
  }
  void TearDown() override {
    XdsEnv::TearDown();
    vvterm();
  }
};

inline bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// A number of a record at byte `pos`.
inline double Num(const std::string& rec, size_t pos) {
  double v;
  memcpy(&v, rec.data() + pos, 8);
  return v;
}

}  // namespace sqlddl_test
