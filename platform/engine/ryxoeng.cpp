// The server's own table engine ZAVADIZ; see ryxoeng.h.  Everything it
// does to a library goes through the server's request code of this
// process, which the program exports (--export-dynamic).
#include "ryxoeng.h"

#include "ryxocat.h"
#include "ryxolock.h"
#include "ryxoremote.h"

#include <fcntl.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include <strings.h>
#include <utility>

#include "ac.h"
#include "hsutil.h"
#include "dacol.h"
#include "damdf.h"
#include "dapath.h"
#include "darc.h"
#include "daopn.h"
#include "dautl.h"
#include "op.h"
#include "qvcols.h"
#include "qvgcb.h"
#include "qvixh.h"
#include "qvget.h"
#include "qvlib.h"
#include "qvtbl.h"
#include "qvtoken.h"
#include "sqlstr.h"
#include "wh.h"
#include "whgs.h"
#include "xc.h"
#include "xd.h"
#include "xh.h"
#include "xik.h"
#include "xl.h"
#include "xo.h"
#include "xq.h"
#include "xv.h"
#include "vv.h"
#include "yp.h"
#include "ztrans.h"

namespace {

RYXOENG_BLOCK gBlock;
XHENTRY gEntries;
XHEATTR gAttr;

constexpr int32_t kRcOptName = XH_RC_OPTNAME;
constexpr int32_t kRcOptValue = XH_RC_OPTVAL;
constexpr int32_t kMaxPhys = 4096;
constexpr int32_t kSharedOpen = 0x200;  // open mode: shared with the other clients' opens

// The parsed option text of one assignment (the layer's option bag).
struct Options {
  std::string host, user, group, token, password;
  // TEMPDIR: the library's directory when the assignment names none (how
  // a statement's worker thread assigns the statement's libraries); DBQ
  // the same for the rewrite engine's work library.
  std::string tempdir, dbq;
  int32_t port = 0;
  bool trust = false;
  bool temp = false;
  bool tcp = false;  // TCP=YES: over TCP even when the host is this machine
  bool record = false;  // RECORD=YES: the TCP path's port is a record-level server's
};

struct Cat;

// A library of the engine: the server's library handle on a connection
// block of the engine's own, and the catalogs open on it.
struct Lib {
  QVDGCB* gcb = nullptr;
  QV_YHEHDL* yhe = nullptr;
  char phys[kMaxPhys + 1] = {};
  int32_t physl = 0;
  Cat* cats = nullptr;
};

void OrphanCats(Lib* lib);

void Wipe(std::string* s) {
  volatile char* p = s->data();
  for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  s->clear();
}

bool LocalHost(const std::string& node) {
  if (node.empty() || strcasecmp(node.c_str(), "localhost") == 0 || node == "::1" || node.rfind("127.", 0) == 0)
    return true;
  char host[256] = {};
  return gethostname(host, sizeof host - 1) == 0 && strcasecmp(node.c_str(), host) == 0;
}

// An 8-character name, upper case, blank padded; false when longer.
bool Pad8(const std::string& in, char* out) {
  if (in.size() > 8) return false;
  memset(out, ' ', 8);
  for (size_t i = 0; i < in.size(); ++i) out[i] = (char)toupper((unsigned char)in[i]);
  return true;
}

bool YesNo(const std::string& v, bool* out) {
  if (strcasecmp(v.c_str(), "YES") == 0 || strcasecmp(v.c_str(), "Y") == 0) {
    *out = true;
    return true;
  }
  if (strcasecmp(v.c_str(), "NO") == 0 || strcasecmp(v.c_str(), "N") == 0) {
    *out = false;
    return true;
  }
  return false;
}

bool Port(const std::string& v, int32_t* out) {
  if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos) return false;
  long p = strtol(v.c_str(), nullptr, 10);
  if (p < 1 || p > 65535) return false;
  *out = (int32_t)p;
  return true;
}

bool Hex(const std::string& v, PSTOKEN* tok) {
  if (v.size() != 2 * sizeof *tok) return false;
  unsigned char* p = reinterpret_cast<unsigned char*>(tok);
  for (size_t i = 0; i < sizeof *tok; ++i) {
    unsigned b = 0;
    for (int k = 0; k < 2; ++k) {
      int c = (unsigned char)v[2 * i + (size_t)k];
      int d = isdigit(c) ? c - '0' : isxdigit(c) ? (tolower(c) - 'a' + 10) : -1;
      if (d < 0) return false;
      b = b * 16 + (unsigned)d;
    }
    p[i] = (unsigned char)b;
  }
  return true;
}

// One option: NAME=VALUE (3 tokens) or a bare word (1).
int32_t Parse(void*, yhlibref*, TOKSTR* t, int32_t* used, void** bag) {
  TOKEN* name = yttkpk(t, nullptr, 0);
  if (name->type != TOK_WORD) return kRcOptName;
  std::string nm = name->spell;
  static const char* const kKnown[] = {"HOST",    "SERV",    "PORT", "USER", "ACLGRP", "TOKEN", "TRUST", "PASSWORD",
                                       "LOCKING", "TEMPDIR", "DBQ",  "TEMP", "TCP",   "RECORD"};
  bool known = false;
  for (const char* k : kKnown) known = known || nm == k;
  if (!known) return kRcOptName;
  TOKEN* eq = yttkpk(t, name, 0);
  std::string val;
  bool bare = !(eq->type == TOK_SINGLE && strcmp(eq->spell, "=") == 0);
  if (bare) {
    // TRUST and LOCKING alone mean YES; every other option needs a value.
    if (nm != "TRUST" && nm != "LOCKING" && nm != "TEMP" && nm != "TCP" && nm != "RECORD") return kRcOptValue;
    val = "YES";
    *used = 1;
  } else {
    TOKEN* v = yttkpk(t, eq, 0);
    if (v->type == TOK_END || v->type == TOK_SINGLE) return kRcOptValue;
    val = v->spell;
    if (v->type == TOK_QUOTED && val.size() >= 2) val = val.substr(1, val.size() - 2);
    *used = 3;
  }
  if (!*bag) *bag = new (std::nothrow) Options();
  if (!*bag) return XH_RC_NOMEM;
  Options* o = static_cast<Options*>(*bag);
  bool ok = true;
  bool flag = false;
  PSTOKEN tok;
  if (nm == "HOST") o->host = val;
  else if (nm == "SERV" || nm == "PORT") ok = Port(val, &o->port);
  else if (nm == "USER") o->user = val;
  else if (nm == "ACLGRP") o->group = val;
  else if (nm == "TOKEN") ok = Hex(val, &tok) && (o->token = val, true);
  else if (nm == "TRUST") ok = YesNo(val, &o->trust);
  else if (nm == "LOCKING") ok = YesNo(val, &flag);
  else if (nm == "PASSWORD") o->password = val;
  else if (nm == "TEMPDIR") ok = !val.empty() && val.size() <= (size_t)kMaxPhys && (o->tempdir = val, true);
  else if (nm == "DBQ") ok = !val.empty() && val.size() <= (size_t)kMaxPhys && (o->dbq = val, true);
  else if (nm == "TEMP") ok = YesNo(val, &o->temp);
  else if (nm == "TCP") ok = YesNo(val, &o->tcp);
  else if (nm == "RECORD") ok = YesNo(val, &o->record);
  memset(&tok, 0, sizeof tok);
  Wipe(&val);
  return ok ? 0 : kRcOptValue;
}

int32_t FreeBag(void* bag) {
  Options* o = static_cast<Options*>(bag);
  if (o) {
    Wipe(&o->password);
    Wipe(&o->token);
  }
  delete o;
  return 0;
}

// The client the calling thread serves: the connection whose client
// thread it is (with its block, whose settings the engine's connection
// takes), else the user its thread block carries (threads a client's
// thread made inherit it).  False when the thread serves no client or
// its user token does not decipher to a user.
struct Caller {
  PSTOKEN token{};
  PLAIN_PSTOKEN plain{};
  QVDGCB* conn = nullptr;
};

