// The prepare (72), describe (73), execute (76) and destroy (75) requests
// of SQL statements.
//
// Prepare makes a statement for a query and answers its column count;
// describe sends one description per column and lays out the statement's
// row buffers; execute runs any other statement at once, watched by the
// monitor thread; destroy merges the statement's fetch log into the
// connection's log and releases the statement.
//
// Describe refuses a statement that has no driver handle or no columns
// (QV_RC_SQLNOCOLS) and one whose rows are being fetched (QV_RC_SQLBUSY):
// its buffers belong to the fetch thread until the statement is destroyed.
// Destroy joins a fetch thread before it merges the fetch's log, so the
// thread writes nothing into that log while it is merged.
//
// The interim reply of an execute names the connection's log file by its
// name only: the server's directories are none of the client's business,
// and the name is enough for the server's administrator to find it.
#include <setjmp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hs.h"
#include "qvaudit.h"
#include "qverr.h"
#include "qvmeth.h"
#include "qvsql.h"
#include "qvsqfet.h"
#include "qvtrace.h"
#include "xh.h"
#include "yp.h"

namespace {

constexpr int32_t kComSize = 4096;

// The connection's libref (blank padded) as the thread's default library,
// and the request's macro table.
void Defaults(QV_SQPCON* con, int32_t maclen, const char* mactbl) {
  char ref[9];
  memset(ref, ' ', 8);
  memcpy(ref, con->libname, strnlen(con->libname, 8));
  ref[8] = '\0';
  xhdeflib(ref);
  xhdefmac(maclen, mactbl);
}

// The driver's prepare under an abort jump buffer of the thread; an abort
// writes its notes into the (pushed) log and gives its status.  No frame
// here holds an object with a destructor.
int32_t GuardedPrepare(QV_SQPSTMT* st) {
  QV_SQPCON* con = st->con;
  jmp_buf jb;
  jmp_buf* old = nullptr;
  int32_t rc = hssetabort(&jb, &old);
  if (rc != 0) return rc;
  int e = setjmp(jb);
  if (e != 0) {
    hssetabort(old, nullptr);
    xpslog("%1zPrepare aborted by SQL run-time exception.");
    xprlog(e);
    return e;
  }
  rc = con->mod->sqlmod.fnc.prepare(&con->sqlcon, st->stmtbuf, st->stmtlen, &st->sqlstmt, &st->nvar);
  hssetabort(old, nullptr);
  return rc;
}

// The length of a name or label field, within its room.
int32_t FieldLen(int32_t len, int32_t room) { return len < 0 ? 0 : (len > room ? room : len); }

// The digits behind the first " with " of the log text (at most 19), or
// -1 when there are none.
int64_t RowsFromLog(const char* log, int32_t logl) {
  static const char kWith[] = " with ";
  const int32_t wl = (int32_t)sizeof kWith - 1;
  for (int32_t i = 0; log && i + wl < logl; ++i) {
    if (memcmp(log + i, kWith, (size_t)wl) != 0) continue;
    int32_t j = i + wl;
    if (log[j] < '0' || log[j] > '9') continue;
    int64_t v = 0;
    for (int k = 0; k < 19 && j < logl && log[j] >= '0' && log[j] <= '9'; ++k, ++j) v = v * 10 + (log[j] - '0');
    return v;
  }
  return -1;
}

// The log text a reply carries: the connection's log, or, for a failure of
// the request itself (the driver logged nothing), the status's catalog text
// written into `own`, so that no status reaches the client without words.
int32_t ReplyLog(QV_SQPCON* con, int32_t rc, char* own, size_t ownsize, char** log) {
  int32_t logl = qvgetlog(con, log);
  if (logl == 0 && rc < 0) {
    int n = snprintf(own, ownsize, "ERROR: %s\n", hsstrer(rc));
    if (n > 0) {
      *log = own;
      logl = (n < (int)ownsize ? n : (int)ownsize - 1) + 1;
    }
  }
  return logl;
}

// Sends a reply that is the header and the log text: {id, 24 + logl}.
int32_t LogReply(QV_METPB* pb, QV_SQPCON* con, int32_t id, int32_t rc, int32_t rclass, const char* stem, int line) {
  char* log = nullptr;
  char own[600];
  int32_t logl = ReplyLog(con, rc, own, sizeof own, &log);
  QV_SQREPLY r;
  int32_t grc = qvsqrbegin(&r, pb->gcb, id, (int32_t)sizeof(DS_HDR_REPLY) + 4 + logl, rc, rclass);
  if (grc != 0) return grc;
  qvsqrtext(&r, logl, log);
  qvsqrsend(&r, stem, line);
  return 0;
}

// One description reply (86) of a described column.
int32_t SendName(QV_METPB* pb, const SQPNAME* v) {
  int32_t nl = FieldLen(v->sname.len, (int32_t)sizeof v->sname.name);
  int32_t dl = FieldLen(v->dname.len, (int32_t)sizeof v->dname.name);
  int32_t ll = FieldLen(v->label.len, (int32_t)sizeof v->label.text);
  QV_SQREPLY r;
  int32_t grc = qvsqrbegin(&r, pb->gcb, 86, 140 + dl + ll, 0, 0);
  if (grc != 0) return grc;
  qvsqrint(&r, v->type);
  qvsqrint(&r, v->len);
  qvsqrpad(&r, v->sname.name, nl, 32);
  qvsqrtext(&r, dl, v->dname.name);
  qvsqrtext(&r, ll, v->label.text);
  qvsqrpad(&r, v->format.name, (int32_t)strnlen(v->format.name, sizeof v->format.name), 32);
  qvsqrshort(&r, v->format.wid);
  qvsqrshort(&r, v->format.ndec);
  qvsqrpad(&r, v->informat.name, (int32_t)strnlen(v->informat.name, sizeof v->informat.name), 32);
  qvsqrshort(&r, v->informat.wid);
  qvsqrshort(&r, v->informat.ndec);
  qvsqrsend(&r, "qvsqdes", 178);
  return 0;
}

// The statement id of a describe or destroy body, decoded and traced:
// true, or false with the refusal in pb.
bool StmtId(QV_METPB* pb, int traceid, const char* stem, int32_t* id) {
  QV_SQDEC d;
  if (!qvsqstart(pb, 0, &d)) return false;
  *id = qvsqint(&d);
  if (!qvsqdecoded(pb, &d, stem)) return false;
  if (hsdebugbuild) {
    if (traceid == 73) {
      DS_SQL_DESCRIBE req = {*pb->metHdr, *id};
      ryxo_server_log(pb->gcb->tracelvl_base, traceid, &req);
    } else {
      DS_SQL_DESTROY req = {*pb->metHdr, *id};
      ryxo_server_log(pb->gcb->tracelvl_base, traceid, &req);
    }
  }
  return true;
}

}  // namespace

