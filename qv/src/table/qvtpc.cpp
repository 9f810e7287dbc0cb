// Wire transcoding of an open table: which directions need converting
// (tpflags), and the input (read) and output (write) contexts that convert
// the character columns of row buffers in place through a pipeline of the
// NLS library, padding with the target encoding's blanks.
//
// Character columns travel blank-padded to their length; the padding is no
// data, so a value is converted without its trailing blanks (when the
// source encoding writes blanks as ASCII bytes) and padded again in the
// target encoding.  A value that still does not fit is cut and reported.
//
// Threads: the evaluation threads of a parallel read share the open's
// input context.  The pipeline guards its own conversion state, and every
// call converts in the caller's buffer, so the context's only writes are
// the warning counts and the handle's first warning: they are taken with
// atomic operations on the (rare) warning path, and read once the read's
// threads have been joined (the close, the release).
#include <cstdlib>
#include <cstring>

#include "dacol.h"
#include "hs.h"
#include "hsnls.h"
#include "qvlib.h"
#include "qvtbl.h"

// The common part of both contexts.
struct QV_TPCOM {
  QV_YOEHDL* yoe;
  QKExtensionh nls;
  QKNLSPipelineh qktph;
  QKNLScei dstcei;
  QKNLScei srccei;
  QKNLS_ENCODING_ATTRIB dsteprop;
  QKNLS_ENCODING_ATTRIB srceprop;
  QKNLS_Trans_Opts_S topts;
};

struct QV_ITPC {
  QV_TPCOM c;
  int32_t ntrans;
  int32_t* tpnvar0;  // in the same block, behind the context
  uint32_t ntptrunc;
  uint32_t ntpmap;
};

struct QV_OTPC {
  QV_TPCOM c;
  uint32_t ntptrunc;
  uint32_t ntpmap;
};