bool FindCaller(Caller* c) {
  *c = Caller{};
  bool found = false;
  const pid_t self = gettid();
  pthread_mutex_lock(&QVDGCBLOCK);
  for (QV_LIST* l = QVDGCBLIST.next; l != &QVDGCBLIST; l = l->next) {
    QVDGCB* g = reinterpret_cast<QVDGCB*>(reinterpret_cast<char*>(l) - offsetof(QVDGCB, list));
    if (__atomic_load_n(&g->zultid, __ATOMIC_SEQ_CST) == self) {
      c->token = g->user_token;
      c->conn = g;
      found = true;
      break;
    }
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  if (!found) {
    const PSTOKEN* t = vvtokptr();
    if (!t) return false;
    c->token = *t;
  }
  // A thread block without a user (a server thread's) holds no token.
  static const char kBlank[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  return actokplain(&c->token, &c->plain) == 0 && memcmp(c->plain.user, kBlank, 8) != 0 &&
         memchr(c->plain.user, 0, 8) == nullptr;
}

// Refuses a claim: one line the client reads in its log (never the token
// or a password), RYXOENG_RC_CLAIM.
int32_t Refuse(const char* why) {
  xpslog("%1zThe library cannot be assigned: %s", why);
  return RYXOENG_RC_CLAIM;
}

// The user token of an assignment (see ryxoeng.h): 0, or
// RYXOENG_RC_CLAIM.  A claim in the option text (USER, ACLGRP, TOKEN)
// names the calling client's own user unless the server itself assigns
// (XH_ASG_SERVER): a client's text reaches here from its SQL connection,
// and the built-in cipher key lets anyone make a token.  A client's own
// claim gets its connection's token, never the one it sent (whose special
// byte it may have set).
int32_t UserToken(const Options& o, PSTOKEN* out, QVDGCB** conn) {
  memset(out, 0, sizeof *out);
  *conn = nullptr;
  char user[8], group[8];
  if (!Pad8(o.user, user) || !Pad8(o.group, group)) return Refuse("USER and ACLGRP are at most 8 characters.");
  const bool server = (xhasgbits() & XH_ASG_SERVER) != 0;
  Caller c;
  const bool client = FindCaller(&c);
  if (client) *conn = c.conn;
  const bool claim = !o.token.empty() || !o.user.empty();
  if (!claim) {
    // No claim: the user of the calling thread's own client.
    if (!client) return Refuse("no client connection gives its user, and no user is claimed.");
    *out = c.token;
    return 0;
  }
  PLAIN_PSTOKEN plain;
  memset(&plain, 0, sizeof plain);
  if (!o.token.empty()) {
    if (!Hex(o.token, out) || actokplain(out, &plain) != 0) return Refuse("the TOKEN is not a user token.");
    if (!o.user.empty() && (memcmp(plain.user, user, 8) != 0 || memcmp(plain.group, group, 8) != 0))
      return Refuse("the TOKEN is not that of the claimed USER and ACLGRP.");
  } else {
    if (!o.trust) return Refuse("a claimed USER needs its TOKEN or TRUST=YES.");
    memcpy(plain.user, user, 8);
    memcpy(plain.group, group, 8);
  }
  if (server) {
    if (o.token.empty()) {
      char u[9] = {}, g[9] = {};
      memcpy(u, user, 8);
      memcpy(g, group, 8);
      if (acupncr(u, g, out) != 0) return Refuse("no user token can be made for the claimed user.");
    }
    return 0;
  }
  const bool own = client && memcmp(plain.user, c.plain.user, 8) == 0 &&
                   (memcmp(plain.group, c.plain.group, 8) == 0 || (o.token.empty() && o.group.empty()));
  if (!own) {
    memset(out, 0, sizeof *out);
    return Refuse("a connection may claim only its own user (USER, ACLGRP, TOKEN).");
  }
  *out = c.token;
  return 0;
}

// The engine's connection block: a clone of the calling thread's client
// connection (its settings: WHERE threads, buffers, audit) when there is
// one, else made as start-up makes one; never listed among the clients,
// so that freeing it never ends the process.
QVDGCB* NewConnection(const PSTOKEN& user, QVDGCB* main) {
  QVDGCB* g = nullptr;
  // The client's block stays while its thread calls the engine: it ends
  // only when that thread does.
  if (main) {
    if (qvnewgcb(main, nullptr, &g) != 0) return nullptr;
    pthread_mutex_lock(&QVDGCBLOCK);
    hslunlink(&g->list);
    --QVDGCBCNT;
    pthread_mutex_unlock(&QVDGCBLOCK);
  } else {
    g = qvalgcb();
    if (!g) return nullptr;
    memcpy(g->eye, "QVGC", 4);
    g->master = g;
    if (qvinit(g) != 0) {
      qvfrgcb(g);
      return nullptr;
    }
    g->shmoptr = opgtgbl();
    long nproc = sysconf(_SC_NPROCESSORS_ONLN);
    if (nproc < 1) nproc = 1;
    // The worker's defaults of the options that size reads and WHERE
    // threads.
    g->maxwhthreads = (int32_t)(8 * nproc);
    g->concurrency = g->maxwhthreads;
    g->seqiobufmin = 65536;
    g->raniobufmin = 4096;
    g->maxobsbuf = 1048576;
  }
  // The block's user, group and special rights are the token's: a clone
  // would otherwise keep those of the client it was made from.
  g->user_token = user;
  memset(g->user, 0, sizeof g->user);
  memset(g->group, 0, sizeof g->group);
  g->special = 0;
  if (acupdcr(&user, g->user) != 0 || acupdcg(&user, g->group) != 0 || acupspc(&user, &g->special) != 0) {
    qvfrgcb(g);
    return nullptr;
  }
  return g;
}

int32_t Assign(void*, yhlibref* libref, const char*, char** phys, int32_t* physl, void* bag, int32_t*, XHEATTR**,
               void** usertok) {
  static const Options kNone;
  const Options& o = bag ? *static_cast<const Options*>(bag) : kNone;
  // The directory: the physical name, else TEMPDIR, else DBQ.
  const char* dir = phys ? *phys : nullptr;
  int32_t dirl = physl ? *physl : 0;
  const std::string& alt = !o.tempdir.empty() ? o.tempdir : o.dbq;
  if ((!dir || dirl < 1) && !alt.empty()) {
    dir = alt.data();
    dirl = (int32_t)alt.size();
  }
  if (!dir || dirl < 1 || dirl > kMaxPhys || !phys || !physl) return XH_RC_BADARG;
  if (o.tcp || !LocalHost(o.host)) {
    // Another server's library, over TCP (ryxoremote.h); the physical name
    // handed back is the directory (TEMP=YES: the one made there).  A
    // record-level server takes the user's token, claimed as in process.
    ryxoremote::Target t{o.host.empty() ? "localhost" : o.host, o.port, o.user, o.password, o.record, "", o.temp};
    if (o.record) {
      PSTOKEN tok;
      QVDGCB* caller = nullptr;
      const int32_t trc = UserToken(o, &tok, &caller);
      if (trc != 0) {
        gBlock.refusals++;
        return trc;
      }
      t.token.assign(reinterpret_cast<const char*>(&tok), sizeof tok);
      memset(&tok, 0, sizeof tok);
    }
    const std::string* made = nullptr;
    const int32_t rrc = ryxoremote::Assign(libref, dir, dirl, t, &made);
    Wipe(&t.token);
    if (rrc != 0) return rrc;
    if (made && !made->empty() && made->size() <= (size_t)kMaxPhys) {
      *phys = const_cast<char*>(made->c_str());
      *physl = (int32_t)made->size();
    }
    gBlock.assigns++;
    return 0;
  }
  PSTOKEN user;
  QVDGCB* caller = nullptr;
  int32_t rc = UserToken(o, &user, &caller);
  if (rc != 0) {
    gBlock.refusals++;
    return rc;
  }
  Lib* lib = new (std::nothrow) Lib();
  if (!lib) return XH_RC_NOMEM;
  memcpy(lib->phys, dir, (size_t)dirl);
  lib->physl = dirl;
  lib->gcb = NewConnection(user, caller);
  memset(&user, 0, sizeof user);
  if (!lib->gcb) {
    delete lib;
    return XH_RC_NOMEM;
  }
  DS_YHELASG req;
  memset(&req, 0, sizeof req);
  memcpy(req.libname, libref->libname, 8);
  req.phys = lib->phys;
  req.physlen = lib->physl;
  // TEMP=YES: the server makes a directory of the library's own below the
  // named one and removes it with everything in it at the deassignment.
  if (o.temp) req.flag |= QV_ASG_TEMP;
  rc = qvyhelasg(lib->gcb, &req, &lib->yhe);
  if (rc < 0) {
    qvfrgcb(lib->gcb);
    delete lib;
    return rc;
  }
  if ((lib->yhe->flags & QV_YHE_TEMP) && lib->yhe->temppath && lib->yhe->temppath_l > 0 &&
      lib->yhe->temppath_l <= kMaxPhys) {
    memcpy(lib->phys, lib->yhe->temppath, (size_t)lib->yhe->temppath_l);
    lib->phys[lib->yhe->temppath_l] = '\0';
    lib->physl = lib->yhe->temppath_l;
  }
  // A warning of the assign (a new temporary directory and the like)
  // leaves the library assigned.
  libref->lib_handle = lib;
  *phys = lib->phys;
  *physl = lib->physl;
  if (usertok) *usertok = nullptr;
  gBlock.assigns++;
  return 0;
}

int32_t Deassign(void*, yhlibref* libref) {
  Lib* lib = static_cast<Lib*>(libref->lib_handle);
  libref->lib_handle = nullptr;
  gBlock.deassigns++;
  if (!lib) return 0;
  // Freeing the connection block closes its libraries and what is open on
  // them: catalogs still open answer "no library" from then on.
  OrphanCats(lib);
  qvfrgcb(lib->gcb);
  delete lib;
  return 0;
}

// ------------------------------------------------------------ members
// Through the server's member requests' work: names checked as a
// client's, the ALTER right, the member lock and the access-control
// entries as for a client.

constexpr int32_t kMissing = 0x310;                   // the server's warning: no such member

Lib* LibOf(const FNAME3* fn) {
  Lib* lib = fn ? static_cast<Lib*>(fn->lib.libhandle) : nullptr;
  return lib && lib->yhe ? lib : nullptr;
}

// The layer's member name and type as the server takes them: upper case,
// the type "DATA" when blank.  false for a name of no or too many
// characters.
bool MemberOf(const FNAME3* fn, U_SNAME* name, char* type) {
  if (fn->mem.len < 1 || fn->mem.len > 32) return false;
  memset(name, 0, sizeof *name);
  name->len = fn->mem.len;
  for (int32_t i = 0; i < fn->mem.len; ++i) name->name[i] = (char)toupper((unsigned char)fn->mem.name[i]);
  memcpy(type, fn->type, 8);
  if (type[0] == ' ' || type[0] == '\0') memcpy(type, "DATA    ", 8);
  for (int32_t i = 0; i < 8; ++i) type[i] = (char)toupper((unsigned char)type[i]);
  return true;
}

// The status of an injected fault due at this call, else 0.
int32_t Injected(RYXOENG_FAULT* f) {
  if (f->status.load() == 0) return 0;
  if (f->skip.load() > 0) {
    f->skip--;
    return 0;
  }
  const int32_t rc = f->status.exchange(0);
  // An injected failure names what failed, as the server's own statuses do.
  if (rc < 0) xrmksub(1, "INJECTED", 8);
  return rc;
}

int32_t Exist(void*, FNAME3* fn, WC_AUTH*) {
  Lib* lib = LibOf(fn);
  if (!lib) return XH_RC_NOLIB;
  U_SNAME name;
  char type[8];
  if (!MemberOf(fn, &name, type)) return XH_RC_BADARG;
  // A name no client may give names no member.
  for (int32_t i = 0; i < name.len; ++i)
    if (name.name[i] == '/' || name.name[i] == '\\' || !isprint((unsigned char)name.name[i])) return XD_ST_ABSENT;
  if (name.name[0] == '.') return XD_ST_ABSENT;
  int32_t rc = qvexist(lib->yhe->lib, &name, type, nullptr, nullptr);
  if (rc == DA_RC_NOTFOUND) return XD_ST_ABSENT;
  return rc < 0 ? rc : 0;
}

// The server's answer to a delete or rename: its missing-member warning
// is the layer's "not found".
int32_t MemberStatus(int32_t rc, char* errbuf, const U_SNAME& name) {
  rc = ryxolock::Named(rc, errbuf, name.name, name.len);
  return rc == kMissing ? (int32_t)(0x80000000u | XD_ST_NOTFOUND) : rc;
}

// The byte-stream lock file of a member (see the work members below):
// "<name>.<type>.ryxo_bslock" in lower case in the library directory; ""
// when the library has none.
std::string BsLockPath(const Lib* lib, const U_SNAME& name, const char* type) {
  const DA_LIB* lp = lib && lib->yhe ? lib->yhe->lib : nullptr;
  if (!lp || !lp->lib.path || name.len < 1) return std::string();
  std::string file(name.name, (size_t)name.len);
  for (char& c : file) c = (char)tolower((unsigned char)c);
  std::string t(type, 8);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  for (char& c : t) c = (char)tolower((unsigned char)c);
  return std::string(lp->lib.path, strnlen(lp->lib.path, (size_t)lp->lib.pathlen)) + file + "." + t + ".ryxo_bslock";
}

int32_t DeleteMember(void*, FNAME3* fn, WC_AUTH*) {
  Lib* lib = LibOf(fn);
  if (!lib) return XH_RC_NOLIB;
  if (int32_t fault = Injected(&gBlock.fail_delete)) return fault;
  U_SNAME name;
  char type[8];
  if (!MemberOf(fn, &name, type)) return XH_RC_BADARG;
  char* err = nullptr;
  int32_t rc = qvyhedelmem(lib->yhe, &name, type, &err);
  if (rc == 0 && memcmp(type, "VIEW    ", 8) == 0) {
    // A view's byte-stream lock file goes with it.
    try {
      const std::string lock = BsLockPath(lib, name, type);
      if (!lock.empty()) unlink(lock.c_str());
    } catch (const std::bad_alloc&) {
    }
  }
  return MemberStatus(rc, err, name);
}

int32_t RenameMember(void*, FNAME3* oldfn, FNAME3* newfn, WC_AUTH*) {
  Lib* lib = LibOf(oldfn);
  if (!lib) return XH_RC_NOLIB;
  if (int32_t fault = Injected(&gBlock.fail_rename)) return fault;
  U_SNAME name, nname;
  char type[8], ntype[8];
  if (!MemberOf(oldfn, &name, type) || !newfn || !MemberOf(newfn, &nname, ntype)) return XH_RC_BADARG;
  char* err = nullptr;
  int32_t rc = qvyhernmmem(lib->yhe, &name, type, &nname, ntype, &err);
  return MemberStatus(rc, err, name);
}

// A member listing: the server's listing, read a batch of entries at a
// time.
struct Dir {
  QV_YDEHDL* yde = nullptr;
  int32_t at = 0, count = 0;
  int32_t status = 0;  // of the last batch: 0x206 at the end
};
constexpr int32_t kDirBatch = 256;
constexpr int32_t kDirEnd = 0x206;

int32_t DirOpen(void*, yhlibref* libref, void** dptr) {
  Lib* lib = libref ? static_cast<Lib*>(libref->lib_handle) : nullptr;
  if (!lib || !lib->yhe || !dptr) return XH_RC_NOLIB;
  Dir* d = new (std::nothrow) Dir();
  if (!d) return XH_RC_NOMEM;
  int32_t rc = qvydeopen(lib->yhe, &d->yde);
  if (rc < 0) {
    delete d;
    return rc;
  }
  *dptr = d;
  return 0;
}

int32_t DirRead(void* dptr, char* name, char* type) {
  Dir* d = static_cast<Dir*>(dptr);
  if (!d || !d->yde) return XH_RC_BADARG;
  if (d->at >= d->count) {
    if (d->status != 0) return d->status == kDirEnd || d->status > 0 ? XD_ST_END : d->status;
    d->at = d->count = 0;
    int32_t rc = qvyderead(d->yde, kDirBatch, &d->count, &d->status);
    if (rc != 0) return rc;
    if (d->count < 1) return d->status < 0 ? d->status : XD_ST_END;
  }
  const char* e = d->yde->pairs + (size_t)d->at++ * 40;
  memcpy(name, e, 32);
  memcpy(type, e + 32, 8);
  return 0;
}

int32_t DirClose(void* dptr, int32_t) {
  Dir* d = static_cast<Dir*>(dptr);
  if (!d) return 0;
  int32_t rc = d->yde ? qvfryde(d->yde, 1) : 0;
  delete d;
  return rc < 0 ? rc : 0;
}

// ------------------------------------------------------------ catalogs
// A catalog is the utility member of type "CATALOG " of its name (stored
// form: ryxocat.h), opened through the utility-file requests' work: rights,
// the member lock and audit as for a client.  The open reads the whole
// member; an entry written is put into the member when it is closed.

constexpr char kCatType[] = "CATALOG ";
constexpr int32_t kUtlRead = ryxocat::kUtlRead;      // the member must exist; READ
constexpr int32_t kUtlUpdate = ryxocat::kUtlUpdate;  // made when missing; WRITE
constexpr int32_t kCatBlock = 1 << 20;

// A catalog of this server: the open catalog over its utility member.
struct Cat final : ryxocat::Open {
  Lib* lib = nullptr;        // null once the library is deassigned
  Cat* next = nullptr;       // the library's next open catalog
  QV_YCEHDL* yce = nullptr;
  int32_t Store(const std::string& bytes) override;
};

void OrphanCats(Lib* lib) {
  for (Cat* c = lib->cats; c; c = c->next) {
    c->lib = nullptr;
    c->yce = nullptr;  // freed with the connection's libraries
    c->gone = true;
  }
  lib->cats = nullptr;
}

void UnlinkCat(Cat* c) {
  if (!c->lib) return;
  for (Cat** p = &c->lib->cats; *p; p = &(*p)->next)
    if (*p == c) {
      *p = c->next;
      break;
    }
}

// The member's bytes into `out`: 0, DA_RC_DAMAGED when the member is
// larger than a catalog may be or ends before its size, or storage's
// status.
int32_t ReadMember(QV_YCEHDL* yce, std::string* out) {
  DA_UF* uf = yce->ufd;
  int64_t size = uf->filesize ? *uf->filesize : 0;
  if (size < 0 || (uint64_t)size > ryxocat::kMaxBytes) return DA_RC_DAMAGED;
  out->resize((size_t)size);
  int64_t off = 0;
  while (off < size) {
    int32_t chunk = size - off < kCatBlock ? (int32_t)(size - off) : kCatBlock;
    int32_t got = 0;
    int32_t rc = uf->mt.utlread(uf, &(*out)[(size_t)off], chunk, off, &got);
    if (rc < 0) return rc;
    if (got <= 0 || got > chunk) return DA_RC_DAMAGED;
    off += got;
  }
  return 0;
}

// The catalog's bytes put in the member's place, whole or not at all: a
// failure part-way (a full disk) or a crash leaves the member as it was.
int32_t WriteMember(QV_YCEHDL* yce, const std::string& bytes) {
  return qvycerepl(yce, bytes.data(), (int64_t)bytes.size());
}

int32_t Cat::Store(const std::string& bytes) { return yce ? WriteMember(yce, bytes) : XH_RC_NOLIB; }

// A 32-character name, blank padded, as the server takes member names.
bool CatName(const char* name32, U_SNAME* out) {
  memset(out, 0, sizeof *out);
  int32_t len = 32;
  while (len > 0 && (name32[len - 1] == ' ' || name32[len - 1] == '\0')) --len;
  if (len < 1) return false;
  out->len = (int16_t)len;
  for (int32_t i = 0; i < len; ++i) out->name[i] = (char)toupper((unsigned char)name32[i]);
  return true;
}

// The layer's catalog handle is the ryxocat::Open of either path; the
// entry slots serve both (ryxocat.h).
int32_t CatOpen(void*, yhlibref* libref, const char* name32, int32_t opentype, int16_t, void** fid) {
  Lib* lib = libref ? static_cast<Lib*>(libref->lib_handle) : nullptr;
  if (!lib || !lib->yhe) return XH_RC_NOLIB;
  if (!name32 || !fid) return XH_RC_BADARG;
  U_SNAME name;
  if (!CatName(name32, &name)) return XH_RC_BADARG;
  const int32_t mode = ryxocat::ModeOf(opentype);
  if (mode == 0) return XO_RC_MODE;
  Cat* c = new (std::nothrow) Cat();
  if (!c) return XH_RC_NOMEM;
  char* err = nullptr;
  int32_t rc = qvyceopen(lib->yhe, &name, kCatType, mode, kCatBlock, 0, &c->yce, &err);
  free(err);
  if (rc == 0) {
    try {
      std::string bytes;
      rc = ReadMember(c->yce, &bytes);
      if (rc == 0) rc = ryxocat::Load(c, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    } catch (const std::bad_alloc&) {
      rc = XH_RC_NOMEM;
    }
    if (rc != 0) qvyceclose(c->yce, 0);
  }
  if (rc != 0) {
    delete c;
    return rc;
  }
  c->update = mode == kUtlUpdate;
  c->lib = lib;
  c->next = lib->cats;
  lib->cats = c;
  *fid = static_cast<ryxocat::Open*>(c);
  return 0;
}

int32_t CatClose(void* fid, int32_t) {
  Cat* c = static_cast<Cat*>(static_cast<ryxocat::Open*>(fid));
  if (!c) return XH_RC_BADARG;
  ryxocat::FreeEntries(c);
  int32_t rc = c->yce ? qvyceclose(c->yce, 0) : 0;
  UnlinkCat(c);
  delete c;
  return rc;
}

int32_t EntryOpen(void* fid, const char* obj, int16_t, int32_t opentype, const u_slabel*, int64_t, void** mfid) {
  return ryxocat::EntryOpen(static_cast<ryxocat::Open*>(fid), obj, opentype, mfid);
}

int32_t EntryClose(void* mfid, int32_t) { return ryxocat::EntryClose(mfid); }

// ------------------------------------------------------------ data sets

typedef int32_t (*slot_t)();
template <class F>
slot_t Slot(F f) {
  return reinterpret_cast<slot_t>(reinterpret_cast<void (*)(void)>(f));
}

constexpr int32_t kRidLen = 16;
constexpr int32_t kWireBlock = 256 * 1024;

// An open data set: the server's open table and, while a sequential read
// runs, the rows the in-process consumer handed over last.
struct DataSet {
  Lib* lib = nullptr;
  QV_YOEHDL* yoe = nullptr;
  int32_t mode = 0;
  int32_t ncols = 0;
  NAMESTR* cols = nullptr;     // ncols descriptions, their names and labels behind
  int64_t reclen = 0;          // a row as the get engine hands it over
  int64_t fullrec = 0;         // the table's row: the room of buf
  std::vector<int64_t> tablepos;  // the columns' places in the table's row, kept at the first keep list
  char* buf = nullptr;         // the current record
  bool reading = false;        // a read of the get engine runs
  bool discard = false;        // an output closed after a failure: not put in place
  bool ended = false;          // it has delivered its last row
  unsigned char* rows = nullptr;
  int32_t nrows = 0, rowlen = 0, offset = 0, at = 0;
  int64_t cur = 0;             // the current row number (0: none)
  std::string where;           // the WHERE clause set (transport form), empty: none
  XIKEYSTR* keys = nullptr;    // the indexes listed (yieobtn), made once
  XIKEYSTR* dropped = nullptr; // descriptions of indexes dropped, freed at the close
  bool keyed = false;          // a key range positioned reads (yiepnt)
  XIKEYSTR* keyedon = nullptr; // the index of the keyed context the positioning made
  bool positioned = false;     // the keyed context stands on the range's start: no read since
  bool parked = false;         // the get control of an inline keyed read is kept (qvgetrekey)
  // The key range of keyed reads: its bounds' comparison letters and
  // values (empty: open), set again at the start of every read.
  int32_t loc = 0, hic = 0;
  std::string lov, hiv;
  // Writers: an update open reads row by row through the server's point
  // reads (pc: one row a read) so that rows change between reads; an
  // output open appends in process once its columns are defined.
  QV_PCB* pc = nullptr;
  int64_t pointed = 0;         // the row a point by id asked the next get for
  // Input: a read by row number (or a point) names the row after which the
  // next get next goes on, when the rows come in stored order (no BY order,
  // key range or grouping); the open's first row is held in savedfirst
  // (-1: none) while that read runs.
  int64_t resume = 0;
  int64_t savedfirst = -1;
  XHSHRSTR shr{};              // the sharing flags last written (item 27)
  bool defined = false;        // output: the columns are defined
  std::string scratch;         // a record handed to the server, which may transcode it in place
  std::vector<int32_t> order;  // the sort columns item 56 answered last
  // The caller's keep list (none: whole rows), the BY order set, and the
  // keep list the server holds: the caller's, then the BY columns it
  // leaves out.
  std::vector<int32_t> kept, bycols, keptsent;
  int64_t grouplen = 0;        // a grouped read is set: the bytes of a grouped record
  XQ_FID* xq = nullptr;        // the member's storage handle handed out (item 67), freed at the close
  // Output: the columns named by a MINMAXVARLIST option (upper case),
  // which keep their minimum and maximum once defined.
  std::vector<std::string> minmax;
  int64_t added = 0;           // output: rows appended in process
};

bool Updating(const DataSet* d) { return (d->mode & (XO_UPDATE | XO_UPDATE2)) != 0; }
bool Output(const DataSet* d) { return (d->mode & XO_OUTPUT) != 0 && !Updating(d); }
// Only an input open takes a selection (WHERE, keep list, order, key
// range): an update open reads whole rows in stored order, so that what
// it rewrites is the row as stored.
bool Reader(const DataSet* d) { return !Updating(d) && !Output(d); }
// An output open whose columns are defined and that holds no row yet: none
// appended, no storage handle handed out.
bool Unloaded(const DataSet* d) {
  return d->defined && d->added == 0 && !d->xq && d->yoe->fid->xoehdr->numobs == 0;
}

// The open's own first row back after a read that went on after a row.
void RestoreFirst(DataSet* d) {
  if (d->savedfirst >= 0) d->yoe->rd.firstobs = d->savedfirst;
  d->savedfirst = -1;
}

// Forgets the place of the read: the rows handed over, the first row moved
// on.
void ClearRead(DataSet* d) {
  RestoreFirst(d);
  d->resume = 0;
  d->reading = false;
  d->ended = false;
  d->rows = nullptr;
  d->nrows = d->at = 0;
}

void StopRead(DataSet* d) {
  if (d->reading || d->parked) qvgetterm(d->yoe);
  ClearRead(d);
  d->parked = false;
}

// Starts the reading again from the first row (a reopen, a rewind).  A
// keyed read keeps its get control, as a point on its index does: the next
// read positions the range again and re-keys the kept control (its call
// block, buffers and compiled row move), so that a correlated subquery
// reopened for each outer row starts no read of its own each time.
void Rewind(DataSet* d) {
  if (d->keyed && d->yoe->ixctx && (d->reading || d->parked)) {
    d->parked = true;
    ClearRead(d);
    d->positioned = false;
  } else {
    StopRead(d);
  }
  d->cur = 0;
  d->pointed = 0;
}

// A WHERE clause or BY order set ends keyed reads, as the server's WHERE
// and BY requests end a client's key range: the reads that follow are the
// clause's or the order's (a key range left in force would deliver its
// rows and pass over the clause).
void EndKeyed(DataSet* d) {
  if (!d->keyed && !d->yoe->ixctx) return;
  d->keyed = false;
  d->keyedon = nullptr;
  d->positioned = false;
  qvfrixc(d->yoe);
}

// The index list of yieobtn.
void FreeKeys(XIKEYSTR* k) {
  while (k) {
    XIKEYSTR* next = k->next;
    free(k);
    k = next;
  }
}

// The close of the server's open table, as the close request does it:
// an append still running is finished first, and the handle is freed
// under its library's lock.
int32_t CloseTable(DataSet* d) {
  QV_YOEHDL* y = d->yoe;
  d->yoe = nullptr;
  int32_t rc = y->appctx ? qvappendterm(y, 1) : 0;
  // The server's append leaves out a row whose key a unique index holds
  // (counted in numskip); a member being made must hold every row it was
  // given, so such a member fails and is not put in place.
  if (Output(d) && !d->discard && rc >= 0 && y->wr.numskip > 0) {
    auto len = [](const U_SNAME& n) { return n.len < 0 ? 0 : (n.len > U_SNAMELEN ? U_SNAMELEN : (int)n.len); };
    hsprint("Rows with a key already in unique index %.*s: Member=%.*s Rows=%lld\n", len(y->wr.uniqind),
            y->wr.uniqind.name, len(y->memname), y->memname.name, (long long)y->wr.numskip);
    d->discard = true;
    rc = QV_RC_DUPKEY;
  }
  QV_YHEHDL* yhe = y->yhe;
  // An output open whose columns never came, or one closed after a
  // failure, leaves the member as it was (none when it was new).
  const int32_t disp = Output(d) && (!d->defined || d->discard) ? QV_DISP_DISCARD : 0;
  pthread_mutex_lock(&yhe->yoelock);
  int32_t frc = qvfryoe(y, disp);
  pthread_mutex_unlock(&yhe->yoelock);
  return rc < 0 ? rc : frc < 0 ? frc : rc;
}

void FreeStorage(DataSet* d);

int32_t FreeDataSet(DataSet* d) {
  if (!d) return 0;
  StopRead(d);
  FreeStorage(d);
  FreeKeys(d->keys);
  FreeKeys(d->dropped);
  qvfrpnt(d->pc);
  d->pc = nullptr;
  int32_t rc = d->yoe ? CloseTable(d) : 0;
  free(d->cols);
  free(d->buf);
  delete d;
  return rc;
}

// The column descriptions of the open table in one block: the NAMESTRs,
// then each column's name and label.  false: a column that does not lie
// inside the row (a damaged description).
bool Describe(DataSet* d) {
  DA_FID* fid = d->yoe->fid;
  int32_t n = fid->numvar ? *fid->numvar : fid->xoehdr->nvar;
  if (n < 0 || n > 32767 || (n > 0 && !fid->vars)) return false;
  size_t text = 0;
  for (int32_t i = 0; i < n; ++i) {
    const DA_NAMESTR& v = fid->vars[i];
    text += (size_t)(v.name && v.name_l > 0 ? v.name_l : 0) + (size_t)(v.label && v.label_l > 0 ? v.label_l : 0) + 2;
  }
  d->cols = static_cast<NAMESTR*>(calloc(1, (size_t)n * sizeof(NAMESTR) + text + 1));
  d->buf = static_cast<char*>(calloc(1, (size_t)(d->reclen < 1 ? 1 : d->reclen)));
  if (!d->cols || !d->buf) return false;
  char* at = reinterpret_cast<char*>(d->cols + n);
  for (int32_t i = 0; i < n; ++i) {
    const DA_NAMESTR& v = fid->vars[i];
    NAMESTR& c = d->cols[i];
    if (v.npos < 0 || v.nlng < 1 || (int64_t)v.npos + v.nlng > d->reclen) return false;
    if (v.type != DA_NSNUM && v.type != DA_NSCHAR) return false;
    memcpy(c.nid, "NAME", 4);
    c.npos = v.npos;
    c.nlng = v.nlng;
    c.ntype = v.type;
    c.nvar0 = i + 1;
    c.nfl = v.nfl;
    c.nfd = v.nfd;
    c.nifl = v.nifl;
    c.nifd = v.nifd;
    memset(c.nform, ' ', sizeof c.nform);
    memset(c.niform, ' ', sizeof c.niform);
    if (v.nform && v.nform_l > 0) memcpy(c.nform, v.nform, (size_t)(v.nform_l > 32 ? 32 : v.nform_l));
    if (v.niform && v.niform_l > 0) memcpy(c.niform, v.niform, (size_t)(v.niform_l > 32 ? 32 : v.niform_l));
    int32_t nl = v.name && v.name_l > 0 ? (v.name_l > 32 ? 32 : v.name_l) : 0;
    c.name_p = at;
    if (nl) memcpy(at, v.name, (size_t)nl);
    c.namelen = (int16_t)nl;
    at += nl + 1;
    int32_t ll = v.label && v.label_l > 0 ? (v.label_l > 256 ? 256 : v.label_l) : 0;
    c.label_p = at;
    if (ll) memcpy(at, v.label, (size_t)ll);
    c.nlablen = (int16_t)ll;
    at += ll + 1;
  }
  d->ncols = n;
  return true;
}

// Data-set options of an input open: STARTOBS and ENDOBS (or FIRSTOBS and
// OBS), the first and last stored row of the read (0: unbounded), SORTSIZE (the memory of an
// ordered read: the server sizes its sorts itself) and THREADNUM (1: one
// evaluation thread, so that a table read in its stored order keeps it).
// Each is NAME=integer.  Options of a member being made (OutOption, and
// MINMAXVARLIST: MinmaxOption) are taken too; any other name is refused.
int32_t OutOption(const char* nm, TOKEN* v, XOPNSTR* opn, bool* known);
int32_t MinmaxOption(TOKSTR* t, TOKEN* eq, int32_t* used, XOPNSTR* opn);

int32_t DsOptions(void*, int32_t, TOKSTR* t, int32_t* used, XOPNSTR* opn) {
  TOKEN* name = yttkpk(t, nullptr, 0);
  if (name->type != TOK_WORD) return kRcOptName;
  // The tracker keeps two tokens: the name is copied before the next
  // two are looked at.
  char nm[16] = {};
  if (name->curlen < 1 || name->curlen >= (int32_t)sizeof nm) return kRcOptName;
  memcpy(nm, name->spell, (size_t)name->curlen);
  const bool start = strcasecmp(nm, "STARTOBS") == 0 || strcasecmp(nm, "FIRSTOBS") == 0;
  const bool end = strcasecmp(nm, "ENDOBS") == 0 || strcasecmp(nm, "OBS") == 0;
  const bool sort = strcasecmp(nm, "SORTSIZE") == 0, threads = strcasecmp(nm, "THREADNUM") == 0;
  TOKEN* eq = yttkpk(t, name, 0);
  if (strcasecmp(nm, "MINMAXVARLIST") == 0) return MinmaxOption(t, eq, used, opn);
  if (!start && !end && !sort && !threads) {
    bool known = false;
    TOKEN* v = eq->type == TOK_SINGLE && strcmp(eq->spell, "=") == 0 ? yttkpk(t, eq, 0) : nullptr;
    const int32_t rc = v ? OutOption(nm, v, opn, &known) : kRcOptValue;
    if (!known) return kRcOptName;
    if (rc == 0) *used = 3;
    return rc;
  }
  if (eq->type != TOK_SINGLE || strcmp(eq->spell, "=") != 0) return kRcOptValue;
  TOKEN* v = yttkpk(t, eq, 0);
  if (v->type != TOK_INT) return kRcOptValue;
  errno = 0;
  char* stop = nullptr;
  const long long n = strtoll(v->spell, &stop, 10);
  if (errno != 0 || !stop || *stop != '\0' || n < 0) return kRcOptValue;
  if (start) opn->firstobs = n;
  if (end) opn->obs = n;
  if (threads) opn->xpnd[0] = n;
  *used = 3;
  return 0;
}

// A non-negative integer token: 0 and *n, or the option-value status.
int32_t Count(const TOKEN* v, long long most, long long* n) {
  if (v->type != TOK_INT) return kRcOptValue;
  errno = 0;
  char* stop = nullptr;
  *n = strtoll(v->spell, &stop, 10);
  if (errno != 0 || !stop || *stop != '\0' || *n < 0 || *n > most) return kRcOptValue;
  return 0;
}

// The text of a word or of a quoted token (its quotes dropped): its length
// at most `most`, else -1.
int32_t Text(const TOKEN* v, int32_t most, const char** text) {
  const char* p = v->spell;
  int32_t n = v->curlen;
  if (v->type == TOK_QUOTED) {
    if (n < 2 || p[n - 1] != p[0]) return -1;
    ++p;
    n -= 2;
  } else if (v->type != TOK_WORD) {
    return -1;
  }
  if (v->error != 0 || n < 0 || n > most) return -1;
  *text = p;
  return n;
}

// Options of a member being made, as COPY TABLE writes them for its
// target: PARTSIZE (megabytes per data partition), SEGSIZE (rows per index
// segment), IOBLOCKSIZE (bytes), ENCODING (an encoding number), COMPRESS (a
// codec name, NO for none), LABEL and TYPE (quoted or single words).
// *known tells whether `nm` is one of them; 0 or the option-value status.
int32_t OutOption(const char* nm, TOKEN* v, XOPNSTR* opn, bool* known) {
  *known = true;
  long long n = 0;
  const char* text = nullptr;
  if (strcasecmp(nm, "PARTSIZE") == 0) {
    if (Count(v, INT64_MAX / 1048576, &n) != 0) return kRcOptValue;
    opn->partsize = n * 1048576;
  } else if (strcasecmp(nm, "SEGSIZE") == 0) {
    if (Count(v, INT32_MAX, &n) != 0) return kRcOptValue;
    opn->segsize = n;
  } else if (strcasecmp(nm, "IOBLOCKSIZE") == 0) {
    if (Count(v, INT32_MAX, &n) != 0) return kRcOptValue;
    opn->pagesize = n;
  } else if (strcasecmp(nm, "ENCODING") == 0) {
    if (Count(v, INT32_MAX, &n) != 0) return kRcOptValue;
    opn->encoding = (int32_t)n;
  } else if (strcasecmp(nm, "COMPRESS") == 0) {
    const int32_t l = Text(v, 8, &text);
    if (l < 0) return kRcOptValue;
    for (int32_t i = 0; i < l; ++i)
      if (!isalnum((unsigned char)text[i])) return kRcOptValue;
    memset(opn->compress, ' ', sizeof opn->compress);
    if (!(l == 2 && strncasecmp(text, "NO", 2) == 0))
      for (int32_t i = 0; i < l; ++i) opn->compress[i] = (char)toupper((unsigned char)text[i]);
  } else if (strcasecmp(nm, "LABEL") == 0) {
    const int32_t l = Text(v, (int32_t)sizeof opn->label.text, &text);
    if (l < 0) return kRcOptValue;
    memset(opn->label.text, ' ', sizeof opn->label.text);
    memcpy(opn->label.text, text, (size_t)l);
    opn->label.len = (int16_t)l;
  } else if (strcasecmp(nm, "TYPE") == 0) {
    const int32_t l = Text(v, 8, &text);
    if (l < 0) return kRcOptValue;
    memset(opn->type, ' ', sizeof opn->type);
    memcpy(opn->type, text, (size_t)l);
  } else {
    *known = false;
    return kRcOptName;
  }
  return 0;
}

// MINMAXVARLIST=(name ...): the columns of a member being made that keep
// their minimum and maximum.  The open request has no room for a list, so
// the names wait here under a ticket the option writes into the request
// (xpnd[1]) until the open takes them; a list whose open never comes is
// dropped once kMinmaxWaiting newer ones wait.
struct MinmaxList {
  int64_t ticket;
  std::vector<std::string> names;
};
constexpr size_t kMinmaxWaiting = 64;
pthread_mutex_t gMinmaxMu = PTHREAD_MUTEX_INITIALIZER;
std::vector<MinmaxList>* gMinmax = nullptr;  // oldest first
int64_t gMinmaxTicket = 0;

// Keeps `names` for the request's open (a list set before for the same
// request replaced): 0 or XH_RC_NOMEM.
int32_t KeepMinmax(XOPNSTR* opn, std::vector<std::string>&& names) {
  pthread_mutex_lock(&gMinmaxMu);
  int32_t rc = 0;
  try {
    if (!gMinmax) gMinmax = new std::vector<MinmaxList>();
    bool placed = false;
    for (MinmaxList& l : *gMinmax)
      if (opn->xpnd[1] != 0 && l.ticket == opn->xpnd[1]) {
        l.names = std::move(names);
        placed = true;
      }
    if (!placed) {
      if (gMinmax->size() >= kMinmaxWaiting) gMinmax->erase(gMinmax->begin());
      gMinmax->push_back(MinmaxList{++gMinmaxTicket, std::move(names)});
      opn->xpnd[1] = gMinmaxTicket;
    }
  } catch (...) {
    rc = XH_RC_NOMEM;
  }
  pthread_mutex_unlock(&gMinmaxMu);
  return rc;
}

// The list waiting for the request's open, taken (none: empty).
std::vector<std::string> TakeMinmax(const XOPNSTR* opn) {
  std::vector<std::string> out;
  if (opn->xpnd[1] == 0) return out;
  pthread_mutex_lock(&gMinmaxMu);
  for (size_t i = 0; gMinmax && i < gMinmax->size(); ++i)
    if ((*gMinmax)[i].ticket == opn->xpnd[1]) {
      out.swap((*gMinmax)[i].names);
      gMinmax->erase(gMinmax->begin() + (long)i);
      break;
    }
  pthread_mutex_unlock(&gMinmaxMu);
  return out;
}

// The option's tokens after its name: "=", "(", column names (words of at
// most 32 characters), ")".
int32_t MinmaxOption(TOKSTR* t, TOKEN* eq, int32_t* used, XOPNSTR* opn) {
  if (eq->type != TOK_SINGLE || strcmp(eq->spell, "=") != 0) return kRcOptValue;
  TOKEN* tok = yttkpk(t, eq, 0);
  if (tok->type == TOK_QUOTED || strcmp(tok->spell, "(") != 0) return kRcOptValue;
  std::vector<std::string> names;
  int32_t n = 3;
  for (;;) {
    tok = yttkpk(t, tok, 0);
    ++n;
    if (tok->type != TOK_QUOTED && strcmp(tok->spell, ")") == 0) break;
    if (tok->type != TOK_WORD || tok->error != 0 || tok->curlen < 1 || tok->curlen > 32) return kRcOptValue;
    std::string nm(tok->spell, (size_t)tok->curlen);
    for (char& c : nm) c = (char)toupper((unsigned char)c);
    try {
      names.push_back(std::move(nm));
    } catch (...) {
      return XH_RC_NOMEM;
    }
  }
  const int32_t rc = KeepMinmax(opn, std::move(names));
  if (rc == 0) *used = n;
  return rc;
}

// The storage settings of an output open's request, from its open request
// (data-set options or values set by the caller); what is not set keeps
// the library's or the server's default.
void OutSettings(const XOPNSTR* opn, DS_YOEOPEN* req) {
  if (opn->partsize > 0) req->datasize = opn->partsize;
  if (opn->segsize > 0 && opn->segsize <= INT32_MAX) req->segsize = (int32_t)opn->segsize;
  if (opn->pagesize > 0 && opn->pagesize <= INT32_MAX) req->ioblocksize = (int32_t)opn->pagesize;
  if (opn->encoding > 0) req->encoding_cei = opn->encoding;
  if (opn->type[0] != ' ' && opn->type[0] != '\0') memcpy(req->type, opn->type, 8);
  if (opn->label.len > 0 && opn->label.len <= (int16_t)sizeof opn->label.text) {
    req->labell = opn->label.len;
    req->label = opn->label.text;
  }
  if (isalpha((unsigned char)opn->compress[0]) && memcmp(opn->compress, "NO      ", 8) != 0)
    memcpy(req->diskcomp, opn->compress, 8);
}

// The library holds member `req` open for changing rows (the open's
// member lock is an update one).
bool HeldForChange(QV_YHEHDL* yhe, const DS_YOEOPEN& req) {
  int n = U_SNAMELEN;
  while (n > 0 && req.memname[n - 1] == ' ') --n;
  bool held = false;
  pthread_mutex_lock(&yhe->yoelock);
  for (QV_LIST* l = yhe->yoelist.next; l && l != &yhe->yoelist && !held; l = l->next) {
    const QV_YOEHDL* y = reinterpret_cast<const QV_YOEHDL*>(l);
    held = y->lkmode == DA_OMUPDATE && y->memname.len == n && memcmp(y->memname.name, req.memname, (size_t)n) == 0 &&
           memcmp(y->memtype, req.memtype, 8) == 0;
  }
  pthread_mutex_unlock(&yhe->yoelock);
  return held;
}

int32_t DsOpen(void*, void** fd, XOPNSTR* opn) {
  Lib* lib = static_cast<Lib*>(opn->name.lib.libhandle);
  if (!lib || !lib->yhe) return XH_RC_NOLIB;
  // Input, update (input and output together) or output that makes the
  // member; utility opens are not served.
  const int32_t m = opn->opnmode;
  const bool update = (m & (XO_UPDATE | XO_UPDATE2)) != 0;
  const bool output = !update && (m & XO_OUTPUT);
  if (!update && !output && !(m & XO_INPUT)) return XH_RC_NOTSUP;
  int32_t ml = opn->name.mem.len;
  if (ml < 1 || ml > 32) return XH_RC_BADARG;
  DS_YOEOPEN req;
  memset(&req, 0, sizeof req);
  memset(req.memname, ' ', sizeof req.memname);
  memcpy(req.memname, opn->name.mem.name, (size_t)ml);
  for (char& c : req.memname) c = (char)toupper((unsigned char)c);
  memcpy(req.memtype, opn->name.type, 8);
  if (req.memtype[0] == ' ' || req.memtype[0] == '\0') memcpy(req.memtype, "DATA    ", 8);
  memcpy(req.type, "DATA    ", 8);
  memset(req.diskcomp, ' ', 8);
  memcpy(req.sysname, "LINUX   ", 8);
  memset(req.effuser, ' ', 8);
  memset(req.effgrp, ' ', 8);
  memset(req.user, ' ', 8);
  // An update open that may also change the columns' attributes (0xC008)
  // is the utility open, in which indexes change (rows are read, not
  // changed); either update mode alone changes rows.
  req.opnmode = update && (m & XO_ATTRCHG) ? QV_OPNM_UTILITY
                : update          ? QV_OPNM_UPDATE
                : output          ? QV_OPN_OUTPUT
                                  : QV_OPNM_INPUT;
  // In the record-level server the rows are shared with the other
  // clients' opens: an update open that changes rows is a shared one under
  // row locks, holding the row it reads last, and it waits for a row
  // another client holds (as a client's open in wait mode does).
  if (QVDRECORD && update && !(m & XO_ATTRCHG)) req.opnmode |= kSharedOpen | QV_OPN_RLWAIT;
  // WHERE clauses are evaluated in parallel unless xosthcnt asks for one
  // thread (a sorted table keeps one thread, and its order).
  req.wheval1 = QV_EV1PAR;
  req.wheval2 = QV_EV2PAR;
  req.blocksize = kWireBlock;
  req.maxsegratio = -1;
  req.gennum = -1000;
  // A table made or changed here is dated as a client dates the tables it
  // writes: by its own clock (the modification date tells a materialized
  // view's refresh whether a source changed).
  const double now = hsdttme();
  if (output) req.cdate = now;
  if (output) OutSettings(opn, &req);
  if (output || update) req.mdate = now;
  DataSet* d = new (std::nothrow) DataSet();
  if (!d) return XH_RC_NOMEM;
  d->lib = lib;
  d->mode = opn->opnmode;
  // A column list for minima and maxima serves only a member being made.
  std::vector<std::string> minmax = TakeMinmax(opn);
  if (output) d->minmax.swap(minmax);
  char* errbuf = nullptr;
  const DS_YOEOPEN asked = req;
  int32_t rc = qvyoeopen(lib->yhe, &req, &d->yoe, &errbuf);
  if (rc == QV_RC_LOCKSELF && !update && !output && HeldForChange(lib->yhe, asked)) {
    // A read of a member this library's connection holds open for changes
    // (an INSERT whose query reads its own target): the member lock grants
    // the holder's own thread a read at the shared level, and refuses it
    // to any other thread.
    req = asked;
    req.opnmode |= kSharedOpen;
    free(errbuf);
    errbuf = nullptr;
    rc = qvyoeopen(lib->yhe, &req, &d->yoe, &errbuf);
  }
  if ((rc = ryxolock::Named(rc, errbuf, asked.memname, 32)) < 0) {
    d->yoe = nullptr;
    FreeDataSet(d);
    return rc;
  }
  if (output) {
    // The columns come with yvedefv.
    *fd = d;
    return 0;
  }
  d->reclen = d->fullrec = d->yoe->dp.dpobslen;
  if (!update) {
    // The row window and the thread count the options asked for.
    if (opn->firstobs > 0) d->yoe->rd.firstobs = opn->firstobs;
    if (opn->obs > 0) d->yoe->rd.lastobs = opn->obs;
    if (opn->xpnd[0] == 1) d->yoe->wh.whthreads = 1;
  }
  if (d->reclen < 0 || !Describe(d)) {
    FreeDataSet(d);
    return DA_RC_ASSERT;
  }
  if (update) {
    rc = qvnewpnt(d->yoe, 1, QV_PCB_NOOBSNO, &d->pc);
    if (rc != 0) {
      d->pc = nullptr;
      FreeDataSet(d);
      return rc;
    }
  }
  *fd = d;
  return 0;
}

// The close: an append is finished and the table closed as the close
// request closes it; a table made by an output open takes its member's
// place.  The status of the append's end or of the close.
// Disposition 0 keeps what was written; any other (1 after a failed
// creation, 256 after a failed rewrite) discards an output.
int32_t DsClose(void* fd, int32_t disposition) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (d) d->discard = disposition != 0;
  return FreeDataSet(d);
}

// The columns of an output open (NAMESTR descriptions, each at its npos),
// defined through the server's column definition, then the rows' buffers
// and transcoder settled as the load request settles them.  *length the
// row length.
int32_t DefCols(void* fd, NAMESTR** cols, int32_t n, int64_t* length) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (!Output(d) || d->defined) return XO_RC_MODE;
  if (n < 1 || n > 32767 || !cols || !length) return XH_RC_BADARG;
  int64_t obslen = 0;
  for (int32_t i = 0; i < n; ++i) {
    const NAMESTR* c = cols[i];
    if (!c || c->nlng < 1 || c->npos < 0 || c->npos > INT32_MAX - c->nlng) return XH_RC_BADARG;
    if (c->npos + c->nlng > obslen) obslen = c->npos + c->nlng;
  }
  if (*length > obslen) obslen = *length;
  if (obslen > INT32_MAX) return XH_RC_BADARG;
  auto* vars = static_cast<DA_NAMESTR*>(calloc((size_t)n, sizeof(DA_NAMESTR)));
  if (!vars) return XH_RC_NOMEM;
  auto strip = [](const char* p, int32_t w) {
    while (w > 0 && (p[w - 1] == ' ' || p[w - 1] == '\0')) --w;
    return (int16_t)w;
  };
  for (int32_t i = 0; i < n; ++i) {
    const NAMESTR* c = cols[i];
    DA_NAMESTR& v = vars[i];
    v.name = c->name_p;
    v.name_l = c->name_p && c->namelen > 0 ? c->namelen : 0;
    v.label = c->label_p;
    v.label_l = c->label_p && c->nlablen > 0 ? c->nlablen : 0;
    v.nform = const_cast<char*>(c->nform);
    v.nform_l = strip(c->nform, 32);
    v.niform = const_cast<char*>(c->niform);
    v.niform_l = strip(c->niform, 32);
    v.type = c->ntype;
    v.npos = (int32_t)c->npos;
    v.nlng = c->nlng;
    v.nvar0 = i + 1;
    v.nfl = c->nfl;
    v.nfd = c->nfd;
    v.nifl = c->nifl;
    v.nifd = c->nifd;
    v.justify = c->nfj;
  }
  // The columns MINMAXVARLIST named keep their minimum and maximum (storage
  // takes the flag where the column's type allows it); a name that is no
  // column is refused.
  for (const std::string& m : d->minmax) {
    bool found = false;
    for (int32_t i = 0; i < n; ++i)
      if (vars[i].name_l == (int16_t)m.size() && vars[i].name && strncasecmp(vars[i].name, m.data(), m.size()) == 0) {
        vars[i].flags |= DA_NSF_STATS;
        found = true;
      }
    if (!found) {
      free(vars);
      return XV_RC_NOCOL;
    }
  }
  QV_YOEHDL* y = d->yoe;
  int32_t rc = qvyoedefcols(y, n, vars, (int32_t)obslen);
  free(vars);
  if (rc < 0) return rc;
  int32_t warn = qvyoeload(y);
  if (warn < 0) return warn;
  d->defined = true;
  d->reclen = d->fullrec = y->fid->xoehdr->obslen;
  if (d->reclen < 1 || !Describe(d)) return DA_RC_ASSERT;
  *length = d->reclen;
  return 0;
}

// The record buffer of an output open; its in-process append starts here
// (the WRITE right and a usable table checked as the append start checks
// them).
int32_t StartAppend(DataSet* d) {
  QV_YOEHDL* y = d->yoe;
  if (y->appctx) return 0;
  int32_t aux = 0;
  int32_t rc = qvappendmay(y, &aux);
  return rc == 0 ? qvappendstart(y) : rc;
}

int32_t Load(void* fd, char** buf) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (!Output(d)) return XO_RC_MODE;
  if (!d->defined) return XO_RC_NOREC;
  if (int32_t rc = StartAppend(d)) return rc;
  *buf = d->buf;
  return 0;
}

