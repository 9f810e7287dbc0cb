// Helpers of the plain-cursor and table-operation tests: a table of
// 100-byte rows made through the library's open, opens of it, cursors made
// by the open's getiocb with their buffers, rows labelled by a number in
// their first 8 bytes, and the table's data partitions on disk.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "curkit.h"
#include "dacur.h"
#include "opentest.h"

namespace rtab {

using metatest::Lib;
using opentest::Defs;

constexpr int32_t kRow = 100;

inline DA_FIDP* Priv(DA_FID* f) { return reinterpret_cast<DA_FIDP*>(f); }
inline DA_XOEHEAD* Xoe(DA_FID* f) { return &Priv(f)->fcb->xoe.xoe; }

// Makes table `name` of 100-byte rows (a number, then 92 characters) and
// closes it; partsize in bytes (0: one partition), reuse DA_ADDAVAIL to
// refill deleted rows; index segments of 128 rows.
inline void MakeTable(Lib& lib, const char* name = "T", int64_t partsize = 0,
                 int32_t reuse = DA_NOREUSE) {
  Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSCHAR, 92}});
  DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
  r.partsize = partsize;
  r.reuse = reuse;
  r.idxsegsize = 128;
  DA_FID* f = nullptr;
  ASSERT_EQ(opentest::Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
}

// An open of the table with `blocksize` bytes per buffer (4 rows by
// default); closed by its destructor.
struct Open {
  DA_FID* f = nullptr;
  hs_int32_t rc = -1;
  Open(Lib& lib, int32_t mode, int32_t blocksize = 4 * kRow, const char* name = "T") {
    DA_OPNSTR r = metatest::Request(name, mode);
    r.blocksize = blocksize;
    rc = opentest::Open(lib, &r, &f);
  }
  ~Open() { Close(); }
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;
  hs_int32_t Close() {
    if (!f) return 0;
    hs_int32_t r = f->head.mt.closefid(f);
    f = nullptr;
    return r;
  }
  DA_XOEHEAD* x() { return Xoe(f); }
  hs_int32_t Delete(hs_obsno_t r) { return f->head.mt.delobs(f, r); }
};

// The row labelled n.
inline std::string Row(hs_obsno_t n) { return curtest::Row(n, kRow); }

// A cursor of an open with `nbuf` buffers of `rows` rows, each with a row
// vector.
struct Cur {
  DA_IOCB* c = nullptr;
  hs_int32_t made = -1;
  std::vector<std::string> bufs;
  std::vector<std::vector<hs_obsno_t>> vecs;
  std::vector<DA_IOB> iobs;
  Cur(DA_FID* f, da_flags_t iom) { made = f->head.mt.getiocb(f, iom, &c); }
  ~Cur() {
    if (c) c->mt.freeiocb(c);
  }
  void Free() {
    if (c) c->mt.freeiocb(c);
    c = nullptr;
  }
  Cur(const Cur&) = delete;
  Cur& operator=(const Cur&) = delete;
  hs_int32_t Buffers(int32_t nbuf, int32_t rows) {
    bufs.assign((size_t)nbuf, std::string((size_t)(rows * kRow), '\0'));
    vecs.assign((size_t)nbuf, std::vector<hs_obsno_t>((size_t)rows, 0));
    iobs.assign((size_t)nbuf, DA_IOB{});
    for (size_t i = 0; i < (size_t)nbuf; i++) iobs[i] = DA_IOB{&bufs[i][0], vecs[i].data(), -1, -1};
    return c->mt.setbuf(c, iobs.data(), rows * kRow);
  }
  // Buffer i gets the rows labelled by `labels`.
  void Fill(size_t i, const std::vector<hs_obsno_t>& labels, hs_obsno_t locator = -1) {
    for (size_t k = 0; k < labels.size(); k++)
      memcpy(&bufs[i][k * kRow], Row(labels[k]).data(), kRow);
    iobs[i].numobs = (int32_t)labels.size();
    iobs[i].locator = locator;
  }
  void Locators(const std::vector<hs_obsno_t>& locs) {
    for (size_t i = 0; i < locs.size() && i < iobs.size(); i++) iobs[i].locator = locs[i];
  }
  // The labels of the rows in buffer i; -1 alone for a buffer marked
  // unfilled.
  std::vector<hs_obsno_t> Labels(size_t i) const { return LabelsAt(iobs[i]); }
  static std::vector<hs_obsno_t> LabelsAt(const DA_IOB& b) {
    if (b.numobs < 0) return {-1};
    std::vector<hs_obsno_t> out;
    for (int32_t k = 0; k < b.numobs; k++) out.push_back(curtest::RowNumber(b.bufptr + (size_t)k * kRow));
    return out;
  }
  std::vector<hs_obsno_t> Vec(size_t i) const {
    int32_t n = iobs[i].numobs < 0 ? 0 : iobs[i].numobs;
    return std::vector<hs_obsno_t>(vecs[i].begin(), vecs[i].begin() + n);
  }
  hs_int32_t Read(int32_t n) { return c->mt.dareadv(c, n); }
  hs_int32_t Write(int32_t n) { return c->mt.dawritev(c, n); }
  hs_int32_t Loc(hs_obsno_t l) { return c->mt.setloc(c, l); }
};

// Appends the rows labelled from..to through an append open.
inline void Append(Lib& lib, hs_obsno_t from, hs_obsno_t to, const char* name = "T") {
  Open o(lib, DA_OMAPPEND, 4 * kRow, name);
  ASSERT_EQ(o.rc, 0);
  int32_t n = (int32_t)(to - from + 1);
  {
    Cur c(o.f, DA_IOSEQ | DA_IOBYOBS);
    ASSERT_EQ(c.made, 0);
    ASSERT_EQ(c.Buffers(1, n), 0);
    c.Fill(0, curtest::Range(from, to));
    ASSERT_EQ(c.Write(1), 0);
  }
  ASSERT_EQ(o.Close(), 0);
}

inline std::vector<hs_obsno_t> Seq(hs_obsno_t from, hs_obsno_t to) { return curtest::Range(from, to); }

// The sizes of the table's data partition files, in partition order.
inline std::vector<int64_t> PartSizes(const Lib& lib, const std::string& lower = "t") {
  std::vector<std::string> parts = curtest::Files(lib.dir.path(), lower + ".dpf.");
  std::vector<std::pair<long, int64_t>> byno;
  for (const std::string& p : parts) {
    size_t e = p.rfind(".ryxo9");
    size_t r = p.rfind('.', e - 1);
    size_t q = p.rfind('.', r - 1);
    struct stat st;
    if (stat(p.c_str(), &st) != 0) continue;
    byno.push_back({std::stol(p.substr(q + 1, r - q - 1)), (int64_t)st.st_size});
  }
  std::sort(byno.begin(), byno.end());
  std::vector<int64_t> out;
  for (auto& b : byno) out.push_back(b.second);
  return out;
}

}  // namespace rtab
