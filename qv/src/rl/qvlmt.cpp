// The row-lock context of an open table (qvlmt.h).
#include "qvlmt.h"

#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "qvtbl.h"

namespace {

// Copies at most n characters of a NUL-terminated text into a field of n
// characters, filling the rest with blanks.
void Field(char* dst, size_t n, const char* src) {
  size_t k = strnlen(src, n);
  memcpy(dst, src, k);
  memset(dst + k, ' ', n - k);
}

// The manager's conflict flag for the row-locking bits of an open mode.
uint32_t ConflictFlags(int opnmode) {
  if (opnmode & (QV_OPN_RLREPORT1 | QV_OPN_RLREPORT2)) return PLM_SKIP;
  if (opnmode & QV_OPN_RLNOWAIT) return PLM_TIMEWAIT;  // with time-out 0
  if (opnmode & QV_OPN_RLWAIT) return PLM_WAIT;
  return 0;  // the manager fails at once
}

void Log(const char* what, QV_YOEHDL* yoe, int32_t rc) {
  hsprint("%s: Member=%.*s Reason=%s\n", what, (int)yoe->memname.len, yoe->memname.name,
          hsstrer(rc));
}

// The conflict fields for a row that another open table holds.  The
// manager's global mutex is held meanwhile, so the holder cannot close its
// handle and its open table (the ownid) stays; a row released in between
// names no one.
void NameHolder(QV_YOEHDL* yoe, hs_obsno_t recno) {
  QV_RLCTX* c = &yoe->rlctx;
  c->conobs = recno;
  c->contid = 0;
  memset(c->conosuser, '*', sizeof c->conosuser);
  memset(c->conspuser, '*', 8);
  c->conspuser[8] = '\0';
  plmhold(c->lmt, 1);
  void* owner = nullptr;
  if (plmowned(c->lmt, recno, &owner) == 0 && owner && owner != yoe) {
    QVDGCB* g = ((QV_YOEHDL*)owner)->gcb;
    if (g) {
      c->contid = __atomic_load_n(&g->zultid, __ATOMIC_SEQ_CST);
      Field(c->conosuser, sizeof c->conosuser, g->osuser);
      Field(c->conspuser, 8, g->user);
    }
  }
  plmhold(c->lmt, 0);
}

int32_t LockAdd(QV_YOEHDL* yoe, hs_obsno_t recno) {
  QV_RLCTX* c = &yoe->rlctx;
  if (!c->lmt) return QV_ASSERT();
  pthread_mutex_lock(&c->lock);
  for (int32_t i = 0; i < c->numlocked; i++) {
    if (c->lockvec[i] == recno) {
      pthread_mutex_unlock(&c->lock);
      return 0;  // held already
    }
  }
  if (c->numlocked >= c->numalloc) {
    pthread_mutex_unlock(&c->lock);
    return QV_RC_ASSERT;
  }
  PLM_CINFO ci;
  int32_t rc = plmlock(c->lmt, recno, 1, &ci);
  if (rc == 0) {
    c->lockvec[c->numlocked++] = recno;
  } else if (rc == PLM_RC_SKIPPED) {
    NameHolder(yoe, recno);
  } else if (rc != PLM_RC_CONFLICT && rc != PLM_RC_TIMEOUT) {
    Log("Unexpected lock error", yoe, rc);
  }
  pthread_mutex_unlock(&c->lock);
  return rc;
}

int32_t UnlockRow(QV_YOEHDL* yoe, hs_obsno_t recno) {
  QV_RLCTX* c = &yoe->rlctx;
  if (!c->lmt) return QV_ASSERT();
  pthread_mutex_lock(&c->lock);
  int32_t i = 0;
  while (i < c->numlocked && c->lockvec[i] != recno) i++;
  if (i == c->numlocked) {
    pthread_mutex_unlock(&c->lock);
    return QV_RC_NOTLOCKED;
  }
  memmove(c->lockvec + i, c->lockvec + i + 1, (size_t)(c->numlocked - i - 1) * sizeof *c->lockvec);
  c->numlocked--;
  int32_t rc = plmunlock(c->lmt, recno, 1);
  if (rc != 0)
    hsprint("Unlock failed: Member=%.*s Obs=%lld Reason=%s\n", (int)yoe->memname.len,
            yoe->memname.name, (long long)recno, hsstrer(rc));
  pthread_mutex_unlock(&c->lock);
  return rc;
}

int32_t UnlockAll(QV_YOEHDL* yoe) {
  QV_RLCTX* c = &yoe->rlctx;
  if (!c->lmt) return QV_ASSERT();
  pthread_mutex_lock(&c->lock);
  int32_t rc = 0;
  if (c->numlocked > 0) {
    rc = plmunlockv(c->lmt, c->lockvec, c->numlocked);
    if (rc != 0) {
      Log("Unable to unlock previous set", yoe, rc);
    } else {
      c->numlocked = 0;
      yoe->lastrand = 0;
    }
  }
  pthread_mutex_unlock(&c->lock);
  return rc;
}

int TestLock(QV_YOEHDL* yoe, hs_obsno_t recno) {
  QV_RLCTX* c = &yoe->rlctx;
  if (!c->lmt) return 0;
  void* owner = nullptr;
  return plmowned(c->lmt, recno, &owner) == 0 && owner == yoe ? 1 : 0;
}

}  // namespace