// One record of an output open, appended in process (the append started
// again when a utility reopen ended it to define indexes).
int32_t AddLoad(void* fd, char** buf) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (!Output(d) || !d->defined) return XO_RC_MODE;
  if (!buf || !*buf) return XH_RC_BADARG;
  if (int32_t rc = StartAppend(d)) return rc;
  if (int32_t fault = Injected(&gBlock.fail_add)) return fault;
  if (*buf != d->buf) memmove(d->buf, *buf, (size_t)d->reclen);
  ++d->added;
  int32_t rc = qvappendrows(d->yoe, reinterpret_cast<unsigned char*>(d->buf), 1);
  *buf = d->buf;
  return rc;
}

// The record handed to the server, copied: it may be transcoded in place.
unsigned char* Scratch(DataSet* d, const char* rec) {
  d->scratch.assign(rec, (size_t)d->fullrec);
  return reinterpret_cast<unsigned char*>(&d->scratch[0]);
}

// A record added to an update open: appended by the update request's work
// (row -1), so rights, indexes and row locks apply as for a client.
int32_t Add(void* fd, char* buf) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (!Updating(d)) return XO_RC_MODE;
  if (!buf) return XH_RC_BADARG;
  int32_t ns = 0;
  int32_t rc = qvyoeupdrow(d->yoe, -1, Scratch(d, buf), (int32_t)d->fullrec, &ns);
  if (rc >= 0) d->cur = __atomic_load_n(&d->yoe->fid->xoehdr->numobs, __ATOMIC_ACQUIRE);
  return rc;
}

