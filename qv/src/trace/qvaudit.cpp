// Audit records (qvaudit.h): access, WHERE and SQL records on the audit
// descriptors, and the "AUDIT:" log lines.
#include "qvaudit.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ac.h"
#include "dalib.h"
#include "hs.h"
#include "hspwmask.h"
#include "hsutil.h"
#include "op.h"
#include "qverr.h"
#include "vzmp.h"
#include "wh.h"

namespace {

int whtxtlen = RYXAUD_WHLEN_DEFAULT;    // longest WHERE text written
int sqltxtlen = RYXAUD_SQLLEN_DEFAULT;  // longest SQL text written
char* sqlbuf = nullptr;                 // the SQL record buffer, sqltxtlen + 304 bytes
int sqlbufsize = 0;
pthread_mutex_t sqlaudlock = PTHREAD_MUTEX_INITIALIZER;  // guards sqlbuf and the SQL descriptor

const char kNone[] = "_NONE_";

// The operations of qvaudit.
enum ModeKind { MODE_FIXED, MODE_TABLE, MODE_UTILITY };
struct AuditOp {
  int32_t mid;
  const char* optype;
  ModeKind kind;
  const char* opmode;  // MODE_FIXED only
};
const AuditOp kOps[] = {
    {0, "ASSIGN", MODE_FIXED, "ACCESS"},     {6, "DELETE", MODE_FIXED, "UTILITY"},
    {7, "RENAME", MODE_FIXED, "UTILITY"},    {8, "OPEN", MODE_TABLE, nullptr},
    {25, "REOPEN", MODE_TABLE, nullptr},     {50, "REPAIR", MODE_FIXED, "UTILITY"},
    {51, "OPEN", MODE_UTILITY, nullptr},     {52, "REOPEN", MODE_UTILITY, nullptr},
    {94, "UNDOCL", MODE_TABLE, nullptr},     {95, "ADDCL", MODE_TABLE, nullptr},
    {97, "TRUNC", MODE_TABLE, nullptr},      {100, "CREATE", MODE_TABLE, nullptr},
    {101, "MODIFYCL", MODE_TABLE, nullptr},
};

// Copies a C string into a fixed field of `size` bytes, cut and terminated.
void SetField(char* dst, size_t size, const char* src) {
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// A name field that came out empty is written "_NONE_".
void NoneIfEmpty(char* field, size_t size) {
  if (field[0] == '\0') SetField(field, size, kNone);
}

// The user name of a token: deciphered, upper case, at most 8 characters,
// trailing blanks removed.
void TokenUser(const PSTOKEN* tok, ryxuid_t out) {
  char u[8];
  memset(u, ' ', sizeof u);
  if (acupdcr(tok, u) != 0) memset(u, ' ', sizeof u);
  memcpy(out, u, 8);
  out[8] = '\0';
  trimstr(out, 8);
  NoneIfEmpty(out, sizeof(ryxuid_t));
}

// The group name of a token, "_NONE_" when blank.
void TokenGroup(const PSTOKEN* tok, ryxuid_t out) {
  char g[8];
  memset(g, ' ', sizeof g);
  if (acupdcg(tok, g) != 0) memset(g, ' ', sizeof g);
  memcpy(out, g, 8);
  out[8] = '\0';
  trimstr(out, 8);
  NoneIfEmpty(out, sizeof(ryxuid_t));
}

// Owner and group of an owner token; both "_NONE_" for a token of 28 zero
// bytes.
void TokenOwner(const PSTOKEN* tok, ryxuid_t owner, ryxuid_t group) {
  if (!tok || vzAL(0, reinterpret_cast<const char*>(tok->tok), (int)sizeof tok->tok)) {
    SetField(owner, sizeof(ryxuid_t), kNone);
    SetField(group, sizeof(ryxuid_t), kNone);
    return;
  }
  TokenUser(tok, owner);
  TokenGroup(tok, group);
}

// The requested and granted right names.
void PermNames(uint32_t rperms, uint32_t gperms, ryxperms_t rperm, ryxperms_t gperm) {
  static const struct {
    uint32_t bit;
    const char* name;
  } kRights[] = {{RYXAUD_READ, "READ"}, {RYXAUD_WRITE, "WRITE"}, {RYXAUD_ALTER, "ALTER"}, {RYXAUD_CONTROL, "CONTROL"}};
  const char* name = "*******";
  for (const auto& r : kRights) {
    if (rperms & r.bit) {
      name = r.name;
      break;
    }
  }
  SetField(rperm, sizeof(ryxperms_t), name);
  const uint32_t four = RYXAUD_READ | RYXAUD_WRITE | RYXAUD_ALTER | RYXAUD_CONTROL;
  SetField(gperm, sizeof(ryxperms_t), (rperms & gperms & four) ? name : "NONE");
}

// The library path of an assigned library: at most 511 characters.
void LibPath(const QV_YHEHDL* yhe, int* len, const char** path) {
  *len = 0;
  *path = "";
  if (!yhe || !yhe->lib || !yhe->lib->lib.path) return;
  int n = yhe->lib->lib.pathlen;
  if (n < 0) n = 0;
  if (n > RYXAUD_PATHMAX) n = RYXAUD_PATHMAX;
  *len = (int)strnlen(yhe->lib->lib.path, (size_t)n);
  *path = yhe->lib->lib.path;
}

// The library name cut at its first blank, at most 9 characters; "_NONE_"
// for an empty name.
void LibName(const QV_YHEHDL* yhe, int* len, const char** name) {
  int n = 0;
  if (yhe) {
    while (n < 9 && n < (int)sizeof yhe->libname && yhe->libname[n] != ' ' && yhe->libname[n] != '\0') n++;
  }
  if (n == 0) {
    *len = (int)sizeof kNone - 1;
    *name = kNone;
  } else {
    *len = n;
    *name = yhe->libname;
  }
}

// Bounded composition: every piece goes through vsnprintf within the
// buffer; `need` counts the bytes of the whole text even when the buffer is
// too small (or null, to measure).
struct Composer {
  char* buf;
  size_t cap;
  size_t need;
  bool failed;
  void Put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    size_t room = need < cap ? cap - need : 0;
    int n = vsnprintf(room ? buf + need : nullptr, room, fmt, ap);
    va_end(ap);
    if (n < 0)
      failed = true;
    else
      need += (size_t)n;
  }
};

// The fields of an access or WHERE record.
struct AccessText {
  const RYXAUD_ACCESS* rec;
  int libnamel;
  const char* libname;
  int pathl;
  const char* path;
  bool second;  // a second counted text follows the path
  int textl;
  const char* text;
};

void ComposeAccess(Composer* c, const AccessText& t) {
  const RYXAUD_ACCESS* r = t.rec;
  c->Put("_AUD_ %d %d %.0f %s ", r->hdr.tag, r->hdr.ver, r->hdr.timestamp, r->hdr.userid);
  c->Put("%s %s %s %s %s %s %s %s %c ", r->memname, r->memtype, r->owner, r->group, r->optype, r->opmode,
         r->rperm, r->gperm, r->has_acl);
  c->Put("%.*s ", t.libnamel, t.libname);
  c->Put("%d %.*s", t.pathl, t.pathl, t.path);
  if (t.second) c->Put(" %d %.*s", t.textl, t.textl, t.text);
  c->Put("\n");
}

// Composes the record in the connection's output buffer (grown when too
// small) and writes it in one write.  The buffer is replaced only once its
// successor is had, so that a failed growth leaves the connection its old
// buffer.
void WriteAccess(QVDGCB* gcb, const AccessText& t) {
  Composer measure = {nullptr, 0, 0, false};
  ComposeAccess(&measure, t);
  if (measure.failed || measure.need > 65535) {
    QV_ASSERT();
    return;
  }
  // The length word, the text and room for the NUL that vsnprintf stores.
  int need = (int)measure.need + 2;
  if (!gcb->outbuf || gcb->outsize < need + 1) {
    char* nb = static_cast<char*>(qvalloc((size_t)need + 1));
    if (!nb) {
      AuditError(gcb, errno);
      return;
    }
    free(gcb->outbuf);
    gcb->outbuf = nb;
    gcb->outsize = need + 1;
  }
  Composer c = {gcb->outbuf + 2, (size_t)gcb->outsize - 2, 0, false};
  ComposeAccess(&c, t);
  if (c.failed || c.need != measure.need || c.need >= c.cap) {
    QV_ASSERT();
    return;
  }
  uint16_t l = (uint16_t)c.need;
  memcpy(gcb->outbuf, &l, sizeof l);
  ssize_t w = write(gcb->audfd, gcb->outbuf, (size_t)need);
  if (w != (ssize_t)need) AuditError(gcb, w < 0 ? errno : EIO);
}

int ReadLimit(QVDGCB* gcb, const char* name, int dflt) {
  int32_t v = 0;
  if (!gcb->shmoptr || opgetop(gcb->shmoptr, name, &v, nullptr) != 0) return dflt;
  if (v < 0) v = 0;
  if (v > RYXAUD_TEXTMAX) v = RYXAUD_TEXTMAX;
  return (int)v;
}

}  // namespace

