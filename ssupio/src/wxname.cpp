// The base method's host file names: the path builder wxname and the
// confinement of host paths to the configured roots; see wx.h.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "vvutil.h"
#include "wx.h"
#include "wxint.h"
#include "xhint.h"

namespace {

constexpr size_t kLocMax = 1012;
constexpr int32_t kSettingMax = 4096;

// The types that give a name without an extension, and those with one.
const char* const kNoExt[] = {"LISTING*", "ZUL*    ", "LOG*    ", "DIF*    ",
                              "DBF*    ", "MESSAGE*", "DATA*   "};
const char* const kWithExt[] = {"LISTING ", "ZUL     ", "LOG     ", "DIF     ",
                                "DBF     ", "MESSAGE ", "DATA    "};

// Whether a path has a ".." component.
bool HasDotDot(const char* p) {
  for (const char* s = p; *s;) {
    while (*s == '/') s++;
    const char* e = s;
    while (*e && *e != '/') e++;
    if (e - s == 2 && s[0] == '.' && s[1] == '.') return true;
    s = e;
  }
  return false;
}

// The canonical form of a path that may not exist yet: the longest prefix
// that exists, with its links resolved, and the rest as written.  False
// when it cannot be made.
bool Canonical(const char* path, char* out, size_t cap) {
  char abs[2 * PATH_MAX + 2];
  if (path[0] == '/') {
    if (strlen(path) >= sizeof abs) return false;
    strcpy(abs, path);
  } else {
    if (!getcwd(abs, PATH_MAX)) return false;
    size_t n = strlen(abs);
    if (n + 1 + strlen(path) >= sizeof abs) return false;
    abs[n] = '/';
    strcpy(abs + n + 1, path);
  }
  // Strip trailing "/" (but keep the root).
  size_t n = strlen(abs);
  while (n > 1 && abs[n - 1] == '/') abs[--n] = 0;
  char res[PATH_MAX + 1];
  size_t cut = n;  // abs[0..cut) is tried; abs[cut..n) is the tail
  for (;;) {
    char save = abs[cut];
    abs[cut] = 0;
    char* r = realpath(cut == 0 ? "/" : abs, res);
    abs[cut] = save;
    if (r) break;
    if (errno != ENOENT && errno != ENOTDIR) return false;
    if (cut == 0) return false;
    // Back to the previous "/".
    size_t k = cut;
    while (k > 0 && abs[k - 1] != '/') k--;
    if (k == 0) return false;
    cut = k - 1;
  }
  size_t rl = strlen(res);
  const char* tail = abs + cut;  // empty or beginning with "/"
  if (*tail) {
    // The first missing component must be missing indeed, not a link
    // that leads nowhere (an open would follow it).
    const char* e = tail + 1;
    while (*e && *e != '/') e++;
    char first[2 * PATH_MAX + 2];
    size_t fl = (size_t)(e - abs);
    memcpy(first, abs, fl);
    first[fl] = 0;
    struct stat st;
    if (lstat(first, &st) == 0 || errno != ENOENT) return false;
  }
  if (rl == 1 && *tail) rl = 0;  // the root: the tail brings its own "/"
  if (rl + strlen(tail) + 1 > cap) return false;
  memcpy(out, res, rl);
  strcpy(out + rl, tail);
  if (!out[0]) strcpy(out, "/");
  return true;
}

bool Under(const char* path, const char* root) {
  size_t n = strlen(root);
  if (n == 1 && root[0] == '/') return true;
  return strncmp(path, root, n) == 0 && (path[n] == 0 || path[n] == '/');
}

bool Yes(const char* v) {
  return strcmp(v, "1") == 0 || (strlen(v) == 3 && vzbcup(v, "YES", 3) == 0);
}

}  // namespace