// The current record rewritten through the update request's work.
int32_t Update(void* fd, char* buf) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (!Updating(d)) return XO_RC_MODE;
  if (!buf) return XH_RC_BADARG;
  if (d->cur < 1) return XO_RC_NOCUR;
  int32_t ns = 0;
  return qvyoeupdrow(d->yoe, d->cur, Scratch(d, buf), (int32_t)d->fullrec, &ns);
}

// The current record deleted through the delete request's work; the next
// get goes on after it.
int32_t Del(void* fd) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (!Updating(d)) return XO_RC_MODE;
  if (d->cur < 1) return XO_RC_NOCUR;
  int32_t aux = 0;
  return qvyoedelrow(d->yoe, d->cur, &aux);
}

// The last row an update open's reads reach.
hs_obsno_t LastRow(const QV_YOEHDL* y) {
  hs_obsno_t n = __atomic_load_n(&y->fid->xoehdr->numobs, __ATOMIC_ACQUIRE);
  return y->rd.lastobs > 0 && y->rd.lastobs < n ? y->rd.lastobs : n;
}

// Row `n` of an update open, or the row a point move finds from it
// (`ridtype` of qvridpos: 0 that row, 2 the first live row, 4 the next),
// read by the server's point read into the record: 0, XO_RC_EOD when
// there is none, or the failure.
int32_t PointRow(DataSet* d, hs_obsno_t n, int32_t ridtype) {
  QV_YOEHDL* y = d->yoe;
  if (!(y->perms & 0x1)) return (int32_t)0x8000031e;
  hs_obsno_t at = n;
  int32_t rc = qvridpos(y, LastRow(y), ridtype, &at);
  if (rc < 0) return rc;
  if (rc != 0) return XO_RC_EOD;
  // Under row locks the open holds only the row it reads now, as a point
  // request does.
  if (y->rlctx.lmt && y->rlctx.unlallfp && (rc = y->rlctx.unlallfp(y)) != 0) return rc;
  rc = qvrdpnt(d->pc, 0, at, at);
  if (rc < 0) return rc;
  if (d->pc->numobs != 1) return XO_RC_EOD;
  if (d->pc->comobslen < d->reclen) return DA_RC_ASSERT;
  memcpy(d->buf, d->pc->combuf, (size_t)d->reclen);
  d->cur = at;
  return 0;
}

int32_t ColCount(void* fd, int32_t* n) {
  *n = static_cast<DataSet*>(fd)->ncols;
  return 0;
}

int32_t ColList(void* fd, XONLIST* list, NAMESTR** names) {
  DataSet* d = static_cast<DataSet*>(fd);
  ryxoremote::ColumnList(d->cols, d->ncols, list, names);
  return 0;
}

int32_t RecLen(void* fd, int64_t* lrecl) {
  *lrecl = static_cast<DataSet*>(fd)->reclen;
  return 0;
}

// The sharing items: an update open changes rows under the server's row
// locks, so it is shared at row level (26); the flags written (27) are
// kept and told back; the server cannot abandon the changes made through
// an open table (61 answers 0), so an abandon close is a close.
int32_t Sharing(DataSet* d, int32_t item, void* where) {
  if (item == 61) {
    int32_t no = 0;
    memcpy(where, &no, sizeof no);
    return 0;
  }
  if (item == 27) {
    memcpy(&d->shr, where, sizeof d->shr);
    return 0;
  }
  XHSHRSTR s = d->shr;
  if (Updating(d)) s.shr1 = 3;
  memcpy(where, &s, sizeof s);
  return 0;
}

// The table's stored sort order (none: no columns); the column list stays
// with the open data set.
int32_t StoredOrder(DataSet* d, XO_SORT_ORDER* so) {
  const DA_SORTINFO* si = d->yoe->fid->sortinfo;
  const int32_t n = si ? (si->nvars < 0 ? 0 : si->nvars > 128 ? 128 : si->nvars) : 0;
  d->order.assign(si ? si->nvar0 : nullptr, si ? si->nvar0 + n : nullptr);
  memset(so, 0, sizeof *so);
  memset(so->collate, ' ', sizeof so->collate);
  if (si && si->collate[0] != '\0') memcpy(so->collate, si->collate, 8);
  so->flags = si ? (si->flags & 0xFFFF) : 0;
  so->count = n;
  so->list = n > 0 ? d->order.data() : nullptr;
  return 0;
}

// Stores a sort order for the table (an input open keeps it for itself):
// at most 128 columns, each a column of the table, negative descending.
int32_t StoreOrder(DataSet* d, const XO_SORT_ORDER* so) {
  if (so->count < 0 || so->count > 128 || (so->count > 0 && !so->list)) return XH_RC_BADARG;
  DA_SORTINFO si;
  memset(&si, 0, sizeof si);
  memcpy(si.collate, so->collate, 8);
  si.flags = so->flags & 0xFFFF;
  si.nvars = so->count;
  const auto* vars = static_cast<const int32_t*>(so->list);
  for (int32_t i = 0; i < so->count; ++i) {
    const int32_t v = vars[i];
    if (v == 0 || v < -d->ncols || v > d->ncols) return XH_RC_BADARG;
    si.nvar0[i] = v;
  }
  return d->yoe->fid->head.mt.setsortinfo(d->yoe->fid, &si);
}