extern "C" {

void trimstr(char* buf, int blen) {
  int n = blen;
  while (n > 0 && buf[n - 1] == ' ') n--;
  buf[n] = '\0';
}

void res2m(const char* resid, char* mname, char* mtype) {
  U_SNAME m = {};
  char type[8];
  memset(type, ' ', sizeof type);
  acxmres(resid, &m, type);
  int n = m.len < 0 ? 0 : (m.len > U_SNAMELEN ? U_SNAMELEN : m.len);
  memcpy(mname, m.name, (size_t)n);
  mname[n] = '\0';
  trimstr(mname, n);
  memcpy(mtype, type, 8);
  mtype[8] = '\0';
  trimstr(mtype, 8);
}

void GetYOEMode(int mode, char* name) {
  const char* n = "********";
  if (mode & 0x01)
    n = "INPUT";
  else if (mode & 0x02)
    n = "OUTPUT";
  else if (mode & 0x04)
    n = "UPDATE";
  else if (mode & 0x08)
    n = "UTILITY";
  else if (mode & 0x10)
    n = "APPEND";
  SetField(name, sizeof(ryxmode_t), n);
}

void GetYCEMode(int mode, char* name) {
  const char* n = "*******";
  if (mode & 0x01)
    n = "INPUT";
  else if (mode & 0x02)
    n = "OUTPUT";
  else if (mode & 0x04)
    n = "OUTNOREP";
  else if (mode & 0x08)
    n = "UPDATE";
  else if (mode & 0x10)
    n = "UPDTNEW";
  else if (mode & 0x20)
    n = "UPDTOLD";
  SetField(name, sizeof(ryxmode_t), n);
}

void AuditError(QVDGCB* gcb, int ernum) {
  hsprint("WRITE TO AUDIT LOG FAILED: fileno=%d errno=%d\n", gcb ? gcb->audfd : -1, ernum);
}

void qvauditinit(QVDGCB* gcb) {
  if (gcb->sqlaudfd != 0) {
    sqltxtlen = ReadLimit(gcb, "SQLAUDLEN", RYXAUD_SQLLEN_DEFAULT);
    pthread_mutex_lock(&sqlaudlock);
    if (!sqlbuf) {
      sqlbufsize = sqltxtlen + 304;
      sqlbuf = static_cast<char*>(malloc((size_t)sqlbufsize));
      if (!sqlbuf) {
        sqlbufsize = 0;
        hsprint("SQL Auditing Initialize Error: Insufficient Memory\n");
      }
    }
    pthread_mutex_unlock(&sqlaudlock);
  }
  if (gcb->audfd != 0) whtxtlen = ReadLimit(gcb, "WHAUDLEN", RYXAUD_WHLEN_DEFAULT);
}

void qvauditreset(void) {
  pthread_mutex_lock(&sqlaudlock);
  free(sqlbuf);
  sqlbuf = nullptr;
  sqlbufsize = 0;
  pthread_mutex_unlock(&sqlaudlock);
  whtxtlen = RYXAUD_WHLEN_DEFAULT;
  sqltxtlen = RYXAUD_SQLLEN_DEFAULT;
}

void qvaudit(QV_YHEHDL* yhe, const char* resid, const PSTOKEN* usertok, const PSTOKEN* ownertok,
             int32_t mid, int32_t accmode, int aclrc, uint32_t rperms, uint32_t gperms) {
  const AuditOp* op = nullptr;
  for (const AuditOp& o : kOps) {
    if (o.mid == mid) op = &o;
  }
  if (!op) {
    hsprint("BUGCHECK: Called qvaudit with MID=%d\n", (int)mid);
    return;
  }
  RYXAUD_ACCESS rec;
  memset(&rec, 0, sizeof rec);
  SetField(rec.optype, sizeof rec.optype, op->optype);
  if (op->kind == MODE_TABLE)
    GetYOEMode(accmode & 0xff, rec.opmode);
  else if (op->kind == MODE_UTILITY)
    GetYCEMode(accmode & 0xff, rec.opmode);
  else
    SetField(rec.opmode, sizeof rec.opmode, op->opmode);
  rec.hdr.tag = RYXAUD_TAG_ACCESS;
  rec.hdr.ver = 4;
  rec.hdr.timestamp = hsdttme();
  if (usertok)
    TokenUser(usertok, rec.hdr.userid);
  else
    SetField(rec.hdr.userid, sizeof rec.hdr.userid, kNone);
  if (resid) res2m(resid, rec.memname, rec.memtype);
  NoneIfEmpty(rec.memname, sizeof rec.memname);
  NoneIfEmpty(rec.memtype, sizeof rec.memtype);
  TokenOwner(ownertok, rec.owner, rec.group);
  rec.has_acl = aclrc != 0 ? 'N' : 'Y';
  AccessText t = {&rec, 0, nullptr, 0, nullptr, false, 0, nullptr};
  LibPath(yhe, &t.pathl, &t.path);
  LibName(yhe, &t.libnamel, &t.libname);
  PermNames(rperms, gperms, rec.rperm, rec.gperm);

  if (mid == YOEOPEN_DS_ID)
    hsprint("AUDIT: Lib=%.*s Res=%s.%s Owner=(%s.%s) User=%s Access=(%s.%s) Perms=(%s.%s) ACL=%c Dynlock=%c\n",
            t.pathl, t.path, rec.memname, rec.memtype, rec.owner, rec.group, rec.hdr.userid, rec.optype,
            rec.opmode, rec.rperm, rec.gperm, rec.has_acl, (accmode & RYXAUD_ACCBIT_DYNLOCK) ? 'Y' : 'N');
  else
    hsprint("AUDIT: Lib=%.*s Res=%s.%s Owner=(%s.%s) User=%s Access=(%s.%s) Perms=(%s.%s) ACL=%c\n", t.pathl,
            t.path, rec.memname, rec.memtype, rec.owner, rec.group, rec.hdr.userid, rec.optype, rec.opmode,
            rec.rperm, rec.gperm, rec.has_acl);

  QVDGCB* gcb = yhe ? yhe->gcb : nullptr;
  if (!gcb || gcb->audfd < 1) return;
  if (gcb->whereaudit >= 1) {
    // An absent WHERE clause: the counted text "_NONE_".
    rec.hdr.ver = 5;
    t.second = true;
    t.textl = (int)sizeof kNone - 1;
    t.text = kNone;
  }
  WriteAccess(gcb, t);
}

void qvauditwh(QV_YOEHDL* yoe, QV_WHCTX* wp) {
  if (!yoe || !yoe->gcb) return;
  QVDGCB* gcb = yoe->gcb;
  if (gcb->whereaudit <= 0 || gcb->audfd <= 0) return;
  // A control byte of the clause would start a forged line of the log or
  // cut the record: each is written as \xHH.
  const char* said = whsay(wp ? wp->whh : nullptr);
  size_t sl = strlen(said);
  char* text = static_cast<char*>(malloc(sl * 4 + 1));
  if (!text) return;
  char* o = text;
  for (size_t i = 0; i < sl; i++) {
    unsigned char c = (unsigned char)said[i];
    if (c < 0x20 || c == 0x7F)
      o += snprintf(o, 5, "\\x%02X", c);
    else
      *o++ = (char)c;
  }
  *o = '\0';
  hsprint("AUDIT: WHERE %s\n", text);

  RYXAUD_ACCESS rec;
  memset(&rec, 0, sizeof rec);
  SetField(rec.optype, sizeof rec.optype, "WHERE");
  SetField(rec.opmode, sizeof rec.opmode, "UTILITY");
  rec.hdr.tag = RYXAUD_TAG_ACCESS;
  rec.hdr.ver = 5;
  rec.hdr.timestamp = hsdttme();
  TokenUser(&gcb->user_token, rec.hdr.userid);
  int ml = yoe->memname.len < 0 ? 0 : (yoe->memname.len > U_SNAMELEN ? U_SNAMELEN : yoe->memname.len);
  ml = (int)strnlen(yoe->memname.name, (size_t)ml);
  memcpy(rec.memname, yoe->memname.name, (size_t)ml);
  rec.memname[ml] = '\0';
  trimstr(rec.memname, ml);
  NoneIfEmpty(rec.memname, sizeof rec.memname);
  int tl = (int)strnlen(yoe->memtype, 8);
  memcpy(rec.memtype, yoe->memtype, (size_t)tl);
  rec.memtype[tl] = '\0';
  trimstr(rec.memtype, tl);
  NoneIfEmpty(rec.memtype, sizeof rec.memtype);
  TokenOwner(&yoe->owner_token, rec.owner, rec.group);
  rec.has_acl = yoe->aclrc != 0 ? 'N' : 'Y';
  SetField(rec.rperm, sizeof rec.rperm, "READ");
  SetField(rec.gperm, sizeof rec.gperm, "READ");

  AccessText t = {&rec, 0, nullptr, 0, nullptr, true, 0, text};
  LibPath(yoe->yhe, &t.pathl, &t.path);
  LibName(yoe->yhe, &t.libnamel, &t.libname);
  size_t wl = strlen(text);
  t.textl = wl < (size_t)whtxtlen ? (int)wl : whtxtlen;
  WriteAccess(gcb, t);
  free(text);
}

void qvauditsql(QV_SQPCON* sqphdl, const char* sqlstmt) {
  if (!sqphdl || !sqphdl->gcb || sqphdl->sqlcon.stmttype < 1) return;
  SQLAUD rec;
  memset(&rec, 0, sizeof rec);
  rec.hdr.tag = RYXAUD_TAG_SQL;
  rec.hdr.ver = 2;
  rec.timestamp = hsdttme();
  time_t now = time(nullptr);
  rec.etime = (uint64_t)(now - sqphdl->sqlcon.stime);
  if (rec.etime == 0) rec.etime = 1;
  PSTOKEN none;
  memset(&none, 0, sizeof none);
  const PSTOKEN* who = sqphdl->sqlcon.sqluser ? sqphdl->sqlcon.sqluser : &none;
  TokenUser(who, rec.userid);
  TokenGroup(who, rec.usergrp);
  rec.type = (uint16_t)sqphdl->sqlcon.stmttype;
  rec.nrows = (uint32_t)sqphdl->sqlcon.nrows;
  // The library name right-aligned in 8 positions.
  char lib[9];
  int ll = 0;
  while (ll < 8 && sqphdl->libname[ll] != ' ' && sqphdl->libname[ll] != '\0') ll++;
  memcpy(lib, sqphdl->libname, (size_t)ll);
  lib[ll] = '\0';
  NoneIfEmpty(lib, sizeof lib);

  pthread_mutex_lock(&sqlaudlock);
  if (!sqlbuf) {
    pthread_mutex_unlock(&sqlaudlock);
    return;
  }
  // Passwords of pass-through connection texts never reach the record.
  int64_t ml = 0;
  char* masked = hspwmaskdup(sqlstmt ? sqlstmt : "", sqlstmt ? (int64_t)strlen(sqlstmt) : 0, &ml);
  if (!masked) {
    pthread_mutex_unlock(&sqlaudlock);
    hsprint("WRITE TO SQL AUDIT LOG FAILED: socket error\n");
    return;
  }
  rec.sqllen = (uint16_t)(ml < sqltxtlen ? ml : sqltxtlen);
  Composer c = {sqlbuf + 2, (size_t)sqlbufsize - 2, 0, false};
  c.Put("_AUD_ %d %d ", rec.hdr.tag, rec.hdr.ver);
  c.Put("%u %.0f %llu %s %s %d ", rec.nrows, rec.timestamp, (unsigned long long)rec.etime, rec.userid,
        rec.usergrp, (int)rec.type);
  c.Put(" %8s", lib);
  c.Put(" %d %.*s\n", (int)rec.sqllen, (int)rec.sqllen, masked);
  free(masked);
  if (c.failed || c.need >= c.cap || c.need > 65535) {
    QV_ASSERT();
  } else {
    uint16_t l = (uint16_t)c.need;
    memcpy(sqlbuf, &l, sizeof l);
    ssize_t w = write(sqphdl->gcb->sqlaudfd, sqlbuf, c.need + 2);
    if (w != (ssize_t)(c.need + 2)) hsprint("WRITE TO SQL AUDIT LOG FAILED: socket error\n");
  }
  pthread_mutex_unlock(&sqlaudlock);
}

}  // extern "C"
