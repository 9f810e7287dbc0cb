// Segment bitmaps: sizes, single bits, counting, the run-length form, the
// loading of stored forms and the component reads and writes.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "ixlist.h"
#include "darc.h"
#include "hsstem.h"
#include "ixlistp.h"

namespace {

// Row offset d lives in word d / 32 under the mask kTop >> (d % 32), so the lowest row of a word
// is its most significant bit. In memory on x86 the order turns round within a word: offsets 24 to
// 31 are in byte 0 and offsets 0 to 7 in byte 3.
const uint32_t kTop = 0x80000000u;

// All or nothing: a failed read and one that ends early both give IX_RC_SHORT. The length is
// checked against INT32_MAX before it is narrowed for DAPREAD.
int32_t ReadStored(DA_IDX* iid, void* buf, int64_t len, int64_t offset) {
  if (len < 0 || len > INT32_MAX || offset < 0) return IX_RC_FAIL;
  int32_t got = DAPREAD(iid, buf, (int32_t)len, offset);
  if (got < 0 || got < (int32_t)len) return IX_RC_SHORT;
  return 0;
}

// The stored bit list of n rows: every row inside the segment.
bool RowsInSegment(const unsigned char* src, int64_t n, hs_obsno_t base, hs_obsno_t segsize) {
  for (int64_t i = 0; i < n; i++) {
    int64_t r;
    memcpy(&r, src + 8 * i, 8);
    // This is tighter than the check in bm_uncompress, which only knows the bitmap's rounded size.
    // A segment of 100 rows has a 128-bit bitmap, so row base + 110 would pass there and fails
    // here.
    if (r < base || r - base >= segsize) return false;
  }
  return true;
}

// Expands an unexpanded bit list held in the segment's bitmap buffer.
hs_int32_t ExpandBitList(IX_BITMAP_SEGMENT_R* seg, hs_obsno_t segsize, int32_t size) {
  // The list occupies seg->bitmap itself, so the bits are built in a second buffer and swapped in
  // only on success. After a failure the segment still owns its list, with cpr_t unchanged.
  uint32_t* bm = nullptr;
  if (bm_alloc_bitmap(segsize, &bm) == 0) return IX_RC_NOMEM;
  int64_t n = seg->disk.data / 8;
  if (bm_uncompress(bm, size, Uncompress_Obslist, seg->bitmap, n * 8, seg->disk.base, 1) != 0) {
    free(bm);
    return IX_RC_FAIL;
  }
  free(seg->bitmap);
  seg->bitmap = bm;
  seg->disk.cpr_t = Bm_Not_Compressed;
  return 0;
}

// The bits set in nwords words, eight bytes at a time, counted in the
// register (the compiler's own count is a call per word where the machine
// may lack the instruction).
int64_t CountBits(const uint32_t* bitmap, int32_t nwords) {
  int64_t count = 0;
  int32_t w = 0;
  for (; w + 2 <= nwords; w += 2) {
    uint64_t x;
    memcpy(&x, bitmap + w, 8);
    // Fields double in width at each step: pairs of bits, then nibbles, then bytes hold their own
    // count. The final multiply adds all eight byte counts into the top byte, where the largest
    // total, 64, still fits.
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    count += (int64_t)((x * 0x0101010101010101ull) >> 56);
  }
  if (w < nwords) count += __builtin_popcount(bitmap[w]);
  return count;
}

// The same with the population-count instruction, for machines that have it.
__attribute__((target("popcnt"))) int64_t CountBitsPopcnt(const uint32_t* bitmap, int32_t nwords) {
  int64_t count = 0;
  int32_t w = 0;
  for (; w + 2 <= nwords; w += 2) {
    uint64_t x;
    memcpy(&x, bitmap + w, 8);
    count += __builtin_popcountll(x);
  }
  if (w < nwords) count += __builtin_popcount(bitmap[w]);
  return count;
}

// The same 32 bytes at a time with AVX2: each byte's bits counted through
// a table of the 16 nibbles, the byte counts summed into four 64-bit lanes.
__attribute__((target("avx2,popcnt"))) int64_t CountBitsAvx2(const uint32_t* bitmap, int32_t nwords) {
  // The 16 entries appear twice because the shuffle looks up within each 128-bit half separately.
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2,
                                         2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0F);
  __m256i sum = _mm256_setzero_si256();
  int32_t w = 0;
  for (; w + 8 <= nwords; w += 8) {
    __m256i v = _mm256_loadu_si256((const __m256i*)(bitmap + w));
    __m256i lo = _mm256_shuffle_epi8(table, _mm256_and_si256(v, low));
    // The shift works on 16-bit units, so bits of the neighbouring byte move in; the mask drops
    // them.
    __m256i hi = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low));
    // A byte's count is at most 8, so the byte add cannot overflow. The sum of absolute
    // differences against zero then adds each group of eight bytes into its 64-bit lane.
    sum = _mm256_add_epi64(sum, _mm256_sad_epu8(_mm256_add_epi8(lo, hi), _mm256_setzero_si256()));
  }
  int64_t count = _mm256_extract_epi64(sum, 0) + _mm256_extract_epi64(sum, 1) +
                  _mm256_extract_epi64(sum, 2) + _mm256_extract_epi64(sum, 3);
  // Up to seven words remain after the 32-byte steps.
  return count + CountBitsPopcnt(bitmap + w, nwords - w);
}

}  // namespace

