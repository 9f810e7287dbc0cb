// Test support of the request tests on open tables: a connection's library
// handle over a library directory, and open-table handles over its members,
// registered with the connection as the assign and open requests register
// them (released by qvfryhe and qvfryoe).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../sda/libtest.h"
#include "../sda/metatest.h"
#include "../sda/opentest.h"
#include "acl.h"
#include "hsnls.h"
#include "ix.h"
#include "qvlib.h"
#include "qvtbl.h"
#include "qvtest.h"

namespace qvyoekit {

inline U_SNAME Name(const char* s) {
  U_SNAME n;
  memset(&n, 0, sizeof n);
  n.len = (int16_t)strlen(s);
  memcpy(n.name, s, strlen(s));
  return n;
}

// The row numbers of index `name` of the open table `f` in key order (ties
// by row), read through its key-range cursor: from the global B-tree with
// `global`, else from the main component.
inline std::vector<hs_obsno_t> KeyOrder(DA_FID* f, const char* name, bool global) {
  std::vector<hs_obsno_t> out;
  U_SNAME n = Name(name);
  IX_INDEX_T* ix = nullptr;
  EXPECT_EQ(ixopen(f, &n, global ? IX_OO_GLOBAL : 0, 1, nullptr, &ix), 0) << name;
  if (!ix) return out;
  EXPECT_EQ(ix->fp.gsetpnt(ix, nullptr, IX_GE, 8, nullptr, IX_LE, 8, 0), 0);
  std::vector<char> keys(64 * 8);
  std::vector<hs_obsno_t> obs(64);
  for (int guard = 0; guard < 100000; ++guard) {
    int32_t cnt = 64;
    hs_int32_t g = ix->fp.ggetpnt(ix, nullptr, keys.data(), obs.data(), &cnt);
    EXPECT_GE(g, 0);
    if (g < 0) break;
    out.insert(out.end(), obs.begin(), obs.begin() + std::max(cnt, 0));
    if (cnt < 1 || g > 0) break;
  }
  EXPECT_EQ(ix_common_close(ix), 0);
  return out;
}

// A library handle of the connection: a new library in `dir`, or the
// storage library `shared` of another handle.
inline QV_YHEHDL* NewLib(QVDGCB* g, const std::string& dir, DA_LIB* shared = nullptr) {
  QV_YHEHDL* y = static_cast<QV_YHEHDL*>(calloc(1, sizeof(QV_YHEHDL)));
  hslinit(&y->list);
  hslinit(&y->yoelist);
  hslinit(&y->ycelist);
  pthread_mutex_init(&y->yoelock, nullptr);
  pthread_mutex_init(&y->ycelock, nullptr);
  y->gcb = g;
  memcpy(y->libname, "TESTLIB ", 8);
  if (shared) {
    y->lib = shared;
  } else {
    libtest::LibReq r(dir);
    r.create = 1;
    EXPECT_GE(dagtlib(r.get(), &y->lib), 0);
  }
  EXPECT_EQ(osmadd(g->osm, y, QV_OSM_YHE, &y->objid), 0);
  pthread_mutex_lock(&g->yhelock);
  hslinstail(&g->yhelist, &y->list);
  ++g->numyhe;
  pthread_mutex_unlock(&g->yhelock);
  return y;
}

// An open table of the library: member `mem` opened under `opn` with
// client open mode `opnmode`, rights `perms` and storage open mode `mode`,
// listed in the connection's object map and the library's open tables,
// with no data path yet.
inline QV_YOEHDL* NewTable(QV_YHEHDL* yhe, const char* mem, const char* opn, int32_t opnmode, int32_t mode,
                           uint32_t perms = 15) {
  QV_YOEHDL* y = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
  y->gcb = yhe->gcb;
  y->yhe = yhe;
  y->lib = yhe->lib;
  y->memname = Name(mem);
  y->opnname = Name(opn);
  memcpy(y->memtype, "DATA    ", 8);
  y->opnmode = opnmode;
  y->perms = perms;
  y->dp.dplisten = y->dp.dpcon = -1;
  DA_LIB* lp = yhe->lib;
  DA_OPNSTR r = metatest::Request(opn, mode);
  EXPECT_EQ(lp->mt.openfid(lp, &r, &y->fid), 0);
  EXPECT_EQ(osmadd(yhe->gcb->osm, y, QV_OSM_YOE, &y->objid), 0);
  hslinstail(&yhe->yoelist, &y->list);
  ++yhe->numyoe;
  return y;
}

// The same for output (open mode 0x2) or input (0x1).
inline QV_YOEHDL* NewTable(QV_YHEHDL* yhe, const char* mem, const char* opn, bool output) {
  return NewTable(yhe, mem, opn, output ? QV_OPN_OUTPUT : 0x1, output ? DA_OMOUTPUT : DA_OMINPUT);
}

// The decoded open request (8) of member `name` in client open mode
// `mode`: blank codec and effective user, 4096-byte wire blocks, no
// segment ratio, no generation selection.
inline DS_YOEOPEN OpenRequest(const char* name, int32_t mode) {
  DS_YOEOPEN r;
  memset(&r, 0, sizeof r);
  memset(r.memname, ' ', sizeof r.memname);
  memcpy(r.memname, name, strnlen(name, sizeof r.memname));
  memcpy(r.memtype, "DATA    ", 8);
  memcpy(r.diskcomp, "        ", 8);
  memcpy(r.effuser, "        ", 8);
  r.opnmode = mode;
  r.blocksize = 4096;
  r.maxsegratio = -1;
  r.gennum = -1000;
  return r;
}

// Makes table `name` in library `lp`: the columns `d`, index segments of
// `idxsegsize` rows, the `rows` rows laid out in `buf`, and an index per
// (name, key flags) on column `ixcol`, built over those rows.
inline void MakeTable(DA_LIB* lp, const char* name, opentest::Defs& d, int64_t idxsegsize, std::string& buf,
                      int32_t rows, const std::vector<std::pair<std::string, uint32_t>>& indexes = {},
                      int32_t ixcol = 1) {
  DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
  r.idxsegsize = idxsegsize;
  DA_FID* f = nullptr;
  ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  if (rows > 0) {
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), rows));
  }
  for (const auto& ixd : indexes) {
    ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, ixd.first, ixd.second, ixcol, buf, rows));
  }
  ASSERT_EQ(f->head.mt.closefid(f), 0);
}

