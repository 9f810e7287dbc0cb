// Helpers of the engine-glue tests: storage and NLS started with a private
// option block, a library assigned through xqlasgn over a fresh directory,
// and tables made with their columns and rows through table storage itself.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "dacol.h"
#include "dagcb.h"
#include "dastrp.h"
#include "datbl.h"
#include "hsnls.h"
#include "tkhost.h"
#include "tkopen.h"
#include "tkstorage.h"
#include "xq.h"

namespace xqtest {

// One column: name, type, length and flags.
struct Col {
  std::string name;
  int type;
  int len;
  uint32_t flags = 0;
};

// How a test table is made.
struct TableDef {
  std::vector<Col> cols;
  uint32_t oflags = 0;           // DA_OF_COMPRESS, DA_OF_ENCRYPT
  int32_t blocksize = 0;
  int64_t partrows = 0;          // rows per data partition (0: none)
  int32_t encoding = 28;         // ASCII
  std::string locale;            // blank when empty
  std::string label;
  std::string key = "k3y";       // of an encrypted table
};

inline int32_t RowLen(const TableDef& s) {
  int32_t n = 0;
  for (const Col& c : s.cols) n += c.len;
  return n;
}

// The fixture: storage, NLS and a library "lib_" over dir_.
class Env : public testkit::StorageEnv {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testkit::StartHostNls());
    testkit::StorageEnv::SetUp();
    dagcb->nlstranscode = 1;
    // The engines' libraries exist: their path file is made by a first
    // assignment of the server's own.
    DA_LIBSTR ls;
    memset(&ls, 0, sizeof ls);
    memcpy(ls.name, "MAKELIB ", 8);
    ls.liblen = (int32_t)libdir_.path().size();
    ls.libpath = libdir_.path().c_str();
    DA_LIB* first = nullptr;
    ASSERT_GE(dagtlib(&ls, &first), 0);
    ASSERT_GE(dafrlib(first), 0);
    ASSERT_EQ(xqlasgn(libdir_.path().c_str(), &lib_), 0);
    ASSERT_NE(lib_, nullptr);
  }
  void TearDown() override {
    xqsetgrowfail(0);
    if (lib_) {
      EXPECT_EQ(xqldeasgn(lib_), 0);
    }
    lib_ = nullptr;
    testkit::StorageEnv::TearDown();
  }
  DA_LIB* lib() { return (DA_LIB*)lib_; }

  DA_OPNSTR Request(const std::string& name, int32_t mode, const TableDef& s) {
    DA_OPNSTR r = testkit::DataRequest(name, mode, s.encoding);
    memcpy(r.locale, s.locale.data(), s.locale.size());
    r.flags = s.oflags;
    r.blocksize = s.blocksize;
    r.idxsegsize = 64;
    if (s.oflags & (DA_OF_COMPRESS | DA_OF_ENCRYPT)) {
      r.keylen = (int32_t)s.key.size();
      memcpy(r.encrypt_key, s.key.data(), s.key.size());
    }
    if (s.oflags & DA_OF_COMPRESS) memcpy(r.diskcomp, "RYXORLC2", 8);
    if (s.oflags & DA_OF_ENCRYPT) memcpy(r.diskcomp, "RYXOCRYP", 8);
    if (s.partrows > 0) r.partsize = s.partrows * RowLen(s);
    r.label.len = (int16_t)s.label.size();
    memcpy(r.label.text, s.label.data(), s.label.size());
    return r;
  }

  // Makes the table with its columns and rows (each row RowLen bytes).
  void Make(const std::string& name, const TableDef& s, const std::vector<std::string>& rows) {
    DA_OPNSTR r = Request(name, DA_OMOUTPUT, s);
    DA_FID* f = nullptr;
    ASSERT_EQ(lib()->mt.openfid(lib(), &r, &f), 0) << name;
    std::vector<DA_NAMESTR> v(s.cols.size());
    int32_t pos = 0;
    for (size_t i = 0; i < s.cols.size(); i++) {
      DA_NAMESTR& d = v[i];
      memset(&d, 0, sizeof d);
      d.name = const_cast<char*>(s.cols[i].name.data());
      d.name_l = (int16_t)s.cols[i].name.size();
      d.nvar0 = (int32_t)i + 1;
      d.type = (unsigned char)s.cols[i].type;
      d.nlng = s.cols[i].len;
      d.npos = pos;
      d.flags = s.cols[i].flags;
      d.namepid = d.labelpid = d.nformpid = d.niformpid = DA_STRP_NONE;
      pos += s.cols[i].len;
    }
    ASSERT_EQ(f->head.mt.defvars(f, (int32_t)v.size(), v.data()), 0);
    if (!rows.empty()) {
      int32_t rl = f->xoehdr->obslen;
      ASSERT_EQ(rl, pos);
      DA_IOCB* c = nullptr;
      ASSERT_EQ(f->head.mt.getiocb(f, XQ_IOM_WRITE, &c), 0);
      std::string buf;
      for (const std::string& row : rows) {
        ASSERT_EQ((int32_t)row.size(), rl);
        buf += row;
      }
      DA_IOB iob = {&buf[0], nullptr, (int32_t)rows.size(), -1};
      ASSERT_EQ(c->mt.setbuf(c, &iob, (int32_t)buf.size()), 0);
      ASSERT_EQ(c->mt.dawritev(c, 1), 0);
      ASSERT_EQ(c->mt.freeiocb(c), 0);
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }

  // Deletes rows of the table through an update open.
  void Delete(const std::string& name, const std::vector<hs_obsno_t>& rows) {
    XQ_FID* f = Update(name);
    ASSERT_NE(f, nullptr);
    for (hs_obsno_t n : rows) ASSERT_EQ(f->dafid->head.mt.delobs(f->dafid, n), 0) << n;
    ASSERT_EQ(ryxoclose(f), 0);
  }

  XQ_FID* Open(const std::string& name, int32_t client_cei = 0, int32_t oflags = 0,
               const char* key = nullptr, const char* locale = "") {
    void* h = nullptr;
    EXPECT_EQ(ryxoopen(lib_, name.data(), (int32_t)name.size(), "DATA    ", 0, key, client_cei,
                       locale, -1, oflags, &h),
              0)
        << name;
    return (XQ_FID*)h;
  }
  XQ_FID* Update(const std::string& name, int32_t client_cei = 0, int32_t oflags = 0,
                 const char* key = nullptr) {
    void* h = nullptr;
    EXPECT_EQ(ryxoupdate(lib_, name.data(), (int32_t)name.size(), "DATA    ", key, client_cei, "",
                         -1, oflags, &h),
              0)
        << name;
    return (XQ_FID*)h;
  }

  testkit::TempDir libdir_;
  void* lib_ = nullptr;
};

