// Name and list utilities; see vvutil.h.
#include "vvutil.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The name of a record of either shape.
const char* NameOf(void* rec, int32_t flag) {
  // The flag decides which record layout is read, so it must match how the caller's list was
  // built.
  return flag == VV_PTRCHAR ? ((VV_LIST1*)rec)->name : ((VV_LIST2*)rec)->name;
}

void* Search(void* head, const char* name, int32_t len, int32_t flag, bool cs,
             const char* who) {
  if (flag != VV_CHAR && flag != VV_PTRCHAR) {
    printf("%s: flag must be VV_CHAR or VV_PTRCHAR.\n", who);
    fflush(stdout);
    return nullptr;
  }
  size_t n = len < 0 ? (name ? strlen(name) : 0) : (size_t)len;
  if (n > 0 && !name) return nullptr;
  // Records of both shapes are walked through VV_LIST1, so next must lie at the same place in
  // each. The first match wins, and a length of 0 finds the first record with an empty name.
  for (VV_LIST1* r = (VV_LIST1*)head; r; r = r->next) {
    const char* rn = NameOf(r, flag);
    if (!rn) continue;
    // The record's name must have exactly n characters.
    if (strnlen(rn, n + 1) != n) continue;
    if (cs ? memcmp(rn, name, n) == 0 : vzbcup(rn, name, (int32_t)n) == 0) return r;
  }
  return nullptr;
}

}  // namespace

extern "C" {

void* vvsslnk(void* head, const char* name, int32_t len, int32_t flag) {
  return Search(head, name, len, flag, false, "vvsslnk");
}

void* vvsslnk_cs(void* head, const char* name, int32_t len, int32_t flag) {
  return Search(head, name, len, flag, true, "vvsslnk_cs");
}

int32_t vvrlnk(void* head, void* node) {
  if (!head || !node) return -1;
  // head is the address of the list's head pointer here, while the searches and vvislnk take the
  // first record itself. Working on the links lets the first record be removed like any other; the
  // node is not freed.
  VV_LIST1** link = (VV_LIST1**)head;
  for (; *link; link = &(*link)->next) {
    if (*link == node) {
      *link = ((VV_LIST1*)node)->next;
      return 0;
    }
  }
  return -1;
}

int32_t vvislnk(void* head, void* node) {
  if (!node) return 0;
  for (VV_LIST1* r = (VV_LIST1*)head; r; r = r->next)
    if (r == node) return 1;
  return 0;
}

int32_t vvvalid(const char* str, int32_t len, const char* other) {
  size_t n = len < 0 ? (str ? strlen(str) : 0) : (size_t)len;
  if (!str) n = 0;
  size_t i = 0;
  // Takes letters, digits and characters from other, then allows only blanks to the end: "AB  "
  // passes and "A B" fails. An empty or null string passes.
  for (; i < n; i++) {
    unsigned char c = (unsigned char)str[i];
    if (isalnum(c)) continue;
    // strchr also finds the terminating NUL, so without the test for 0 a NUL inside str would
    // count as allowed.
    if (c != 0 && other && strchr(other, c)) continue;
    break;
  }
  for (; i < n; i++)
    if (str[i] != ' ') return 0;
  return 1;
}

int32_t vvtable(const char* const* table, const char* item, int32_t len) {
  if (!table) return -1;
  if (len < 0) len = item ? (int32_t)strlen(item) : 0;
  for (int32_t i = 0; table[i]; i++) {
    // An empty item matches the first entry. Otherwise abbreviations match: with DATA and DISK in
    // the table, "di" returns 1.
    if (len <= 0) return i;
    // The word must have at least len characters to match on len of them.
    if (strnlen(table[i], (size_t)len) < (size_t)len) continue;
    if (vzbcup(table[i], item, len) == 0) return i;
  }
  return -1;
}

void vvvalue(int64_t number, char* str, int32_t ndigits, int32_t base) {
  static const char kDigits[] = "0123456789abcdef";
  if (number <= 0 || !str || base < 2 || base > 16) return;
  // Fills from the right and stops when the number runs out, leaving the places to the left as the
  // caller set them. Digits beyond ndigits are lost from the high end, and no NUL is added.
  for (int32_t i = ndigits - 1; i >= 0 && number > 0; i--) {
    str[i] = kDigits[number % base];
    number /= base;
  }
}

int32_t vzbcup(const char* string1, const char* string2, int32_t n) {
  // Does not stop at a NUL, so both strings must have n readable bytes.
  for (int32_t i = 0; i < n; i++) {
    int a = toupper((unsigned char)string1[i]);
    int b = toupper((unsigned char)string2[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

int32_t vzosvar(const char* name, char* outbuf, int32_t buflen, int32_t* outlen) {
  const char* v = name ? getenv(name) : nullptr;
  if (buflen < 0) buflen = 0;
  if (!v) {
    if (outbuf) outbuf[0] = 0;
    if (outlen) *outlen = 0;
    return 2;
  }
  size_t vl = strlen(v);
  // The full length is reported even when the value is cut, so a caller can see how much room it
  // needs. buflen does not count the NUL: outbuf must have buflen + 1 bytes.
  if (outlen) *outlen = vl > INT32_MAX ? INT32_MAX : (int32_t)vl;
  if (vl <= (size_t)buflen) {
    memcpy(outbuf, v, vl + 1);
    return 0;
  }
  memcpy(outbuf, v, (size_t)buflen);
  outbuf[buflen] = 0;
  return 1;
}

}  // extern "C"
