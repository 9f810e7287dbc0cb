// Helpers of the cluster tests: opens through the library's openfid and
// the control block of a cluster open.
#pragma once

#include <cstring>
#include <vector>

#include "dacl.h"
#include "dacur.h"
#include "idxtest.h"
#include "metatest.h"
#include "zdate.h"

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

// A monthly cluster `name` of the numeric columns key and other in library
// `lp`: generation g (from October 2021) holds gens[g], an empty entry
// leaves its slot empty.
inline void MakeMonthly(DA_LIB* lp, const char* name, const std::vector<std::vector<Row>>& gens) {
  DA_NAMESTR cols[2];
  char names[2][6] = {"key", "other"};
  for (int i = 0; i < 2; i++) {
    memset(&cols[i], 0, sizeof cols[i]);
    cols[i].name = names[i];
    cols[i].name_l = (int16_t)strlen(names[i]);
    cols[i].nvar0 = i + 1;
    cols[i].type = DA_NSNUM;
    cols[i].nlng = 8;
    cols[i].npos = 8 * i;
    cols[i].namepid = cols[i].labelpid = cols[i].nformpid = cols[i].niformpid = DA_STRP_NONE;
  }
  for (size_t g = 0; g < gens.size(); g++) {
    if (g > 0 && gens[g].empty()) continue;
    DA_OPNSTR r = metatest::Request(name, g == 0 ? DA_OMOUTPUT : DA_OMUPDATE);
    r.gendate = ziddmdy((int)g + 1, 10, 2021);
    if (g == 0) {
      r.flags = DA_OF_CLUSTER | CD_OF_MONTH;
      r.gennum_max = (int32_t)gens.size() + 1;
      r.idxsegsize = 16;
    }
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0) << name;
    if (g == 0) {
      ASSERT_EQ(f->head.mt.defvars(f, 2, cols), 0);
    }
    ASSERT_EQ(Append(f, gens[g]), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
}

}  // namespace clutest
