// Column requests of an open table: the column definition (9, reply 9) that
// collects the columns of a table created by the open and hands them to
// storage at the last one, the load request (10, reply 10) that settles the
// data connection's buffer sizes and the transcoder of rows from the
// client, and the column rename (32, reply 32) that changes the name and
// attributes of one column through storage's define-columns operation.
//
// Both column requests carry the same column layout: the fixed fields, a
// counted label, then the rest.  The label length is checked against its
// 256-byte field and against the body before anything is read behind it;
// the column count that sizes the descriptor vector is bounded; a column
// name that would be unsafe in a file name (an index named after the
// column takes it into its component files) is refused before storage
// sees it; a column that does not fit the row is refused before it is
// counted, so that the client may send it again.
//
// Locking: none.  The requests run on the client thread, which alone uses
// the open table's descriptor vector.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dacol.h"
#include "dastrp.h"
#include "hs.h"
#include "hscheck.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvtrace.h"
#include "zstr.h"

namespace {

constexpr int32_t kNameWidth = 32;
constexpr int32_t kLabelMax = 256;
constexpr int32_t kColumnsMax = 32767;  // the most columns a table may have
constexpr int32_t kLabelAt = 64;        // body offset of the label
constexpr int32_t kTail = 122;          // bytes from the label's end to ntattr's end
constexpr uint32_t kTableStats = 0x8000;  // table header: columns keep minimum and maximum

// One column as the definition and rename requests carry it.
struct ColumnWire {
  int32_t openid, obslen, nvar, varnum;
  char name[4];
  char nname[kNameWidth];
  unsigned char ntype, nsubtype, nsort, nfj;
  int32_t labell;
  const char* label;
  uint32_t flags;
  int32_t npos;
  int16_t nlng;
  int32_t nvar0;
  char nform[kNameWidth];
  int16_t nfl, nfd;
  char niform[kNameWidth];
  int16_t nifl, nifd;
  int32_t ryxoflag;
  int32_t npos2, nipos, nlng2, nprec;
  int16_t nscale;
  uint16_t ntattr;
  unsigned char ntype2;
};

int16_t BE16(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return (int16_t)(b[0] << 8 | b[1]);
}

// Decodes a column body of `len` bytes (`extra`: bytes that follow ntattr,
// 1 for the definition's ntype2).  0, 0x80000344 for a body shorter than
// its fixed fields, 0x80000220 for a label length outside its field or
// the body.
int32_t DecodeColumn(const char* b, int32_t len, int32_t extra, ColumnWire* c) {
  if (len < kLabelAt + kTail + extra) return QV_RC_NOBODY;
  c->openid = qvmem::GetBE32(b);
  c->obslen = qvmem::GetBE32(b + 4);
  c->nvar = qvmem::GetBE32(b + 8);
  c->varnum = qvmem::GetBE32(b + 12);
  memcpy(c->name, b + 16, 4);
  memcpy(c->nname, b + 20, kNameWidth);
  c->ntype = (unsigned char)b[52];
  c->nsubtype = (unsigned char)b[53];
  c->nsort = (unsigned char)b[57];
  c->nfj = (unsigned char)b[58];
  c->labell = qvmem::GetBE32(b + 60);
  if (c->labell < 0 || c->labell > kLabelMax || c->labell > len - (kLabelAt + kTail + extra)) return DA_RC_INVALID;
  c->label = c->labell > 0 ? b + kLabelAt : nullptr;
  const char* t = b + kLabelAt + c->labell;
  c->flags = (uint32_t)qvmem::GetBE32(t);
  c->npos = qvmem::GetBE32(t + 4);
  c->nlng = BE16(t + 8);
  c->nvar0 = qvmem::GetBE32(t + 10);
  memcpy(c->nform, t + 14, kNameWidth);
  c->nfl = BE16(t + 46);
  c->nfd = BE16(t + 48);
  memcpy(c->niform, t + 50, kNameWidth);
  c->nifl = BE16(t + 82);
  c->nifd = BE16(t + 84);
  c->ryxoflag = qvmem::GetBE32(t + 86);
  c->npos2 = qvmem::GetBE32(t + 102);
  c->nipos = qvmem::GetBE32(t + 106);
  c->nlng2 = qvmem::GetBE32(t + 110);
  c->nprec = qvmem::GetBE32(t + 114);
  c->nscale = BE16(t + 118);
  c->ntattr = (uint16_t)BE16(t + 120);
  c->ntype2 = extra > 0 ? (unsigned char)t[122] : 0;
  return 0;
}

// 0 when the column name may reach storage (a blank name is left to it
// when `blank_ok`), else 0x80000220.
int32_t CheckColumnName(const ColumnWire& c, bool blank_ok) {
  if (memchr(c.nname, '\0', kNameWidth)) return DA_RC_INVALID;
  U_SNAME n;
  qvmem::MakeName(c.nname, kNameWidth, &n);
  return qvmem::CheckName(n, blank_ok) == 0 ? 0 : DA_RC_INVALID;
}

// Everything of the descriptor but its strings.
void FillColumn(const ColumnWire& c, DA_NAMESTR* v) {
  v->type = c.ntype;
  v->subtype = c.nsubtype;
  v->sort = (signed char)c.nsort;
  v->justify = c.nfj;
  v->flags = c.flags;
  v->npos = c.npos;
  v->nlng = c.nlng;
  v->nvar0 = c.nvar0;
  v->nfl = c.nfl;
  v->nfd = c.nfd;
  v->nifl = c.nifl;
  v->nifd = c.nifd;
  v->npos2 = c.npos2;
  v->nlng2 = c.nlng2;
  v->nipos = c.nipos;
  v->nprec = (uint32_t)c.nprec;
  v->ntattr = c.ntattr;
  v->ntype2 = c.ntype2;
  v->nscale = c.nscale;
  v->namepid = v->labelpid = v->nformpid = v->niformpid = DA_STRP_NONE;
}

// The vector's text areas: name, format, informat, label.
constexpr int32_t kTextArea = 3 * kNameWidth + kLabelMax;

// Frees the open table's descriptor vector.
void DropVars(QV_YOEHDL* yoe) {
  free(yoe->vars);
  yoe->vars = nullptr;
  yoe->varmax = 0;
  yoe->varcols = 0;
  yoe->varnum = 0;
}

// Adds the collected column and, at the last one of a table opened for
// output, defines the columns in storage.  0 or a status; a refusal
// leaves the vector as it was.
int32_t DefineColumn(QV_YOEHDL* yoe, const ColumnWire& c) {
  DA_XOEHEAD* x = yoe->fid->xoehdr;
  if (!yoe->vars) {
    if (c.nvar < 1 || c.nvar > kColumnsMax) return DA_RC_INVALID;
    int32_t n = c.nvar + ((x->flags & DA_XOE_F10) ? 3 : 0);
    int32_t rc = qvvarinit(n, &yoe->vars);
    if (rc != 0) return rc;
    yoe->varmax = n;
    yoe->varcols = c.nvar;
    yoe->varnum = 0;
  } else if (c.nvar != yoe->varcols) {
    return DA_RC_INVALID;
  }
  if (c.varnum != yoe->varnum + 1 || c.varnum > yoe->varcols) return QV_RC_SEQUENCE;
  if (c.nlng < 1 || c.npos < 0 || (int64_t)c.npos + c.nlng > c.obslen) {
    return QV_ASSERT();
  }
  DA_NAMESTR* v = &yoe->vars[yoe->varnum];
  char* name = v->name;
  char* nform = v->nform;
  char* niform = v->niform;
  char* label = v->label;
  memset(v, 0, sizeof *v);
  FillColumn(c, v);
  v->name_l = (int16_t)zstrip(c.nname, kNameWidth);
  memcpy(name, c.nname, (size_t)v->name_l);
  v->nform_l = (int16_t)zstrip(c.nform, kNameWidth);
  memcpy(nform, c.nform, (size_t)v->nform_l);
  v->niform_l = (int16_t)zstrip(c.niform, kNameWidth);
  memcpy(niform, c.niform, (size_t)v->niform_l);
  v->label_l = (int16_t)c.labell;
  if (c.labell > 0) memcpy(label, c.label, (size_t)c.labell);
  v->name = name;
  v->nform = nform;
  v->niform = niform;
  v->label = label;
  if (c.ryxoflag & 0x1) {
    v->flags |= DA_NSF_STATS;
    x->flags |= kTableStats;
  }
  ++yoe->varnum;
  if (!(yoe->opnmode & QV_OPN_OUTPUT) || c.varnum != c.nvar) return 0;
  int32_t count = yoe->varnum;
  int32_t rc = 0;
  if (x->flags & DA_XOE_F10) rc = qvdefbv(yoe, &count, yoe->vars);
  if (rc == 0) {
    DA_FID* fid = yoe->fid;
    int32_t drc = fid->head.mt.defvars(fid, count, yoe->vars);
    if (drc < 0) rc = drc;
  }
  DropVars(yoe);
  return rc;
}

}  // namespace

