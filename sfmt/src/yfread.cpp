// Reading one stored user format from the records of its catalog entry:
// the layout and byte order, the conversion of each record to the native
// layout, the old layout, label linking, pictures and the sort check.
// Every read is bounded by the record's actual length (see yfrec.h).
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <sanitizer/asan_interface.h>

#include "hsnum.h"
#include "xm.h"
#include "yp.h"
#include "yfint.h"
#include "yfrec.h"
#include "zstr.h"

namespace {

// Bounds the counts that Header takes from the record, so that sums such as nranges + nranges2 and
// sizes such as count * 8 stay far inside 64 bits.
constexpr int64_t kMaxCount = 1 << 24;   // ranges or labels of one entry
// Also the size of the read buffer: Next offers 262144 bytes to the source and refuses a length
// beyond them.
constexpr int64_t kMaxRecord = 1 << 18;  // longest record read
constexpr int kNative = 0;               // layout 0, host order

// Field kinds of the conversion lists.
enum Kind : uint8_t {
  kI2,   // 16-bit integer
  // A kLen field must stand before the kText field in its list, because process_record adds up the
  // lengths in list order and copies that many bytes at the text.
  kLen,  // 16-bit text length
  kLong, // long: 8 bytes in layout 0, 4 in layouts 1 and 2
  kUPtr, // a range's label field: 8 bytes in layouts 0 and 1, 4 in layout 2
  kDbl,  // double
  kBytes,
  kText, // the texts whose lengths the kLen fields gave
};

// One field of a record: where it goes in the native record and where it comes from in each of the
// three stored layouts. The layout 0 offsets equal the native ones, so converting a reversed
// layout 0 entry changes byte order but moves nothing.
struct Field {
  Kind kind;
  uint8_t width;  // kBytes
  int16_t noff;   // native offset
  int16_t off[3]; // offset in layouts 0, 1, 2
};

// Narrower longs pull later fields forward: the long at native offset 40 has 8 bytes at 40 in
// layout 0, 4 bytes at 36 in layout 1 and 4 bytes at 32 in layout 2. Native bytes that no entry
// names stay zero after a conversion.
const Field kHeader[] = {
    {kI2, 0, 0, {0, 0, 0}},       {kBytes, 8, 2, {2, 2, 2}},     {kDbl, 0, 16, {16, 16, 12}},
    {kI2, 0, 24, {24, 24, 20}},   {kI2, 0, 26, {26, 26, 22}},    {kI2, 0, 28, {28, 28, 24}},
    {kI2, 0, 30, {30, 30, 26}},   {kI2, 0, 32, {32, 32, 28}},    {kLong, 0, 40, {40, 36, 32}},
    {kLong, 0, 48, {48, 40, 36}}, {kDbl, 0, 56, {56, 48, 40}},   {kBytes, 5, 64, {64, 56, 48}},
    {kLong, 0, 72, {72, 64, 56}}, {kLong, 0, 80, {80, 68, 60}},  {kLong, 0, 88, {88, 72, 64}},
    {kLong, 0, 104, {104, 88, 72}}, {kI2, 0, 112, {112, 92, 76}}, {kI2, 0, 114, {114, 94, 78}},
    {kI2, 0, 116, {116, 96, 80}}, {kBytes, 5, 118, {118, 98, 82}}, {kLong, 0, 128, {128, 104, 88}},
    {kI2, 0, 136, {136, 108, 92}}, {kBytes, 1, 138, {138, 110, 94}},
};
// The long name, when the header is long enough to hold it.
const Field kLongName = {kBytes, 32, 152, {152, 120, 100}};

// The bounds of a numeric range are kBytes, so they are copied as they stand even from an entry in
// reversed byte order; only the label field is swapped.
const Field kRange1[] = {{kBytes, 2, 0, {0, 0, 0}}, {kUPtr, 0, 8, {8, 8, 4}}, {kBytes, 32, 16, {16, 16, 8}}};
const Field kRange2[] = {{kBytes, 2, 0, {0, 0, 0}}, {kUPtr, 0, 8, {8, 8, 4}}, {kBytes, 8, 16, {16, 16, 8}}};
const Field kRange3[] = {{kBytes, 1, 0, {0, 0, 0}}, {kLen, 0, 2, {2, 2, 2}}, {kUPtr, 0, 8, {8, 8, 4}},
                         {kBytes, 1, 16, {16, 16, 8}}, {kText, 0, 17, {17, 17, 9}}};
// Two lengths and a single kText: the start and end texts lie back to back and are moved as one
// block of both lengths together.
const Field kRange4[] = {{kBytes, 2, 0, {0, 0, 0}}, {kLen, 0, 2, {2, 2, 2}}, {kLen, 0, 4, {4, 4, 4}},
                         {kUPtr, 0, 8, {8, 8, 8}}, {kText, 0, 16, {16, 16, 12}}};
const Field kRange10[] = {{kBytes, 2, 0, {0, 0, 0}}, {kUPtr, 0, 8, {8, 8, 4}}, {kBytes, 16, 16, {16, 16, 8}}};
const Field kRange11[] = {{kBytes, 2, 0, {0, 0, 0}}, {kUPtr, 0, 8, {8, 8, 4}}, {kBytes, 32, 16, {16, 16, 8}}};
// The double sits at offset 2 and so is unaligned, which is why the code moves it with memcpy and
// does not read it through a pointer.
const Field kLabel5[] = {{kBytes, 2, 0, {0, 0, 0}}, {kDbl, 0, 2, {2, 2, 2}}};
const Field kLabel6[] = {{kBytes, 2, 0, {0, 0, 0}}, {kLen, 0, 2, {2, 2, 2}}, {kText, 0, 4, {4, 4, 4}}};
const Field kLabel8[] = {{kBytes, 4, 0, {0, 0, 0}}, {kLen, 0, 4, {4, 4, 4}}, {kI2, 0, 6, {6, 6, 6}},
                         {kDbl, 0, 8, {8, 8, 8}},   {kBytes, 1, 16, {16, 16, 16}}, {kText, 0, 17, {17, 17, 17}}};
const Field kLabel9[] = {{kBytes, 2, 0, {0, 0, 0}}, {kI2, 0, 2, {2, 2, 2}}, {kBytes, 32, 8, {8, 4, 4}}};

struct FieldList {
  const Field* f;
  int n;
  int native;  // native size of the fixed part
  bool ranged; // a range record (may carry label numbers at its end)
};

// Takes the entry count from the array's type, so that adding a field to a list needs no second
// change.
template <size_t N>
constexpr FieldList L(const Field (&f)[N], int native, bool ranged) {
  return FieldList{f, (int)N, native, ranged};
}

// Gives the field list of a record type, or false with `out` untouched. Ranges also uses it to
// refuse a label record, or an unknown type, where a range is due.
bool ListOf(int type, FieldList* out) {
  switch (type) {
    case 1: *out = L(kRange1, 48, true); return true;
    case 2: *out = L(kRange2, 24, true); return true;
    case 3: *out = L(kRange3, 17, true); return true;
    case 4: *out = L(kRange4, 16, true); return true;
    case 10: *out = L(kRange10, 32, true); return true;
    case 11: *out = L(kRange11, 48, true); return true;
    case 5: *out = L(kLabel5, 10, false); return true;
    case 6: case 7: *out = L(kLabel6, 4, false); return true;
    case 8: *out = L(kLabel8, 17, false); return true;
    case 9: *out = L(kLabel9, 40, false); return true;
    default: return false;
  }
}

void Reverse(unsigned char* p, int n) {
  for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(p[i], p[j]);
}

// An integer of `w` bytes (2, 4 or 8) in the entry's order, sign kept.
int64_t ReadInt(const unsigned char* p, int w, bool rev) {
  // Works on a copy, since `p` may be unaligned and the record read must stay as it was. The
  // signed types extend the sign: a 2-byte -1 comes back as a 64-bit -1.
  unsigned char b[8];
  memcpy(b, p, (size_t)w);
  if (rev) Reverse(b, w);
  if (w == 2) { int16_t v; memcpy(&v, b, 2); return v; }
  if (w == 4) { int32_t v; memcpy(&v, b, 4); return v; }
  int64_t v;
  memcpy(&v, b, 8);
  return v;
}

// kBytes and kText give 0 here; process_record takes their sizes from the field's width and from
// the summed lengths.
int LayoutWidth(Kind k, int layout) {
  switch (k) {
    case kI2: case kLen: return 2;
    case kLong: return layout == 0 ? 8 : 4;
    case kUPtr: return layout == 2 ? 4 : 8;
    case kDbl: return 8;
    default: return 0;
  }
}

int NativeWidth(Kind k) {
  switch (k) {
    case kI2: case kLen: return 2;
    case kLong: case kUPtr: case kDbl: return 8;
    default: return 0;
  }
}

double ReadDbl(const unsigned char* p, bool rev) {
  unsigned char b[8];
  memcpy(b, p, 8);
  if (rev) Reverse(b, 8);
  double d;
  memcpy(&d, b, 8);
  return d;
}

}  // namespace