// The storage handle of the open member (item 67): the member's open
// table of table storage wrapped as the table routines of xq.h take it,
// made once per open and freed at its close.  It owns nothing: rows read
// or written through it are the table's bytes as stored (no
// transcoding), the table stays the open's.  An output open hands it out
// once its columns are defined, and only where an append may run (the
// append start's checks: the WRITE right, a table not marked for repair).
void FreeStorage(DataSet* d) {
  if (!d->xq) return;
  pthread_mutex_destroy(&d->xq->itplock);
  pthread_mutex_destroy(&d->xq->otplock);
  free(d->xq);
  d->xq = nullptr;
}

int32_t StorageHandle(DataSet* d, void* where) {
  if (int32_t fault = Injected(&gBlock.fail_storage)) return fault;
  if (!d->xq) {
    if (Output(d)) {
      if (!d->defined) return XO_RC_NOREC;
      int32_t aux = 0;
      const int32_t rc = qvappendmay(d->yoe, &aux);
      if (rc != 0) return rc;
    }
    auto* x = static_cast<XQ_FID*>(calloc(1, sizeof(XQ_FID)));
    if (!x) return XH_RC_NOMEM;
    if (pthread_mutex_init(&x->itplock, nullptr) != 0) {
      free(x);
      return XH_RC_NOMEM;
    }
    if (pthread_mutex_init(&x->otplock, nullptr) != 0) {
      pthread_mutex_destroy(&x->itplock);
      free(x);
      return XH_RC_NOMEM;
    }
    x->dafid = d->yoe->fid;
    x->dsname = d->yoe->memname;
    x->opnmode = Reader(d) ? DA_OMINPUT : Output(d) ? DA_OMOUTPUT : DA_OMUPDATE;
    x->clenv = d->yoe->fid->nlsenv;
    d->xq = x;
  }
  memcpy(where, &d->xq, sizeof d->xq);
  return 0;
}

// The rows the table holds now: an output open's appends are buffered
// by the append, so its count is the rows handed over (or those a loader
// stored through the storage handle).
int64_t RowsNow(const DataSet* d) {
  const DA_XOEHEAD* x = d->yoe->fid->xoehdr;
  const int64_t stored = __atomic_load_n(&x->numobs, __ATOMIC_ACQUIRE);
  return Output(d) ? std::max(d->added, stored) : stored;
}

int32_t Info(void* fd, int32_t item, void* where) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (!where) return XH_RC_BADARG;
  const DA_XOEHEAD* x = d->yoe->fid->xoehdr;
  switch (item) {
    case 1: {
      INFOSTR* in = static_cast<INFOSTR*>(where);
      memset(in, 0, sizeof *in);
      memcpy(in->libname, d->yoe->yhe->libname, 8);
      in->memname = d->yoe->memname;
      memcpy(in->memtype, d->yoe->memtype, 8);
      in->num_lrec = RowsNow(d);
      in->opnmode = d->mode;
      memcpy(in->engine, "ZAVADIZ ", 8);
      in->crdate = x->credate;
      in->modate = x->moddate;
      in->num_vars = d->ncols;
      in->rid_len = kRidLen;
      memcpy(in->type, x->dstype, 8);
      int32_t ll = x->label.len < 0 ? 0 : (x->label.len > 256 ? 256 : x->label.len);
      in->label.len = (int16_t)ll;
      memset(in->label.text, ' ', sizeof in->label.text);
      memcpy(in->label.text, x->label.text, (size_t)ll);
      in->rec_len = d->reclen;
      in->num_prec = in->num_lrec;
      in->num_del = x->numdelete;
      in->attr = &gAttr;
      in->currec = d->buf;
      return 0;
    }
    case 2: {
      int64_t n = RowsNow(d) - x->numdelete;
      memcpy(where, &n, sizeof n);
      return 0;
    }
    case 4:
      memcpy(where, &d->ncols, sizeof d->ncols);
      return 0;
    case 8:
      memcpy(where, &d->reclen, sizeof d->reclen);
      return 0;
    case 9: {
      int32_t n = kRidLen;
      memcpy(where, &n, sizeof n);
      return 0;
    }
    case 26:
    case 27:
    case 61:
      return Sharing(d, item, where);
    case 44: {
      char* p = d->buf;
      memcpy(where, &p, sizeof p);
      return 0;
    }
    case 7:
      memcpy(where, &x->moddate, sizeof x->moddate);
      return 0;
    case 38: {
      const int32_t n = x->nindexes < 0 ? 0 : x->nindexes;
      memcpy(where, &n, sizeof n);
      return 0;
    }
    case 68:
    case 69: {
      // The first or last stored row of the following reads (0: unbounded).
      if (!Reader(d)) return XO_RC_MODE;
      int64_t n = 0;
      memcpy(&n, where, sizeof n);
      if (n < 0) return XH_RC_BADARG;
      StopRead(d);
      d->cur = 0;
      if (item == 68)
        d->yoe->rd.firstobs = n;
      else
        d->yoe->rd.lastobs = n;
      return 0;
    }
    case 65:
    case 66: {
      // The first and last stored row of a read (FIRSTOBS and OBS; 0:
      // unbounded).
      if (!Reader(d)) return XH_RC_NOTSUP;
      const int64_t n = item == 65 ? (d->savedfirst >= 0 ? d->savedfirst : d->yoe->rd.firstobs) : d->yoe->rd.lastobs;
      memcpy(where, &n, sizeof n);
      return 0;
    }
    case 59: {
      const int32_t zero = 0;
      memcpy(where, &zero, sizeof zero);
      return 0;
    }
    case 67:
      return StorageHandle(d, where);
    case 56:
      return StoredOrder(d, static_cast<XO_SORT_ORDER*>(where));
    case 57:
      return StoreOrder(d, static_cast<const XO_SORT_ORDER*>(where));
    default:
      return XH_RC_NOTSUP;
  }
}

// The next row of the sequential read (started on the first call).  On a
// failure or at the end the record is the engine's own buffer, never the
// consumer's copy that the end of the read frees.
int32_t NextRow(DataSet* d, char** rec);
int32_t ReadNumber(DataSet* d, int64_t n, char** rec);

int32_t GetNext(void* fd, char** rec) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (Output(d)) return XO_RC_MODE;
  if (Updating(d)) {
    *rec = d->buf;
    return ryxoremote::UpdateNext(d, [d](int64_t n, int32_t ridtype) { return PointRow(d, n, ridtype); });
  }
  if (d->pointed > 0) {
    const int64_t n = d->pointed;
    d->pointed = 0;
    return ReadNumber(d, n, rec);
  }
  if (int32_t fault = Injected(&gBlock.fail_getn)) {
    *rec = d->buf;
    return fault;
  }
  int32_t rc = NextRow(d, rec);
  if (rc != 0) *rec = d->buf;
  return rc;
}

// Starts the read of the get engine.  A keyed read starts at the
// beginning of its range again (positioned now unless the positioning
// left it there) and is served in this thread: an index point starts no
// read thread, and the point after it reuses what the first one made.
int32_t StartRead(DataSet* d) {
  const bool keyed = d->keyed && d->yoe->ixctx;
  if (d->resume > 0 && !keyed && !d->yoe->byctx && d->grouplen == 0) {
    // Stored order after a read by number: on from the row after it.
    QV_YOEHDL* y = d->yoe;
    const int64_t from = d->resume + 1;
    d->resume = 0;
    if (y->rd.lastobs > 0 && from > y->rd.lastobs) {
      d->ended = true;
      return XO_RC_EOD;
    }
    if (from > y->rd.firstobs) {
      d->savedfirst = y->rd.firstobs;
      y->rd.firstobs = from;
    }
  } else {
    d->resume = 0;
    d->cur = 0;
  }
  if (keyed && !d->positioned) {
    int32_t rc = qvixrefpnt(d->yoe, d->loc, reinterpret_cast<const unsigned char*>(d->lov.data()),
                            (int32_t)d->lov.size(), d->hic, reinterpret_cast<const unsigned char*>(d->hiv.data()),
                            (int32_t)d->hiv.size());
    if (rc != 0) return rc;
  }
  d->positioned = false;
  if (d->parked) {
    d->parked = false;
    if (keyed && qvgetrekey(d->yoe) == 0) return 0;
    qvgetterm(d->yoe);
  }
  return qvgetstart(d->yoe, QV_GCP_TUNNEL | QV_GCP_INLINE, 0);
}

int32_t NextRow(DataSet* d, char** rec) {
  if (!d->reading) {
    if (d->ended) return XO_RC_EOD;
    int32_t rc = StartRead(d);
    if (rc != 0) return rc;
    d->reading = true;
  }
  if (d->at >= d->nrows) {
    d->rows = nullptr;
    d->nrows = d->at = 0;
    int32_t rc = qvgetnext(d->yoe, &d->rows, &d->nrows, &d->rowlen, &d->offset);
    if (!d->rows || d->nrows < 1) {
      // A keyed read that ended well keeps its control for the next
      // point; any other read ends it.
      if (rc == 0 && d->keyed && d->yoe->ixctx)
        d->parked = true;
      else
        qvgetterm(d->yoe);
      RestoreFirst(d);
      d->reading = false;
      d->ended = true;
      d->rows = nullptr;
      d->nrows = 0;
      d->cur = 0;
      return rc != 0 ? rc : XO_RC_EOD;
    }
    if (d->offset < 0 || d->rowlen - d->offset < (d->grouplen > 0 ? d->grouplen : d->reclen)) {
      StopRead(d);
      d->ended = true;
      return DA_RC_ASSERT;
    }
  }
  unsigned char* r = d->rows + (size_t)d->at * (size_t)d->rowlen;
  if (d->offset >= 8) {
    int64_t obs = 0;
    memcpy(&obs, r, 8);
    d->cur = obs < 0 ? -obs : obs;
  } else {
    d->cur++;
  }
  // The row where the consumer's copy holds it: valid until the next get,
  // as a record of an input open is.
  d->at++;
  *rec = reinterpret_cast<char*>(r) + d->offset;
  return 0;
}

// ------------------------------------------------------------ record ids
// A record id is '@' and the row number in bytes 8 to 15.

void NumberRid(int64_t n, char* rid) {
  memset(rid, 0, kRidLen);
  rid[0] = '@';
  memcpy(rid + 8, &n, 8);
}

int32_t Number2Rid(void*, int64_t n, char* rid) {
  if (!rid || n < 1) return XH_RC_BADARG;
  NumberRid(n, rid);
  return 0;
}

int32_t Rid2Number(void*, char* rid, int64_t* n) {
  if (!rid || !n || rid[0] != '@') return XH_RC_BADARG;
  memcpy(n, rid + 8, 8);
  return *n < 1 ? XH_RC_BADARG : 0;
}

int32_t Note(void* fd, char* rid) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (!rid) return XH_RC_BADARG;
  if (d->cur < 1) return XO_RC_NOCUR;
  NumberRid(d->cur, rid);
  return 0;
}

// Row n as the get engine reads it: a read of the one-row range n..n (as
// a get start naming that range asks), so that the WHERE clause set, the
// kept columns, transcoding and rights apply as to every row read.  A key
// range positioned does not bound it: a row id handed by a keyed lookup
// names its row however the range stands.  XO_RC_EOD when the table has no
// such row or the clause does not take it.  The next get next goes on
// after it in stored order (from the start again in BY order or in a key
// range).
int32_t ReadNumber(DataSet* d, int64_t n, char** rec) {
  StopRead(d);
  d->cur = 0;
  QV_YOEHDL* y = d->yoe;
  const hs_obsno_t first = y->rd.firstobs, last = y->rd.lastobs;
  // The open's own row range still bounds the row.
  if (n < 1 || (first > 1 && n < first) || (last > 0 && n > last)) return XO_RC_EOD;
  y->rd.firstobs = n;
  y->rd.lastobs = n;
  QV_IXCTX* keyed = y->ixctx;
  y->ixctx = nullptr;
  int32_t rc = qvgetstart(y, QV_GCP_TUNNEL, 0);
  if (rc == 0) {
    unsigned char* rows = nullptr;
    int32_t nrows = 0, rowlen = 0, offset = 0;
    rc = qvgetnext(y, &rows, &nrows, &rowlen, &offset);
    if (rows && nrows == 1 && offset >= 0 && rowlen - offset >= d->reclen && d->reclen <= d->fullrec) {
      memcpy(d->buf, rows + offset, (size_t)d->reclen);
      d->cur = n;
      rc = 0;
    } else if (rows && nrows > 0) {
      rc = DA_RC_ASSERT;
    } else if (rc == 0) {
      rc = XO_RC_EOD;
    }
    int32_t end = qvgetterm(y);
    if (rc == 0 && end < 0) rc = end;
  }
  y->rd.firstobs = first;
  y->rd.lastobs = last;
  y->ixctx = keyed;
  if (rc != 0) d->cur = 0;
  d->resume = rc == 0 ? n : 0;
  *rec = d->buf;
  return rc;
}

// A get by record id: '@' row number, 'n' the next row.
int32_t GetRid(void* fd, char* rid, char** rec) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (!rid) return XH_RC_BADARG;
  if (rid[0] == 'n') return GetNext(fd, rec);
  if (rid[0] != '@') return XH_RC_NOTSUP;
  int64_t n = 0;
  memcpy(&n, rid + 8, 8);
  if (Output(d)) return XO_RC_MODE;
  if (Updating(d)) {
    *rec = d->buf;
    d->cur = 0;
    d->ended = false;
    return n < 1 ? XO_RC_EOD : PointRow(d, n, 0);
  }
  return ReadNumber(d, n, rec);
}

// ----------------------------------------------------- statement trees
// A statement's WHERE comes as its tree (SQLOP nodes, the SQL engine's
// hand-off); the server's WHERE engine plans and evaluates clauses in
// their transport form, so the tree is written in that form ("0006"
// records: a 12-byte big-endian head {code, len, type}, then the leaf's
// payload or the operator's children) and set like any other clause.
// Only what the server evaluates exactly as the statement's own row test
// does is written: AND, OR, NOT, the comparisons, IN and NOT IN over
// value sets and ranges (a set the planner resolves without an index
// among them), IS MISSING, LIKE and NOT LIKE of a character column or
// literal against a character pattern ('%' and '_' only; an ESCAPE
// operand is declined), the table's columns and numeric and character
// literals, and the calls of MOD, ABS and FLOOR with products among
// their arguments (the parallel join's unit predicates).  Anything else declines the
// whole tree (XH_RC_NOTSUP), and the caller tests the rows itself.  The
// tree is written out during the call: the caller may change it after.

constexpr int kTreeDepth = 1000;  // deeper trees are declined (the reader's limit is 2000)

void PutBE32(std::string* out, int32_t v) {
  const uint32_t u = (uint32_t)v;
  const char b[4] = {(char)(u >> 24), (char)(u >> 16), (char)(u >> 8), (char)u};
  out->append(b, 4);
}

// Bytes in the transport character set.
void PutChars(std::string* out, const char* p, int32_t n) {
  const size_t at = out->size();
  out->resize(at + (size_t)n);
  if (n > 0) zctchr(p, n, &(*out)[at]);
}

// Child i of an operator: the node's slots, then its extension blocks.
const SQLOP* Child(const SQLOP* t, int32_t i) {
  const SQLOP* b = t;
  while (i >= SQL_NARG) {
    b = b->u.node.ext;
    if (!b) return nullptr;
    i -= SQL_NARG;
  }
  return b->u.node.arg[i];
}

bool TreeOperator(int code) {
  return (code >= SQL_LOR && code <= SQL_LNOT) || code == SQL_IN || code == SQL_NIN ||
         (code >= SQL_CEQ && code <= SQL_CGE) || (code >= SQL_RANB && code <= SQL_RANN) ||
         code == SQL_SET || code == SQL_STNX || code == SQL_ISNL || code == SQL_AMUL || code == SQL_FLST ||
         code == SQL_LIKE || code == SQL_NLKE;
}

// An operand of LIKE: a character column or a character literal.
bool TreeText(const DataSet* d, const SQLOP* t) {
  if (!t) return false;
  if (t->code == SQL_LITC) return true;
  if (t->code != SQL_NAME) return false;
  const int32_t v = t->u.vleaf.nvar0;
  return v >= 1 && v <= d->ncols && d->cols[v - 1].ntype != 1;
}

// The functions a tree may call: numeric ones of numbers, the same in the
// server's evaluation as in the statement's.
bool TreeFunction(const SQLOP* f) {
  if (!f || f->code != SQL_FUNC) return false;
  static const char* const kNames[] = {"MOD", "ABS", "FLOOR"};
  for (const char* n : kNames)
    if (f->u.func.namelen == (int16_t)strlen(n) && strncasecmp(f->u.func.name, n, strlen(n)) == 0) return true;
  return false;
}

// A number the transport double holds exactly: 0, a missing value, or a
// finite magnitude from 16^-65 to below 16^63.
bool TransportNumber(double v) {
  uint64_t x = 0;
  memcpy(&x, &v, 8);
  if ((x >> 48) == 0xFFFF || (x & 0x7FFFFFFFFFFFFFFFull) == 0) return true;
  const int e = (int)((x >> 52) & 0x7FF) - 1023;
  return e >= -260 && e <= 251;
}