// Member `mem` opened as a utility open (one that may change indexes),
// in storage too.
inline QV_YOEHDL* OpenUtility(QV_YHEHDL* yhe, const char* mem) {
  QV_YOEHDL* y = NewTable(yhe, mem, mem, false);
  DA_FID* f = nullptr;
  DA_OPNSTR r = metatest::Request(mem, DA_OMUTIL);
  EXPECT_EQ(yhe->lib->mt.openfid(yhe->lib, &r, &f), 0);
  EXPECT_EQ(y->fid->head.mt.closefid(y->fid), 0);
  y->fid = f;
  y->opnmode = QV_OPNM_UTILITY;
  return y;
}

// Table storage started and a master connection block of the user TESTER;
// the library handle a test makes in yhe_ is released after the test with
// its open tables.
class LibraryTest : public qvtest::GcbTest {
 protected:
  void SetUp() override {
    GcbTest::SetUp();
    ASSERT_TRUE(qvtest::ThreadServiceStarted());
    if (!HSGCB->nlsgcb) {
      ASSERT_EQ(hsnlsinit(), 0);
    }
    ASSERT_EQ(dainit(), 0);
    datrace(0);
    g_ = Master();
    acupncr("TESTER  ", "STAFF   ", &g_->user_token);
  }
  void TearDown() override {
    if (yhe_) qvfryhe(yhe_);
    GcbTest::TearDown();
    daterm();
  }

  QVDGCB* g_ = nullptr;
  QV_YHEHDL* yhe_ = nullptr;
};

}  // namespace qvyoekit