// ---------------------------------------------------------------- conversion

// The layout word of an entry from its header record (bit 31 set, bits 0
// and 1 the layout, bit 2 the reversed byte order).
static int yflayout(const unsigned char* rec, int64_t len) {
  // The header's length decides the layout. At 152 bytes it may be layout 1 with a long name or
  // layout 0 without one; a long name starts at 120 in layout 1, so it is layout 1 when the 8
  // bytes there repeat the name at offset 2.
  int layout;
  if (len == 184) layout = 0;
  else if (len == 152) layout = memcmp(rec + 120, rec + 2, 8) == 0 ? 1 : 0;
  else if (len == 120) layout = 1;
  else layout = 2;
  // The 16-bit field at offset 24 serves as the probe: a value from 1 to 255 stored high byte
  // first begins with a zero byte, while on a little-endian host its own order puts the nonzero
  // byte first. Layouts 1 and 2 are taken to be in host order.
  bool rev = layout == 0 && len > 24 && rec[24] == 0;
  return (int)(0x80000000u | (unsigned)layout | (rev ? 4u : 0u));
}

// Converts one stored record to the native layout in `target` and returns the native length, or a
// negative status. A `handle` of 0 is worked out from this record, which must then be the header;
// later calls pass the same handle. On entry *typep == -1 marks a header; on return it holds the
// record's type byte, or 0 for a header.
int process_record(int* handle, const void* record, int64_t reclen, int* typep, void* target,
                   int64_t targetlen) {
  const unsigned char* in = (const unsigned char*)record;
  unsigned char* out = (unsigned char*)target;
  if (reclen < 1) return YF_RC_BADREC;
  if (*handle == 0) {
    if (reclen < 2) return YF_RC_BADREC;
    *handle = yflayout(in, reclen);
  }
  const int layout = *handle & 3;
  const bool rev = (*handle & 4) != 0;
  const bool header = typep && *typep == -1;
  int type = header ? 0 : in[0];
  if (typep) *typep = type;
  FieldList fl{};
  const bool known = header ? true : ListOf(type, &fl);
  if (header) fl = FieldList{kHeader, (int)(sizeof kHeader / sizeof kHeader[0]), 184, false};
  // A native record needs no conversion, and one of unknown type cannot have any, so both are
  // copied whole. The caller still has to check the type and lengths: Ranges does so through
  // ListOf, Labels through LabelSize.
  if (!known || (layout == kNative && !rev)) {
    if (reclen > targetlen) return YF_RC_BADREC;
    memcpy(out, in, (size_t)reclen);
    return (int)reclen;
  }
  // Field by field: the native record is never longer than the fixed part
  // plus the texts plus the trailing label numbers.
  int64_t textlen = 0;
  // `consumed` is the furthest input byte used and `produced` the native length so far. A type 4
  // record of 36 bytes in layout 2 with text lengths 3 and 5 consumes 12 + 8 = 20 and produces 16
  // + 8 = 24; the 16 bytes left are two label numbers, so 40 is returned.
  int64_t consumed = 0;
  int64_t produced = fl.native;
  if (produced > targetlen) return YF_RC_BADREC;
  // Clears the fixed part so that the padding between native fields has a definite value.
  memset(out, 0, (size_t)produced);
  auto put = [&](const Field& f) -> bool {
    const int off = f.off[layout];
    if (f.kind == kText) {
      // Only the text needs a test against the target here, since the fixed part was tested as a
      // whole before the loop.
      if (off + textlen > reclen || f.noff + textlen > targetlen) return false;
      memcpy(out + f.noff, in + off, (size_t)textlen);
      consumed = std::max(consumed, off + textlen);
      produced = std::max(produced, f.noff + textlen);
      return true;
    }
    const int w = f.kind == kBytes ? f.width : LayoutWidth(f.kind, layout);
    // A record cut short inside one of its fixed fields is refused and not filled up with zeros.
    if (off + w > reclen) return false;
    consumed = std::max<int64_t>(consumed, off + w);
    if (f.kind == kBytes) {
      memcpy(out + f.noff, in + off, (size_t)w);
    } else if (f.kind == kDbl) {
      double d = ReadDbl(in + off, rev);
      memcpy(out + f.noff, &d, 8);
    } else {
      int64_t v = ReadInt(in + off, w, rev);
      if (f.kind == kLen) {
        // A negative length would shrink `textlen` and could hide an overlong text from the bounds
        // tests.
        if (v < 0) return false;
        textlen += v;
      }
      const int nw = NativeWidth(f.kind);
      if (nw == 2) {
        int16_t s = (int16_t)v;
        memcpy(out + f.noff, &s, 2);
      } else {
        memcpy(out + f.noff, &v, 8);
      }
    }
    return true;
  };
  for (int i = 0; i < fl.n; ++i)
    if (!put(fl.f[i])) return YF_RC_BADREC;
  if (header) {
    // A shorter header is still valid: its long name stays zero and the result is 184 bytes all
    // the same.
    if (kLongName.off[layout] + 32 <= reclen) put(kLongName);
    return 184;
  }
  if (fl.ranged) {
    // Label numbers after the fixed part and the texts: 8 bytes each.
    int64_t rest = reclen - consumed;
    // What is left must be whole 8-byte numbers, so stray bytes at the end of a range record make
    // it bad.
    if (rest < 0 || rest % 8 != 0 || produced + rest > targetlen) return YF_RC_BADREC;
    for (int64_t k = 0; k < rest; k += 8) {
      int64_t v = ReadInt(in + consumed + k, 8, rev);
      memcpy(out + produced + k, &v, 8);
    }
    produced += rest;
  }
  return (int)produced;
}