// Writes node t; false: the tree holds what is declined.  A product is
// taken only inside a call's arguments (`incall`).
bool TreeRecord(const DataSet* d, const SQLOP* t, int depth, std::string* out, bool incall = false) {
  if (!t || depth > kTreeDepth) return false;
  if (t->code > SQL_LFHI) {
    if (!TreeOperator(t->code) || (t->code == SQL_AMUL && !incall)) return false;
    const int32_t n = t->u.node.narg;
    if (n < 1 || n > 65535) return false;
    // A call names one of the functions taken, then its arguments; a call
    // and a product are numbers (their type tells the evaluation so).
    const bool numeric = t->code == SQL_AMUL || t->code == SQL_FLST;
    if (t->code == SQL_FLST && (n < 2 || !TreeFunction(Child(t, 0)))) return false;
    if (t->code == SQL_AMUL && n != 2) return false;
    if ((t->code == SQL_LIKE || t->code == SQL_NLKE) &&
        (n != 2 || !TreeText(d, Child(t, 0)) || !TreeText(d, Child(t, 1))))
      return false;
    PutBE32(out, t->code);
    PutBE32(out, n);
    PutBE32(out, numeric ? -8 : 0);
    // Block by block: a long value list is walked once.
    const SQLOP* b = t;
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0 && i % SQL_NARG == 0 && !(b = b->u.node.ext)) return false;
      const SQLOP* c = b->u.node.arg[i % SQL_NARG];
      if (t->code == SQL_FLST && i == 0) {
        PutBE32(out, SQL_FUNC);
        PutBE32(out, 0);
        PutBE32(out, -8);
        PutBE32(out, c->u.func.namelen);
        PutChars(out, c->u.func.name, c->u.func.namelen);
        continue;
      }
      if (!TreeRecord(d, c, depth + 1, out, numeric)) return false;
    }
    return true;
  }
  switch (t->code) {
    case SQL_NAME: {
      // A column of this table, by its number and its name.
      const SQLOP_VLEAF& v = t->u.vleaf;
      if (v.nvar0 < 1 || v.nvar0 > d->ncols || v.namelen < 1 || v.namelen > 32) return false;
      const NAMESTR& c = d->cols[v.nvar0 - 1];
      if (c.namelen != v.namelen || strncasecmp(c.name_p, v.name, (size_t)v.namelen) != 0) return false;
      PutBE32(out, SQL_NAME);
      PutBE32(out, 0);
      PutBE32(out, c.ntype == 1 ? -c.nlng : c.nlng);
      PutBE32(out, v.namelen);
      PutChars(out, v.name, v.namelen);
      PutBE32(out, c.nlng);
      PutBE32(out, 0);
      PutBE32(out, v.nvar0);
      return true;
    }
    case SQL_LITN: {
      const double v = t->u.nleaf.nbr;
      if (!TransportNumber(v)) return false;
      PutBE32(out, SQL_LITN);
      PutBE32(out, 0);
      PutBE32(out, -8);
      char b[8];
      zctdbl(v, b, 8);
      out->append(b, 8);
      memcpy(b, &v, 8);
      out->append(b, 8);
      PutBE32(out, t->u.nleaf.datetype);
      return true;
    }
    case SQL_SETN:
    case SQL_SETC: {
      // A value list: numbers as 8-byte values in ascending order, texts
      // each ended by a zero byte in slots of the list's width + 1.
      const SQLOP_SETLEAF& s = t->u.setleaf;
      const bool num = t->code == SQL_SETN;
      if (s.num < 0 || (s.num > 0 && !s.p) || s.len < 0 || s.len > 32767) return false;
      PutBE32(out, t->code);
      PutBE32(out, 0);
      PutBE32(out, t->type);
      PutBE32(out, num ? 8 : s.len);
      PutBE32(out, s.num);
      for (int32_t i = 0; i < s.num; ++i) {
        if (num) {
          const double v = static_cast<const double*>(s.p)[i];
          if (!TransportNumber(v)) return false;
          char b[8];
          zctdbl(v, b, 8);
          out->append(b, 8);
        } else {
          const char* v = static_cast<const char*>(s.p) + (int64_t)i * (s.len + 1);
          out->append(v, strnlen(v, (size_t)s.len));
          out->push_back('\0');
        }
      }
      return true;
    }
    case SQL_LITC: {
      const int32_t n = t->u.cleaf.leng;
      if (n < 0 || n > 32767 || (n > 0 && !t->u.cleaf.c)) return false;
      PutBE32(out, SQL_LITC);
      PutBE32(out, n + 1);  // the text and its closing byte
      PutBE32(out, n);
      PutChars(out, t->u.cleaf.c, n);
      out->push_back('\0');
      return true;
    }
    default:
      return false;
  }
}

// The clause of tree t in transport form; false: declined.
bool TreeClause(const DataSet* d, const SQLOP* t, std::string* out) {
  static const char kTag[5] = {'0', '0', '0', '6', '\0'};
  out->clear();
  // Semantics word: the evaluation of a value list never counts on its
  // order (the statement's sets are sorted by its own comparison).
  PutBE32(out, -1);
  out->append(kTag, 5);
  PutChars(out, "X64_LIN Linux   ", 16);
  if (!TreeRecord(d, t, 0, out)) return false;
  out->append(kTag, 5);
  return true;
}

// Planner statuses that mean the server cannot take a clause it was given
// (rather than a fault of the table or of memory).
bool PlannerRefusal(int32_t rc) {
  return rc == WH_RC_FORM || rc == WH_RC_BADCOL || rc == WH_RC_SYMBOL || rc == WH_RC_INVALID ||
         rc == WH_RC_NOVARS;
}

// A statement's tree in its transport form over the columns of a data set
// of the TCP path, and the planner's refusals (ryxoremote::Trees).
bool RemoteTree(const NAMESTR* cols, int32_t ncols, const void* tree, std::string* out) {
  DataSet d;
  d.cols = const_cast<NAMESTR*>(cols);
  d.ncols = ncols;
  const bool ok = TreeClause(&d, static_cast<const SQLOP*>(tree), out);
  d.cols = nullptr;
  return ok;
}

// Sets a statement's tree, or declines it with nothing set.
int32_t TreeSet(DataSet* d, const SQLOP* tree) {
  std::string text;
  int32_t rc = TreeClause(d, tree, &text) ? qvyoewset(d->yoe, text.data(), (int32_t)text.size(), nullptr, 0)
                                          : XH_RC_NOTSUP;
  // Part of the clause pruned: the server would pass rows the tree fails.
  if (rc >= 0 && (d->yoe->wh.whflags & WH_SOME)) rc = XH_RC_NOTSUP;
  if (rc < 0) {
    // No clause of an earlier set stays behind.
    qvfrwhc(d->yoe);
    return rc == XH_RC_NOTSUP || PlannerRefusal(rc) ? XH_RC_NOTSUP : rc;
  }
  d->where = std::move(text);
  return rc;
}

// A WHERE clause for the following reads, evaluated by the server (on its
// WHERE threads when the plan is parallel); null clears it.
int32_t WhereSet(void* fd, XOWOP* where) {
  DataSet* d = static_cast<DataSet*>(fd);
  // An update open reads whole rows: a clause is declined (the caller
  // tests the rows), a clear has nothing to clear.
  if (!Reader(d)) return where ? XH_RC_NOTSUP : 0;
  StopRead(d);
  EndKeyed(d);
  d->cur = 0;
  d->where.clear();
  if (!where) {
    qvfrwhc(d->yoe);
    return 0;
  }
  const RYXOENG_WHERE* w = reinterpret_cast<const RYXOENG_WHERE*>(where);
  if (memcmp(w->tag, "RXWH", 4) != 0) return TreeSet(d, reinterpret_cast<const SQLOP*>(where));
  if (w->len < 0 || (w->len > 0 && !w->text)) return XH_RC_BADARG;
  int32_t rc = qvyoewset(d->yoe, w->text, w->len, nullptr, 0);
  if (rc >= 0 && w->len > 0) d->where.assign(w->text, (size_t)w->len);
  return rc;
}

// A grouped read (xosetgrp): the following reads deliver one record per
// group, of the projected columns of the description (`projlen` bytes),
// computed by the server's grouped aggregation while its threads scan the
// table.  `where` is a statement's tree, which the server must take whole;
// `having` the tree of the grouped record's columns, kept by the caller
// until the read ends.  A description the server cannot serve, or a
// clause it declines, is refused with nothing set (0x8001000b, or the
// grouping's own status): the caller then reads the rows itself.
int32_t GroupSet(void* fd, void* mainrec, void* coldesc, void* grpbycols, void* ordbycols, void* where,
                 void* having) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (!Reader(d)) return XH_RC_NOTSUP;
  if (int32_t fault = Injected(&gBlock.fail_grpset)) return fault;
  auto* m = static_cast<const GS_MainRec_t*>(mainrec);
  if (!m || !coldesc || m->ncols < 1 || m->nproj < 1 || m->nproj > m->ncols || m->projlen < 1 ||
      m->ncols > WHGS_MAXCOLS)
    return XH_RC_BADARG;
  StopRead(d);
  d->cur = 0;
  d->grouplen = 0;
  qvfrgrc(d->yoe);
  QV_YOEHDL* y = d->yoe;
  if (y->fid->tpsummary != 0) return XH_RC_NOTSUP;  // data that needs transcoding
  GS_MainRec_t mr = *m;
  mr.flags &= ~(GS_MF_HAVTREE | GS_MF_JOIN);
  if (having) mr.flags |= GS_MF_HAVING | GS_MF_HAVTREE;
  else mr.flags &= ~GS_MF_HAVING;
  const bool whole = y->rd.firstobs <= 1 && (y->rd.lastobs == 0 || y->rd.lastobs >= y->fid->xoehdr->numobs);
  const int32_t threads = y->gcb->maxwhthreads > 0 ? y->gcb->maxwhthreads : 1;
  WHGS_HANDLE* gsh = nullptr;
  char* errmsg = nullptr;
  int32_t rc = whgsinit(y->wire.wireenv, y->fid, &mr, static_cast<GS_ColDesc_t*>(coldesc),
                        static_cast<int32_t*>(grpbycols), static_cast<int32_t*>(ordbycols), having, 0, threads,
                        &gsh, &errmsg, whole ? 1 : 0);
  free(errmsg);
  if (rc != 0) {
    if (gsh) whgsfree(gsh);
    return rc < 0 ? rc : XH_RC_NOTSUP;
  }
  y->grpctx = static_cast<QV_GRPCTX*>(calloc(1, sizeof(QV_GRPCTX)));
  if (!y->grpctx) {
    whgsfree(gsh);
    return XH_RC_NOMEM;
  }
  QV_GRPCTX* gp = y->grpctx;
  gp->gsh = gsh;
  gp->reclen = m->projlen;
  const int32_t fac = y->dp.wirblksize > 0 ? y->dp.wirblksize / m->projlen : 1;
  gp->blkfac = fac < 1 ? 1 : fac;
  gp->blksize = gp->blkfac * gp->reclen;
  // The WHERE clause is planned with the grouping in place (it may be
  // answered from index statistics).
  d->where.clear();
  qvfrwhc(y);
  if (where) {
    rc = TreeSet(d, static_cast<const SQLOP*>(where));
    if (rc < 0) {
      qvfrgrc(y);
      return rc;
    }
  }
  d->grouplen = m->projlen;
  return 0;
}

// The next grouped record: 0 and *rec, XO_RC_EOD at the end.
int32_t GroupGet(void* fd, char** rec) {
  DataSet* d = static_cast<DataSet*>(fd);
  *rec = nullptr;
  if (d->grouplen <= 0 || !d->yoe->grpctx) return XH_RC_NOTSUP;
  if (int32_t fault = Injected(&gBlock.fail_grpget)) return fault;
  int32_t rc = NextRow(d, rec);
  if (rc != 0) *rec = nullptr;
  return rc;
}

// The WHERE evaluation threads of the following reads, at most what the
// server allows a connection; a clause already set is planned again for
// them.
int32_t ThreadCount(void* fd, int32_t count) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (count < 1) return XH_RC_BADARG;
  int32_t cap = d->yoe->gcb->maxwhthreads > 0 ? d->yoe->gcb->maxwhthreads : 1;
  StopRead(d);
  d->cur = 0;
  d->yoe->wh.whthreads = count < cap ? count : cap;
  if (d->where.empty()) return 0;
  return qvyoewset(d->yoe, d->where.data(), (int32_t)d->where.size(), nullptr, 0);
}

// A keep list: from now on the record holds only `count` columns (their
// numbers, 1-based, in `columns`), packed in the order given.  No list
// (count 0) delivers whole rows again.  The server's own keep list of the
// open table does the moving; Place describes the record.
// The layer's descriptions of the columns follow the record handed over:
// with a keep list in force a kept column is described at its packed
// place, otherwise every column at its place in the table's row (so that
// the compiled gets and the WHERE names resolved after a keep list read
// the right bytes).
void Place(DataSet* d, XONLIST** xonlist, const std::string& vars, int32_t count) {
  if (d->tablepos.empty())
    for (int32_t i = 0; i < d->ncols; ++i) d->tablepos.push_back(d->cols[i].npos);
  for (int32_t i = 0; i < d->ncols; ++i) d->cols[i].npos = d->tablepos[(size_t)i];
  for (int32_t i = 0; i < count; ++i) {
    int32_t at = 0, c = 0;
    memcpy(&at, &vars[(size_t)i * 8], 4);
    memcpy(&c, &vars[(size_t)i * 8 + 4], 4);
    d->cols[c - 1].npos = at;
  }
  XONLIST* list = xonlist ? *xonlist : nullptr;
  if (list)
    for (int32_t i = 0; i < d->ncols; ++i) list[i].offset = d->cols[i].npos;
}

// Hands the server the keep list of the caller's columns and of the BY
// columns it leaves out (ryxoremote::KeptForOrder); `xonlist`, when
// given, follows the caller's columns.  A list refused leaves whole rows.
int32_t SendKeep(DataSet* d, XONLIST** xonlist) {
  const std::vector<int32_t> all = ryxoremote::KeptForOrder(d->kept, d->bycols);
  const int32_t count = (int32_t)all.size();
  std::string vars((size_t)count * 8, '\0');
  int32_t npos = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t c = all[(size_t)i];
    memcpy(&vars[(size_t)i * 8], &npos, 4);
    memcpy(&vars[(size_t)i * 8 + 4], &c, 4);
    npos += d->cols[c - 1].nlng;
  }
  // The record must fit the room of a whole row (a column kept twice over
  // could make it longer).
  if (npos > d->fullrec) return XH_RC_BADARG;
  int32_t rc = qvyoekeep(d->yoe, count,
                         count > 0 ? reinterpret_cast<const unsigned char*>(vars.data()) : nullptr);
  // The server recomputes the row it hands over (the whole row when the
  // list was refused).
  d->reclen = d->yoe->dp.dpobslen;
  d->keptsent = rc < 0 ? std::vector<int32_t>() : all;
  Place(d, xonlist, vars, rc < 0 ? 0 : (int32_t)d->kept.size());
  return rc;
}

int32_t Keep(void* fd, int32_t count, int32_t* columns, NAMESTR**, XONLIST** xonlist) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (!Reader(d)) return XO_RC_MODE;
  if (count < 0 || (count > 0 && !columns)) return XH_RC_BADARG;
  for (int32_t i = 0; i < count; ++i)
    if (columns[i] < 1 || columns[i] > d->ncols) return XH_RC_BADARG;
  std::vector<int32_t> before = std::move(d->kept);
  d->kept.assign(columns, columns + count);
  int32_t len = 0;
  for (int32_t c : d->kept) len += d->cols[c - 1].nlng;
  if (len > d->fullrec) {
    d->kept = std::move(before);
    return XH_RC_BADARG;
  }
  StopRead(d);
  d->cur = 0;
  int32_t rc = SendKeep(d, xonlist);
  if (rc < 0) d->kept.clear();
  return rc;
}

// BY order of the following reads: `count` signed column numbers in
// `columns` (negative: descending); none clears the order.  The server
// sorts (in parallel when a WHERE runs on several threads, merged in
// order), so an order taken is delivered whatever the thread count: the
// answer `*threads` is then the column count (not 0: the caller need not
// read on one thread); a refusal leaves it as the caller gave it.
int32_t Order(void* fd, int32_t, int32_t count, int32_t* columns, int32_t* threads) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (!Reader(d)) return XO_RC_MODE;
  if (count < 0 || (count > 0 && !columns)) return XH_RC_BADARG;
  StopRead(d);
  EndKeyed(d);
  d->cur = 0;
  if (count == 0) {
    d->bycols.clear();
    int32_t rc = qvfrbyc(d->yoe);
    // The BY columns kept for the order alone go.
    if (rc == 0 && d->keptsent != d->kept) rc = SendKeep(d, nullptr);
    return rc;
  }
  int32_t rc = qvbycheck(d->yoe, count, columns);
  if (rc != 0) return rc;
  qvfrbyc(d->yoe);
  d->bycols.clear();
  rc = qvyoeordby(d->yoe, count, columns);
  if (rc != 0) return rc;
  // The server sorts the rows it hands over: a BY column the caller's keep
  // list leaves out is kept behind the caller's columns.
  d->bycols.assign(columns, columns + count);
  const std::vector<int32_t> all = ryxoremote::KeptForOrder(d->kept, d->bycols);
  if (all != d->keptsent && (rc = SendKeep(d, nullptr)) != 0) {
    d->bycols.clear();
    qvfrbyc(d->yoe);
    return rc < 0 ? rc : XH_RC_BADARG;
  }
  if (threads) *threads = count;
  return 0;
}

