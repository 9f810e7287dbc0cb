// Helpers of the index tests: column descriptors kept by the test, a table
// created with them, opens of it, index names, and the raw index records
// read back from the metadata file by an independent parser.
//
// A table's columns are defined through the column definition (daldefv),
// which stores them and gives the control block its own descriptors.  A
// reopen that must load index records hides the index count from the open
// and then loads and checks the chain itself (daldidx, dackidx).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dacol.h"
#include "dacvb.h"
#include "daidx.h"
#include "metatest.h"

namespace idxtest {

using metatest::Lib;
using metatest::Request;
using sdatest::Field;
using sdatest::PatchValue;
using testkit::FileText;

// Columns of the tests: (type, length) pairs with names "C1", "C2", ...
// placed back to back in the row.
struct Cols {
  std::vector<std::string> names;
  std::vector<DA_NAMESTR> v;
  int32_t obslen = 0;
  explicit Cols(const std::vector<std::pair<int, int>>& defs) {
    names.reserve(defs.size());
    for (size_t i = 0; i < defs.size(); i++) names.push_back("C" + std::to_string(i + 1));
    v.resize(defs.size());
    for (size_t i = 0; i < defs.size(); i++) {
      DA_NAMESTR& c = v[i];
      memset(&c, 0, sizeof c);
      c.name = names[i].data();
      c.name_l = (int16_t)names[i].size();
      c.nvar0 = (int32_t)i + 1;
      c.type = (unsigned char)defs[i].first;
      c.nlng = defs[i].second;
      c.npos = obslen;
      c.namepid = c.labelpid = c.nformpid = c.niformpid = 0xFFFFFFFFu;
      obslen += c.nlng;
    }
  }
  int32_t n() const { return (int32_t)v.size(); }
  DA_NAMESTR* data() { return v.data(); }
};

inline U_SNAME Name(const char* s) {
  U_SNAME n;
  memset(&n, ' ', sizeof n);
  n.len = (int16_t)strlen(s);
  memcpy(n.name, s, strlen(s));
  return n;
}

// An open of a control block with its index fields.
struct Open {
  DA_FIDP fp;
  Open(DA_FCB* fcb, int32_t mode) {
    memset(&fp, 0, sizeof fp);
    daidxfidinit(&fp);
    fp.fcb = fcb;
    fp.mode = mode;
    fp.pub.thrno = -1;
  }
  ~Open() { daidxfidterm(&fp); }
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;
  DA_FID* fid() { return &fp.pub; }
  int Handles() const {
    int n = 0;
    for (const DA_LIST* l = fp.indexList.next; l != &fp.indexList; l = l->next) n++;
    return n;
  }
};

// A table made with the test's columns; the block stays open until Close.
struct Table {
  Lib& lib;
  std::string name, lower;
  Cols& cols;
  DA_FCB* fcb = nullptr;
  int64_t xoeOff = -1;
  Table(Lib& l, const char* n, Cols& c, int32_t mode = DA_OMOUTPUT, uint32_t oflags = 0,
        int32_t semtype = DA_SEMDATA)
      : lib(l), name(n), cols(c) {
    for (char ch : name) lower.push_back((char)tolower((unsigned char)ch));
    DA_OPNSTR r = Request(n, mode);
    r.flags = oflags;
    r.semtype = semtype;
    EXPECT_EQ(dacrfcb(lib.lib, &r, &fcb), 0);
    if (!fcb) return;
    {
      Open o(fcb, DA_OMOUTPUT);
      o.fp.pub.blocksize = 8192;
      EXPECT_EQ(daldefv(o.fid(), cols.n(), cols.data()), 0);
    }
    xoeOff = fcb->dshdr.links[DA_LINK_XOE];
  }
  ~Table() { Close(); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  hs_int32_t Close() {
    hs_int32_t rc = 0;
    if (fcb) rc = dafrfcb(fcb, DA_FR_NORMAL);
    fcb = nullptr;
    return rc;
  }
  std::string Mdf() const { return lib.Mdf(lower); }
  std::string Bytes() const { return FileText(Mdf()); }
  // Opens the table again: the stored index count is hidden from the open,
  // then the chain is loaded (*ld) and checked (*ck) with the test's
  // columns.  The block stays open as fcb.
  DA_FCB* Reopen(int32_t mode, hs_int32_t* ld, hs_int32_t* ck, uint32_t oflags = 0) {
    *ld = *ck = -1;
    std::string mdf = Mdf();
    int32_t n = Field<int32_t>(FileText(mdf), (size_t)xoeOff + 76);
    PatchValue<int32_t>(mdf, xoeOff + 76, 0);
    DA_OPNSTR r = Request(name.c_str(), mode);
    r.flags = oflags;
    hs_int32_t rc = daopfcb(lib.lib, &r, &fcb);
    PatchValue<int32_t>(mdf, xoeOff + 76, n);
    EXPECT_GE(rc, 0);
    if (!fcb) return nullptr;
    fcb->xoe.xoe.nindexes = n;
    *ld = daldidx(fcb);
    if (*ld == 0) *ck = dackidx(fcb);
    return fcb;
  }
};

// An input open of table `name` of `lib`: its status, with what it
// logged in *said.
inline hs_int32_t OpenStatus(Lib& lib, std::string* said, const char* name = "T") {
  testkit::CaptureStdout out;
  DA_OPNSTR r = Request(name, DA_OMINPUT);
  DA_FCB* fcb = nullptr;
  hs_int32_t rc = daopfcb(lib.lib, &r, &fcb);
  if (fcb) {
    EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  }
  *said = out.Finish();
  return rc;
}

// An index record as the file holds it, read with explicit offsets.
struct RawIdx {
  int64_t at = -1;
  int32_t version = 0, length = 0;
  int64_t nextOff = 0, idxFibOff = 0, idxFilesize = 0, auxFibOff = 0, auxFilesize = 0;
  int64_t valueOff = 0, nvar0Off = 0, highobs = 0;
  int32_t keylen = 0, type = 0, nvar = 0, finstat = 0, idxState = 0, auxState = 0, hybState = 0;
  uint32_t keyFlags = 0;
  int64_t hybFibOff = 0, hybFilesize = 0;
  std::string name;
  int32_t kstVersion = 0, kstLength = 0;
  int64_t numvals = 0, nummiss = 0;
  std::string minval, maxval;
  std::vector<int32_t> cols;
};

inline RawIdx ParseIdx(const std::string& b, int64_t at) {
  RawIdx r;
  r.at = at;
  size_t o = (size_t)at;
  r.version = Field<int32_t>(b, o + 0);
  r.length = Field<int32_t>(b, o + 4);
  r.nextOff = Field<int64_t>(b, o + 8);
  r.idxFibOff = Field<int64_t>(b, o + 16);
  r.idxFilesize = Field<int64_t>(b, o + 24);
  r.auxFibOff = Field<int64_t>(b, o + 32);
  r.auxFilesize = Field<int64_t>(b, o + 40);
  r.valueOff = Field<int64_t>(b, o + 48);
  r.nvar0Off = Field<int64_t>(b, o + 56);
  r.highobs = Field<int64_t>(b, o + 64);
  r.keylen = Field<int32_t>(b, o + 80);
  r.type = Field<int32_t>(b, o + 84);
  r.keyFlags = Field<uint32_t>(b, o + 88);
  r.nvar = Field<int32_t>(b, o + 92);
  r.finstat = Field<int32_t>(b, o + 100);
  r.idxState = Field<int32_t>(b, o + 104);
  r.auxState = Field<int32_t>(b, o + 108);
  r.hybState = Field<int32_t>(b, o + 112);
  r.hybFibOff = Field<int64_t>(b, o + 120);
  r.hybFilesize = Field<int64_t>(b, o + 128);
  int16_t nl = Field<int16_t>(b, o + 232);
  if (nl >= 0 && nl <= 32 && o + 234 + (size_t)nl <= b.size()) r.name = b.substr(o + 234, (size_t)nl);
  r.kstVersion = Field<int32_t>(b, o + 304);
  r.kstLength = Field<int32_t>(b, o + 308);
  r.numvals = Field<int64_t>(b, o + 312);
  r.nummiss = Field<int64_t>(b, o + 320);
  if (r.keylen >= 0 && o + 328 + 2 * (size_t)r.keylen <= b.size()) {
    r.minval = b.substr(o + 328, (size_t)r.keylen);
    r.maxval = b.substr(o + 328 + (size_t)r.keylen, (size_t)r.keylen);
  }
  for (int32_t i = 0; i < r.nvar && i < 64; i++)
    r.cols.push_back(Field<int32_t>(b, o + (size_t)r.nvar0Off + 4 * (size_t)i));
  return r;
}

// The chain of link 2 as the file holds it.
inline std::vector<RawIdx> Chain(const std::string& b, int64_t hdrOff) {
  std::vector<RawIdx> out;
  int64_t off = Field<int64_t>(b, (size_t)hdrOff + 24 + 8 * DA_LINK_IDX);
  while (off > 0 && out.size() < 16) {
    out.push_back(ParseIdx(b, off));
    off = out.back().nextOff;
  }
  return out;
}

// Component files of an index in a directory: "<member>.<kind><index>.".
inline int CountFiles(const std::string& dir, const std::string& prefix) {
  int n = 0;
  for (const std::string& f : sdatest::List(dir))
    if (f.compare(0, prefix.size(), prefix) == 0) n++;
  return n;
}

}  // namespace idxtest
