// Helpers of the delete-map and cursor tests: a table with the geometry a
// test asks for, an open of it (the private open record the cursors use),
// rows made from their numbers, a bare cursor for the one-buffer routines,
// and raw views of the metadata and data files.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dacur.h"
#include "dadmp.h"
#include "metatest.h"

namespace curtest {

using metatest::Lib;

// What a test table looks like.
struct Geometry {
  int32_t obslen = 16;      // row length (also the length in a caller's buffer)
  int32_t odsreclen = 0;    // stored row length; 0: the row length
  int32_t blockfactor = 4;  // rows per block of the open
  int64_t segsize = 100;    // index segment size
  int32_t semtype = DA_SEMDATA;
  int32_t transfersize = 0;  // bytes per transfer block (0: none)
  int32_t transferquantum = 0;
  int64_t partfactor = 0;  // rows per data partition (0: none)
  int32_t timeout = 0;     // of the open
};

// An open table: the control block and the open record over it.
struct Table {
  DA_FCB* fcb = nullptr;
  DA_FIDP fid;
  Table() {
    memset(&fid, 0, sizeof fid);
    pthread_mutex_init(&fid.iocbLock, nullptr);
  }
  ~Table() { Close(); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  DA_FID* fp() { return &fid.pub; }
  DA_XOEHEAD* x() { return &fcb->xoe.xoe; }
  void Attach(DA_FCB* f, int32_t mode, const Geometry& g) {
    fcb = f;
    fid.fcb = f;
    fid.mode = mode;
    fid.timeout = g.timeout;
    fid.pub.blockfactor = g.blockfactor;
    fid.pub.blocksize = g.blockfactor * g.obslen;
  }
  hs_int32_t Close() {
    if (!fcb) return 0;
    hs_int32_t rc = dafrfcb(fcb, DA_FR_NORMAL);
    fcb = nullptr;
    fid.fcb = nullptr;
    return rc;
  }
};

inline DA_OPNSTR Request(const char* name, int32_t mode, const Geometry& g) {
  DA_OPNSTR r = metatest::Request(name, mode);
  r.semtype = g.semtype;
  r.idxsegsize = g.segsize;
  r.timeout = g.timeout;
  if (g.transfersize > 0) {
    r.transfersize = g.transfersize;
    r.transferquantum = g.transferquantum;
  }
  if (g.partfactor > 0) {
    int32_t rl = g.odsreclen > 0 ? g.odsreclen : g.obslen;
    r.partsize = g.partfactor * rl;
  }
  if (g.semtype == DA_SEMRYXOACL) {
    r.encoding_cei = 0;
    memset(r.locale, 0, sizeof r.locale);
  }
  return r;
}

// Creates the table with its row geometry stored, and leaves it open for
// output in t.
inline void Create(Lib& lib, const char* name, const Geometry& g, Table* t) {
  DA_OPNSTR r = Request(name, DA_OMOUTPUT, g);
  DA_FCB* fcb = nullptr;
  ASSERT_EQ(dacrfcb(lib.lib, &r, &fcb), 0) << name;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  x->obslen = g.obslen;
  x->ioreclen = g.obslen;
  x->odsreclen = g.odsreclen > 0 ? g.odsreclen : g.obslen;
  x->blockfactor = g.blockfactor;
  x->blocksize = g.blockfactor * g.obslen;
  if (g.transfersize > 0) x->transferfactor = g.transfersize / x->odsreclen;
  x->partfactor = g.partfactor;
  if (g.semtype == DA_SEMRYXOACL) x->partsize = 0;
  fcb->flags |= DA_FCB_XOE;
  ASSERT_EQ(daflfcb(fcb), 0);
  t->Attach(fcb, DA_OMOUTPUT, g);
}

// Opens an existing table in t.
inline void Open(Lib& lib, const char* name, int32_t mode, const Geometry& g, Table* t,
                 hs_int32_t want = 0) {
  DA_OPNSTR r = Request(name, mode, g);
  DA_FCB* fcb = nullptr;
  ASSERT_EQ(daopfcb(lib.lib, &r, &fcb), want) << name;
  if (fcb) t->Attach(fcb, mode, g);
}

// The row numbered n: its number in its first 8 bytes, then a pattern.
inline std::string Row(hs_obsno_t n, int32_t len) {
  std::string s((size_t)len, '\0');
  for (int32_t i = 0; i < len; i++) s[(size_t)i] = (char)('a' + (n * 7 + i) % 26);
  memcpy(&s[0], &n, std::min<size_t>(8, (size_t)len));
  return s;
}
inline hs_obsno_t RowNumber(const char* p) {
  hs_obsno_t n = 0;
  memcpy(&n, p, 8);
  return n;
}

// A cursor of no kind of its own, for the one-buffer routines.
struct Bare {
  DA_GCURSOR c;
  explicit Bare(Table& t, int32_t obsperbuf, hs_obsno_t curobs = 1) {
    memset(&c, 0, sizeof c);
    c.pub.fp = t.fp();
    c.pub.obsperbuf = obsperbuf;
    c.pub.bufsize = obsperbuf * t.x()->ioreclen;
    c.pub.curobs = curobs;
    c.pub.bfi = -1;
  }
  ~Bare() { dadmfree(&c.pub); }
  DA_IOCB* p() { return &c.pub; }
};

// Rows from..to appended through the plain write (the table's rows are
// stored as they are).
inline void AppendPlain(Table& t, hs_obsno_t from, hs_obsno_t to) {
  int32_t rl = t.x()->odsreclen;
  std::string buf;
  for (hs_obsno_t r = from; r <= to; r++) buf += Row(r, rl);
  Bare b(t, (int32_t)(to - from + 1), from);
  DA_IOB iob = {&buf[0], nullptr, (int32_t)(to - from + 1), -1};
  ASSERT_EQ(dandwio(b.p(), &iob), 0);
  ASSERT_EQ(t.x()->numobs, to);
}

// Files of a directory whose names contain `part`, sorted.
inline std::vector<std::string> Files(const std::string& dir, const std::string& part) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.find(part) != std::string::npos) out.push_back(dir + "/" + n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The data file of table `lower` as one byte string (partitions in order
// of their number; hosted, so logical offsets are file offsets).
inline std::string DataBytes(const Lib& lib, const std::string& lower) {
  std::vector<std::string> parts = Files(lib.dir.path(), lower + ".dpf.");
  std::sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) {
    auto num = [](const std::string& s) {
      // name.dpf.<uid>.<part>.<rev>.ryxo9
      size_t e = s.rfind(".ryxo9");
      size_t r = s.rfind('.', e - 1);
      size_t p = s.rfind('.', r - 1);
      return std::stol(s.substr(p + 1, r - p - 1));
    };
    return num(a) < num(b);
  });
  std::string all;
  for (const std::string& p : parts) all += sdatest::FileText(p);
  return all;
}

}  // namespace curtest
