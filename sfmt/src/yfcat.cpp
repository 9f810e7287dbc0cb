// The format library and its catalog: the connection parameters and the
// option text of the loop-back assignment of "1$$$FFFF", and the entry of
// one stored format opened and read through the data-set access layer.
//
// The assignment claims a user for the catalog server.  The claim is
// backed by the connection's user token, which travels with it (as
// hexadecimal text) for the receiving side to check; user and group names
// holding a quote are refused, since they would change the option text.
// TRUST=YES, which asks the receiving side to take the claim without the
// token, is sent as the setting FMTTRUST (environment) says: "YES" always,
// "NO" never; by default only when the name node is this machine.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "hs.h"
#include "op.h"
#include "vv.h"
#include "xh.h"
#include "xl.h"
#include "yfint.h"
#include "yfrec.h"
#include "yp.h"

namespace {

const char kLib[] = "1$$$FFFF";
const char kEngine[] = "ZAVADIZ ";
const char kCatalog[] = "FORMATS";
const char kOptError[] = "Unexpected RYXO option error";

int OptionError() {
  xrmksub(1, kOptError, (int)sizeof kOptError - 1);
  return YF_RC_OPTION;
}

bool LocalHost(const char* node) {
  if (!node[0] || strcasecmp(node, "localhost") == 0 || strcmp(node, "::1") == 0 ||
      strncmp(node, "127.", 4) == 0)
    return true;
  char host[256] = {};
  return gethostname(host, sizeof host - 1) == 0 && strcasecmp(node, host) == 0;
}

bool Trusted(const char* node) {
  const char* s = getenv("FMTTRUST");
  if (s && strcasecmp(s, "YES") == 0) return true;
  if (s && strcasecmp(s, "NO") == 0) return false;
  return LocalHost(node);
}

// An 8-character name, blank padded; false when it holds a quote or a
// character that is not printable.
bool Name8(const char* in, char* out) {
  memset(out, ' ', 8);
  if (!in) return true;
  for (int i = 0; i < 8 && in[i]; ++i) {
    const unsigned char c = (unsigned char)in[i];
    if (c == '\'' || c == '"' || c < 0x20 || c == 0x7F) return false;
    out[i] = (char)c;
  }
  return true;
}

// The entry name and type of a stored format's name.
bool EntryOf(const char* name, int namel, char* ename, int* enamel, char* type, bool* informat) {
  const char* t = "FORMAT  ";
  int skip = 0;
  *informat = false;
  if (namel >= 2 && name[0] == '@' && name[1] == '$') {
    t = "INFMTC  ";
    skip = 2;
    *informat = true;
  } else if (namel >= 1 && name[0] == '@') {
    t = "INFMT   ";
    skip = 1;
    *informat = true;
  } else if (namel >= 1 && name[0] == '$') {
    t = "FORMATC ";
    skip = 1;
  }
  memcpy(type, t, 8);
  int n = namel - skip;
  while (n > 0 && name[skip + n - 1] == ' ') n--;
  if (n <= 0 || n > 32) return false;
  memset(ename, ' ', 32);
  memcpy(ename, name + skip, (size_t)n);
  *enamel = n;
  return true;
}

int NotFound(const char* name, int namel, bool informat) {
  const char* word = informat ? "informat" : "format";
  int wl = (int)strlen(word);
  const char* text = nullptr;
  int tl = 0;
  if (xkread(10, informat ? 4 : 5, &text, &tl) == 0 && text && tl > 0) {
    word = text;
    wl = tl;
  }
  const int skip = namel > 0 && name[0] == '@' ? 1 : 0;
  int n = namel - skip;
  while (n > 0 && name[skip + n - 1] == ' ') n--;
  xrmksub(2, word, wl, name + skip, n);
  return YF_RC_NOENTRY;
}

int32_t ReadEntry(void* ctx, void* buf, int64_t* len) {
  XLMRWPARM pb;
  memset(&pb, 0, sizeof pb);
  pb.dataptr = buf;
  pb.reclen = *len;
  const int32_t rc = xlmread((XL_MFID*)ctx, &pb);
  *len = pb.reclen;
  return rc;
}

// The format library assigned in the calling thread.
int Assign() {
  XHLINFO info;
  memset(&info, 0, sizeof info);
  memcpy(info.libname, kLib, 8);
  int rc = xhlinfo(&info);
  if (rc != XH_RC_NOLIB) return rc;
  xrmksub(0);
  XFCONSTR c;
  rc = xfgetcon(&c);
  if (rc != 0) return rc;
  char opts[512];
  rc = xffmtopts(&c, opts, (int)sizeof opts);
  if (rc != 0) return rc;
  int dl = (int)strlen(c.fmtdomain);
  while (dl > 0 && c.fmtdomain[dl - 1] == ' ') dl--;
  int ds = 0;
  while (ds < dl && c.fmtdomain[ds] == ' ') ds++;
  // The server's own assignment: the claim is the thread's user.
  rc = xhlasgn(kLib, kEngine, c.fmtdomain + ds, dl - ds, XH_ASG_SERVER, opts);
  memset(opts, 0, sizeof opts);  // it carries the token
  return rc;
}

}  // namespace

