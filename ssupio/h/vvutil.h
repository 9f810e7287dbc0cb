// Name and list utilities shared by the base host access method and the
// host file layer: searching and unlinking named records on singly linked
// lists, validating names, looking a word up in a word table, writing a
// number into a fixed field of digits, a case-blind comparison of a fixed
// number of bytes, and reading an environment variable into a bounded
// buffer.
//
// Named lists: every record begins with a pointer to the next record (null
// ends the list) and an 8-character tag, followed by its name: a pointer to
// a NUL-terminated string (VV_PTRCHAR) or the NUL-terminated string itself
// (VV_CHAR).
//
// Locking: none; the lists belong to their callers, who guard them.
#pragma once

#include <cstddef>
#include <cstdint>

#define VV_CHAR 0     // the name is stored in the record
#define VV_PTRCHAR 1  // the record holds a pointer to the name

// The two record shapes; a record of either kind may be longer.
struct VV_LIST1 {
  VV_LIST1* next;
  char tag[8];
  char* name;
};
struct VV_LIST2 {
  VV_LIST2* next;
  char tag[8];
  char name[1];  // NUL-terminated, as long as the record allows
};
static_assert(sizeof(void*) == 8 && offsetof(VV_LIST1, name) == 16 && offsetof(VV_LIST2, name) == 16);

extern "C" {
// The first record whose name has exactly `len` characters (-1: the string
// length of name) and equals name without regard to case; null when none.
// A flag other than VV_CHAR or VV_PTRCHAR prints a line and gives null.
void* vvsslnk(void* head, const char* name, int32_t len, int32_t flag);
// The same with case respected (a null name with len -1 counts as empty).
void* vvsslnk_cs(void* head, const char* name, int32_t len, int32_t flag);
// Unlinks node from the list whose first-record pointer is at head: 0, or
// -1 when node is null or not on the list (the list is left as it was).
int32_t vvrlnk(void* head, void* node);
// 1 when node is on the list that begins at head, else 0.
int32_t vvislnk(void* head, void* node);
// 1 when the first len characters (-1: the string length; a null string is
// empty) are letters, digits or characters of `other`, possibly followed by
// blanks only; else 0.
int32_t vvvalid(const char* str, int32_t len, const char* other);
// Index of the first word of the null-terminated table whose first len
// characters (-1: the string length of item) equal item's without regard to
// case; -1 when none.  A len of 0 or less matches the first word.
int32_t vvtable(const char* const* table, const char* item, int32_t len);
// Writes number in base (2 to 16) right-aligned into the ndigits characters
// of str, lowest digit last, until the number is used up or the field is
// full; characters left of the highest digit stay as they were.  A number
// of 0 or less writes nothing.
void vvvalue(int64_t number, char* str, int32_t ndigits, int32_t base);
// Compares n bytes turned to upper case: -1, 0 or 1 (0 for n of 0 or less).
int32_t vzbcup(const char* string1, const char* string2, int32_t n);
// Reads environment variable name into outbuf, which holds buflen + 1
// bytes: 0 the value and its NUL fit; 1 only its first buflen characters
// and a NUL were copied; 2 unset (outbuf empty, outlen 0).  outlen is the
// value's full length.
int32_t vzosvar(const char* name, char* outbuf, int32_t buflen, int32_t* outlen);
}