extern "C" {

int32_t qvvarinit(int32_t count, DA_NAMESTR** vars) {
  *vars = nullptr;
  if (count < 1 || count > kColumnsMax + 3) return DA_RC_INVALID;
  size_t each = sizeof(DA_NAMESTR) + kTextArea;
  DA_NAMESTR* v = static_cast<DA_NAMESTR*>(calloc((size_t)count, each));
  if (!v) return QV_RC_NOMEM;
  char* text = reinterpret_cast<char*>(v + count);
  for (int32_t i = 0; i < count; ++i, text += kTextArea) {
    v[i].name = text;
    v[i].nform = text + kNameWidth;
    v[i].niform = text + 2 * kNameWidth;
    v[i].label = text + 3 * kNameWidth;
  }
  *vars = v;
  return 0;
}

void qvfrvars(QV_YOEHDL* yoe) { DropVars(yoe); }

int32_t qvyoedefcols(QV_YOEHDL* yoe, int32_t count, const DA_NAMESTR* cols, int32_t obslen) {
  if (count < 1 || count > kColumnsMax || !cols) return DA_RC_INVALID;
  if (!(yoe->opnmode & QV_OPN_OUTPUT)) return QV_RC_SEQUENCE;
  for (int32_t i = 0; i < count; ++i) {
    const DA_NAMESTR& v = cols[i];
    ColumnWire c;
    memset(&c, 0, sizeof c);
    c.openid = yoe->objid;
    c.obslen = obslen;
    c.nvar = count;
    c.varnum = i + 1;
    memcpy(c.name, "NAME", 4);
    auto pad = [](char* out, const char* in, int32_t len) {
      memset(out, ' ', kNameWidth);
      if (in && len > 0) memcpy(out, in, (size_t)(len > kNameWidth ? kNameWidth : len));
    };
    // A name longer than its field is refused, not cut.
    if (v.name_l > kNameWidth || v.nform_l > kNameWidth || v.niform_l > kNameWidth || v.label_l < 0 ||
        v.label_l > kLabelMax)
      return DA_RC_INVALID;
    pad(c.nname, v.name, v.name_l);
    pad(c.nform, v.nform, v.nform_l);
    pad(c.niform, v.niform, v.niform_l);
    c.ntype = v.type;
    c.nsubtype = v.subtype;
    c.nsort = (unsigned char)v.sort;
    c.nfj = v.justify;
    c.labell = v.label ? v.label_l : 0;
    c.label = c.labell > 0 ? v.label : nullptr;
    c.flags = v.flags;
    c.npos = v.npos;
    if (v.nlng < 1 || v.nlng > INT16_MAX) return DA_RC_INVALID;
    c.nlng = (int16_t)v.nlng;
    c.nvar0 = v.nvar0;
    c.nfl = v.nfl;
    c.nfd = v.nfd;
    c.nifl = v.nifl;
    c.nifd = v.nifd;
    c.npos2 = v.npos2;
    c.nipos = v.nipos;
    c.nlng2 = v.nlng2;
    c.nprec = (int32_t)v.nprec;
    c.nscale = v.nscale;
    c.ntattr = v.ntattr;
    c.ntype2 = v.ntype2;
    int32_t rc = CheckColumnName(c, false);
    if (rc == 0) rc = DefineColumn(yoe, c);
    if (rc != 0) {
      DropVars(yoe);
      return rc;
    }
  }
  return 0;
}

int32_t qvyoeload(QV_YOEHDL* yoe) {
  DA_XOEHEAD* x = yoe->fid->xoehdr;
  if (x->obslen > 0 && yoe->rd.iobufsize == 0) qvwirbf(yoe);
  qvtpneeded(yoe);
  if (!(yoe->flags & QV_YOE_NOTRANS) && (yoe->wire.tpflags & QV_TP_WRITE) && !yoe->wire.outtpc) {
    int32_t rc = qvotpcinit(yoe, &yoe->wire.outtpc);
    if (rc < 0) yoe->wire.outtpc = nullptr;
    return rc;
  }
  return 0;
}

QV_METPB* qvvedef(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, kLabelAt, &bodylen)) return pb;
  ColumnWire c;
  int32_t rc = DecodeColumn(gcb->inbuf, bodylen, 1, &c);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  if (hsdebugbuild) {
    DS_YVEDEFV req;
    req.hdr = *pb->metHdr;
    req.openid = c.openid;
    memcpy(req.nname, c.nname, kNameWidth);
    req.ntype = (char)c.ntype;
    req.nvar0 = c.nvar0;
    req.npos = c.npos;
    req.nlng = c.nlng;
    req.obslen = c.obslen;
    req.nvar = c.nvar;
    memcpy(req.name, c.name, 4);
    req.ryxoflag = c.ryxoflag;
    memcpy(req.nform, c.nform, kNameWidth);
    req.nfl = c.nfl;
    req.nfd = c.nfd;
    memcpy(req.niform, c.niform, kNameWidth);
    req.nifl = c.nifl;
    req.nifd = c.nifd;
    ryxo_server_log(gcb->tracelvl_base, 9, &req);
  }
  QV_YOEHDL* yoe = qvmem::FindTable(pb, c.openid, "qvvedef", __LINE__);
  if (!yoe) return pb;
  rc = CheckColumnName(c, false);
  if (rc == 0) rc = DefineColumn(yoe, c);
  if (rc == 0) rc = qvmem::SendHeader(gcb, 9, 0);
  pb->rc = rc;
  return pb;
}

