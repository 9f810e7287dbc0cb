// The run-statistics file of an index: its name, opening and reading.
#include "ixstat.h"

#include <cstring>

#include "dafio.h"
#include "darc.h"

namespace {

// Builds the path of a run-statistics file, opens it, and reads its one statistics record.
// ix_open_stats gets the file name from ix_stats_name and joins it to the library path.
// ix_read_stats then takes the descriptor, checks the head's version, and follows the head's first
// link to the record.
constexpr int32_t kPrefixLen = (int32_t)sizeof(IX_STATSPREFIX) - 1;
// Room for the prefix, two names of full length and the closing NUL.
constexpr int32_t kNameRoom = kPrefixLen + 2 * U_SNAMELEN + 1;

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// A name's length without trailing blanks, or -1 when out of range.
int32_t NameLen(const U_SNAME* n) {
  if (!n || n->len < 1 || n->len > U_SNAMELEN) return -1;
  int32_t l = n->len;
  while (l > 0 && n->name[l - 1] == ' ') l--;
  return l;
}

}  // namespace

extern "C" {

// Joins prefix, table and index names without a separator, in lower case: SALES and IDX1 give the
// prefix followed by salesidx1. The caller's buffer needs kNameRoom bytes, as no capacity is
// passed.
hs_int32_t ix_stats_name(const U_SNAME* table, const U_SNAME* index, char* out, int32_t* len) {
  if (!out || !len) return DA_RC_INVALID;
  int32_t tl = NameLen(table), il = NameLen(index);
  // The table is a member; the index name becomes part of the file name.
  if (tl < 1 || il < 1 || dackmnam(table->name, tl, U_SNAMELEN, 0) != 0 ||
      dackfnam(index->name, il, U_SNAMELEN) != 0)
    return DA_RC_INVALID;
  int32_t n = kPrefixLen;
  memcpy(out, IX_STATSPREFIX, (size_t)n);
  for (int32_t i = 0; i < tl; i++) out[n++] = Lower(table->name[i]);
  for (int32_t i = 0; i < il; i++) out[n++] = Lower(index->name[i]);
  out[n] = '\0';
  *len = n;
  return 0;
}

hs_int32_t ix_open_stats(const U_SNAME* table, const U_SNAME* index, const char* libpath,
                         int32_t pathlen, da_flags_t flags, int* fd) {
  if (!fd) return DA_RC_INVALID;
  *fd = -1;
  if (!libpath || pathlen < 1 || pathlen >= DA_MAXPATH) return DA_RC_INVALID;
  char name[kNameRoom];
  int32_t len = 0;
  hs_int32_t rc = ix_stats_name(table, index, name, &len);
  if (rc != 0) return rc;
  char full[DA_MAXPATH];
  if (dafulln(libpath, pathlen, name, len, full) < 0) return DA_RC_INVALID;
  return daopenf(full, flags, 0644, fd);
}

// On a bad head or record the descriptor is closed here; after success it stays open and is the
// caller's to close.
hs_int32_t ix_read_stats(int fd, IX_RUNSTATS* stats) {
  if (fd < 0 || !stats) return DA_RC_INVALID;
  IX_STATSHEAD head;
  ssize_t n = _UIODT.xxpread(fd, &head, sizeof head, 0);
  if (n != (ssize_t)sizeof head || head.ods.version != IX_STATSHEAD_VER) {
    _UIODT.xxclose(fd);
    return IX_RC_STATSFILE;
  }
  IX_RUNSTATS rec;
  n = head.links[0] < 0 ? -1 : _UIODT.xxpread(fd, &rec, sizeof rec, (off_t)head.links[0]);
  if (n != (ssize_t)sizeof rec || rec.ods.version != IX_RUNSTATS_VER) {
    _UIODT.xxclose(fd);
    return IX_RC_STATSFILE;
  }
  // Copied only after both checks, so a failed read leaves the caller's record unchanged.
  memcpy(stats, &rec, sizeof rec);
  return 0;
}

}  // extern "C"