namespace {

constexpr int32_t kTrunc = (int32_t)0x803fe807;
constexpr int32_t kNoMap = (int32_t)0x803fe808;

int NameLen(const U_SNAME& n) {
  return n.len < 0 ? 0 : (n.len > (int)sizeof n.name ? (int)sizeof n.name : n.len);
}

bool Converted(const DA_NAMESTR* np) { return np->type == DA_NSCHAR && !(np->flags & DA_NSF_NOTRANSCODE); }

int32_t Columns(DA_FID* fp) { return fp->numvar && fp->vars ? *fp->numvar : 0; }

// Describes both encodings and makes the pipeline: 0, 0x8000040e or
// 0x80000408 (logged).
int32_t Start(QV_TPCOM* c, QV_YOEHDL* yoe, QKNLScei src, QKNLScei dst) {
  c->yoe = yoe;
  c->nls = hsnlshandle();
  c->srccei = src;
  c->dstcei = dst;
  if (!c->nls || c->nls->describeEncoding(c->nls, dst, &c->dsteprop) != 0 ||
      c->nls->describeEncoding(c->nls, src, &c->srceprop) != 0)
    return QV_RC_TPENC;
  c->topts.flags |= 0x1;
  c->qktph = c->nls->pipelineCreate(c->nls, src, dst, &c->topts, 0);
  if (!c->qktph) {
    hsprint("QKNLS_ERROR(line %d): TPCreate failed: Member=%.*s\n", __LINE__, NameLen(yoe->memname),
            yoe->memname.name);
    return QV_RC_TPCREATE;
  }
  return 0;
}

void Finish(QV_TPCOM* c, const char* what, uint32_t ntrunc, uint32_t nmap) {
  QV_YOEHDL* yoe = c->yoe;
  if (ntrunc != 0 || nmap != 0)
    hsprint("QKNLS_ERROR(line %d): TRUNCWARN lost %s data: Member=%.*s TRUNC=%u times MAP=%u times\n", __LINE__,
            what, NameLen(yoe->memname), yoe->memname.name, ntrunc, nmap);
  if (c->qktph) c->qktph->gen.destroy(c->qktph);
  c->qktph = nullptr;
}

// What one direction's conversion needs to report.
struct Direction {
  hs_nlsenv_t* blanks;  // the target encoding
  int32_t rctrunc, rcmap;
  int32_t warntrunc, warnmap;
  int32_t* stat;
  bool decimal;  // the log lines print the status in decimal
};

// Converts one value in place: 0 or the failure (logged).
int32_t Convert(QV_TPCOM* c, const Direction& d, const DA_NAMESTR* np, unsigned char* p, uint32_t* ntrunc,
                uint32_t* nmap) {
  QV_YOEHDL* yoe = c->yoe;
  size_t len = (size_t)np->nlng;
  size_t inlen = len;
  if (c->srceprop.asciicompat)
    while (inlen > 0 && p[inlen - 1] == ' ') --inlen;
  size_t outlen = 0;
  int32_t st = inlen > 0 ? c->qktph->Transcode(c->qktph, p, inlen, p, len, &outlen, &c->topts) : 0;
  if (outlen > len) outlen = len;
  int nl = np->name ? np->name_l : 0;
  const char* nm = np->name ? np->name : "";
  if (st == kTrunc || st == kNoMap) {
    if (!(yoe->yhe && (yoe->yhe->flags & QV_YHE_TPWARN))) {
      if (d.decimal)
        hsprint("QKNLS_ERROR(line %d): Member=%.*s Var=%.*s QKSTAT=%d\n", __LINE__, NameLen(yoe->memname),
                yoe->memname.name, nl, nm, st);
      else
        hsprint("QKNLS_ERROR(line %d): Member=%.*s Var=%.*s QKSTAT=0x%x\n", __LINE__, NameLen(yoe->memname),
                yoe->memname.name, nl, nm, (unsigned)st);
      return st == kTrunc ? d.rctrunc : d.rcmap;
    }
    __atomic_fetch_add(st == kTrunc ? ntrunc : nmap, 1u, __ATOMIC_RELAXED);
    int32_t none = 0;
    __atomic_compare_exchange_n(d.stat, &none, st == kTrunc ? d.warntrunc : d.warnmap, false, __ATOMIC_RELAXED,
                                __ATOMIC_RELAXED);
  } else if (st != 0) {
    if (d.decimal)
      hsprint("QKNLS_ERROR(line %d): Unexpected TP failure: Member=%.*s Var=%.*s QKSTAT=%d\n", __LINE__,
              NameLen(yoe->memname), yoe->memname.name, nl, nm, st);
    else
      hsprint("QKNLS_ERROR(line %d): Unexpected TP failure: Member=%.*s Var=%.*s QKSTAT=0x%x\n", __LINE__,
              NameLen(yoe->memname), yoe->memname.name, nl, nm, (unsigned)st);
    return QV_RC_TPFAIL;
  }
  if (outlen < len) {
    if (d.blanks && d.blanks->nls_blankfill)
      d.blanks->nls_blankfill(d.blanks, reinterpret_cast<char*>(p + outlen), (hs_int32_t)(len - outlen));
    else
      memset(p + outlen, ' ', len - outlen);
  }
  return 0;
}

// Whether a read pass with `flags` converts a column with transcoding
// marks `m`: every column (8), those converted early (1), those not (2),
// those converted in no other pass (4).
bool Wanted(int32_t flags, unsigned char m) {
  if (flags & QV_TPC_ALL) return true;
  if (flags & QV_TPC_EARLY) return (m & 0x1) != 0;
  if (flags & QV_TPC_LATE) return !(m & 0x1);
  return !(m & 0x3);
}

// A column that a conversion pass leaves alone.
const DA_NAMESTR kSkip = {};

// Converts the rows in place, one column after another as `column` (by
// index, null after the last, kSkip to pass) gives them; *ntrans counts
// the rows done.
template <typename ColumnAt>
int32_t ConvertRows(QV_TPCOM* c, const Direction& d, unsigned char* obsbuf, int64_t numobs, int64_t* ntrans,
                    uint32_t* ntrunc, uint32_t* nmap, ColumnAt column) {
  int32_t obslen = c->yoe->fid->xoehdr->obslen;
  for (int64_t r = 0; r < numobs; ++r) {
    unsigned char* row = obsbuf + r * obslen;
    for (int32_t i = 0;; ++i) {
      const DA_NAMESTR* np = column(i);
      if (!np) break;
      if (np == &kSkip) continue;
      int32_t rc = Convert(c, d, np, row + np->npos, ntrunc, nmap);
      if (rc != 0) return rc;
    }
    *ntrans = r + 1;
  }
  return 0;
}

}  // namespace

