// The array sort zarsort/zarsrtl: a heap sort of fixed-size records with a
// byte, 16-bit, zcomoff or caller's key (see sr.h).
#include <cstdint>
#include <cstring>

#include "sr.h"
#include "xm.h"
#include "zstr.h"

namespace {

int Bytes(const void* a, const void* b, int key_len, int) {
  int c = memcmp(a, b, (size_t)key_len);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int Short(const void* a, const void* b, int, int key_loc) {
  int16_t x, y;
  memcpy(&x, (const char*)a + key_loc, sizeof x);
  memcpy(&y, (const char*)b + key_loc, sizeof y);
  return x < y ? -1 : x > y ? 1 : 0;
}

int Zcom(const void* a, const void* b, int key_len, int key_loc) { return zcomoff(a, b, key_len, key_loc); }

// The bytes of the record a key reads: zcomoff reads a double for a
// negative length and a 32-bit integer for 0.
int64_t KeyBytes(int32_t key_len, zarcmp_t compare) {
  if (compare) return key_len > 0 ? key_len : 0;
  if (key_len == -3) return 2;
  if (key_len < 0) return 8;
  if (key_len == 0) return 4;
  return key_len;
}

struct Sorter {
  char* base;
  int64_t size;
  int32_t key_len, key_loc;
  zarcmp_t cmp;
  char* tmp;
  char* Rec(int64_t i) const { return base + (i - 1) * size; }
  int Cmp(int64_t i, int64_t j) const { return cmp(Rec(i), Rec(j), key_len, key_loc); }
  void Swap(int64_t i, int64_t j) const {
    memcpy(tmp, Rec(i), (size_t)size);
    memcpy(Rec(i), Rec(j), (size_t)size);
    memcpy(Rec(j), tmp, (size_t)size);
  }
  // Walks record f down the heap of the first n records.
  void Down(int64_t f, int64_t n) const {
    int64_t i = f;
    while (2 * i <= n) {
      int64_t c = 2 * i;
      if (c + 1 <= n && Cmp(c, c + 1) < 0) c++;
      if (Cmp(i, c) >= 0) break;
      Swap(i, c);
      i = c;
    }
  }
};

int Sort(void* array, int32_t size, int64_t count, int32_t key_len, int32_t key_loc, zarcmp_t compare) {
  if (!array && count != 0) return -1;
  if (size < 1 || key_loc < 0 || (int64_t)size < (int64_t)key_len + key_loc ||
      (int64_t)size < KeyBytes(key_len, compare) + key_loc)
    return -2;
  if (count <= 1) return 0;
  if (count > INT64_MAX / 2 / size) return -2;
  char local[256];
  char* tmp = local;
  if (size > (int32_t)sizeof local) {
    tmp = (char*)xmalloc(XM_THREAD_POOL, size, 0);
    if (!tmp) return -3;
  }
  zarcmp_t cmp = compare;
  if (!cmp) cmp = key_loc == 0 && key_len >= 1 ? Bytes : key_len == -3 ? Short : Zcom;
  Sorter s{(char*)array, size, key_len, key_loc, cmp, tmp};
  for (int64_t f = count / 2; f >= 1; f--) s.Down(f, count);
  for (int64_t last = count; last >= 2; last--) {
    s.Swap(1, last);
    s.Down(1, last - 1);
  }
  if (tmp != local) xmfree(XM_THREAD_POOL, tmp, size);
  return 0;
}

}  // namespace

extern "C" {

int zarsort(void* array, int32_t size, int32_t count, int32_t key_len, int32_t key_loc, zarcmp_t compare) {
  return Sort(array, size, count, key_len, key_loc, compare);
}

int zarsrtl(void* array, int32_t size, int64_t count, int32_t key_len, int32_t key_loc, zarcmp_t compare) {
  return Sort(array, size, count, key_len, key_loc, compare);
}

}  // extern "C"