// ------------------------------------------------------------------ loading

namespace {

// The loading state of one entry.
struct Loader {
  // The entry's name is used for its length alone, which decides the version number that Header
  // expects.
  const char* name = nullptr;
  int namel = 0;
  YF_RECSRC* src = nullptr;
  XFRWSTR* rw = nullptr;
  // Holds what outlives the load: header, ranges, labels and the array of range addresses. The
  // work areas come from the thread's pool and are gone after FreeWork.
  XMPOOL* pool = nullptr;
  bool madepool = false;
  int handle = 0;
  bool rev = false;
  // Set by Header from the version number; it sends Ranges and Labels through OldRange and
  // OldLabel in place of process_record.
  bool old = false;
  HEADSTR* h = nullptr;
  // Work areas from the thread's pool: the record read, its conversion and
  // the label addresses by number - 1.
  unsigned char* buf = nullptr;
  int64_t bufn = 0;
  unsigned char* conv = nullptr;
  int64_t convn = 0;
  void** labels = nullptr;
  int64_t nlab = 0;    // labels loaded
  int64_t labcap = 0;  // room of labels
  void** ranges = nullptr;
  int64_t rangecap = 0;

  // Rounds the size up to a multiple of 8 and returns zeroed memory, so 10 bytes take 16. Nothing
  // is freed singly; a failed load drops the pool if it made it.
  void* Alloc(int64_t n) { return xmalloc(pool, (long)((n + 7) & ~7L), XM_ZERO); }