namespace wxint {

void Settings(VX_GCB* g) {
  g->roots = nullptr;
  g->nroots = 0;
  g->envrefs = 0;
  char v[kSettingMax];
  if (xhsetting("FILEENVREFS", v, sizeof v)) g->envrefs = Yes(v) ? 1 : 0;
  if (!xhsetting("FILEROOTS", v, sizeof v)) return;
  int32_t count = 1;
  for (const char* s = v; *s; s++) count += *s == ':';
  char** roots = (char**)Alloc(g, (long)count * (long)sizeof(char*));
  if (!roots) return;
  int32_t k = 0;
  for (char* s = v; s && *s;) {
    char* e = strchr(s, ':');
    if (e) *e = 0;
    char res[PATH_MAX + 1];
    // Only absolute directories count; one that cannot be resolved is left
    // out.
    if (s[0] == '/' && realpath(s, res)) {
      char* c = Dup(g, res, (long)strlen(res));
      if (c) roots[k++] = c;
    }
    s = e ? e + 1 : nullptr;
  }
  g->roots = roots;
  g->nroots = k;
}

int32_t Confine(const VX_GCB* g, const char* path) {
  if (!g || !path || g->nroots <= 0 || !path[0] || HasDotDot(path)) return WX_RC_PERM;
  char canon[2 * PATH_MAX + 2];
  if (!Canonical(path, canon, sizeof canon)) return WX_RC_PERM;
  for (int32_t i = 0; i < g->nroots; i++)
    if (Under(canon, g->roots[i])) return 0;
  return WX_RC_PERM;
}

}  // namespace wxint

extern "C" {

int32_t wxname(char* pname, const char* fname, const char* ftype, const char* where) {
  if (!pname) return wxint::NoSub(WX_RC_DIRONLY);
  pname[0] = 0;
  // The file type.
  bool ext = false;
  if (ftype && ftype[0] != ' ' && ftype[0] != '*') {
    bool known = false;
    for (const char* t : kNoExt)
      if (memcmp(ftype, t, 8) == 0) known = true;
    for (const char* t : kWithExt)
      if (memcmp(ftype, t, 8) == 0) known = ext = true;
    if (!known) return wxint::NoSub(WX_RC_NOTDIR);
  }
  // The location: letters, digits, "_", "-" and "/", then blanks; within
  // the roots.
  size_t used = 0;
  if (where) {
    size_t n = strlen(where);
    if (n > kLocMax || !vvvalid(where, (int32_t)n, "_-/")) return wxint::NoSub(WX_RC_BADLOC);
    while (n > 0 && where[n - 1] == ' ') n--;
    if (n > 0) {
      char loc[kLocMax + 1];
      memcpy(loc, where, n);
      loc[n] = 0;
      if (wxint::Confine(wxint::Gcb(), loc) != 0) return wxint::NoSub(WX_RC_BADLOC);
      memcpy(pname, where, n);
      used = n;
      if (pname[used - 1] != '/') pname[used++] = '/';
    }
  }
  // The file name: letters, digits, "_", "-" and ".", then blanks; never
  // "." or "..".
  size_t fl = fname ? strnlen(fname, 8) : 0;
  if (fl == 0 || fname[0] == ' ' || !vvvalid(fname, (int32_t)fl, "_-.")) {
    pname[0] = 0;
    return wxint::NoSub(WX_RC_DIRONLY);
  }
  while (fl > 0 && fname[fl - 1] == ' ') fl--;
  if ((fl == 1 && fname[0] == '.') || (fl == 2 && fname[0] == '.' && fname[1] == '.')) {
    pname[0] = 0;
    return wxint::NoSub(WX_RC_DIRONLY);
  }
  for (size_t i = 0; i < fl; i++) pname[used++] = (char)tolower((unsigned char)fname[i]);
  if (ext) {
    char e[4];
    if (vxftype_to_ext(ftype, e) != 0) {
      pname[0] = 0;
      return wxint::NoSub(WX_RC_NOTDIR);
    }
    if (e[0]) {
      pname[used++] = '.';
      memcpy(pname + used, e, strlen(e));
      used += strlen(e);
    }
  }
  pname[used] = 0;
  return 0;
}

}  // extern "C"
