// Names of the file layer: component names, partition file names, their
// parsing, file unique ids, and the check of names that become file names.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "dafio.h"
#include "darc.h"

extern "C" {

// Checks names that become file names, composes them, splits them again and derives ids. dackfnam
// is the base check: it refuses a null name, a length outside 1 to maxlen, a slash, control
// characters, "." and "..". dackmnam adds a rule about dots, and dadsnam runs name and suffix
// through the base check before joining them. damkpfn puts a partition file name together from
// dotted parts, and dafdpfn cuts such a name apart in place. The functions share no state and
// write only into the caller's buffers.
hs_int32_t dackfnam(const char* name, int32_t len, int32_t maxlen) {
  if (!name || len < 1 || len > maxlen) return DA_RC_INVALID;
  for (int32_t i = 0; i < len; i++) {
    unsigned char c = (unsigned char)name[i];
    if (c == '/' || c < 0x20 || c == 0x7f) return DA_RC_INVALID;
  }
  if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.'))
    return DA_RC_INVALID;
  return 0;
}

// With type 0 a dot is allowed in first place only, so ".abc" passes and "a.b" does not; any other
// type refuses every dot.
hs_int32_t dackmnam(const char* name, int32_t len, int32_t maxlen, int32_t type) {
  hs_int32_t rc = dackfnam(name, len, maxlen);
  if (rc != 0) return rc;
  for (int32_t i = type ? 0 : 1; i < len; i++)
    if (name[i] == '.') return DA_RC_INVALID;
  return 0;
}

int32_t dadsnam(int32_t kind, const char* name, int32_t namelen, const char* suffix,
                int32_t suffixlen, char* out) {
  const char* ending;
  bool withsuffix;
  switch (kind) {
    case DA_NTDSMDF: ending = "mdf"; withsuffix = false; break;
    case DA_NTDSDPF: ending = "dpf"; withsuffix = false; break;
    case DA_NTINDXF: ending = "idx"; withsuffix = true; break;
    case DA_NTAUXIDX: ending = "aux"; withsuffix = true; break;
    case DA_NTUTIL: ending = ""; withsuffix = true; break;
    case DA_NTHYBIDX: ending = "hbx"; withsuffix = true; break;
    case DA_NTDSCDF: ending = "cdf"; withsuffix = false; break;
    default: return -1;
  }
  if (dackfnam(name, namelen, DA_NAMEMAX) != 0) return -1;
  // Clearing the length first means that a kind without a suffix ignores whatever suffix was
  // passed, even a null one.
  if (!withsuffix) suffixlen = 0;
  if (suffixlen < 0 || (suffixlen > 0 && dackfnam(suffix, suffixlen, DA_NAMEMAX) != 0))
    return -1;
  if (kind == DA_NTUTIL && suffixlen == 0) return -1;
  int32_t elen = (int32_t)strlen(ending);
  // For DA_NTINDXF, "Tab" with suffix "Ix" gives 3 + 1 + 3 + 2 = 9 and "tab.idxix"; out needs one
  // more byte for the terminator.
  int32_t total = namelen + 1 + elen + suffixlen;
  if (total > DA_NAMEMAX) return -1;
  int32_t k = 0;
  for (int32_t i = 0; i < namelen; i++) out[k++] = (char)tolower((unsigned char)name[i]);
  out[k++] = '.';
  memcpy(out + k, ending, (size_t)elen);
  k += elen;
  for (int32_t i = 0; i < suffixlen; i++) out[k++] = (char)tolower((unsigned char)suffix[i]);
  out[k] = '\0';
  return k;
}

int32_t damkpfn(char* out, uint32_t creflags, const char* comp, int32_t revision,
                const char* uid, int32_t partno) {
  const char* ending = (creflags & DA_FD_OLDFMT) ? "ryxo" : "ryxo9";
  if ((creflags & DA_FD_SELFHOSTED) && partno == 0) {
    uid = "0";
    revision = 0;
  }
  int n = snprintf(out, DA_MAXPATH, "%s.%s.%d.%d.%s", comp, uid, partno, revision, ending);
  // snprintf answers the untruncated length, so a result of DA_MAXPATH or more means the name was
  // cut.
  return (n < 0 || n >= DA_MAXPATH) ? -1 : n;
}

// Takes two dots from the left and three from the right, so "t.mdf.u.0.2.ryxo9" yields six fields
// and further dots stay in the third. The fields point into name, which is changed only on
// success.
int32_t dafdpfn(char* name, char** fields, int32_t check) {
  int32_t len = (int32_t)strlen(name);
  if (len < 1) return -1;
  char* p1 = strchr(name + 1, '.');
  if (!p1) return -1;
  char* p2 = strchr(p1 + 1, '.');
  if (!p2) return -1;
  char* q[3];
  char* end = name + len;
  for (int k = 2; k >= 0; k--) {
    char* d = end - 1;
    while (d > p2 && *d != '.') d--;
    if (d <= p2) return -1;
    q[k] = d;
    end = d;
  }
  if (check && strcmp(q[2] + 1, "ryxo9") != 0) return -1;
  *p1 = *p2 = *q[0] = *q[1] = *q[2] = '\0';
  fields[0] = name;
  fields[1] = p1 + 1;
  fields[2] = p2 + 1;
  fields[3] = q[0] + 1;
  fields[4] = q[1] + 1;
  fields[5] = q[2] + 1;
  return 6;
}

int32_t dagmpid(const char* path, int32_t pathlen, char* out) {
  int32_t n = pathlen;
  if (n > 0 && path[n - 1] == '/') n--;
  // One final slash is dropped, so "/a/b/" becomes "_a_b" with length 4.
  for (int32_t i = 0; i < n; i++) out[i] = path[i] == '/' ? '_' : path[i];
  out[n] = '\0';
  return n;
}

int32_t dagfuid(int32_t seed) {
  // Unsigned addition wraps without overflow; within one second a thread gets different ids only
  // from different seeds.
  uint32_t v = (uint32_t)seed + (uint32_t)getpid() + (uint32_t)gettid() + (uint32_t)time(nullptr);
  return (int32_t)v;
}

}  // extern "C"