  // Puts rec at entry i of a work array of record addresses, which grows
  // with the records read: a count of the header is trusted no further than
  // the records that follow it, so a huge count in a short entry costs no
  // more memory than the entry.
  static bool Hold(void*** arr, int64_t* cap, int64_t i, void* rec) {
    if (i >= *cap) {
      // Room goes 16, 32, 64 and so on. The old array is released with the size it was allocated
      // with, so `cap` must change only after that.
      const int64_t ncap = std::max<int64_t>(16, *cap * 2);
      auto* n = (void**)xmalloc(XM_THREAD_POOL, (long)ncap * (long)sizeof(void*), XM_ZERO);
      if (!n) return false;
      if (*arr) {
        memcpy(n, *arr, (size_t)*cap * sizeof(void*));
        xmfree(XM_THREAD_POOL, *arr, (long)*cap * (long)sizeof(void*));
      }
      *arr = n;
      *cap = ncap;
    }
    (*arr)[i] = rec;
    return true;
  }

  // The next record into buf: its length, or a negative status.  Under
  // AddressSanitizer the rest of the buffer is poisoned, so that a read
  // past the record is caught.
  int64_t Next(int32_t fail) {
    // The whole buffer must be writable again before the source fills it, as the previous call
    // poisoned its tail.
    ASAN_UNPOISON_MEMORY_REGION(buf, (size_t)bufn);
    int64_t len = bufn;
    int32_t rc = src->read(src->ctx, buf, &len);
    if (rc != 0 && rc != 0x10001) xprlog(rc);  // the catalog's own failure
    // An empty record counts as a failure too. `fail` must be negative, because callers tell it
    // from a length by its sign.
    if (rc != 0 || len < 1 || len > bufn) return fail;
    ASAN_POISON_MEMORY_REGION(buf + len, (size_t)(bufn - len));
    return len;
  }
  void FreeWork() {
    if (buf) {
      // Memory handed back still poisoned would trip the next user of the thread's pool.
      ASAN_UNPOISON_MEMORY_REGION(buf, (size_t)bufn);
      xmfree(XM_THREAD_POOL, buf, (long)bufn);
    }
    if (conv) xmfree(XM_THREAD_POOL, conv, (long)convn);
    if (labels) xmfree(XM_THREAD_POOL, labels, (long)labcap * (long)sizeof(void*));
    if (ranges) xmfree(XM_THREAD_POOL, ranges, (long)rangecap * (long)sizeof(void*));
    buf = conv = nullptr;
    labels = ranges = nullptr;
  }

