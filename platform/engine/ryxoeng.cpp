// The server's own table engine ZAVADIZ; see ryxoeng.h.  Everything it
// does to a library goes through the server's request code of this
// process, which the program exports (--export-dynamic).
#include "ryxoeng.h"

#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "ac.h"
#include "op.h"
#include "qvgcb.h"
#include "qvlib.h"
#include "qvtoken.h"
#include "xh.h"
#include "yp.h"

namespace {

RYXOENG_BLOCK gBlock;
XHENTRY gEntries;
XHEATTR gAttr;

constexpr int32_t kRcOptName = XH_RC_OPTNAME;
constexpr int32_t kRcOptValue = XH_RC_OPTVAL;
constexpr int32_t kMaxPhys = 4096;

// The parsed option text of one assignment (the layer's option bag).
struct Options {
  std::string host, user, group, token, password;
  int32_t port = 0;
  bool trust = false;
};

// A library of the engine: the server's library handle on a connection
// block of the engine's own.
struct Lib {
  QVDGCB* gcb = nullptr;
  QV_YHEHDL* yhe = nullptr;
  char phys[kMaxPhys + 1] = {};
  int32_t physl = 0;
};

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
  static const char* const kKnown[] = {"HOST", "SERV", "PORT", "USER", "ACLGRP", "TOKEN", "TRUST", "PASSWORD",
                                       "LOCKING"};
  bool known = false;
  for (const char* k : kKnown) known = known || nm == k;
  if (!known) return kRcOptName;
  TOKEN* eq = yttkpk(t, name, 0);
  std::string val;
  bool bare = !(eq->type == TOK_SINGLE && strcmp(eq->spell, "=") == 0);
  if (bare) {
    // TRUST and LOCKING alone mean YES; every other option needs a value.
    if (nm != "TRUST" && nm != "LOCKING") return kRcOptValue;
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

// The user token of an assignment (see ryxoeng.h): 0, or
// RYXOENG_RC_CLAIM.
int32_t UserToken(const Options& o, PSTOKEN* out) {
  memset(out, 0, sizeof *out);
  char user[8], group[8];
  if (!Pad8(o.user, user) || !Pad8(o.group, group)) return RYXOENG_RC_CLAIM;
  if (!o.token.empty()) {
    PLAIN_PSTOKEN plain;
    if (!Hex(o.token, out) || actokplain(out, &plain) != 0) return RYXOENG_RC_CLAIM;
    if (!o.user.empty() && (memcmp(plain.user, user, 8) != 0 || memcmp(plain.group, group, 8) != 0))
      return RYXOENG_RC_CLAIM;
    return 0;
  }
  if (!o.user.empty()) {
    if (!o.trust) return RYXOENG_RC_CLAIM;
    char u[9] = {}, g[9] = {};
    memcpy(u, user, 8);
    memcpy(g, group, 8);
    return acupncr(u, g, out) == 0 ? 0 : RYXOENG_RC_CLAIM;
  }
  // No claim: the user of the worker's client connection.
  bool found = false;
  pthread_mutex_lock(&QVDGCBLOCK);
  if (QVDGCBLIST.next != &QVDGCBLIST) {
    QVDGCB* g = reinterpret_cast<QVDGCB*>(reinterpret_cast<char*>(QVDGCBLIST.next) - offsetof(QVDGCB, list));
    *out = g->user_token;
    found = true;
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  return found ? 0 : RYXOENG_RC_CLAIM;
}

// The engine's connection block: made as start-up makes a client's, but
// never listed among the clients, so that freeing it never ends the
// process.
QVDGCB* NewConnection(const PSTOKEN& user) {
  QVDGCB* g = qvalgcb();
  if (!g) return nullptr;
  memcpy(g->eye, "QVGC", 4);
  g->master = g;
  if (qvinit(g) != 0) {
    qvfrgcb(g);
    return nullptr;
  }
  g->shmoptr = opgtgbl();
  g->user_token = user;
  pthread_mutex_lock(&QVDGCBLOCK);
  if (QVDGCBLIST.next != &QVDGCBLIST) {
    QVDGCB* c = reinterpret_cast<QVDGCB*>(reinterpret_cast<char*>(QVDGCBLIST.next) - offsetof(QVDGCB, list));
    g->acldir = c->acldir;
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  return g;
}

int32_t Assign(void*, yhlibref* libref, const char*, char** phys, int32_t* physl, void* bag, int32_t*, XHEATTR**,
               void** usertok) {
  static const Options kNone;
  const Options& o = bag ? *static_cast<const Options*>(bag) : kNone;
  if (!LocalHost(o.host)) {
    static const char kSub[] = "Connections to another server host are not supported by this engine";
    xrmksub(1, kSub, (int)sizeof kSub - 1);
    return RYXOENG_RC_REMOTE;
  }
  if (!phys || !*phys || *physl < 1 || *physl > kMaxPhys) return XH_RC_BADARG;
  PSTOKEN user;
  int32_t rc = UserToken(o, &user);
  if (rc != 0) {
    gBlock.refusals++;
    return rc;
  }
  Lib* lib = new (std::nothrow) Lib();
  if (!lib) return XH_RC_NOMEM;
  memcpy(lib->phys, *phys, (size_t)*physl);
  lib->physl = *physl;
  lib->gcb = NewConnection(user);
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
  rc = qvyhelasg(lib->gcb, &req, &lib->yhe);
  if (rc < 0) {
    qvfrgcb(lib->gcb);
    delete lib;
    return rc;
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
  // them.
  qvfrgcb(lib->gcb);
  delete lib;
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
  gAttr.max_physname = kMaxPhys;
  vec[0] = &gEntries;
  vec[1] = &gAttr;
  vec[2] = &gBlock;
  if (status) *status = 0;
}
