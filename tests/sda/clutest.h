// Helpers of the cluster tests: opens through the library's openfid and
// the control block of a cluster open.
#pragma once

#include <cstring>
#include <vector>

#include "dacl.h"
#include "dacur.h"
#include "idxtest.h"
#include "metatest.h"

namespace clutest {

inline hs_int32_t Open(metatest::Lib& lib, DA_OPNSTR* r, DA_FID** f) {
  return lib.lib->pub.mt.openfid(&lib.lib->pub, r, f);
}

// Opens an existing table or cluster in `mode` (for a generation open, the
// date that chooses the generation).
inline DA_FID* OpenAs(metatest::Lib& lib, const char* name, int32_t mode, double date = 0) {
  DA_OPNSTR r = metatest::Request(name, mode);
  r.gendate = date;
  DA_FID* f = nullptr;
  EXPECT_EQ(Open(lib, &r, &f), 0) << name;
  return f;
}

inline CD_FCB* Fcb(DA_FID* f) { return cdfidp(f)->fcb; }

using idxtest::Name;

// Rows of two numeric columns: the key and a second value.
struct Row {
  double key, other;
};

// Appends the rows at the end of an open table or cluster.
inline hs_int32_t Append(DA_FID* f, const std::vector<Row>& v) {
  if (v.empty()) return 0;
  DA_IOCB* c = nullptr;
  hs_int32_t rc = f->head.mt.getiocb(f, DA_IOBYOBS | DA_IOSEQ, &c);
  if (rc != 0) return rc;
  std::vector<Row> buf(v);
  DA_IOB iob{(char*)buf.data(), nullptr, (int32_t)v.size(), f->xoehdr->numobs + 1};
  rc = c->mt.setbuf(c, &iob, f->xoehdr->ioreclen * (int32_t)v.size());
  if (rc == 0) rc = c->mt.dawritev(c, 1);
  hs_int32_t frc = c->mt.freeiocb(c);
  return rc != 0 ? rc : frc;
}

}  // namespace clutest