  int Run();
  int Header();
  int Ranges();
  int OldRange(int64_t i, const unsigned char* r, int64_t len, void** out);
  int Labels();
  int OldLabel(const unsigned char* r, int64_t len, void** out);
  int CheckLabel(unsigned char* l, int64_t len);
  int Pictures();
  int Link();
  int LinkOne(YFU* u, uint8_t flags, unsigned char* rec, int64_t reclen);
};

bool IsMissing(double d) { return yfmissing(d); }

bool NonZero(double d) {
  uint64_t b;
  memcpy(&b, &d, 8);
  return (b << 1) != 0;
}

void Key(double d, unsigned char* k) {
  memcpy(k, &d, 8);
  hscsdbl(k, 8);
}

int ExpectedVersion(int namel) { return namel <= 8 ? 4 : 6; }

// Reads the first record, settles the entry's layout, byte order and version, and leaves a checked
// native header in the pool. Ranges and Labels rely on the counts tested here.
int Loader::Header() {
  int64_t len = Next(YF_RC_BADREC);
  if (len < 0) return (int)len;
  if (len < 32) return YF_RC_BADREC;
  h = (HEADSTR*)Alloc(sizeof(HEADSTR));
  if (!h) return YF_RC_NOMEM;
  unsigned char tmp[sizeof(HEADSTR)];
  memset(tmp, 0, sizeof tmp);
  int type = -1;
  int64_t hlen = std::min<int64_t>(len, sizeof(HEADSTR));
  // The native header is used as read (its first 184 bytes at most).
  handle = yflayout(buf, len);
  int rc;
  // The plain copy refuses a record longer than its target, hence the length cut to the header's
  // size; the field-by-field path stops at the fields it knows. The handle is already set, so
  // process_record does not judge the layout again from the cut length.
  if ((handle & 7) == 0)
    rc = process_record(&handle, buf, hlen, &type, tmp, sizeof tmp);
  else
    rc = process_record(&handle, buf, len, &type, tmp, sizeof tmp);
  if (rc < 0) return YF_RC_BADREC;
  memcpy(h, tmp, sizeof tmp);
  // The address fields hold whatever bytes the record had there; they are replaced before anything
  // can follow them.
  h->otherptr = nullptr;
  h->poolptr = pool;
  rev = (handle & 4) != 0;
  // otherlab may be 0 for none or up to nlabels, which lets Labels index with otherlab - 1 without
  // a further test.
  if (h->nranges < 0 || h->nranges > kMaxCount || h->nranges2 < 0 || h->nranges2 > kMaxCount ||
      h->nlabels < 0 || h->nlabels > kMaxCount || h->otherlab < 0 || h->otherlab > h->nlabels)
    return YF_RC_BADREC;
  const int v = h->vernum;
  // A name of up to 8 characters goes with version 4 and a longer one with 6. So version 6 under a
  // short name is old, while version 3 and versions from 128 up count as new under either.
  old = v != ExpectedVersion(namel) && v != 3 && v < 128;
  if (old) {
    // Old entries keep these switches as characters, so both '0' and a zero byte mean off.
    h->upcase = h->upcase != '0' && h->upcase != 0;
    h->just = h->just != '0' && h->just != 0;
    if (h->low == '0') h->low = 0;
    if (h->high == '0') h->high = 0;
    h->rangsort = 1;
    h->totrangsize = h->nranges * 48;
    // Label sizes are rounded up to 8: 45 becomes 48, 49 becomes 56 and 57 becomes 64.
    const int lab = h->type == YF_T_NINF ? 49 : h->type == YF_T_NUM2 ? 57 : 45;
    h->totlabsize = h->nlabels * ((lab + 7) & ~7);
  } else {
    if (h->rangsort && !h->usevarlen && !(h->v5nosupp & 4) && h->type == YF_T_CHR)
      h->totrangsize = h->nranges * (h->range_group == 1 ? 32 : 48);
    if (h->totlabsize == -1) h->totlabsize = h->nlabels * 230;
  }
  // Must follow the size choice above, which still tests for YF_T_NUM2.
  if (h->type == YF_T_NUM2) h->type = YF_T_NUM2H;
  return 0;
}

// One old-layout range record (IRANGESTR606, 64 bytes) as a new one.
int Loader::OldRange(int64_t i, const unsigned char* r, int64_t len, void** out) {
  if (len < 64) return YF_RC_BADREC;
  // Fixed places in the old record: the bounds as doubles at 0 and 8, the label number at 16, the
  // character bounds at 24 and 40, the exclusion marks at 56 and 57.
  double s = ReadDbl(r, rev), e = ReadDbl(r + 8, rev);
  // Single value or range by the bounds as stored, before LOW and HIGH.
  const bool differ = memcmp(&s, &e, 8) != 0;
  const int64_t labeln = ReadInt(r + 16, 8, rev);
  const bool last = i == h->nranges + h->nranges2 - 1;
  uint8_t flags = 0;
  if (h->type == YF_T_NUM) {
    // LOW goes to the first range whose start is not missing, so leading ranges of missing values
    // keep their bounds. Clearing h->low makes sure that no later range gets it as well.
    if (h->low && !IsMissing(s)) {
      s = -DBL_MAX;
      flags |= YF_R_LOW;
      h->low = 0;
    }
    if (last && h->high && !IsMissing(e)) {
      e = DBL_MAX;
      flags |= YF_R_HIGH;
    }
  } else {
    if (i == 0 && h->low) flags |= YF_R_LOW;
    if (last && h->high) flags |= YF_R_HIGH;
  }
  if (r[56] == '1') flags |= YF_R_SEXCL;
  if (r[57] == '1') flags |= YF_R_EEXCL;
  if (h->type == YF_T_NUM) {
    // `differ` compares bits, so two identical NaN patterns count as one value, which == would
    // deny. Any fuzz turns a single value into a span: value 1 with fuzz 0.5 keeps 1 as start and
    // end but gets 0.5 to 1.5 as startrng and endrng.
    if (NonZero(h->fuzz) || differ) {
      auto* n = (IRANGESTR_N_SE*)Alloc(sizeof(IRANGESTR_N_SE));
      if (!n) return YF_RC_NOMEM;
      n->rectype = 1;
      n->flags = flags;
      n->u.n = labeln;
      Key(s, n->start);
      Key(e, n->end);
      double sr = s, er = e;
      fenv_t env;
      // Widening a bound near the end of the double range can overflow. The exceptions are held
      // back from the caller, and a bound whose widened value is not finite keeps its unwidened
      // value.
      feholdexcept(&env);
      const double f = h->fuzz;
      if (!IsMissing(s) && std::isfinite(s) && std::isfinite(f) && std::isfinite(s - f)) sr = s - f;
      if (!IsMissing(e) && std::isfinite(e) && std::isfinite(f) && std::isfinite(e + f)) er = e + f;
      fesetenv(&env);
      Key(sr, n->startrng);
      Key(er, n->endrng);
      *out = n;
    } else {
      auto* n = (IRANGESTR_N_S*)Alloc(sizeof(IRANGESTR_N_S));
      if (!n) return YF_RC_NOMEM;
      n->rectype = 2;
      n->flags = flags;
      n->u.n = labeln;
      Key(s, n->start);
      *out = n;
    }
  } else if (memcmp(r + 24, r + 40, 16) != 0) {
    // Characters are stored in fixed 16-byte fields, so equal start and end fields make a single
    // value (type 10) and different ones a span (type 11).
    auto* n = (IRANGESTR_C_SE16*)Alloc(sizeof(IRANGESTR_C_SE16));
    if (!n) return YF_RC_NOMEM;
    n->rectype = 11;
    n->flags = flags;
    n->u.n = labeln;
    memcpy(n->startc, r + 24, 16);
    memcpy(n->endc, r + 40, 16);
    *out = n;
  } else {
    auto* n = (IRANGESTR_C_S16*)Alloc(sizeof(IRANGESTR_C_S16));
    if (!n) return YF_RC_NOMEM;
    n->rectype = 10;
    n->flags = flags;
    n->u.n = labeln;
    memcpy(n->startc, r + 24, 16);
    *out = n;
  }
  return 0;
}

// Tells single values from spans for range_group. A numeric value widened by fuzz has type 1 and
// so counts as a span.
bool IsSingle(int type, int htype) {
  if (htype == YF_T_NUM) return type == 2;
  return type == 3 || type == 10;
}

// Reads the records of both range groups, nranges first and then nranges2, and copies each into
// the pool. Their label fields still hold numbers, or a vector of numbers, since the labels come
// later in the entry; Link turns them into addresses.
int Loader::Ranges() {
  const int64_t n = h->nranges + h->nranges2;
  int64_t singles = 0, spans = 0;
  for (int64_t i = 0; i < n; ++i) {
    int64_t len = Next(YF_RC_BADRANGE);
    if (len < 0) return (int)len;
    void* rec = nullptr;
    if (old) {
      int rc = OldRange(i, buf, len, &rec);
      if (rc != 0) return rc;
    } else {
      int type = 0;
      // Zeroes the start of `conv`, which still holds the previous record. A short type 10 record
      // is then extended to 32 bytes with zeros, not with leftovers.
      memset(conv, 0, 64);
      int rc = process_record(&handle, buf, len, &type, conv, convn);
      if (rc < 0) return YF_RC_BADREC;
      FieldList fl;
      if (!ListOf(type, &fl) || !fl.ranged) return YF_RC_BADRANGE;
      int64_t clen = rc;
      unsigned char* c = conv;
      // The fixed size of the record and its texts.
      int64_t fixed = fl.native;
      if (type == 3) {
        int16_t sl;
        memcpy(&sl, c + 2, 2);
        if (sl < 0) return YF_RC_BADREC;
        fixed = YF_C_S_TEXT + sl;
      } else if (type == 4) {
        int16_t sl, el;
        memcpy(&sl, c + 2, 2);
        memcpy(&el, c + 4, 2);
        if (sl < 0 || el < 0) return YF_RC_BADREC;
        fixed = YF_C_SE_TEXT + sl + el;
      } else if (type == 10 && h->vernum < 4 && clen < 32) {
        clen = 32;  // short 16-character values of early versions
      }
      if (clen < fixed) return YF_RC_BADREC;
      uint8_t& flags = c[type == 3 ? YF_C_S_FLAGS : 1];
      // The flag byte of these records is not used, so it is cleared before the multilabel test
      // below reads it.
      if (type == 10 && (h->vernum < 4 || !h->multilabel)) flags = 0;
      YFU u;
      memcpy(&u, c + 8, 8);
      // With several labels the label field holds their count and the numbers end the record. They
      // move to a vector of their own, whose address replaces the count; with a fixed part of 48
      // bytes and 3 labels the record needs at least 72.
      if (h->multilabel && (flags & YF_R_MULTI)) {
        const int64_t count = (int32_t)u.n;
        if (count < 1 || count > kMaxCount || fixed + count * 8 > clen) return YF_RC_BADRANGE;
        auto* vec = (YFLABVEC*)Alloc(8 + count * 8);
        if (!vec) return YF_RC_NOMEM;
        vec->count = count;
        memcpy(yflabels(vec), c + clen - count * 8, (size_t)(count * 8));
        u.p = vec;
        memcpy(c + 8, &u, 8);
      } else {
        // Clearing the bit matters to LinkOne, which would otherwise take a plain label number for
        // a vector's address.
        flags &= (uint8_t)~YF_R_MULTI;
      }
      rec = Alloc(fixed);
      if (!rec) return YF_RC_NOMEM;
      memcpy(rec, c, (size_t)std::min(fixed, clen));
    }
    if (!Hold(&ranges, &rangecap, i, rec)) return YF_RC_NOMEM;
    const int t = *(uint8_t*)rec;
    if (IsSingle(t, h->type)) singles++;
    else spans++;
  }
  // 1 means single values only, 2 spans only and 3 both; an entry without ranges gets 1. Other
  // entries keep the value from their header.
  if (old || h->vernum >= 128) h->range_group = singles && spans ? 3 : spans ? 2 : 1;
  // Every record has been read: the pool's array holds them and the
  // closing null.
  rw->rp = (void**)Alloc((n + 1) * (int64_t)sizeof(void*));
  if (!rw->rp) return YF_RC_NOMEM;
  if (n > 0) memcpy(rw->rp, ranges, (size_t)n * sizeof(void*));
  return 0;
}

// One old-layout label record (ILABELSTR606, 56 bytes) as a new one.
int Loader::OldLabel(const unsigned char* r, int64_t len, void** out) {
  if (len < 56) return YF_RC_BADREC;
  const int64_t tl = ReadInt(r + 8, 2, rev);
  if (tl < 0 || tl > 40) return YF_RC_BADREC;
  const unsigned char fill = r[54];
  // The mark may be stored as a character or as a small number; both forms give 1 or 2, and
  // anything else gives 0.
  const int samerror = fill == '1' || fill == 1 ? 1 : fill == '2' || fill == 2 ? 2 : 0;
  unsigned char* l;
  if (h->type == YF_T_NINF) {
    l = (unsigned char*)Alloc(10);
    if (!l) return YF_RC_NOMEM;
    l[0] = 5;
    l[1] = (unsigned char)samerror;
    double m = ReadDbl(r, rev);
    memcpy(l + YF_L_NUM, &m, 8);
  } else {
    l = (unsigned char*)Alloc(tl + 5);
    if (!l) return YF_RC_NOMEM;
    l[0] = h->type == YF_T_CINF ? 7 : 6;
    l[1] = h->type == YF_T_CINF ? (unsigned char)samerror : 0;
    int16_t s = (int16_t)tl;
    memcpy(l + YF_L_LEN, &s, 2);
    memcpy(l + YF_L_TEXT, r + 12, (size_t)tl);
  }
  *out = l;
  return 0;
}

// The size a native label needs; -1 when its own lengths do not fit.
int64_t LabelSize(const unsigned char* l, int64_t len) {
  int16_t n;
  switch (l[0]) {
    case 5: return len >= 10 ? 10 : -1;
    case 6: case 7:
      if (len < 4) return -1;
      memcpy(&n, l + YF_L_LEN, 2);
      return n >= 0 && YF_L_TEXT + n <= len ? YF_L_TEXT + n : -1;
    case 8:
      if (len < 17) return -1;
      memcpy(&n, l + 4, 2);
      return n >= 0 && 17 + n <= len ? 17 + n : -1;
    case 9: return len >= (int64_t)sizeof(ILABELSTR_FMT) ? (int64_t)sizeof(ILABELSTR_FMT) : -1;
    default: return -1;
  }
}

// Reads the label records, which follow the ranges, and keeps the address of label number n at
// labels[n - 1]. Only the bytes LabelSize accounts for are kept.
int Loader::Labels() {
  for (int64_t i = 0; i < h->nlabels; ++i) {
    int64_t len = Next(YF_RC_BADLABEL);
    if (len < 0) return (int)len;
    void* rec = nullptr;
    if (old) {
      int rc = OldLabel(buf, len, &rec);
      if (rc != 0) return rc;
    } else {
      int type = 0;
      int rc = process_record(&handle, buf, len, &type, conv, convn);
      if (rc < 0) return YF_RC_BADREC;
      const int64_t need = LabelSize(conv, rc);
      if (need < 0) return YF_RC_BADLABEL;
      rec = Alloc(need);
      if (!rec) return YF_RC_NOMEM;
      memcpy(rec, conv, (size_t)need);
    }
    if (!Hold(&labels, &labcap, i, rec)) return YF_RC_NOMEM;
    nlab = i + 1;
    auto* l = (unsigned char*)rec;
    if (l[0] == 9) {
      auto* f = (ILABELSTR_FMT*)rec;
      for (char& ch : f->u.name) ch = (char)toupper((unsigned char)ch);
      f->pad[0] = 0;
      // Resolving a format label can load another user format: yflbfmt tries the built-in names,
      // then find_ufmt, which may reach yfnofnd and this loader again. yfnofnd limits that nesting
      // to kMaxNest. One name that cannot be found fails the whole entry.
      if (rw->loadfmtaslbl) {
        const int kind = h->type == YF_T_NINF || h->type == YF_T_CINF ? 'I' : 'F';
        int nl = 32;
        while (nl > 0 && f->u.name[nl - 1] == ' ') nl--;
        FATTRSTR a;
        long code = 0;
        if (nl == 0 || yflbfmt(f->u.name, nl, kind, &a, &code) != 0) return YF_RC_NOLABFMT;
        // The handle shares its storage with the name, so the name is gone from here on and the
        // lookup has to come first.
        f->u.handle = code;
        f->pad[0] = 1;  // resolved
        // With the format's default width 8 and maximum 32, a width of -1 becomes -8, which keeps
        // a width left open apart from a given one, while a width of 99 becomes 8.
        if (f->d == -1 || f->d < a.fdmin || f->d > a.fdmax) f->d = (int8_t)a.fddef;
        if (f->w == -1) f->w = (int16_t)-a.fwdef;
        else if (f->w < a.fwmin || f->w > a.fwmax) f->w = a.fwdef;
      }
    }
  }
  if (h->otherlab > 0) h->otherptr = labels[h->otherlab - 1];
  return 0;
}

// Every type 8 label becomes the type 12 picture the routines apply.
int Loader::Pictures() {
  for (int64_t k = 0; k < nlab; ++k) {
    void*& lab = labels[k];
    auto* l = (unsigned char*)lab;
    if (l[0] != 8) continue;
    int16_t len, ndig;
    memcpy(&len, l + 4, 2);
    memcpy(&ndig, l + 6, 2);
    // A nonblank second character makes the prefix two long even if the first is blank.
    int prefl = l[2] != ' ' ? 2 : l[1] != ' ' ? 1 : 0;
    auto* p = (ILABELSTR_P2*)Alloc(YF_P2_TEXT + len + prefl);
    if (!p) return YF_RC_NOMEM;
    p->rectype = 12;
    p->fill = (char)l[3];
    p->decsep = '.';
    p->dig3sep = ',';
    p->lablen = len;
    p->ndigsel = ndig;
    memcpy(p->mult, l + 8, 8);
    p->noedit = l[16];
    char* t = (char*)p + YF_P2_TEXT;
    memcpy(t, l + 17, (size_t)len);
    // The prefix goes right behind the picture text, where yfpict finds it through `pref`. A text
    // of 9 characters with a one-character prefix gives pref 9, prefl 1 and length 10.
    memcpy(t + len, l + 1, (size_t)prefl);
    p->pref = len;
    p->prefl = (int16_t)prefl;
    p->length = (int16_t)(len + prefl);
    // Labels set otherptr to the type 8 record, so it has to move to the picture as well. The old
    // record stays in the pool, unused.
    if (h->otherptr == lab) h->otherptr = p;
    lab = p;
  }
  return 0;
}

// Replaces a label number by the label's address in place, or each number of a multilabel vector.
// Numbers run from 1 to nlabels; any other fails the load, so a range cannot end up without its
// label.
int Loader::LinkOne(YFU* u, uint8_t flags, unsigned char*, int64_t) {
  if (flags & YF_R_MULTI) {
    auto* vec = (YFLABVEC*)u->p;
    for (int64_t k = 0; k < vec->count; ++k) {
      int64_t n;
      memcpy(&n, &yflabels(vec)[k], 8);
      if (n < 1 || n > h->nlabels) return YF_RC_BADRANGE;
      yflabels(vec)[k] = labels[n - 1];
    }
    return 0;
  }
  if (u->n < 1 || u->n > h->nlabels) return YF_RC_BADRANGE;
  u->p = labels[u->n - 1];
  return 0;
}

// The key a record is sorted by, as text and length; false for a record
// whose class (numeric, character) differs from `numeric`.
bool SortKey(const unsigned char* r, bool* numeric, const char** k, int* kl) {
  switch (r[0]) {
    // A span is ordered by its end here, a single value by its start; for type 11 below it is the
    // start.
    case 1: *numeric = true; *k = (const char*)((const IRANGESTR_N_SE*)r)->end; *kl = 8; return true;
    case 2: *numeric = true; *k = (const char*)((const IRANGESTR_N_S*)r)->start; *kl = 8; return true;
    case 3: {
      int16_t sl;
      memcpy(&sl, r + 2, 2);
      *numeric = false; *k = (const char*)r + YF_C_S_TEXT; *kl = sl;
      return true;
    }
    case 4: {
      int16_t sl, el;
      memcpy(&sl, r + 2, 2);
      memcpy(&el, r + 4, 2);
      *numeric = false; *k = (const char*)r + YF_C_SE_TEXT + sl; *kl = el;
      return true;
    }
    case 10: *numeric = false; *k = ((const IRANGESTR_C_S16*)r)->startc; *kl = 16; return true;
    case 11: *numeric = false; *k = ((const IRANGESTR_C_SE16*)r)->startc; *kl = 16; return true;
    default: return false;
  }
}

// Runs after Pictures, since it copies addresses out of `labels` and would otherwise hand out the
// type 8 records. In the same pass it checks the order of each range group.
int Loader::Link() {
  const int64_t n = h->nranges + h->nranges2;
  bool sorted = true;
  for (int64_t i = 0; i < n; ++i) {
    auto* r = (unsigned char*)rw->rp[i];
    const uint8_t flags = r[r[0] == 3 ? YF_C_S_FLAGS : 1];
    YFU u;
    memcpy(&u, r + 8, 8);
    int rc = LinkOne(&u, flags, r, 0);
    if (rc != 0) return rc;
    memcpy(r + 8, &u, 8);
    if (h->type == YF_T_CHR && (r[0] == 3 || r[0] == 4)) h->usevarlen = 1;
    if (i == 0 || i == h->nranges) continue;  // the first of each group
    bool n1, n0;
    const char *k1, *k0;
    int l1, l0;
    // The results can go untested: Ranges and OldRange produce only types 1, 2, 3, 4, 10 and 11,
    // and SortKey knows all of them.
    SortKey(r, &n1, &k1, &l1);
    SortKey((unsigned char*)rw->rp[i - 1], &n0, &k0, &l0);
    if (n1 != n0 || zstrcom(k1, l1, k0, l0) < 0) sorted = false;
  }
  // Only the value 2 asks for the check, which settles it as 1 or 0; any other value stays as the
  // header gave it. Equal neighbouring keys still count as sorted.
  if (h->rangsort == 2) h->rangsort = sorted ? 1 : 0;
  return 0;
}

int Loader::Run() {
  bufn = kMaxRecord;
  // Conversion can lengthen a record, as when 4-byte label fields become 8 bytes, so this area is
  // larger than the read buffer.
  convn = kMaxRecord * 2 + 64;
  buf = (unsigned char*)xmalloc(XM_THREAD_POOL, (long)bufn, 0);
  conv = (unsigned char*)xmalloc(XM_THREAD_POOL, (long)convn, 0);
  if (!buf || !conv) return YF_RC_NOMEM;
  // The order is fixed: the records come as header, ranges, labels, and the last two steps need
  // every label loaded. The first failure skips the rest, and yfldrecs cleans up.
  int rc = Header();
  if (rc == 0) rc = Ranges();
  if (rc == 0) rc = Labels();
  if (rc == 0) rc = Pictures();
  if (rc == 0) rc = Link();
  return rc;
}

}  // namespace