extern "C" {

QV_METPB* qvsqpre(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  QV_SQDEC d;
  if (!qvsqstart(pb, 0, &d)) return pb;
  DS_SQL_PREPARE req;
  memset(&req, 0, sizeof req);
  req.hdr = *pb->metHdr;
  req.sqlid = qvsqint(&d);
  req.text = qvsqtext(&d, &req.len);
  req.grammer = qvsqint(&d);
  req.mactbl = qvsqtext(&d, &req.maclen);
  if (!qvsqdecoded(pb, &d, "qvsqpre")) return pb;
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 72, &req);
  QV_SQPCON* con = qvsqgetcon(pb, req.sqlid, "qvsqpre", 82);
  if (!con) return pb;

  auto* st = static_cast<QV_SQPSTMT*>(calloc(1, sizeof(QV_SQPSTMT) + (size_t)req.len + 2));
  if (!st) {
    pb->rc = QV_RC_SQLNOMEM;
    return pb;
  }
  int32_t rc = osmadd(gcb->osm, st, QV_OSM_SQPSTMT, &st->objid);
  if (rc != 0) {
    free(st);
    pb->rc = rc;
    return pb;
  }
  hslinshead(&con->stmts, &st->list);
  st->con = con;
  st->comsize = kComSize;
  st->listenfd = st->dpcon = -1;
  st->stmtbuf = reinterpret_cast<char*>(st + 1);
  if (req.len > 0) memcpy(st->stmtbuf, req.text, (size_t)req.len);
  st->stmtbuf[req.len] = ';';
  st->stmtbuf[req.len + 1] = '\0';
  st->stmtlen = req.len + 1;

  SQPCONNECT* sc = &con->sqlcon;
  if (gcb->sqlaudfd) {
    sc->stime = time(nullptr);
    sc->nrows = 0;
    sc->stmttype = 1;
  }
  sc->grammar = req.grammer;
  Defaults(con, req.maclen, req.mactbl);
  qvsqpush(con);
  // The query's plan may read and sort its tables here: the client's
  // interrupt, or its leaving, stops it (without a monitor it runs on
  // unwatched, as before).
  con->int_enable = 1;
  if (con->gcb) qvmonsc(con);  // (a connection without a client has no socket to watch)
  rc = GuardedPrepare(st);
  qvklmon(con);
  qvsqpop(con);

  char* log = nullptr;
  char own[600];
  int32_t logl = ReplyLog(con, rc, own, sizeof own, &log);
  QV_SQREPLY r;
  int32_t grc = qvsqrbegin(&r, gcb, 81, (int32_t)sizeof(DS_HDR_REPLY) + 12 + logl, rc, qvsqclass(rc));
  if (grc != 0) {
    qvfrstmt(st);
    pb->rc = grc;
    return pb;
  }
  qvsqrint(&r, rc == 0 ? st->objid : 0);
  qvsqrint(&r, rc == 0 ? st->nvar : 0);
  qvsqrtext(&r, logl, log);
  qvsqrsend(&r, "qvsqpre", 205);
  if (rc != 0) qvfrstmt(st);
  return pb;
}