// ------------------------------------------------------------ indexes

// The name of an index as the table stores it, kept behind its links.
U_SNAME* KeyName(XIKEYSTR* k) { return static_cast<U_SNAME*>(k->yitoken); }

// The table's indexes, listed once per open: each key part names its
// column's description and its offset in the key (the parts' lengths in
// order).  A key whose columns do not lie in the table is damaged.
int32_t MakeKeys(DataSet* d, XIKEYSTR** head);
int32_t Indexes(void* fd, XIKEYSTR** list) {
  DataSet* d = static_cast<DataSet*>(fd);
  *list = nullptr;
  if (d->keys) {
    *list = d->keys;
    return 0;
  }
  XIKEYSTR* made = nullptr;
  int32_t rc = MakeKeys(d, &made);
  if (rc != 0) {
    // Nothing half made stays behind.
    FreeKeys(made);
    return rc;
  }
  d->keys = *list = made;
  return 0;
}

// The layer's description of index `iname` of the table in *out (null
// when the table has no such index).  Its statistics' minimum and maximum
// are copied behind it (stat).
int32_t MakeKey(DataSet* d, const U_SNAME& iname, XIKEYSTR** out) {
  *out = nullptr;
  DA_FID* fid = d->yoe->fid;
  DA_KEYSTR* ks = nullptr;
  int32_t rc = fid->head.mt.queryicb(fid, const_cast<U_SNAME*>(&iname), &ks);
  if (rc != 0) return rc;
  int32_t parts = ks->nvar;
  if (parts < 1 || parts > d->ncols || !ks->nvar0 || ks->length < 1 || ks->length > 65536) return DA_RC_ASSERT;
  size_t links = offsetof(XIKEYSTR, kl) + (size_t)parts * sizeof(XIKLINK);
  links = (links + alignof(U_SNAME) - 1) / alignof(U_SNAME) * alignof(U_SNAME);
  XIKEYSTR* k = static_cast<XIKEYSTR*>(calloc(1, links + sizeof(U_SNAME) + 2 * (size_t)ks->length));
  if (!k) return XH_RC_NOMEM;
  *out = k;
  U_SNAME* name = reinterpret_cast<U_SNAME*>(reinterpret_cast<char*>(k) + links);
  *name = iname;
  int32_t nl = name->len < 0 ? 0 : (name->len > 32 ? 32 : name->len);
  memcpy(k->kid, "KEY ", 4);
  memset(k->kname, ' ', sizeof k->kname);
  memcpy(k->kname, name->name, (size_t)nl);
  k->knamel = (int16_t)nl;
  k->keytype = (int16_t)ks->type;
  // The layer's key flags: 2 a unique index.
  k->keyflags = (int16_t)((ks->keyflags & 0x1) ? 0x2 : 0);
  k->keylen = ks->length;
  k->keyparts = parts;
  k->yitoken = name;
  k->kengptr = d;
  int64_t off = 0;
  for (int32_t j = 0; j < parts; ++j) {
    int32_t c = ks->nvar0[j];
    if (c < 1 || c > d->ncols) return DA_RC_ASSERT;
    NAMESTR* col = &d->cols[c - 1];
    *xikpart(k, j) = {col, nullptr, k, c, off};
    off += col->nlng;
  }
  return off > k->keylen ? DA_RC_ASSERT : 0;
}

int32_t MakeKeys(DataSet* d, XIKEYSTR** head) {
  DA_FID* fid = d->yoe->fid;
  int32_t n = fid->numindex ? *fid->numindex : fid->xoehdr->nindexes;
  if (n < 0 || (n > 0 && !fid->indexes)) return DA_RC_ASSERT;
  XIKEYSTR** tail = head;
  for (int32_t i = 0; i < n; ++i) {
    int32_t rc = MakeKey(d, fid->indexes[i], tail);
    if (*tail) tail = &(*tail)->next;
    if (rc != 0) return rc;
  }
  return 0;
}

// One of this data set's indexes, or null.
DataSet* Owner(XIKEYSTR* key) {
  if (!key || memcmp(key->kid, "KEY ", 4) != 0) return nullptr;
  DataSet* d = static_cast<DataSet*>(key->kengptr);
  for (XIKEYSTR* k = d ? d->keys : nullptr; k; k = k->next)
    if (k == key) return d;
  return nullptr;
}

// Selects the index of keyed reads: the positioning (yiepnt) makes the
// read keyed; no index returns to reading the whole table.
int32_t IndexSet(void* fd, XIKEYSTR* key) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (!key) {
    StopRead(d);
    d->cur = 0;
    d->keyed = false;
    return qvfrixc(d->yoe);
  }
  return Owner(key) == d ? 0 : XH_RC_BADARG;
}

// Positions keyed reads of `key` on the range from `low` to `high` (keys
// of the index's length, in its stored form; null: that end open), each
// bound included unless its letter says otherwise ('G' after the low key,
// 'L' before the high key).  The server's key range replaces the WHERE
// clause and BY order of the data set.
// A point on the index the keyed context already reads keeps the context
// (its index stays open) and the read's get control: only the range is
// new, positioned when the next read starts.
int32_t KeyPoint(XIKEYSTR* key, void* low, int32_t loc, void* high, int32_t hic) {
  DataSet* d = Owner(key);
  if (!d) return XH_RC_BADARG;
  if (!Reader(d)) return XO_RC_MODE;
  const int32_t kl = (int32_t)key->keylen;
  const QV_IXCTX* ic = d->yoe->ixctx;
  const U_SNAME* name = KeyName(key);
  if (d->keyed && d->keyedon == key && ic && ic->kstr && ic->kstr->length == kl && name &&
      ic->name.len == name->len && name->len >= 0 && name->len <= U_SNAMELEN &&
      memcmp(ic->name.name, name->name, (size_t)name->len) == 0) {
    // The read in progress, if any, is given up; its control is kept.
    if (d->reading) d->parked = true;
    d->reading = false;
    d->ended = false;
    d->rows = nullptr;
    d->nrows = d->at = 0;
    d->cur = 0;
    d->positioned = false;
    d->where.clear();
  } else {
    StopRead(d);
    d->cur = 0;
    int32_t rc = qvixsetpnt(d->yoe, KeyName(key), loc, static_cast<const unsigned char*>(low), low ? kl : 0, hic,
                            static_cast<const unsigned char*>(high), high ? kl : 0);
    d->where.clear();
    d->keyed = rc == 0 && d->yoe->ixctx;
    d->keyedon = d->keyed ? key : nullptr;
    if (!d->keyed) return rc < 0 ? rc : XH_RC_BADARG;
    d->positioned = true;
  }
  d->loc = loc;
  d->hic = hic;
  d->lov.assign(low ? static_cast<const char*>(low) : "", low ? (size_t)kl : 0);
  d->hiv.assign(high ? static_cast<const char*>(high) : "", high ? (size_t)kl : 0);
  return 0;
}

// The next entry of the key range positioned (yiepnt) on `key`: its
// row's id in `rid` ('@' and the row number), the row the current one.
// XO_RC_EOD past the range's last entry; XO_RC_NOCUR when no range is
// positioned.  The key value is the positioning's, not read again.
int32_t KeyGet(XIKEYSTR* key, void*, void* rid) {
  DataSet* d = Owner(key);
  if (!d || !rid) return XH_RC_BADARG;
  if (!d->keyed) return XO_RC_NOCUR;
  char* rec = nullptr;
  int32_t rc = NextRow(d, &rec);
  if (rc != 0) return rc;
  NumberRid(d->cur, static_cast<char*>(rid));
  return 0;
}

// The room behind a key for its minimum and maximum (keylen bytes each).
char* StatRoom(XIKEYSTR* k) { return reinterpret_cast<char*>(KeyName(k) + 1); }

// The statistics of an index as storage keeps them now: the distinct
// values and the least and greatest key (copies, valid until the next
// call for that index; null when storage keeps none).
int32_t KeyStat(XIKEYSTR* key, XIKSTAT* stat) {
  DataSet* d = Owner(key);
  if (!d || !stat) return XH_RC_BADARG;
  DA_FID* fid = d->yoe->fid;
  DA_KEYSTR* ks = nullptr;
  int32_t rc = fid->head.mt.queryicb(fid, KeyName(key), &ks);
  if (rc != 0) return rc;
  if (ks->length != key->keylen) return DA_RC_ASSERT;
  memset(stat, 0, sizeof *stat);
  char* room = StatRoom(key);
  if (ks->keystat.minval && ks->keystat.maxval) {
    memcpy(room, ks->keystat.minval, (size_t)key->keylen);
    memcpy(room + key->keylen, ks->keystat.maxval, (size_t)key->keylen);
    stat->minval = room;
    stat->maxval = room + key->keylen;
  }
  stat->numvals = ks->keystat.numvals;
  return 0;
}

// Whether the data set's library is a temporary one (TEMP=YES: a private
// directory that goes at the deassignment, as the query rewrite's work
// library).
bool TempLib(const DataSet* d) { return d->lib && d->lib->yhe && (d->lib->yhe->flags & QV_YHE_TEMP); }

// Defines index `name` (up to 32 characters; a NUL or trailing blanks end
// it) on `count` columns (their numbers in `columns`) through the server's
// index definition: the ALTER right and an open other than input, as for
// a client.  `flags` 2 makes a unique index (the server's unique hybrid
// index), else a segmented B-tree index with its global part (keyed
// reads and statistics use it), built by a scan of the rows.  The new
// index joins the data set's list; *key its description.
// On an output open (the member being made, its columns defined and no
// row yet) the index is made empty, of a kind whose keys may come sorted:
// the loader or the one-scan build of all indexes (sqpmaki) fills it, and
// the rows' append keeps it as it keeps any index.  A plain index is then
// a hybrid one with its global part (keyed reads and statistics use it).
// A plain index of a temporary library's member is its global tree alone:
// such a table lives for one statement, whose reads of it are keyed
// lookups and statistics (the rewrite's membership probes), never a WHERE
// that would pick row segments; building the segments' trees as well
// would double the build for nothing.  A WHERE on its column is answered
// all the same (through the global tree or by the scan).
int32_t IndexDefine(void* fd, const char* name, int32_t flags, int32_t count, void* columns, XIKEYSTR** key,
                    int32_t) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (key) *key = nullptr;
  if (Output(d) && (!Unloaded(d) || d->yoe->appctx)) return d->defined ? XO_RC_MODE : XO_RC_NOREC;
  if (!name || count < 1 || count > d->ncols || !columns) return XH_RC_BADARG;
  U_SNAME iname;
  memset(&iname, 0, sizeof iname);
  int32_t nl = 0;
  while (nl < 32 && name[nl] != '\0') ++nl;
  while (nl > 0 && name[nl - 1] == ' ') --nl;
  if (nl < 1) return XH_RC_BADARG;
  memcpy(iname.name, name, (size_t)nl);
  iname.len = (int16_t)nl;
  XIKEYSTR* list = nullptr;
  int32_t rc = Indexes(fd, &list);
  if (rc != 0) return rc;
  if (int32_t fault = Injected(&gBlock.fail_ixdef)) return fault;
  int32_t cre = (flags & 0x2) ? (QV_IXD_UNIQUE | QV_IXD_HYBRID) : (QV_IXD_SEGBT | QV_IXD_GLOBAL | QV_IXD_SCAN);
  if (!(flags & 0x2) && TempLib(d)) cre = QV_IXD_GLOBAL | QV_IXD_SCAN;
  if (Output(d)) cre = (flags & 0x2) ? (QV_IXD_UNIQUE | QV_IXD_HYBRID | QV_IXD_SCAN)
                                     : (QV_IXD_HYBRID | QV_IXD_GLOBAL | QV_IXD_SCAN);
  rc = qvyoeixdef(d->yoe, &iname, count, static_cast<const int32_t*>(columns), cre);
  if (rc < 0) return rc;
  XIKEYSTR* made = nullptr;
  int32_t mrc = MakeKey(d, iname, &made);
  if (mrc != 0) {
    FreeKeys(made);
    return mrc;
  }
  XIKEYSTR** tail = &d->keys;
  while (*tail) tail = &(*tail)->next;
  *tail = made;
  if (key) *key = made;
  return rc;
}

// Drops an index of the data set through the server's index drop (the
// ALTER right, an open other than input).  Its description leaves the
// list and is kept until the close, as the caller may still hold it.
int32_t IndexDrop(void* fd, XIKEYSTR* key) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (Owner(key) != d) return XH_RC_BADARG;
  if (d->keyed) {
    StopRead(d);
    d->keyed = false;
    qvfrixc(d->yoe);
  }
  int32_t rc = qvyoeixdrop(d->yoe, KeyName(key));
  if (rc < 0 || rc == 785) return rc;
  for (XIKEYSTR** at = &d->keys; *at; at = &(*at)->next)
    if (*at == key) {
      *at = key->next;
      key->next = d->dropped;
      memcpy(key->kid, "DROP", 4);
      d->dropped = key;
      break;
    }
  return rc;
}

// An open pointed at a row by its id: the next get reads that row (and
// the gets after it go on from there).
int32_t PointNumber(DataSet* d, const char* rid) {
  int64_t n = 0;
  memcpy(&n, rid + 8, 8);
  if (n < 1) return XH_RC_BADARG;
  StopRead(d);
  d->pointed = n;
  d->cur = 0;
  return 0;
}

// An output open stays one: the utility mode (0xC008), in which the
// member being made gets its indexes, and the update mode (0x4008), in
// which its rows come, are taken once its columns are defined and while
// it holds no row (the indexes start empty; the rows' append or loader
// fills them).  Any other mode, or an output holding rows, is not served
// (XH_RC_NOTSUP: the caller defines its indexes on the finished member).
constexpr int32_t kModeIndexes = XO_ATTRCHG | XO_UPDATE2 | XO_UPDATE;  // 0xC008
constexpr int32_t kModeRows = XO_UPDATE2 | XO_UPDATE;                 // 0x4008

int32_t OutputReopen(DataSet* d, int32_t mode) {
  if ((mode != kModeIndexes && mode != kModeRows) || !Unloaded(d)) return XH_RC_NOTSUP;
  // An append started for the record buffer, without a row, ends here: the
  // next one starts with the indexes defined meanwhile.
  return mode == kModeIndexes && d->yoe->appctx ? qvappendterm(d->yoe, 1) : 0;
}

// A reopen in the open's own kind (input as input, rows changed as rows
// changed) starts its reading again; any other mode is not served.
int32_t Reopen(void* fd, int32_t mode) {
  DataSet* d = static_cast<DataSet*>(fd);
  const bool update = (mode & (XO_UPDATE | XO_UPDATE2)) != 0;
  if (Output(d)) return OutputReopen(d, mode);
  if (Output(d) || update != Updating(d) || (update && (mode & XO_ATTRCHG) != (d->mode & XO_ATTRCHG)))
    return XH_RC_NOTSUP;
  Rewind(d);
  return 0;
}

// Positioning: 'd' rewinds (the next get next starts a new read); '@'
// points an input or update open at a row.
int32_t Point(void* fd, char* rid) {
  DataSet* d = static_cast<DataSet*>(fd);
  if (!rid) return XH_RC_BADARG;
  if (rid[0] == 'd') {
    Rewind(d);
    return 0;
  }
  return rid[0] == '@' && !Output(d) ? PointNumber(d, rid) : XH_RC_NOTSUP;
}

// ------------------------------------------------------------ work members
// The one byte-stream member the engine makes: the nameless "UTILITY "
// member opened new for output (mode 2) or update (the SQL engine's work
// members: the pages it spills, the detail rows of a summary).
// They hold table rows in the clear, so the member is a file of the
// worker's own in the first work directory, created exclusively with mode
// 0600 and unlinked at once: nobody else can open it, and nothing of it
// outlives its descriptor, whatever ends the worker.
//
// A named member of type "VIEW    " (a stored view; no other named
// byte-stream member is made) is a utility file of the library, opened through the server's utility-file open (rights, member
// lock).  Its bytes are held in memory while it is open and written back
// whole at a close with disposition 0, as a new file renamed over the old
// one: a failure or a close with disposition 1 leaves the member as it
// was, and a member the open made is removed again.
//
// The lockable mode (0x4008: an existing member for update, without the
// member lock, so that readers go on reading it): the byte-stream lock
// (16 takes it, waiting; 4 gives it back) is an open-file-description
// lock on the member's lock file "<name>.<type>.ryxo_bslock" in the
// library directory, between processes, plus an in-process lock keyed by
// that file, since threads of one process share their classic locks.
// Taking it reads the member again (another holder may have replaced it);
// giving it back writes what was changed meanwhile, whole, before the
// lock goes.  A close writes only changes not yet written.