QV_METPB* qvoeloa(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 4, &bodylen)) return pb;
  DS_YOELOAD req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(gcb->inbuf);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 10, &req);
  QV_YOEHDL* yoe = qvmem::FindTable(pb, req.openid, "qvoeloa", __LINE__);
  if (!yoe) return pb;
  DA_XOEHEAD* x = yoe->fid->xoehdr;
  int32_t status = qvyoeload(yoe);
  if (status < 0) {
    pb->rc = status;
    return pb;
  }
  constexpr int32_t kLen = (int32_t)sizeof(DS_HDR_REPLY) + 8;
  int32_t rc = qvmem::Grow(gcb, kLen);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  qvmem::PutHeader(gcb, 10, kLen, status);
  char* p = gcb->outbuf + sizeof(DS_HDR_REPLY);
  qvmem::PutBE32(p, yoe->dp.wirblkfac);
  qvmem::PutBE32(p + 4, x->obslen);
  qvsend(gcb, gcb->outbuf, kLen);
  return pb;
}

QV_METPB* qvvenmu(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, kLabelAt, &bodylen)) return pb;
  ColumnWire c;
  int32_t rc = DecodeColumn(gcb->inbuf, bodylen, 0, &c);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  if (hsdebugbuild) {
    DS_YVENAMU req;
    req.hdr = *pb->metHdr;
    req.openid = c.openid;
    req.obslen = c.obslen;
    req.nvar = c.nvar;
    req.varnum = c.varnum;
    memcpy(req.name, c.name, 4);
    memcpy(req.nname, c.nname, kNameWidth);
    memcpy(req.nform, c.nform, kNameWidth);
    memcpy(req.niform, c.niform, kNameWidth);
    ryxo_server_log(gcb->tracelvl_base, 32, &req);
  }
  QV_YOEHDL* yoe = qvmem::FindTable(pb, c.openid, "qvvenmu", __LINE__);
  if (!yoe) return pb;
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, QV_YOE_ID, yoe);
  rc = CheckColumnName(c, true);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  if (c.nlng == 0) HS_ASSERT_LOG_AT("qvvenmu");
  // The strings point into the request: storage copies what it keeps.
  DA_NAMESTR v;
  memset(&v, 0, sizeof v);
  FillColumn(c, &v);
  v.ntype2 = 0;
  v.name = c.nname;
  v.name_l = (int16_t)zstrip(c.nname, kNameWidth);
  v.label = const_cast<char*>(c.label);
  v.label_l = (int16_t)c.labell;
  v.nform = c.nform;
  v.nform_l = (int16_t)zstrip(c.nform, kNameWidth);
  v.niform = c.niform;
  v.niform_l = (int16_t)zstrip(c.niform, kNameWidth);
  DA_FID* fid = yoe->fid;
  rc = fid->head.mt.defvars(fid, 1, &v);
  if (rc == 0) rc = qvmem::SendHeader(gcb, 32, 0);
  pb->rc = rc;
  return pb;
}

}  // extern "C"