extern "C" {

// Loads one format from the records `src` delivers. On success rw->header and rw->rp point into
// rw->poolptr, and the caller owns that pool; yfpkg.cpp deletes it through the header's poolptr
// when it frees the package.
int yfldrecs(const char* fmtname, int fmtnlen, YF_RECSRC* src, XFRWSTR* rw) {
  if (!src || !src->read || !rw || fmtnlen < 0) return YF_RC_BADREC;
  rw->header = nullptr;
  rw->rp = nullptr;
  rw->lp = nullptr;
  Loader ld;
  ld.name = fmtname;
  ld.namel = fmtnlen;
  ld.src = src;
  ld.rw = rw;
  // Null or -2 asks for a pool made just for this entry, which is what yfnofnd passes. Any other
  // pool is the caller's and is filled but not deleted here.
  if (rw->poolptr == (XMPOOL*)(intptr_t)-2 || !rw->poolptr) {
    ld.pool = xmpoolc(8192, 4096, 0);
    ld.madepool = true;
  } else {
    ld.pool = rw->poolptr;
  }
  if (!ld.pool) return YF_RC_NOMEM;
  int rc = ld.Run();
  ld.FreeWork();
  if (rc != 0) {
    // After a failure a pool made here goes at once, with all that was loaded. In a caller's pool
    // the partial records stay until the caller deletes it, and rw->poolptr is left as it was
    // passed in.
    if (ld.madepool) xmpoold(ld.pool);
    rw->header = nullptr;
    rw->rp = nullptr;
    return rc;
  }
  rw->poolptr = ld.pool;
  rw->header = ld.h;
  return 0;
}

}  // extern "C"
