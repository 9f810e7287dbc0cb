// The FILEREF statement: assigns a file reference to a file placed in a
// library's directory, or clears it; and the join-tree step, which only
// fills its slot of the step table.
//
// The file's name comes from the client: it is used only as a single name
// inside the library's directory.  A name holding "/", ".." or a NUL byte
// is refused, the path is built in a sized buffer, and the path, resolved
// through its links, must lie below the library's directory.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "qvtoken.h"
#include "sqldisp.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxstr.h"
#include "wx.h"
#include "xh.h"
#include "xx.h"
#include "yp.h"

namespace {

constexpr int32_t kNameMax = 8;
constexpr int32_t kFileEnv = 20;      // file-reference options of a statement
constexpr int32_t kMaxOptions = 256;  // options of one statement, at most

// An 8-character name field from a NAME leaf, upper-cased, blank padded.
void Name8(const SQLOP* leaf, char out[9]) {
  memset(out, ' ', 8);
  out[8] = 0;
  if (!leaf || leaf->code != SQL_NAME) return;
  const int32_t n = leaf->u.vleaf.namelen < 0 ? 0 : leaf->u.vleaf.namelen > 8 ? 8 : leaf->u.vleaf.namelen;
  for (int32_t i = 0; i < n; ++i) {
    const char c = leaf->u.vleaf.name[i];
    out[i] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
  }
}

// The text of a LITC leaf, or none.
const char* Text(const SQLOP* leaf, int32_t* len) {
  *len = 0;
  if (!leaf || leaf->code != SQL_LITC || !leaf->u.cleaf.c || leaf->u.cleaf.leng < 0) return nullptr;
  *len = leaf->u.cleaf.leng;
  return leaf->u.cleaf.c;
}

// The file's name: at most its first 8 characters, trailing blanks off.
// False for a name that is empty or could leave the directory.
bool FileName(const char* text, int32_t len, char name[kNameMax + 1], int32_t* n) {
  *n = len < kNameMax ? len : kNameMax;
  memcpy(name, text, (size_t)*n);
  while (*n > 0 && name[*n - 1] == ' ') --*n;
  name[*n] = 0;
  if (*n == 0 || memchr(text, 0, (size_t)len) || memchr(name, '/', (size_t)*n) || strstr(name, "..")) return false;
  return true;
}

// The library's directory: its physical name past a leading ":" and any
// digits.
std::string_view Directory(const XHLINFO& li) {
  const char* p = li.phs_name;
  int32_t n = li.phs_len < 0 ? 0 : li.phs_len;
  if (!p) return {};
  int32_t i = 0;
  if (i < n && p[i] == ':') {
    ++i;
    while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
  }
  return std::string_view(p + i, (size_t)(n - i));
}

// The path of the file in the directory, in `path` (PATH_MAX bytes):
// false when it does not fit or, resolved, does not lie below the
// directory.
bool BuildPath(std::string_view dir, const char* name, int32_t n, char* path) {
  if (dir.empty() || memchr(dir.data(), 0, dir.size())) return false;
  const bool slash = dir.back() == '/';
  const size_t total = dir.size() + (slash ? 0 : 1) + (size_t)n;
  if (total + 1 > PATH_MAX) return false;
  memcpy(path, dir.data(), dir.size());
  size_t at = dir.size();
  if (!slash) path[at++] = '/';
  memcpy(path + at, name, (size_t)n);
  path[total] = 0;
  char d[PATH_MAX + 1];
  memcpy(d, dir.data(), dir.size());
  d[dir.size()] = 0;
  char real_dir[PATH_MAX];
  if (!realpath(d, real_dir)) return false;
  char real_file[PATH_MAX];
  // A file that does not exist yet lies in the directory itself (its name
  // holds no "/"); one that exists may be a link, followed here.
  if (!realpath(path, real_file)) return true;
  const size_t dl = strlen(real_dir);
  const bool root = dl == 1 && real_dir[0] == '/';
  return strncmp(real_file, real_dir, dl) == 0 && (root ? real_file[1] != 0 : real_file[dl] == '/');
}

// Parses the option text into a host parameter block, one option at a
// time: 0 or the failing status.
int32_t Options(SQL_GCB* gcb, const char* fileref, const char* text, int32_t len, void** bag) {
  char* copy = static_cast<char*>(sqlmem(gcb, (int64_t)len + 1, 0));
  memcpy(copy, text, (size_t)len);
  copy[len] = 0;
  TOKSTR* t = ytrakcp();
  if (!t) return (int32_t)0x80010003;
  yttpshb(t, copy);
  int32_t rc = 0;
  for (int32_t k = 0; k < kMaxOptions; ++k) {
    const TOKEN* next = yttkpk(t, nullptr, 0);
    if (!next || next->type == TOK_END) break;
    int32_t used = 0;
    rc = xxparse(fileref, "        ", kFileEnv, t, &used, bag);
    if (rc < 0 || used < 1) break;
    for (int32_t i = 1; i < used; ++i) yttknx(t, 0, nullptr, 0);
  }
  ytrakdp(t);
  return rc < 0 ? rc : 0;
}

int32_t Logged(int32_t rc) {
  xprlog(rc);
  return rc;
}

}  // namespace

int32_t sqxfilr(SQL_GCB* gcb) {
  SQLOP* root = gcb ? gcb->sqltree : nullptr;
  if (!root || root->code != SQL_FILR) return SQL_RC_STMTERR;
  char fileref[9];
  Name8(sqwget(root, 0), fileref);
  const SQLOP* what = sqwget(root, 1);
  if (what && what->code == SQL_NAME) {
    const int32_t rc = xxdasgn(fileref);
    return rc != 0 ? Logged(rc) : 0;
  }
  int32_t len = 0;
  const char* text = Text(what, &len);
  char name[kNameMax + 1];
  int32_t n = 0;
  if (!text || !FileName(text, len, name, &n)) {
    xpmlog(3, 740, (int)(len < 0 ? 0 : len > 64 ? 64 : len), text ? text : "");
    return WX_RC_DIRONLY;
  }
  char name8[9];
  memset(name8, ' ', 8);
  memcpy(name8, name, (size_t)n);
  name8[8] = 0;
  char host[WX_NAMESIZE];
  int32_t rc = xxname(host, name8, nullptr, nullptr);
  if (rc < 0) return Logged(rc);
  XHLINFO li;
  memset(&li, 0, sizeof li);
  char lib[9];
  Name8(sqwget(root, 2), lib);
  memcpy(li.libname, lib, 8);
  void* bag = nullptr;
  int32_t olen = 0;
  const char* opts = Text(sqwget(root, 3), &olen);
  if (opts) {
    rc = Options(gcb, fileref, opts, olen, &bag);
    if (rc < 0) {
      if (bag) xxhbfr(fileref, bag);
      return Logged(rc);
    }
  }
  rc = xhlinfo(&li);
  if (rc != 0) {
    if (bag) xxhbfr(fileref, bag);
    return rc;
  }
  char path[PATH_MAX];
  if (!BuildPath(Directory(li), name, n, path)) {
    if (bag) xxhbfr(fileref, bag);
    xpmlog(3, 741, n, name, lib);
    return WX_RC_BADLOC;
  }
  rc = xxasgn(fileref, "        ", path, (int32_t)strlen(path), static_cast<WXBAG_STR*>(bag));
  if (rc < 0) {
    if (bag) xxhbfr(fileref, bag);
    return Logged(rc);
  }
  return 0;
}

int32_t sqxjtre(int32_t, SQLOP*, int32_t) {
  xpslog("ERROR: sqxjtre is a stub.");
  return SQX_RC_INTERNAL;
}