QV_METPB* qvsqdes(QV_METPB* pb) {
  int32_t id = 0;
  if (!StmtId(pb, 73, "qvsqdes", &id)) return pb;
  QV_SQPSTMT* st = qvsqgetstmt(pb, id, "qvsqdes", 80);
  if (!st) return pb;
  QV_SQPCON* con = st->con;
  if (!st->sqlstmt || st->nvar <= 0) {
    pb->rc = QV_RC_SQLNOCOLS;
    return pb;
  }
  if (st->dptid || st->dpcon >= 0 || st->listenfd >= 0) {
    pb->rc = QV_RC_SQLBUSY;
    return pb;
  }
  // A described statement described again gets new descriptions and
  // buffers.
  free(st->sqlvars);
  free(st->sqlbuf);
  st->sqlbuf = st->combuf = st->compressbuf = nullptr;
  st->comsize = kComSize;
  st->sqlvars = static_cast<SQPNAME*>(calloc((size_t)st->nvar, sizeof(SQPNAME)));
  if (!st->sqlvars) {
    pb->rc = QV_RC_SQLNOMEM;
    return pb;
  }
  qvsqpush(con);
  int32_t rc = con->mod->sqlmod.fnc.describe(st->sqlstmt, st->sqlvars);
  qvsqpop(con);
  if (rc == 0) {
    // A column of no length (a select item '') has no value to send: the
    // statement is refused here, before a row is made for it, also when
    // other columns give the row a length.
    int64_t rowlen = 0;
    bool empty = false;
    for (int32_t i = 0; i < st->nvar; ++i) {
      int32_t l = st->sqlvars[i].len;
      if (l < 1) {
        empty = true;
        l = 0;
      }
      rowlen += l;
    }
    if (empty || rowlen > INT32_MAX / 4) {
      rc = QV_RC_SQLCOLLEN;
    } else {
      st->rowlen = (int32_t)rowlen;
      st->rowsperbuf = kComSize / st->rowlen;
      if (st->rowsperbuf < 1) st->rowsperbuf = 1;
      st->comsize = st->rowlen * st->rowsperbuf;
      size_t row8 = ((size_t)st->rowlen + 7) & ~(size_t)7;
      st->sqlbuf = static_cast<char*>(malloc(row8 + 2 * (size_t)st->comsize));
      if (!st->sqlbuf) {
        rc = QV_RC_SQLNOMEM;
      } else {
        st->combuf = st->sqlbuf + row8;
        st->compressbuf = st->combuf + st->comsize;
      }
    }
  }
  if (rc != 0) {
    free(st->sqlvars);
    st->sqlvars = nullptr;
    int32_t grc = LogReply(pb, con, 82, rc, qvsqclass(rc), "qvsqdes", 178);
    if (grc != 0) pb->rc = grc;
    return pb;
  }
  int32_t grc = LogReply(pb, con, 82, 0, 0, "qvsqdes", 178);
  int64_t off = 0;
  for (int32_t i = 0; grc == 0 && i < st->nvar; ++i) {
    SQPNAME* v = &st->sqlvars[i];
    v->data = st->sqlbuf + off;
    off += v->len < 0 ? 0 : v->len;
    grc = SendName(pb, v);
  }
  if (grc != 0) pb->rc = grc;
  return pb;
}