constexpr int32_t kWorkTries = 1000;
constexpr int32_t kMemberBlock = 1 << 16;
constexpr int32_t kLockableMode = 0x4008;
constexpr int32_t kUtlExistingNoLock = 0x220;  // existing member for update, no member lock
constexpr int32_t kUtlOutput = 0x02;           // made under a made-up name, put in place at close
constexpr int32_t kUtlTwin = 0x400;            // a new header marks the member's table as its twin
constexpr int64_t kMaterializedMember = 8;     // open flag of a materialized view's member
constexpr int32_t kBsLock = 16;
constexpr int32_t kBsUnlock = 4;

struct WorkMember {
  int fd = -1;
  int64_t pos = 0;
  QV_YCEHDL* yce = nullptr;  // a named member
  std::string bytes;
  bool write = false;
  bool created = false;
  // The lockable mode.
  bool lockable = false;
  bool dirty = false;        // changed since read or written
  Lib* lib = nullptr;
  U_SNAME name{};
  char type[8] = {};
  std::string lockpath;      // the lock file; held while lockfd >= 0
  int lockfd = -1;
};

// The in-process half of the byte-stream lock: the lock files held by a
// thread of this process.
pthread_mutex_t gBsMu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gBsCv = PTHREAD_COND_INITIALIZER;
std::vector<std::string>* gBsHeld = nullptr;

bool BsHeld(const std::string& path) {
  if (!gBsHeld) return false;
  for (const std::string& h : *gBsHeld)
    if (h == path) return true;
  return false;
}

// A named member: read whole (output starts it empty).
int32_t NamedOpen(XCOPSTR* opn, void** fdp) {
  Lib* lib = LibOf(&opn->fn);
  if (!lib) return XH_RC_NOLIB;
  U_SNAME name;
  char type[8];
  if (!MemberOf(&opn->fn, &name, type)) return XH_RC_BADARG;
  const bool write = (opn->mode & (XC_OUTPUT | XC_UPDATE)) != 0;
  const bool fresh = (opn->mode & XC_OUTPUT) != 0;
  const bool lockable = (opn->mode & ~0x400) == kLockableMode;
  // The member lock and the rights are the utility-file open's.
  auto* w = new (std::nothrow) WorkMember;
  if (!w) return XH_RC_NOMEM;
  char* err = nullptr;
  const bool existed = qvexist(lib->yhe->lib, &name, type, nullptr, nullptr) == 0;
  // A member made new is written aside (a file of a made-up name) and put
  // in place whole at its close: a crash before leaves no member.  A
  // materialized view's member is marked to take its table with it when it
  // is deleted.
  int32_t mode = lockable ? kUtlExistingNoLock : !write ? kUtlRead : fresh && !existed ? kUtlOutput : kUtlUpdate;
  if (write && !lockable && opn->flags > 0 && (opn->flags & kMaterializedMember)) mode |= kUtlTwin;
  int32_t rc = qvyceopen(lib->yhe, &name, type, mode, kMemberBlock, 0, &w->yce, &err);
  if (rc == 0 && lockable) {
    try {
      w->lockpath = BsLockPath(lib, name, type);
      if (w->lockpath.empty()) rc = XH_RC_BADARG;
    } catch (const std::bad_alloc&) {
      rc = XH_RC_NOMEM;
    }
    w->lockable = true;
    w->lib = lib;
    w->name = name;
    memcpy(w->type, type, 8);
  }
  rc = ryxolock::Named(rc, err, name.name, name.len);
  if (rc == 0 && !fresh) {
    try {
      rc = ReadMember(w->yce, &w->bytes);
    } catch (const std::bad_alloc&) {
      rc = XH_RC_NOMEM;
    }
  }
  if (rc != 0) {
    if (w->yce) qvyceclose(w->yce, existed ? 0 : 1);
    delete w;
    return rc;
  }
  w->write = write;
  w->created = !existed;
  gBlock.named_opens++;
  *fdp = w;
  return 0;
}

int32_t BsUnlock(WorkMember* w);

int32_t NamedClose(WorkMember* w, int32_t disposition) {
  int32_t rc = 0;
  if (w->lockfd >= 0) rc = BsUnlock(w);
  if (w->write && disposition == 0 && (!w->lockable || w->dirty)) {
    const int32_t wrc = WriteMember(w->yce, w->bytes);
    if (rc == 0) rc = wrc;
  }
  const bool drop = w->created && (disposition != 0 || rc != 0);
  int32_t crc = qvyceclose(w->yce, drop ? 1 : 0);
  Wipe(&w->bytes);
  delete w;
  return rc != 0 ? rc : crc;
}

int32_t NamedMove(WorkMember* w, char* to, const char* from, int64_t* len) {
  return ryxoremote::MoveHeld(&w->bytes, &w->pos, w->write, &w->dirty, to, from, len);
}

// Takes the byte-stream lock of a member open in the lockable mode and
// reads the member again: 0, or a status (nothing held).
int32_t BsLock(WorkMember* w) {
  if (w->lockfd >= 0) return 0;
  pthread_mutex_lock(&gBsMu);
  try {
    if (!gBsHeld) gBsHeld = new std::vector<std::string>;
    while (BsHeld(w->lockpath)) pthread_cond_wait(&gBsCv, &gBsMu);
    gBsHeld->push_back(w->lockpath);
  } catch (const std::bad_alloc&) {
    pthread_mutex_unlock(&gBsMu);
    return XH_RC_NOMEM;
  }
  pthread_mutex_unlock(&gBsMu);
  auto release = [&] {
    pthread_mutex_lock(&gBsMu);
    for (size_t i = 0; i < gBsHeld->size(); ++i)
      if ((*gBsHeld)[i] == w->lockpath) {
        gBsHeld->erase(gBsHeld->begin() + (long)i);
        break;
      }
    pthread_cond_broadcast(&gBsCv);
    pthread_mutex_unlock(&gBsMu);
  };
  const DA_LIB* lp = w->lib->yhe->lib;
  const mode_t perms = (mode_t)((lp ? lp->lib.perms : 0600) & 0666);
  int fd = open(w->lockpath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, perms ? perms : 0600);
  if (fd < 0) {
    release();
    return errno == EACCES ? DA_RC_ACCESS : DA_RC_UNUSABLE;
  }
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  int r;
  do {
    r = fcntl(fd, F_OFD_SETLKW, &fl);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    close(fd);
    release();
    return DA_RC_UNUSABLE;
  }
  w->lockfd = fd;
  // Another holder may have put a new member in place: read it again.
  QV_YCEHDL* fresh = nullptr;
  char* err = nullptr;
  int32_t rc = qvyceopen(w->lib->yhe, &w->name, w->type, kUtlExistingNoLock, kMemberBlock, 0, &fresh, &err);
  free(err);
  std::string bytes;
  if (rc == 0) {
    try {
      rc = ReadMember(fresh, &bytes);
    } catch (const std::bad_alloc&) {
      rc = XH_RC_NOMEM;
    }
  }
  if (rc != 0) {
    if (fresh) qvyceclose(fresh, 0);
    close(w->lockfd);
    w->lockfd = -1;
    release();
    return rc;
  }
  qvyceclose(w->yce, 0);
  w->yce = fresh;
  Wipe(&w->bytes);
  w->bytes.swap(bytes);
  w->dirty = false;
  return 0;
}

// Writes what changed under the lock, whole, then gives the lock back:
// the write's status (the lock goes whatever it is).
int32_t BsUnlock(WorkMember* w) {
  if (w->lockfd < 0) return 0;
  int32_t rc = 0;
  if (w->dirty) {
    rc = WriteMember(w->yce, w->bytes);
    if (rc == 0) w->dirty = false;
  }
  close(w->lockfd);  // the open-file-description lock goes with it
  w->lockfd = -1;
  pthread_mutex_lock(&gBsMu);
  for (size_t i = 0; gBsHeld && i < gBsHeld->size(); ++i)
    if ((*gBsHeld)[i] == w->lockpath) {
      gBsHeld->erase(gBsHeld->begin() + (long)i);
      break;
    }
  pthread_cond_broadcast(&gBsCv);
  pthread_mutex_unlock(&gBsMu);
  return rc;
}

int32_t WorkLock(void* fdp, int32_t code) {
  auto* w = static_cast<WorkMember*>(fdp);
  if (!w || !w->yce || !w->lockable) return XH_RC_NOTSUP;
  if (code == kBsLock) return BsLock(w);
  if (code == kBsUnlock) return BsUnlock(w);
  return XH_RC_BADARG;
}

// A member without a name is always a new one: asked for output, or for
// update as the SQL executor opens its utility members (mode 0x1C08).
bool WorkMemberAsked(const XCOPSTR* opn) {
  return opn->fn.mem.len == 0 && memcmp(opn->fn.type, "UTILITY ", 8) == 0 && (opn->mode & (XC_OUTPUT | XC_UPDATE));
}

int32_t WorkOpen(void*, void** fdp, XCOPSTR* opn) {
  *fdp = nullptr;
  if (opn->fn.mem.len > 0 && memcmp(opn->fn.type, "VIEW    ", 8) == 0) return NamedOpen(opn, fdp);
  if (!WorkMemberAsked(opn)) return XH_RC_NOTSUP;
  int32_t count = 0;
  DA_PATHINFO* paths = nullptr;
  int32_t rc = daworkpv(&count, &paths);
  if (rc < 0) return rc;
  std::string dir = count > 0 ? std::string(paths[0].path, (size_t)paths[0].pathlen) : std::string();
  dafrepv(count, paths);
  if (dir.empty()) return DA_RC_PATHSYN;
  int fd = -1;
  for (int32_t n = 1; n <= kWorkTries && fd < 0; ++n) {
    std::string name = dir + "ryxowork_" + std::to_string((long)getpid()) + "." + std::to_string(n);
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
      unlink(name.c_str());
    else if (errno != EEXIST)
      return errno == EACCES ? DA_RC_ACCESS : errno == ENOSPC ? DA_RC_NOSPACE : DA_RC_UNUSABLE;
  }
  if (fd < 0) return DA_RC_EXISTS;
  auto* w = new (std::nothrow) WorkMember;
  if (!w) {
    close(fd);
    return XH_RC_NOMEM;
  }
  w->fd = fd;
  *fdp = w;
  return 0;
}

int32_t WorkClose(void* fdp, int32_t disposition) {
  auto* w = static_cast<WorkMember*>(fdp);
  if (!w) return 0;
  if (w->yce) return NamedClose(w, disposition);
  int rc = close(w->fd);
  delete w;
  return rc == 0 ? 0 : DA_RC_WRITEFAIL;
}

// Moves len bytes at the member's position with pread or pwrite; a short
// move is `shortrc`.
template <class Io, class Buf>
int32_t WorkMove(void* fdp, Buf* buf, int64_t* len, Io io, int32_t shortrc) {
  auto* w = static_cast<WorkMember*>(fdp);
  int64_t done = 0;
  while (done < *len) {
    ssize_t n = io(w->fd, buf + done, (size_t)(*len - done), (off_t)(w->pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  const bool shrt = done < *len;
  w->pos += done;
  *len = done;
  return shrt ? shortrc : 0;
}

int32_t WorkRead(void* fdp, void* buf, int64_t* len) {
  auto* w = static_cast<WorkMember*>(fdp);
  if (w->yce) return NamedMove(w, static_cast<char*>(buf), nullptr, len);
  return WorkMove(fdp, static_cast<char*>(buf), len, pread, DA_RC_SHORTREAD);
}

int32_t WorkWrite(void* fdp, const void* buf, int64_t* len) {
  auto* w = static_cast<WorkMember*>(fdp);
  if (w->yce) return NamedMove(w, nullptr, static_cast<const char*>(buf), len);
  return WorkMove(fdp, static_cast<const char*>(buf), len, pwrite, DA_RC_WRITEFAIL);
}

int32_t WorkPoint(void* fdp, int64_t pos) {
  if (pos < 0) return DA_RC_BADOFF;
  static_cast<WorkMember*>(fdp)->pos = pos;
  return 0;
}

int32_t WorkPointD(void* fdp, double pos) {
  // Offsets no file offset can hold are refused, not wrapped.
  if (!(pos >= 0) || pos > 9.0e18) return DA_RC_BADOFF;
  return WorkPoint(fdp, (int64_t)pos);
}

int32_t WorkNote(void* fdp, int64_t* pos) {
  *pos = static_cast<WorkMember*>(fdp)->pos;
  return 0;
}

int32_t WorkNoteD(void* fdp, double* pos) {
  *pos = (double)static_cast<WorkMember*>(fdp)->pos;
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void ryxoeng(int32_t count, void** vec) {
  if (count < 4 || !vec) return;
  int32_t* status = static_cast<int32_t*>(vec[3]);
  if (count != 10) {
    if (status) *status = XH_RC_BADARG;
    return;
  }
  gBlock.entries++;
  memcpy(gBlock.tag, "RYXOENG", 8);
  gEntries.yhelasg = Assign;
  gEntries.yheldas = Deassign;
  gEntries.yhelpar = Parse;
  gEntries.yhelpfr = FreeBag;
  gEntries.yoeopen = Slot<yoeopen_t>(DsOpen);
  gEntries.yoeclos = Slot<yoeclos_t>(DsClose);
  gEntries.yoeropn = Slot<yoeropn_t>(Reopen);
  gEntries.yoepars = Slot<yoepars_t>(DsOptions);
  gEntries.yveprji = Slot<yveprji_t>(ColCount);
  gEntries.yveprjl = Slot<yveprjl_t>(ColList);
  gEntries.yveprje = Slot<yveprje_t>(RecLen);
  gEntries.yoeinfo = Slot<yoeinfo_t>(Info);
  gEntries.yoegetn = Slot<xofp_getn_t>(GetNext);
  gEntries.yoegetr = Slot<xofp_getr_t>(GetRid);
  gEntries.yoen2rd = Slot<yoen2rd_t>(Number2Rid);
  gEntries.yoerd2n = Slot<yoerd2n_t>(Rid2Number);
  gEntries.yoenote = Slot<yoenote_t>(Note);
  gEntries.yoepnt = Slot<xofp_pnt_t>(Point);
  gEntries.yoewset = Slot<yoewset_t>(WhereSet);
  gEntries.yoesgrp = Slot<yoesgrp_t>(GroupSet);
  gEntries.yoesget = Slot<yoesget_t>(GroupGet);
  gEntries.yosthcnt = Slot<yosthcnt_t>(ThreadCount);
  gEntries.yoekeep = Slot<yoekeep_t>(Keep);
  gEntries.yoeordr = Slot<yoeordr_t>(Order);
  gEntries.yieobtn = Slot<yieobtn_t>(Indexes);
  gEntries.yieset = Slot<yieset_t>(IndexSet);
  gEntries.yiepnt = Slot<yiepnt_t>(KeyPoint);
  gEntries.yieget = Slot<yieget_t>(KeyGet);
  gEntries.yiedef = Slot<yiedef_t>(IndexDefine);
  gEntries.yiedrop = Slot<yiedrop_t>(IndexDrop);
  gEntries.yiestat = Slot<yiestat_t>(KeyStat);
  gEntries.ydexist = Slot<ydexist_t>(Exist);
  gEntries.ydedel = Slot<ydedel_t>(DeleteMember);
  gEntries.ydernm = Slot<ydernm_t>(RenameMember);
  gEntries.ydedopn = Slot<ydedopn_t>(DirOpen);
  gEntries.ydedrd = Slot<ydedrd_t>(DirRead);
  gEntries.ydedcls = Slot<ydedcls_t>(DirClose);
  gEntries.yceopen = Slot<yceopen_t>(WorkOpen);
  gEntries.yceclos = Slot<yceclos_t>(WorkClose);
  gEntries.yceread = Slot<yceread_t>(WorkRead);
  gEntries.ycewrit = Slot<ycewrit_t>(WorkWrite);
  gEntries.ycepnt = Slot<ycepnt_t>(WorkPoint);
  gEntries.ycepntd = Slot<ycepntd_t>(WorkPointD);
  gEntries.ycenote = Slot<ycenote_t>(WorkNote);
  gEntries.ycenotd = Slot<ycenotd_t>(WorkNoteD);
  gEntries.ycelock = Slot<ycelock_t>(WorkLock);
  gEntries.yvedefv = Slot<yvedefv_t>(DefCols);
  gEntries.yoeload = Slot<yoeload_t>(Load);
  gEntries.yoeaddl = Slot<xofp_add_t>(AddLoad);
  gEntries.yoeadd = Slot<yoeadd_t>(Add);
  gEntries.yoeupd = Slot<yoeupd_t>(Update);
  gEntries.yoedel = Slot<yoedel_t>(Del);
  gEntries.yleopen = Slot<yleopen_t>(CatOpen);
  gEntries.yleclos = Slot<yleclos_t>(CatClose);
  gEntries.ylemopn = Slot<ylemopn_t>(EntryOpen);
  gEntries.ylemcls = Slot<ylemcls_t>(EntryClose);
  gEntries.ylemrd = Slot<ylemrd_t>(ryxocat::EntryRead);
  gEntries.ylemwt = Slot<ylemwt_t>(ryxocat::EntryWrite);
  gAttr.max_physname = kMaxPhys;
  ryxoremote::Wrap(&gEntries, &gAttr, {RemoteTree, PlannerRefusal, TakeMinmax});
  vec[0] = &gEntries;
  vec[1] = &gAttr;
  vec[2] = &gBlock;
  if (status) *status = 0;
}
