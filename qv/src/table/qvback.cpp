// Backup columns: three columns at the end of a table that record, for
// every row, when it was last changed, its row number and whether it was
// deleted.  They are added to a new table's definition, hidden from
// clients that did not ask for them, and stamped by every writer.
#include <cstring>

#include "dacol.h"
#include "dastrp.h"
#include "hsutil.h"
#include "qvtbl.h"

namespace {

struct BACKVAR {
  const char* vname;
  unsigned char vtype;
  int32_t vlen;
  const char* vlabel;
};

const BACKVAR backVars[3] = {
    {"_BK0001_", DA_NSNUM, 8, "Last update date/time"},
    {"_BK0003_", DA_NSNUM, 8, "Observation number"},
    {"_BK0002_", DA_NSCHAR, 1, "Delete flag(0/1)"},
};

constexpr uint32_t kHasBackup = 0x10;  // table header flag

bool IsBackupName(const DA_NAMESTR& v, const char* vname) {
  return v.name && v.name_l == 8 && memcmp(v.name, vname, 8) == 0;
}

// The row offset of a backup column, or -1.
int32_t Offset(DA_FID* fp, const char* vname) {
  U_SNAME n;
  memset(&n, 0, sizeof n);
  n.len = 8;
  memcpy(n.name, vname, 8);
  int32_t nvar0 = FindVar(fp, &n);
  return nvar0 > 0 ? fp->allvars[nvar0 - 1].npos : -1;
}

}  // namespace

extern "C" {

int32_t qvdefbv(QV_YOEHDL*, int32_t* nvar, DA_NAMESTR* vars) {
  int added = 0;
  for (const BACKVAR& b : backVars) {
    bool present = false;
    int32_t rowlen = 0;
    for (int32_t i = 0; i < *nvar; ++i) {
      if (!present && IsBackupName(vars[i], b.vname)) present = true;
      rowlen += vars[i].nlng;
    }
    if (present) continue;
    DA_NAMESTR& v = vars[*nvar];
    memset(&v, 0, sizeof v);
    v.name = const_cast<char*>(b.vname);
    v.name_l = 8;
    v.label = const_cast<char*>(b.vlabel);
    v.label_l = (int16_t)strlen(b.vlabel);
    v.namepid = v.labelpid = v.nformpid = v.niformpid = DA_STRP_NONE;
    v.npos = rowlen;
    v.nlng = b.vlen;
    v.type = b.vtype;
    if (b.vtype == DA_NSCHAR) v.flags |= DA_NSF_NOTRANSCODE;
    ++*nvar;
    v.nvar0 = *nvar;
    ++added;
  }
  return added == 0 || added == 3 ? 0 : QV_RC_BKPARTIAL;
}

int32_t qvdrpbv(QV_YOEHDL* yoe) {
  int32_t n = yoe->fid->xoehdr->nvar;
  int32_t cols[3] = {n - 2, n - 1, n};
  return qvdropv(yoe, true, 3, cols);
}

int32_t qvupdbv(QV_YOEHDL* yoe, qv_bvcode_t rcode, hs_obsno_t baseobs, unsigned char* obsbuf, int32_t nobs) {
  DA_FID* fp = yoe->fid;
  if (!(fp->xoehdr->flags & kHasBackup)) return 0;
  int32_t when = Offset(fp, backVars[0].vname);
  int32_t obsno = Offset(fp, backVars[1].vname);
  int32_t del = Offset(fp, backVars[2].vname);
  int32_t obslen = fp->xoehdr->obslen;
  double now = hsdttme();
  unsigned char flag = rcode == QV_BVDELETE ? 1 : 0;
  for (int32_t i = 0; i < nobs; ++i) {
    unsigned char* row = obsbuf + (size_t)i * (size_t)obslen;
    double n = (double)(baseobs + i);
    if (when >= 0) memcpy(row + when, &now, sizeof now);
    if (obsno >= 0) memcpy(row + obsno, &n, sizeof n);
    if (del >= 0) row[del] = flag;
  }
  return 0;
}

}  // extern "C"