extern "C" {

int xfgetcon(XFCONSTR* c) {
  char* block = opgtgbl();
  if (!block) return OptionError();
  memset(c, 0, sizeof *c);
  char* user = nullptr;
  char* group = nullptr;
  PSTOKEN* tok = nullptr;
  vvgetuser(&user, &group, &tok);
  memset(c->plainuser, ' ', 8);
  memset(c->plaingroup, ' ', 8);
  if (user) memcpy(c->plainuser, user, 8);
  if (group) memcpy(c->plaingroup, group, 8);
  if (tok) memcpy(c->usertoken, tok, sizeof c->usertoken);
  int32_t len = 0;
  if (opgetop(block, "FMTNAMENODE", c->namenode, &len, (int32_t)sizeof c->namenode - 1) != 0)
    return OptionError();
  c->namenode[len >= 0 && len < (int32_t)sizeof c->namenode ? len : 0] = '\0';
  int32_t port = 0;
  if (opgetop(block, "FMTNAMEPORT", &port, &len) != 0) return OptionError();
  c->nameport = port;
  const char* dom = vvgetfmt();
  if (dom && dom[0]) {
    snprintf(c->fmtdomain, sizeof c->fmtdomain, "%s", dom);
  } else {
    len = 0;
    if (opgetop(block, "FMTDOMAIN", c->fmtdomain, &len, (int32_t)sizeof c->fmtdomain - 1) != 0)
      return OptionError();
    c->fmtdomain[len >= 0 && len < (int32_t)sizeof c->fmtdomain ? len : 0] = '\0';
  }
  return 0;
}

int xffmtopts(const XFCONSTR* c, char* out, int outl) {
  // The names are fixed fields that a NUL may end early.
  char un[9] = {}, gn[9] = {};
  memcpy(un, c->plainuser, 8);
  memcpy(gn, c->plaingroup, 8);
  char user[9] = {}, group[9] = {};
  if (!Name8(un, user) || !Name8(gn, group)) return OptionError();
  if (strchr(c->namenode, '\'') || strchr(c->namenode, '"')) return OptionError();
  // The token, when the connection has one.
  char tok[2 * sizeof c->usertoken + 16] = "";
  bool any = false;
  for (unsigned char b : c->usertoken) any = any || b != 0;
  if (any) {
    int at = snprintf(tok, sizeof tok, "token='");
    for (unsigned char b : c->usertoken) at += snprintf(tok + at, sizeof tok - (size_t)at, "%02X", b);
    snprintf(tok + at, sizeof tok - (size_t)at, "' ");
  }
  const int n = snprintf(out, (size_t)outl,
                         "host='%s' serv='%d' %slocking=yes user='%.8s'                 "
                         "aclgrp='%.8s' %s",
                         c->namenode, c->nameport, Trusted(c->namenode) ? "TRUST=YES " : "", user,
                         group, tok);
  memset(tok, 0, sizeof tok);
  if (n < 0 || n >= outl) return OptionError();
  return 0;
}

int yfrdfmt(const char* fmtname, int fmtnlen, XFRWSTR* rw) {
  if (!fmtname || fmtnlen <= 0 || !rw) return YF_RC_NOENTRY;
  char ename[32];
  char type[8];
  int enamel = 0;
  bool informat = false;
  if (!EntryOf(fmtname, fmtnlen, ename, &enamel, type, &informat))
    return NotFound(fmtname, fmtnlen, informat);
  int rc = Assign();
  if (rc != 0) return rc;
  memcpy(rw->libname, kLib, 8);
  memcpy(rw->objlibnm, "FORMATS ", 8);
  rw->header = nullptr;
  rw->rp = nullptr;
  rw->lp = nullptr;
  XL_FID* cat = rw->xlo;
  bool opened = false;
  if (!cat) {
    XLPARM pb;
    memset(&pb, 0, sizeof pb);
    memcpy(pb.libname, kLib, 8);
    memset(pb.catname.name, ' ', sizeof pb.catname.name);
    memcpy(pb.catname.name, kCatalog, sizeof kCatalog - 1);
    pb.catname.len = (int16_t)(sizeof kCatalog - 1);
    pb.opentype = 1;
    if (xlopen(&pb, &cat) < 0 || !cat) return NotFound(fmtname, fmtnlen, informat);
    opened = true;
  }
  XLMPARM ep;
  memset(&ep, 0, sizeof ep);
  ep.ename.cat_id = cat;
  memcpy(ep.ename.name.name, ename, 32);
  ep.ename.name.len = (int16_t)enamel;
  memcpy(ep.ename.type, type, 8);
  ep.sr.blocksize = 1024;
  ep.opentype = 1;
  XL_MFID* entry = nullptr;
  if (xlmopen(&ep, &entry) < 0 || !entry) {
    if (opened) xlclose(cat, 0);
    return NotFound(fmtname, fmtnlen, informat);
  }
  YF_RECSRC src{entry, ReadEntry};
  rc = yfldrecs(fmtname, fmtnlen, &src, rw);
  xlmclos(entry, 0);
  if (opened) xlclose(cat, 0);
  return rc;
}

}  // extern "C"
