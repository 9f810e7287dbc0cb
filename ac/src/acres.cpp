// Resource ids: the text keys of members, columns and whole libraries in
// the access-control tables, built from and split into their parts.
#include <cstring>

#include "ac.h"
#include "zstr.h"

namespace {

constexpr int kType = 8;
constexpr int kName = U_SNAMELEN;

// The significant length of a counted name: its length within 0..32,
// without trailing blanks.
int NameLen(const U_SNAME* n) {
  int len = n->len < 0 ? 0 : n->len > kName ? kName : n->len;
  return zstrip(n->name, len);
}

// Copies a name and pads it to 32.
void PutName(char* at, const U_SNAME* n) {
  int len = NameLen(n);
  memcpy(at, n->name, (size_t)len);
  memset(at + len, ' ', (size_t)(kName - len));
}

// Where the member starts in an id of this type.
int MemberStart(const char* type) { return type[kType - 1] == ' ' ? kType : kType + 1; }

void GetName(const char* at, U_SNAME* n) {
  memcpy(n->name, at, kName);
  n->len = (int16_t)zstrip(at, kName);
}

}  // namespace

extern "C" {

int acmmres(const U_SNAME* member, const char* type, char* id) {
  char t[kType];
  memcpy(t, type, kType);  // the type may lie in the id itself
  memcpy(id, t, kType);
  int p = MemberStart(t);
  if (p > kType) id[kType] = ' ';
  PutName(id + p, member);
  p += kName;
  id[p] = '\0';
  return p;
}

int acmcres(const U_SNAME* member, const char* type, const U_SNAME* column, char* id) {
  int p = acmmres(member, type, id);
  if (NameLen(member) == kName) id[p++] = ' ';
  PutName(id + p, column);
  p += kName;
  id[p] = '\0';
  return p;
}

void acxmres(const char* id, U_SNAME* member, char* type) {
  memcpy(type, id, kType);
  GetName(id + MemberStart(id), member);
}

void acxcres(const char* id, U_SNAME* member, char* type, U_SNAME* column) {
  acxmres(id, member, type);
  int start = MemberStart(id) + (member->len == kName ? kName + 1 : kName);
  GetName(id + start, column);
}

int acumres(const U_SNAME* member, char* id) { return acmmres(member, id, id); }

int accmres(const char* id, const U_SNAME* member) {
  if (member->len < 0 || member->len > kName) return 0;
  const char* name = id + MemberStart(id);
  int n = zstrip(name, kName);
  return n == member->len && memcmp(name, member->name, (size_t)n) == 0 ? 1 : 0;
}

}  // extern "C"
