// Hidden columns of an open table: the columns the open removes from the
// column list that table storage reports (the backup columns unless asked
// for, and the columns the user may not read), and the byte spans of the
// row that are overwritten before rows go to the client.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "acl.h"
#include "dacol.h"
#include "hs.h"
#include "qvlib.h"
#include "qvtbl.h"

namespace {
constexpr int32_t kBatch = 32;     // column numbers handed to qvdropv at a time
constexpr int32_t kColumnClass = 5;
constexpr unsigned char kFill = 0x66;

// Grows a vector by exactly `more` entries.
template <typename T>
bool Grow(T** vec, int32_t* max, int32_t more) {
  void* p = realloc(*vec, ((size_t)*max + (size_t)more) * sizeof(T));
  if (!p) return false;
  *vec = static_cast<T*>(p);
  *max += more;
  return true;
}

// Case-blind equality of two names, the shorter taken as blank-filled.
bool SameName(const char* a, int alen, const char* b, int blen) {
  int n = alen > blen ? alen : blen;
  for (int i = 0; i < n; ++i) {
    unsigned char ca = i < alen ? (unsigned char)a[i] : ' ';
    unsigned char cb = i < blen ? (unsigned char)b[i] : ' ';
    if (toupper(ca) != toupper(cb)) return false;
  }
  return true;
}

}  // namespace

extern "C" {

int32_t FindVar(DA_FID* fid, const U_SNAME* name) {
  int32_t n = fid->xoehdr ? fid->xoehdr->nvar : 0;
  int nl = name->len < 0 ? 0 : (name->len > (int)sizeof name->name ? (int)sizeof name->name : name->len);
  for (int32_t i = 0; i < n; ++i) {
    const DA_NAMESTR* np = &fid->allvars[i];
    if (SameName(np->name ? np->name : "", np->name ? np->name_l : 0, name->name, nl)) return np->nvar0;
  }
  return -1;
}

int32_t qvdropv(QV_YOEHDL* yoe, bool backup_vars, int32_t count, const int32_t* vars) {
  if (count <= 0) return 0;
  QV_DR* dr = &yoe->wire.drctx;
  DA_FID* fp = yoe->fid;
  int32_t ncols = fp->xoehdr->nvar;
  for (int32_t i = 0; i < count; ++i)
    if (vars[i] < 1 || vars[i] > ncols) return QV_ASSERT();
  if (dr->dropcnt + count > dr->dropmax && !Grow(&dr->drop, &dr->dropmax, count)) return QV_RC_NOMEM;
  if (!backup_vars && dr->fillcnt + count > dr->fillmax && !Grow(&dr->dfills, &dr->fillmax, count))
    return QV_RC_NOMEM;
  for (int32_t i = 0; i < count; ++i) {
    dr->drop[dr->dropcnt++] = vars[i];
    if (backup_vars) continue;
    const DA_NAMESTR* np = &fp->allvars[vars[i] - 1];
    dr->dfills[dr->fillcnt++] = QV_DFILL{np->npos, np->nlng};
  }
  return 0;
}

int32_t qvdrpav(QV_YOEHDL* yoe, const PSTOKEN* effuser) {
  QV_YHEHDL* yhe = yoe->yhe;
  if (!yhe || !yhe->acl) return 0;
  int32_t count = 0;
  U_SNAME* cols = nullptr;
  int32_t rc = acrsgcn(yhe->acl, &yoe->owner_token, yoe->resid, 0, &count, &cols);
  if (rc != 0) return rc;
  if (count <= 0 || !cols) {
    free(cols);
    return 0;
  }
  yoe->flags |= QV_YOE_COLACL;
  int32_t batch[kBatch];
  int32_t nb = 0;
  for (int32_t i = 0; i < count && rc == 0; ++i) {
    int32_t nvar0 = FindVar(yoe->fid, &cols[i]);
    if (nvar0 < 0) continue;
    qv_resid_t id;
    memset(id, 0, sizeof id);
    acmcres(&yoe->memname, yoe->memtype, &cols[i], id);
    uint32_t rights = 0;
    int32_t grc = acrsgtp(yhe->acl, effuser, &yoe->owner_token, kColumnClass, id, &rights);
    if (grc == AC_RC_NOENTRY)
      rights = yoe->perms;
    else if (grc < 0)
      rights = 0;
    // A column the user may not read is hidden whatever the open mode: an
    // update open reads rows as well (point, get-by-number and fetch).
    if (!(rights & 0x1)) {
      yoe->flags |= QV_YOE_DROPREAD;
      batch[nb++] = nvar0;
      if (nb == kBatch) {
        rc = qvdropv(yoe, false, nb, batch);
        nb = 0;
      }
    }
    if (rc == 0 && !(yoe->opnmode & QV_OPNM_INPUT) && !(rights & 0x2)) rc = QV_RC_NOWRITE;
  }
  if (rc == 0 && nb > 0) rc = qvdropv(yoe, false, nb, batch);
  free(cols);
  return rc;
}

int32_t qvdrope(QV_YOEHDL* yoe) {
  QV_DR* dr = &yoe->wire.drctx;
  DA_FID* fp = yoe->fid;
  if (dr->dropcnt > 0) {
    int32_t rc = fp->head.mt.dropvars ? fp->head.mt.dropvars(fp, dr->dropcnt, dr->drop) : QV_ASSERT();
    if (rc != 0) return rc;
  }
  free(dr->drop);
  dr->drop = nullptr;
  dr->dropcnt = dr->dropmax = 0;
  // Spans that continue the previous kept span join it.
  int32_t kept = 0;
  for (int32_t i = 0; i < dr->fillcnt; ++i) {
    QV_DFILL f = dr->dfills[i];
    if (kept > 0 && dr->dfills[kept - 1].fill_offset + dr->dfills[kept - 1].fill_len == f.fill_offset)
      dr->dfills[kept - 1].fill_len += f.fill_len;
    else
      dr->dfills[kept++] = f;
  }
  dr->fillcnt = kept;
  return 0;
}

int32_t qvdrfill(QV_YOEHDL* yoe, unsigned char* obsbuf, int64_t obsoff, int64_t stride, int64_t numobs) {
  const QV_DR* dr = &yoe->wire.drctx;
  if (dr->fillcnt <= 0) return 0;
  for (int64_t r = 0; r < numobs; ++r) {
    unsigned char* row = obsbuf + obsoff + r * stride;
    for (int32_t i = 0; i < dr->fillcnt; ++i)
      memset(row + dr->dfills[i].fill_offset, kFill, (size_t)dr->dfills[i].fill_len);
  }
  return 0;
}

int32_t qvdrfre(QV_YOEHDL* yoe) {
  free(yoe->wire.drctx.drop);
  free(yoe->wire.drctx.dfills);
  yoe->wire.drctx = QV_DR{};
  return 0;
}

}  // extern "C"