extern "C" {

int32_t qvoplmt(QV_YOEHDL* yoe) {
  QV_RLCTX* c = &yoe->rlctx;
  if (c->lmt) return QV_ASSERT();
  // A row list of a size that a transfer buffer can have.
  if (yoe->dp.wirblkfac < 0 || yoe->dp.wirblkfac >= (1 << 24)) return QV_ASSERT();
  c->numalloc = yoe->dp.wirblkfac + 1;
  c->numlocked = 0;
  c->lockvec = (hs_obsno_t*)qvalloc((size_t)c->numalloc * sizeof *c->lockvec);
  if (!c->lockvec) {
    c->numalloc = 0;
    return QV_RC_NOMEM;
  }
  memset(c->lockvec, 0, (size_t)c->numalloc * sizeof *c->lockvec);

  PLM_OSTR o;
  memset(&o, 0, sizeof o);
  o.lib = yoe->lib;
  o.resname = &yoe->memname;
  o.restype = yoe->memtype;
  o.flags = ConflictFlags(yoe->opnmode);
  o.timeout = 0;
  o.ownid = yoe;
  if (yoe->gcb) {
    o.conid = __atomic_load_n(&yoe->gcb->zultid, __ATOMIC_SEQ_CST);
    Field(o.conuser, sizeof o.conuser, yoe->gcb->user);
  } else {
    memset(o.conuser, ' ', sizeof o.conuser);
  }
  int32_t rc = plmopen(&o, &c->lmt);
  if (rc != 0) {
    free(c->lockvec);
    c->lockvec = nullptr;
    c->numalloc = 0;
    c->lmt = nullptr;
    return rc;
  }
  pthread_mutex_init(&c->lock, nullptr);
  c->addlockfp = LockAdd;
  c->unlockfp = UnlockRow;
  c->unlallfp = UnlockAll;
  c->islockfp = TestLock;
  return 0;
}

int32_t qvcllmt(QV_YOEHDL* yoe) {
  QV_RLCTX* c = &yoe->rlctx;
  if (!c->lmt) return 0;
  int32_t rc = UnlockAll(yoe);
  if (rc != 0) Log("qvcllmt: Failure to unlock on close", yoe, rc);
  free(c->lockvec);
  c->lockvec = nullptr;
  c->numalloc = 0;
  c->numlocked = 0;
  rc = plmclose(c->lmt);
  if (rc != 0) Log("qvcllmt: Failure from plmclose", yoe, rc);
  c->lmt = nullptr;
  pthread_mutex_destroy(&c->lock);
  return rc;
}

}  // extern "C"