// Clears the padding bits past the last row, which would otherwise be counted as rows. With
// segsize 100 there are 4 words, full is 3 and rest is 4: word 3 keeps only its top four bits,
// offsets 96 to 99.
void ixcleartail(uint32_t* bitmap, hs_obsno_t segsize) {
  int32_t size = bm_bitmap_size(segsize);
  int64_t nwords = size / 4;
  int64_t full = segsize / 32;
  int32_t rest = (int32_t)(segsize % 32);
  // When rest is 0 the word at full holds no rows of the segment, and the loop below clears it if
  // it exists.
  if (full < nwords && rest) {
    bitmap[full] &= ~(0xFFFFFFFFu >> rest);
    full++;
  }
  for (int64_t w = full; w < nwords; w++) bitmap[w] = 0;
}

extern "C" {

int ix_assertion_failure(const char* file, int line) {
  int n = 0;
  const char* stem = hsfilestem(file, &n);
  hsprint("Assertion failed in file %.*s, line %d\n", n, stem, line);
  return 0;
}

// Size in bytes, rounded up to whole 32-bit words: 100 rows need 13 bytes and get 16. A result of
// 0 means the row count is out of range, and callers treat it as failure.
int32_t bm_bitmap_size(hs_obsno_t nrows) {
  if (nrows < 1 || nrows > (int64_t)IX_MAXBITMAP * 8) return 0;
  int64_t bytes = (nrows + 7) / 8;
  bytes = (bytes + 3) & ~(int64_t)3;
  return bytes > IX_MAXBITMAP ? 0 : (int32_t)bytes;
}

// Returns the size in bytes, not a status; 0 means failure and leaves *bitmap null. The memory is
// zeroed, which lets callers pass target_is_zero as 1 to bm_uncompress. The caller releases it
// with free.
int32_t bm_alloc_bitmap(hs_obsno_t nrows, uint32_t** bitmap) {
  if (!bitmap) return 0;
  *bitmap = nullptr;
  int32_t size = bm_bitmap_size(nrows);
  if (size == 0) return 0;
  *bitmap = (uint32_t*)calloc(1, (size_t)size);
  return *bitmap ? size : 0;
}

// There is no range check: obsno must lie between base and the bitmap's end. With base 1, row 35
// has d = 34 and is tested in word 1 under 0x20000000.
int bm_isset_bit(const uint32_t* bitmap, hs_obsno_t base, hs_obsno_t obsno) {
  int64_t d = obsno - base;
  return (bitmap[d / 32] & (kTop >> (d % 32))) != 0;
}

// Returns the bit's earlier state, so 1 tells the caller the row was already there.
int bm_set_bit(uint32_t* bitmap, hs_obsno_t base, hs_obsno_t obsno) {
  int64_t d = obsno - base;
  uint32_t m = kTop >> (d % 32);
  int was = (bitmap[d / 32] & m) != 0;
  bitmap[d / 32] |= m;
  return was;
}

int bm_clear_bit(uint32_t* bitmap, hs_obsno_t base, hs_obsno_t obsno) {
  int64_t d = obsno - base;
  uint32_t m = kTop >> (d % 32);
  int was = (bitmap[d / 32] & m) != 0;
  bitmap[d / 32] &= ~m;
  return was;
}

// Returns 1 for a bitmap it cannot read as aligned whole words. An empty bitmap gives base for
// both first and last, the same as a single bit at base, so only the count tells them apart.
int bm_info(const uint32_t* bitmap, int32_t size, hs_obsno_t base, int64_t* n, hs_obsno_t* first,
            hs_obsno_t* last) {
  if (!bitmap || size <= 0 || size % 4 != 0 || ((uintptr_t)bitmap & 3) != 0) return 1;
  int64_t count = 0;
  int64_t lo = -1, hi = -1;
  int32_t nwords = size / 4;
  // Without a request for the end rows the words need not be looked at one by one, so the fastest
  // count the processor supports is used.
  if (!first && !last) {
    if (n)
      *n = __builtin_cpu_supports("avx2")     ? CountBitsAvx2(bitmap, nwords)
           : __builtin_cpu_supports("popcnt") ? CountBitsPopcnt(bitmap, nwords)
                                              : CountBits(bitmap, nwords);
    return 0;
  }
  for (int32_t w = 0; w < nwords; w++) {
    uint32_t v = bitmap[w];
    if (!v) continue;
    count += __builtin_popcount(v);
    // Leading zeros give the lowest row and trailing zeros the highest: 0x20000000 in word 1 gives
    // 32 + 2 = 34 for lo and 32 + 31 - 29 = 34 for hi.
    if (lo < 0) lo = (int64_t)w * 32 + __builtin_clz(v);
    hi = (int64_t)w * 32 + 31 - __builtin_ctz(v);
  }
  if (n) *n = count;
  if (first) *first = lo < 0 ? base : base + lo;
  if (last) *last = hi < 0 ? base : base + hi;
  return 0;
}

// Two bytes for each started block of 256 bytes: size 256 gives 2 and 257 gives 4.
int32_t bm_mincpr(int32_t size) { return (size / 256 - (size % 256 == 0 ? 1 : 0)) * 2 + 2; }

// Writes pairs of a count (1 to 255) and a byte value. Returns the length used, or 0 with the form
// left at Bm_Not_Compressed when the input is unusable, the bitmap is empty or the pairs do not
// fit; out may then be partly written. Nonzero first and last must enclose all set rows, since
// bytes outside them are taken as zero.
int32_t bm_compress(const uint32_t* bitmap, unsigned char* out, int32_t out_len, hs_obsno_t base,
                    hs_obsno_t first, hs_obsno_t last, int32_t size, bm_cpr_t* form) {
  if (form) *form = Bm_Not_Compressed;
  if (!bitmap || !out || out_len <= 0) return 0;
  // Zero stands for unknown; if either is missing, both are worked out from the bitmap.
  if (first == 0 || last == 0) {
    int64_t n = 0;
    if (bm_info(bitmap, size, base, &n, &first, &last) != 0 || n == 0) return 0;
  }
  const unsigned char* b = (const unsigned char*)bitmap;
  int64_t nbytes = size;
  if (first < base || last < first || (last - base) / 8 >= nbytes) return 0;
  // Rounded down to a word because of the byte order within it: offset 24 gives 24 / 8 = 3 but its
  // bit is in byte 0. The end is rounded up for the same reason.
  int64_t s = ((first - base) / 8) & ~(int64_t)3;
  while (s < nbytes && b[s] == 0) s++;
  // Zero bytes after the last nonzero one are not written; bm_uncompress supplies them. A lone bit
  // at offset 0 has the bytes 00 00 00 80 and becomes the pairs (3, 0) and (1, 0x80).
  int64_t e = ((last - base) / 8 + 1 + 3) & ~(int64_t)3;
  if (e > nbytes) e = nbytes;
  while (e > s && b[e - 1] == 0) e--;
  if (s >= e) return 0;
  int32_t olen = 0;
  // The zero bytes before the first nonzero byte.
  for (int64_t z = s; z > 0;) {
    // A count must fit one byte, so 600 leading zeros become 255, 255 and 90.
    int64_t c = z > 255 ? 255 : z;
    if (olen + 2 > out_len) return 0;
    out[olen++] = (unsigned char)c;
    out[olen++] = 0;
    z -= c;
  }
  for (int64_t i = s; i < e;) {
    unsigned char v = b[i];
    int64_t j = i + 1;
    while (j < e && b[j] == v) j++;
    for (int64_t run = j - i; run > 0;) {
      int64_t c = run > 255 ? 255 : run;
      if (olen + 2 > out_len) return 0;
      out[olen++] = (unsigned char)c;
      out[olen++] = v;
      run -= c;
    }
    i = j;
  }
  // A form that exactly fills out is refused too, so with out_len equal to the bitmap size only a
  // truly shorter form is accepted.
  if (olen >= out_len) return 0;
  if (form) *form = Bm_Compression_1;
  return olen;
}

// len is the bitmap's size in bytes. A nonzero target_is_zero is the caller's promise that the
// bitmap is already zero, which saves the clearing. A bad run-length form can fail after some runs
// are written, so the bitmap is not usable after -1.
int bm_uncompress(uint32_t* bitmap, int32_t len, int32_t form, const void* src, int64_t src_len,
                  hs_obsno_t base, int target_is_zero) {
  if (!bitmap || len < 0 || (!src && src_len > 0) || src_len < 0) return -1;
  unsigned char* out = (unsigned char*)bitmap;
  const unsigned char* in = (const unsigned char*)src;
  switch (form) {
    case Bm_Not_Compressed:
      if (src_len < len) return -1;
      memcpy(out, in, (size_t)len);
      return 0;
    case Uncompress_Cpr_1: {
      int64_t w = 0, i = 0;
      while (w < len && i + 1 < src_len) {
        int64_t c = in[i];
        unsigned char v = in[i + 1];
        // An empty run or one reaching past the bitmap is refused before anything is written for
        // it.
        if (c == 0 || w + c > len) return -1;
        if (v != 0 || !target_is_zero) memset(out + w, v, (size_t)c);
        w += c;
        i += 2;
      }
      if (!target_is_zero && w < len) memset(out + w, 0, (size_t)(len - w));
      // Bytes left over mean an odd last byte or pairs beyond a full bitmap; either makes the form
      // invalid.
      return i < src_len ? -1 : 0;
    }
    case Uncompress_Obslist: {
      int64_t n = src_len / 8;
      int64_t bits = (int64_t)len * 8;
      // All rows are checked before the first bit is set, so a bad list leaves the bitmap as it
      // was.
      for (int64_t k = 0; k < n; k++) {
        int64_t r;
        memcpy(&r, in + 8 * k, 8);
        if (r < base || r - base >= bits) return -1;
      }
      if (!target_is_zero) memset(out, 0, (size_t)len);
      for (int64_t k = 0; k < n; k++) {
        int64_t r;
        memcpy(&r, in + 8 * k, 8);
        bm_set_bit(bitmap, base, r);
      }
      return 0;
    }
    default:
      return -1;
  }
}

// Returns the bytes read, which may be fewer than len, or -1 on failure. In a mapped file of 100
// bytes, 16 bytes at offset 90 give 10, and an offset at or past the end gives 0.
int32_t DAPREAD(DA_IDX* iid, void* buf, int32_t len, int64_t offset) {
  if (!iid || !buf || len < 0 || offset < 0) return -1;
  if (iid->mapaddr) {
    int64_t size = iid->filesize ? *iid->filesize : 0;
    if (offset >= size) return 0;
    int64_t n = size - offset < len ? size - offset : len;
    memcpy(buf, (const char*)iid->mapaddr + offset, (size_t)n);
    return (int32_t)n;
  }
  if (!iid->mt.readidx) return -1;
  int32_t nread = 0;
  hs_int32_t rc = iid->mt.readidx(iid, buf, len, offset, &nread);
  // Reaching the end of the file is no failure here; the shorter count reports it.
  if (rc != 0 && rc != DA_RC_EOF) return -1;
  return nread < 0 || nread > len ? -1 : nread;
}

// A count below len is passed on as it is, so the caller has to compare it with len.
int32_t DAPWRITE(DA_IDX* iid, const void* buf, int32_t len, int64_t offset) {
  if (!iid || !buf || len < 0 || offset < 0 || !iid->mt.writeidx) return -1;
  int32_t nwritten = 0;
  hs_int32_t rc = iid->mt.writeidx(iid, buf, len, offset, &nwritten);
  return rc != 0 ? -1 : nwritten;
}

// Loads the bitmap once; later calls find seg->bitmap set and at most expand a kept list. The
// meaning of disk.data follows cpr_t: a byte length for the stored forms, a row number for
// Bm_One_Bit_Set. Without an iid the stored forms yield an empty bitmap.
hs_int32_t ix_get_bitmap(DA_IDX* iid, hs_obsno_t segsize, IX_BITMAP_SEGMENT_R* seg, int expand) {
  if (!seg) return IX_RC_FAIL;
  int32_t size = bm_bitmap_size(segsize);
  if (size == 0) return IX_RC_FAIL;
  if (seg->bitmap) {
    if (expand && seg->disk.cpr_t == Bm_Bit_List) return ExpandBitList(seg, segsize, size);
    return 0;
  }
  IX_BITMAP_SEGMENT_D* d = &seg->disk;
  if (d->base < 1) return IX_RC_FAIL;
  uint32_t* bm = nullptr;
  if (bm_alloc_bitmap(segsize, &bm) == 0) return IX_RC_NOMEM;
  hs_int32_t rc = 0;
  bool keepList = false;
  switch (d->cpr_t) {
    case Bm_Not_Defined:
      break;
    case Bm_Not_Compressed:
      if (!iid) break;
      // A stored length below the full size is accepted; the rest stays zero from the allocation.
      if (d->data < 0 || d->data > size || d->segment_loc < 0) {
        rc = IX_RC_DAMAGED;
        break;
      }
      rc = ReadStored(iid, bm, d->data, d->segment_loc);
      if (rc == 0) ixcleartail(bm, segsize);
      break;
    case Bm_Compression_1:
    case Bm_Bit_List: {
      if (!iid) break;
      bool list = d->cpr_t == Bm_Bit_List;
      // A run-length form never needs more than two bytes per bitmap byte;
      // a bit list holds at most one row per 8 bytes of the bitmap buffer.
      int64_t most = list ? size : 2 * (int64_t)size;
      if (d->data < 0 || d->data > most || d->segment_loc < 0 || (list && d->data % 8 != 0)) {
        rc = IX_RC_DAMAGED;
        break;
      }
      // The list itself goes into the bitmap buffer and cpr_t stays Bm_Bit_List, so readers must
      // not test bits in it. A later call with expand set converts it in ExpandBitList, using the
      // unchanged disk.data.
      if (list && !expand) {
        rc = ReadStored(iid, bm, d->data, d->segment_loc);
        if (rc == 0 && !RowsInSegment((const unsigned char*)bm, d->data / 8, d->base, segsize))
          rc = IX_RC_DAMAGED;
        keepList = true;
        break;
      }
      // No stored bytes means no rows. Leaving here also avoids a zero-length malloc, whose null
      // result would look like lack of memory.
      if (d->data == 0) break;
      unsigned char* tmp = (unsigned char*)malloc((size_t)d->data);
      if (!tmp) {
        rc = IX_RC_NOMEM;
        break;
      }
      rc = ReadStored(iid, tmp, d->data, d->segment_loc);
      if (rc == 0) {
        if (list) {
          if (!RowsInSegment(tmp, d->data / 8, d->base, segsize) ||
              bm_uncompress(bm, size, Uncompress_Obslist, tmp, d->data, d->base, 1) != 0)
            rc = IX_RC_DAMAGED;
        } else if (bm_uncompress(bm, size, Uncompress_Cpr_1, tmp, d->data, d->base, 1) != 0) {
          rc = IX_RC_DAMAGED;
        } else {
          ixcleartail(bm, segsize);
        }
      }
      free(tmp);
      break;
    }
    case Bm_One_Bit_Set:
      if (d->data < d->base || d->data - d->base >= segsize) {
        rc = IX_RC_DAMAGED;
        break;
      }
      bm_set_bit(bm, d->base, d->data);
      break;
    default:
      IX_ASSERT_FAILED();
      rc = IX_RC_FAIL;
      break;
  }
  // Nothing in the segment has been changed yet, so freeing the new buffer is all the undoing a
  // failure needs.
  if (rc != 0) {
    free(bm);
    return rc;
  }
  seg->bitmap = bm;
  if (!keepList) d->cpr_t = Bm_Not_Compressed;
  return 0;
}

// Loads into the bitmap the segment already has, with no allocation, and leaves cpr_t alone, so a
// bit list stays a list. Unlike ix_get_bitmap, it reports a stored length of 0 as damage.
hs_int32_t ix_get_bitmap_1(DA_IDX* iid, hs_obsno_t segsize, IX_BITMAP_SEGMENT_R* seg,
                           void* buffer) {
  if (!seg || !seg->bitmap || !buffer || !iid) return IX_RC_FAIL;
  int32_t size = bm_bitmap_size(segsize);
  if (size == 0) return IX_RC_FAIL;
  IX_BITMAP_SEGMENT_D* d = &seg->disk;
  switch (d->cpr_t) {
    case Bm_Not_Compressed:
    case Bm_Bit_List:
      if (d->data <= 0 || d->data > size || d->segment_loc < 0) return IX_RC_DAMAGED;
      return ReadStored(iid, seg->bitmap, d->data, d->segment_loc);
    case Bm_Compression_1: {
      // The buffer holds the longest run-length form of the segment (two
      // bytes per bitmap byte).
      if (d->data <= 0 || d->data > 2 * (int64_t)size || d->segment_loc < 0) return IX_RC_DAMAGED;
      hs_int32_t rc = ReadStored(iid, buffer, d->data, d->segment_loc);
      if (rc != 0) return rc;
      // The bitmap may still hold an earlier load, so target_is_zero is 0: zero runs and the part
      // after the last run must be written out.
      if (bm_uncompress(seg->bitmap, size, Uncompress_Cpr_1, buffer, d->data, d->base, 0) != 0)
        return IX_RC_DAMAGED;
      ixcleartail(seg->bitmap, segsize);
      return 0;
    }
    default:
      IX_ASSERT_FAILED();
      return IX_RC_FAIL;
  }
}

}  // extern "C"
