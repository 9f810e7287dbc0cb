// The connect (70) and disconnect (71) requests of SQL connections.
//
// Connect makes the client's native driver module on first use, then a
// connection with a libref of its own ("X%7.7d", numbered by the client's
// connect attempts, failed ones included) bound to a table engine, a file
// log, and the driver's connection.  When the client has itself assigned
// the connection's directory as a library (with the default engine, the
// connection giving no options of its own), the connection takes that
// library's libref instead of a number: a person who typed the library's
// name sees it in the statements' messages and descriptions, and the
// dictionary lists its tables once.  The connection then leaves the
// libref to the client's library: deassigning the library takes it away.  The engine name the client sends is
// taken only when it is letters, digits and "_" (blank padded); the engine
// itself is loaded only from the configured engine directory.  The
// library's physical name passes the library access checks of an assign
// for the client's user before the libref is assigned.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hs.h"
#include "hsqknls.h"
#include "qverr.h"
#include "qvlib.h"
#include "qvmeth.h"
#include "qvsql.h"
#include "qvtrace.h"
#include "sqpnat.h"
#include "xh.h"
#include "yp.h"

namespace {

const char kNative[8] = {'S', 'Q', 'L', 'P', 'A', 'S', 'S', 'I'};

void DecodeConnect(QV_SQDEC& d, DS_SQL_CONNECT* r) {
  r->text = qvsqtext(&d, &r->len);
  r->user = qvsqtext(&d, &r->userl);
  r->pass = qvsqtext(&d, &r->passl);
  r->dom = qvsqtext(&d, &r->doml);
  r->serv = qvsqtext(&d, &r->servl);
  r->port = qvsqtext(&d, &r->portl);
  qvsqbytes(&d, r->defeng, 8);
  r->defopt = qvsqtext(&d, &r->defoptl);
}

// The client's native module, made on first use: 0, 0x8000034c, or the
// status of the driver's start (the module then gone again).
int32_t NativeModule(QVDGCB* gcb, QV_SQPMOD** out) {
  for (QV_LIST* e = gcb->sqlmod.next; e != &gcb->sqlmod; e = e->next) {
    auto* m = reinterpret_cast<QV_SQPMOD*>(e);
    if (memcmp(m->sqlmod.name, kNative, 8) == 0) {
      *out = m;
      return 0;
    }
  }
  auto* m = static_cast<QV_SQPMOD*>(calloc(1, sizeof(QV_SQPMOD)));
  if (!m) return QV_RC_NOMEM;
  hslinit(&m->cons);
  memcpy(m->sqlmod.name, kNative, 8);
  hslinstail(&gcb->sqlmod, &m->list);
  int32_t rc = sqlpassi(&m->sqlmod);
  if (rc != 0) {
    hslunlink(&m->list);
    free(m);
    return rc;
  }
  *out = m;
  return 0;
}

// An engine name the client may ask for: letters, digits and "_", then
// blanks only.
bool EngineNameOk(const char* name) {
  int i = 0;
  while (i < 8 && name[i] != ' ') {
    unsigned char c = (unsigned char)name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    ++i;
  }
  if (i == 0) return false;
  for (; i < 8; ++i)
    if (name[i] != ' ') return false;
  return true;
}

// The libref of the connection blank padded to 8 characters.
void Libref8(const QV_SQPCON* con, char out[9]) {
  memset(out, ' ', 8);
  memcpy(out, con->libname, strnlen(con->libname, 8));
  out[8] = '\0';
}

// Assigns the connection's libref: 0, or the failing status (libname then
// cleared).
int32_t AssignLibref(QV_SQPCON* con, const DS_SQL_CONNECT* req) {
  int32_t rc;
  if (!EngineNameOk(con->eng_name)) {
    char shown[9];
    for (int i = 0; i < 8; ++i) {
      unsigned char c = (unsigned char)con->eng_name[i];
      shown[i] = (c >= 0x20 && c < 0x7f) ? (char)c : '?';
    }
    shown[8] = '\0';
    xpslog("%1zThe engine name %s is not valid: letters, digits and _ only.", shown);
    char sub[64];
    int len = snprintf(sub, sizeof sub, "Unable to load engine %s", shown);
    xrmksub(1, sub, len);
    rc = XH_RC_NOENG;
  } else {
    rc = qvlibchk(con->gcb, req->dom, req->doml);
    if (rc == 0) {
      char ref[9];
      Libref8(con, ref);
      rc = xhlasgn(ref, con->eng_name, req->dom, req->doml, 0, con->conopts);
      // A library the client assigned under this name no longer owns it.
      qvlibreftaken(con->gcb, ref);
    }
  }
  if (rc != 0) memset(con->libname, 0, sizeof con->libname);
  return rc;
}

// The libref (blank padded) of a library the client assigned over the
// connection's directory, with the connection's engine, when the
// connection has no options of its own: true and the name in ref, or false.
bool ClientLibref(QVDGCB* gcb, const QV_SQPCON* con, const DS_SQL_CONNECT* req, char ref[9]) {
  if (con->conopts[0] != '\0' || req->doml < 1 || !req->dom) return false;
  std::vector<std::array<char, 8>> names;
  pthread_mutex_lock(&gcb->yhelock);
  for (QV_LIST* l = gcb->yhelist.next; l != &gcb->yhelist; l = l->next) {
    auto* o = reinterpret_cast<QV_YHEHDL*>(l);
    if (!(o->flags & QV_YHE_LIBREF)) continue;
    std::array<char, 8> n;
    memcpy(n.data(), o->libname, 8);
    names.push_back(n);
  }
  pthread_mutex_unlock(&gcb->yhelock);
  for (const auto& n : names) {
    XHLINFO info;
    memset(&info, 0, sizeof info);
    memcpy(info.libname, n.data(), 8);
    if (xhlinfo(&info) != 0) continue;
    if (memcmp(info.engname, con->eng_name, 8) != 0 || info.phs_len != req->doml || !info.phs_name ||
        memcmp(info.phs_name, req->dom, (size_t)req->doml) != 0)
      continue;
    memcpy(ref, n.data(), 8);
    ref[8] = '\0';
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

int32_t do_connect(QV_SQPCON* con) {
  XHLINFO info;
  memset(&info, 0, sizeof info);
  char ref[9];
  Libref8(con, ref);
  memcpy(info.libname, ref, 8);
  int32_t rc = xhlinfo(&info);
  if (rc != 0) {
    xpslog("xhlinfo failed: Reason=%s\n", hsstrer(rc));
    return rc;
  }
  SQPCONNECT* sc = &con->sqlcon;
  int32_t libce = info.attrib ? info.attrib->encoding_cei : (int32_t)U_INVALID_CE;
  if (libce == (int32_t)U_INVALID_CE || con->gcb->nlstranscode) {
    sc->encoding_cei = libce;
    if (info.attrib)
      memcpy(sc->locale, info.attrib->locale, sizeof sc->locale);
    else
      memset(sc->locale, ' ', sizeof sc->locale);
  } else {
    sc->encoding_cei = (int32_t)U_ASCII_CE;
    memset(sc->locale, ' ', sizeof sc->locale);
  }
  return con->mod->sqlmod.fnc.connect(sc);
}

QV_METPB* qvsqcon(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  QV_SQDEC d;
  if (!qvsqstart(pb, 1, &d)) return pb;
  DS_SQL_CONNECT req;
  memset(&req, 0, sizeof req);
  req.hdr = *pb->metHdr;
  DecodeConnect(d, &req);
  if (!qvsqdecoded(pb, &d, "qvsqcon")) return pb;
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 70, &req);
  // The password is not used: it does not stay in the input buffer.
  if (req.passl > 0) memset(const_cast<char*>(req.pass), 0, (size_t)req.passl);

  QV_SQPMOD* mod = nullptr;
  int32_t rc = NativeModule(gcb, &mod);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  auto* con = static_cast<QV_SQPCON*>(calloc(1, sizeof(QV_SQPCON)));
  if (!con) {
    pb->rc = QV_RC_NOMEM;
    return pb;
  }
  con->monstop[0] = con->monstop[1] = -1;
  rc = osmadd(gcb->osm, con, QV_OSM_SQPCON, &con->objid);
  if (rc != 0) {
    free(con);
    pb->rc = rc;
    return pb;
  }
  hslinit(&con->stmts);
  hslinshead(&mod->cons, &con->list);
  con->gcb = gcb;
  con->mod = mod;

  if (req.defeng[0] == ' ')
    memcpy(con->eng_name, "ZAVADIZ ", 8);
  else
    memcpy(con->eng_name, req.defeng, 8);
  const char* opt = req.defoptl != 0 ? req.defopt : req.text;
  int32_t optl = req.defoptl != 0 ? req.defoptl : req.len;
  con->conopts = static_cast<char*>(malloc((size_t)optl + 1));
  if (!con->conopts) {
    qvfrcon(con);
    pb->rc = QV_RC_NOMEM;
    return pb;
  }
  if (optl > 0) memcpy(con->conopts, opt, (size_t)optl);
  con->conopts[optl] = '\0';

  SQPCONNECT* sc = &con->sqlcon;
  sc->defeng = con->eng_name;
  sc->deflibopts = {(int32_t)strlen(con->conopts), con->conopts};
  sc->maxthreads = gcb->concurrency;
  sc->sqluser = &gcb->user_token;
  size_t ol = strnlen(gcb->sqlopts, sizeof gcb->sqlopts);
  if (ol > 0) sc->options = {(int32_t)ol, gcb->sqlopts};
  sc->mvrefreshtime = gcb->mvrefreshtime;
  sc->acldir = gcb->acldir;

  rc = sqpmakelog(SQP_LOG_FILE, &sc->log);
  if (rc != 0) {
    sc->log = nullptr;
    qvfrcon(con);
    pb->rc = QV_RC_SQLLOG;
    pb->auxrc = rc;
    return pb;
  }
  qvsqpush(con);
  gcb->concount++;
  char own[9];
  if (ClientLibref(gcb, con, &req, own)) {
    memcpy(con->libname, own, strnlen(own, 8));
    for (int i = 7; i >= 0 && con->libname[i] == ' '; --i) con->libname[i] = '\0';
    con->borrowed = 1;
    rc = 0;
  } else {
    snprintf(con->libname, sizeof con->libname, "X%7.7d", gcb->concount % 10000000);
    rc = AssignLibref(con, &req);
  }
  if (rc == 0) rc = do_connect(con);
  qvsqpop(con);

  char* log = nullptr;
  int32_t logl = qvgetlog(con, &log);
  QV_SQREPLY r;
  int32_t total = (int32_t)sizeof(DS_HDR_REPLY) + 8 + logl;
  int32_t grc = qvsqrbegin(&r, gcb, 79, total, rc, qvsqclass(rc));
  if (grc != 0) {
    qvfrcon(con);
    pb->rc = grc;
    return pb;
  }
  qvsqrint(&r, rc == 0 ? con->objid : 0);
  qvsqrtext(&r, logl, log);
  qvsqrsend(&r, "qvsqcon", 353);
  if (rc != 0) qvfrcon(con);
  return pb;
}

QV_METPB* qvsqdis(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  QV_SQDEC d;
  if (!qvsqstart(pb, 0, &d)) return pb;
  DS_SQL_DISCONN req = {*pb->metHdr, qvsqint(&d)};
  if (!qvsqdecoded(pb, &d, "qvsqdis")) return pb;
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 71, &req);
  QV_SQPCON* con = qvsqgetcon(pb, req.sqlid, "qvsqdis", 77);
  if (!con) return pb;
  int32_t rc = qvfrcon(con);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  QV_SQREPLY r;
  int32_t grc = qvsqrbegin(&r, gcb, 80, (int32_t)sizeof(DS_HDR_REPLY), 0, 0);
  if (grc != 0) {
    pb->rc = grc;
    return pb;
  }
  qvsqrsend(&r, "qvsqdis", 127);
  return pb;
}

}  // extern "C"