extern "C" {

void qvtpneeded(QV_YOEHDL* yoe) {
  yoe->wire.tpflags = 0;
  if (yoe->flags & QV_YOE_NOTRANS) {
    yoe->wire.tpflags = QV_TP_OFF;
    return;
  }
  DA_FID* fp = yoe->fid;
  if (!fp || !hsnlstpneeded(yoe->wire.wireenv, fp->nlsenv)) return;
  QV_KVCTX* kv = yoe->kvctx;
  if (kv)
    for (int32_t i = 0; i < kv->nvar; ++i)
      if (Converted(kv->kvec[i].np)) yoe->wire.tpflags |= QV_TP_READ;
  int32_t n = Columns(fp);
  for (int32_t i = 0; i < n; ++i) {
    if (!Converted(&fp->vars[i])) continue;
    if (!kv) yoe->wire.tpflags |= QV_TP_READ;
    if (yoe->opnmode & (QV_OPN_OUTPUT | QV_OPNM_UPDATE | QV_OPNM_UTILITY)) yoe->wire.tpflags |= QV_TP_WRITE;
    break;
  }
}

int32_t qvitpcinit(QV_YOEHDL* yoe, QV_ITPC** newtpc) {
  *newtpc = nullptr;
  if (!(yoe->wire.tpflags & QV_TP_READ)) return QV_RC_ASSERT;
  DA_FID* fp = yoe->fid;
  QV_KVCTX* kv = yoe->kvctx;
  int32_t n = kv ? kv->nvar : Columns(fp);
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i) count += Converted(kv ? kv->kvec[i].np : &fp->vars[i]);
  if (count == 0) return qvassert("qvtktrans", __LINE__);
  QV_ITPC* tpc = static_cast<QV_ITPC*>(calloc(1, sizeof(QV_ITPC) + (size_t)count * sizeof(int32_t)));
  if (!tpc) return QV_RC_NOMEM;
  tpc->ntrans = count;
  tpc->tpnvar0 = reinterpret_cast<int32_t*>(tpc + 1);
  int32_t rc = Start(&tpc->c, yoe, fp->nlsenv->encoding, yoe->wire.wireenv->encoding);
  if (rc != 0) {
    qvitpcterm(tpc);
    return rc;
  }
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    DA_NAMESTR* np = kv ? kv->kvec[i].np : &fp->vars[i];
    if (Converted(np)) tpc->tpnvar0[k++] = np->nvar0;
  }
  *newtpc = tpc;
  return 0;
}

int32_t qvitpctrans(QV_ITPC* vtpc, unsigned char* obsbuf, int64_t numobs, int32_t flags, int64_t* ntrans) {
  *ntrans = 0;
  QV_YOEHDL* yoe = vtpc->c.yoe;
  DA_FID* fp = yoe->fid;
  if (!(flags & (QV_TPC_ALL | QV_TPC_EARLY | QV_TPC_LATE | QV_TPC_REST))) return QV_ASSERT();
  const unsigned char* marks = fp->transcodevec;
  int32_t nmarks = reinterpret_cast<DA_FIDP*>(fp)->tpveclen;  // bytes of the vector
  Direction d = {yoe->wire.wireenv, QV_RC_TPRTRUNC, QV_RC_TPRMAP, 0x41b, 0x41d, &yoe->wire.itpstat, false};
  return ConvertRows(&vtpc->c, d, obsbuf, numobs, ntrans, &vtpc->ntptrunc, &vtpc->ntpmap,
                     [&](int32_t i) -> const DA_NAMESTR* {
                       if (i >= vtpc->ntrans) return nullptr;
                       int32_t nvar0 = vtpc->tpnvar0[i];
                       unsigned char m = marks && nvar0 < nmarks ? marks[nvar0] : 0;
                       return Wanted(flags, m) ? &fp->allvars[nvar0 - 1] : &kSkip;
                     });
}

int32_t qvitpcterm(QV_ITPC* vtpc) {
  if (!vtpc) return 0;
  Finish(&vtpc->c, "input", vtpc->ntptrunc, vtpc->ntpmap);
  free(vtpc);
  return 0;
}

int32_t qvotpcinit(QV_YOEHDL* yoe, QV_OTPC** newtpc) {
  *newtpc = nullptr;
  if (!(yoe->wire.tpflags & QV_TP_WRITE)) return QV_RC_ASSERT;
  QV_OTPC* tpc = static_cast<QV_OTPC*>(calloc(1, sizeof(QV_OTPC)));
  if (!tpc) return QV_RC_NOMEM;
  int32_t rc = Start(&tpc->c, yoe, yoe->wire.wireenv->encoding, yoe->fid->nlsenv->encoding);
  if (rc != 0) {
    qvotpcterm(tpc);
    return rc;
  }
  *newtpc = tpc;
  return 0;
}

int32_t qvotpctrans(QV_OTPC* vtpc, unsigned char* obsbuf, int64_t numobs, int64_t* ntrans) {
  *ntrans = 0;
  QV_YOEHDL* yoe = vtpc->c.yoe;
  DA_FID* fp = yoe->fid;
  Direction d = {fp->nlsenv, QV_RC_TPWTRUNC, QV_RC_TPWMAP, 0x41c, 0x41e, &yoe->wire.otpstat, true};
  int32_t n = Columns(fp);
  return ConvertRows(&vtpc->c, d, obsbuf, numobs, ntrans, &vtpc->ntptrunc, &vtpc->ntpmap,
                     [&](int32_t i) -> const DA_NAMESTR* {
                       if (i >= n) return nullptr;
                       return Converted(&fp->vars[i]) ? &fp->vars[i] : &kSkip;
                     });
}

int32_t qvotpcterm(QV_OTPC* vtpc) {
  if (!vtpc) return 0;
  Finish(&vtpc->c, "output", vtpc->ntptrunc, vtpc->ntpmap);
  free(vtpc);
  return 0;
}

}  // extern "C"