QV_METPB* qvsqexe(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  QV_SQDEC d;
  if (!qvsqstart(pb, 0, &d)) return pb;
  DS_SQL_EXECUTE req;
  memset(&req, 0, sizeof req);
  req.hdr = *pb->metHdr;
  req.sqlid = qvsqint(&d);
  req.text = qvsqtext(&d, &req.len);
  req.mactbl = qvsqtext(&d, &req.maclen);
  req.interp = qvsqint(&d);
  if (!qvsqdecoded(pb, &d, "qvsqexe")) return pb;
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 76, &req);
  QV_SQPCON* con = qvsqgetcon(pb, req.sqlid, "qvsqexe", 80);
  if (!con) return pb;
  SQPCONNECT* sc = &con->sqlcon;
  Defaults(con, req.maclen, req.mactbl);
  sc->parallel.mactbll = req.maclen;
  sc->parallel.mactbl = const_cast<char*>(req.mactbl);

  char* text = static_cast<char*>(malloc((size_t)req.len + 2));
  if (!text) {
    sc->parallel.mactbl = nullptr;
    pb->rc = QV_RC_SQLNOMEM;
    return pb;
  }
  int32_t tl = req.len;
  if (tl > 0) memcpy(text, req.text, (size_t)tl);
  if (tl == 0 || text[tl - 1] != ';') text[tl++] = ';';
  text[tl] = '\0';

  if (req.interp == 0) {
    char msg[512];
    const char* name = sc->log && sc->log->logname ? sc->log->logname : "";
    const char* slash = strrchr(name, '/');
    int n = xpmstr(msg, (int)sizeof msg - 1, 0, 707, slash ? slash + 1 : name);
    if (n < 0) n = 0;
    if (n > (int)sizeof msg - 1) n = (int)sizeof msg - 1;
    msg[n] = '\0';
    QV_SQREPLY r;
    int32_t grc = qvsqrbegin(&r, gcb, 89, (int32_t)sizeof(DS_HDR_REPLY) + 4 + n + 1, 0, 0);
    if (grc != 0) {
      free(text);
      sc->parallel.mactbl = nullptr;
      pb->rc = grc;
      return pb;
    }
    qvsqrtext(&r, n + 1, msg);
    qvsqrsend(&r, "qvsqexe", 158);
  }

  con->int_enable = req.interp;
  int32_t rc = qvmonsc(con);
  if (rc == 0) {
    if (gcb->sqlaudfd) {
      sc->stime = time(nullptr);
      sc->nrows = 0;
      sc->stmttype = 0;
    }
    qvsqpush(con);
    rc = con->mod->sqlmod.fnc.execute(sc, text, tl);
    qvsqpop(con);
    qvklmon(con);
    if (con->int_enable == 0 && con->disconnected && sc->log)
      sc->log->mt.setattr(sc->log, SQP_LOGATTR_KEEP, 1);
  }
  sc->parallel.mactbl = nullptr;

  char* log = nullptr;
  int32_t logl = qvgetlog(con, &log);
  if (rc == 0 && gcb->sqlaudfd) {
    if (sc->stmttype == SQP_STMT_CREATE) {
      int64_t rows = RowsFromLog(log, logl);
      if (rows >= 0) sc->nrows = (int32_t)rows;
    }
    qvauditsql(con, text);
  }
  QV_SQREPLY r;
  int32_t grc = qvsqrbegin(&r, gcb, 85, (int32_t)sizeof(DS_HDR_REPLY) + 12 + logl, rc, qvsqclass(rc));
  if (grc == 0) {
    qvsqrtext(&r, logl, log);
    qvsqrint(&r, (int32_t)(uint32_t)sc->free_space[0]);
    qvsqrint(&r, (int32_t)(uint32_t)sc->free_space[1]);
    qvsqrsend(&r, "qvsqexe", 290);
  } else {
    pb->rc = grc;
  }
  free(text);
  return pb;
}

QV_METPB* qvsqdst(QV_METPB* pb) {
  int32_t id = 0;
  if (!StmtId(pb, 75, "qvsqdst", &id)) return pb;
  QV_SQPSTMT* st = qvsqgetstmt(pb, id, "qvsqdst", 77);
  if (!st) return pb;
  QV_SQPCON* con = st->con;
  qvsqfstop(st);  // the fetch thread ends (not held by a client keeping its data connection) and is joined
  if (st->log && con->sqlcon.log) st->log->mt.mergelog(st->log, con->sqlcon.log);
  qvsqpush(con);
  if (st->dprc < 0) {
    xprlog(st->dprc);
  } else if (pb->gcb->sqlaudfd) {
    con->sqlcon.nrows = st->rowcount;
    qvauditsql(con, st->stmtbuf);
  }
  int32_t rc = qvfrstmt(st);
  qvsqpop(con);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  int32_t grc = LogReply(pb, con, 0, 0, 0, "qvsqdst", 164);
  if (grc != 0) pb->rc = grc;
  return pb;
}

}  // extern "C"