// Row n of an 8-byte number column and a character column of `clen`
// bytes: the number as a double, then letters.
inline std::string Row(int64_t n, int32_t clen) {
  std::string s(8 + (size_t)clen, ' ');
  double d = (double)n;
  memcpy(&s[0], &d, 8);
  for (int32_t i = 0; i < clen; i++) s[8 + (size_t)i] = (char)('a' + (n + i) % 26);
  return s;
}
inline int64_t RowNum(const char* p) {
  double d = 0;
  memcpy(&d, p, 8);
  return (int64_t)d;
}
inline std::vector<std::string> Rows(int64_t from, int64_t to, int32_t clen) {
  std::vector<std::string> v;
  for (int64_t n = from; n <= to; n++) v.push_back(Row(n, clen));
  return v;
}

// Every row read through a read block of `bufsize` bytes, in order.
inline std::vector<int64_t> ReadAll(XQ_FID* f, int32_t bufsize, int32_t rowlen) {
  std::vector<int64_t> out;
  std::vector<char> buf((size_t)bufsize);
  void* rd = nullptr;
  EXPECT_EQ(xqnewrd(f, bufsize, buf.data(), &rd), 0);
  if (!rd) return out;
  for (int guard = 0; guard < 100000; guard++) {
    int32_t n = -1;
    char* p = nullptr;
    xq_obsno_t* vec = nullptr;
    EXPECT_EQ(xqreadv(rd, &n, &p, &vec), 0);
    if (n <= 0) break;
    for (int32_t k = 0; k < n; k++) out.push_back(RowNum(p + (size_t)k * (size_t)rowlen));
  }
  EXPECT_EQ(xqfreeio(rd), 0);
  return out;
}

inline std::vector<int64_t> Seq(int64_t from, int64_t to) {
  std::vector<int64_t> v;
  for (int64_t n = from; n <= to; n++) v.push_back(n);
  return v;
}

}  // namespace xqtest
