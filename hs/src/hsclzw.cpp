// The LZW record codec: codes of 9 to 12 bits packed least significant bit
// first behind the header byte 0x08 (the character width).  The clear code
// widens the codes by one bit without resetting the numbering; the end code
// closes the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hscmp.h"

namespace {

// Compress uses the table as a hash table, while Expand indexes it directly by code. Codes end at
// 4095, so each fits as an index, and the compressor holds at most the 2048 codes 2048 to 4095
// between two clears, so a probe is sure to reach an empty slot.
constexpr int kDictSize = 4919;  // a prime: every probe step visits every slot
constexpr int kMaxWidth = 12;
constexpr int kMaxCode = (1 << kMaxWidth) - 1;
constexpr int kCharWidth = 8;

// A string is stored as the code of its prefix plus one last character, which is kept in the
// parallel character array. A code_value of -1 marks an empty entry.
struct DICTIONARY {
  int16_t code_value;
  int16_t parent_code;
};

// The work area: these pointers, then the dictionary and the appended
// characters in the same allocation.  The expander's string stack is
// allocated on the first expansion.
struct POINTERS {
  DICTIONARY* dptr;
  unsigned char* cptr;
  unsigned char* sptr;
};

constexpr size_t kWorkSize = sizeof(POINTERS) + kDictSize * sizeof(DICTIONARY) + kDictSize;
static_assert(sizeof(DICTIONARY) == 4);
static_assert(kWorkSize == 24619);

// The character array is left as it is, because a character is read only after code_value shows
// that its entry is in use.
void ClearDict(POINTERS* w) {
  const DICTIONARY empty = {-1, -1};
  fillItems(sizeof empty, &empty, w->dptr, kDictSize);
}

// The area stays in info for later calls until XZC_TERM, so info must be null before the first
// one.
int32_t Init(HS_CBLK* p) {
  if (p->info) return 0;
  POINTERS* w = (POINTERS*)malloc(kWorkSize);
  if (!w) return HSX_RC_NOMEM;
  w->dptr = (DICTIONARY*)(w + 1);
  w->cptr = (unsigned char*)(w->dptr + kDictSize);
  w->sptr = nullptr;
  p->info = w;
  return 0;
}

class BitWriter {
 public:
  BitWriter(unsigned char* to, long room) : to_(to), room_(room) {}
  // False once the output would pass the room.
  bool Put(unsigned code, int width) {
    // Fewer than 8 bits are left over from the previous call, so with a 12-bit code at most 19 are
    // in use.
    acc_ |= (uint32_t)code << nbits_;
    nbits_ += width;
    while (nbits_ >= 8) {
      if (!Emit()) return false;
      acc_ >>= 8;
      nbits_ -= 8;
    }
    return true;
  }
  // Writes the last partial byte, its unused high bits zero.
  bool Flush() { return nbits_ == 0 || Emit(); }
  long Bytes() const { return pos_; }

 private:
  bool Emit() {
    if (pos_ >= room_) return false;
    to_[pos_++] = (unsigned char)acc_;
    return true;
  }
  unsigned char* to_;
  long room_;
  long pos_ = 0;
  uint32_t acc_ = 0;
  int nbits_ = 0;
};

class BitReader {
 public:
  BitReader(const unsigned char* from, long len) : from_(from), total_(len * 8) {}
  // False when the input ends inside the code.
  bool Get(int width, unsigned* code) {
    if (pos_ + width > total_) return false;
    unsigned v = 0;
    int got = 0;
    while (got < width) {
      long byte = pos_ >> 3;
      int shift = (int)(pos_ & 7);
      // Takes what is left of this byte or of the code, whichever is less. A 9-bit code at bit 17
      // takes 7 bits from byte 2 and 2 from byte 3.
      int take = 8 - shift < width - got ? 8 - shift : width - got;
      v |= ((unsigned)(from_[byte] >> shift) & ((1u << take) - 1)) << got;
      got += take;
      pos_ += take;
    }
    *code = v;
    return true;
  }

 private:
  const unsigned char* from_;
  long total_;
  long pos_ = 0;
};

// Greedy matching: cur is the code of the longest known string ending at the current byte. On
// HSX_RC_NOSHRINK cyphlen is not set, though the output buffer may already be partly written. The
// shortest stream takes 8 + 3 * 9 = 35 bits, or 5 bytes, so inputs of 1 to 5 bytes end that way.
int32_t Compress(POINTERS* w, HS_CBLK* p) {
  const int n = p->textlen;
  if (n == 0) {
    p->cyphlen = 0;
    return 0;
  }
  const unsigned clear = 1u << kCharWidth, end = clear + 1;
  DICTIONARY* d = w->dptr;
  unsigned char* chars = w->cptr;
  ClearDict(w);
  // The output must stay below textlen bytes.
  BitWriter out(p->to, (long)n - 1);
  int width = kCharWidth + 1;
  unsigned next = end + 1;
  if (!out.Put(kCharWidth, 8) || !out.Put(clear, width)) return HSX_RC_NOSHRINK;
  const unsigned char* in = p->from;
  unsigned cur = in[0];
  for (int k = 1; k < n; k++) {
    const unsigned c = in[k];
    // The start slot is at most 4095, inside the table. For c = 65 and cur = 66 it is 1040 ^ 66 =
    // 1106, the step is 3813, and the next probe falls on 1106 - 3813 + 4919 = 2212.
    int idx = (int)((c << 4) ^ cur);
    const int step = idx == 0 ? 1 : kDictSize - idx;
    while (d[idx].code_value != -1 && !(d[idx].parent_code == (int16_t)cur && chars[idx] == c)) {
      idx -= step;
      if (idx < 0) idx += kDictSize;
    }
    if (d[idx].code_value != -1) {
      cur = (unsigned)d[idx].code_value;
      continue;
    }
    // At 12 bits this fails once next is 4096. The dictionary then stays frozen for the rest of
    // the record.
    if (next < (1u << width)) {
      d[idx].code_value = (int16_t)next;
      d[idx].parent_code = (int16_t)cur;
      chars[idx] = (unsigned char)c;
      next++;
    }
    if (!out.Put(cur, width)) return HSX_RC_NOSHRINK;
    // Once code 511 is assigned, next is 512 and the width goes from 9 to 10. The clear code must
    // go out at the old width, which the expander is still reading. With the table emptied, the
    // next code written is a plain character.
    if (next >= (1u << width) && width < kMaxWidth) {
      if (!out.Put(clear, width)) return HSX_RC_NOSHRINK;
      width++;
      ClearDict(w);
    }
    cur = c;
  }
  if (!out.Put(cur, width) || !out.Put(end, width) || !out.Flush()) return HSX_RC_NOSHRINK;
  p->cyphlen = (int32_t)out.Bytes();
  return 0;
}

// On entry textlen is the room in the output buffer; on success it becomes the expanded length.
// The dictionary is rebuilt from the codes themselves, one entry behind the compressor.
int32_t Expand(POINTERS* w, HS_CBLK* p) {
  if (p->cyphlen == 0) {
    p->textlen = 0;
    return 0;
  }
  if (!w->sptr) {
    w->sptr = (unsigned char*)malloc(kDictSize);
    if (!w->sptr) return HSX_RC_NOMEM;
  }
  DICTIONARY* d = w->dptr;
  unsigned char* chars = w->cptr;
  unsigned char* stack = w->sptr;
  unsigned char* out = p->to;
  const long room = p->textlen;
  long o = 0;
  BitReader in(p->from, p->cyphlen);

  unsigned hdr, code;
  if (!in.Get(8, &hdr) || hdr < 2 || hdr > 8) return HSX_RC_BADDATA;
  const unsigned clear = 1u << hdr, end = clear + 1, first = clear + 2;
  int width = (int)hdr + 1;
  unsigned next = first;
  ClearDict(w);
  if (!in.Get(width, &code) || code != clear) return HSX_RC_BADDATA;
  if (!in.Get(width, &code) || code >= clear) return HSX_RC_BADDATA;
  if (o >= room) return HSX_RC_OVERFLOW;
  out[o++] = (unsigned char)code;
  unsigned prev = code, prevfirst = code;

  for (;;) {
    if (!in.Get(width, &code)) return HSX_RC_BADDATA;
    if (code == end) break;
    if (code == clear) {
      if (width >= kMaxWidth) return HSX_RC_BADDATA;
      // Matches the compressor's numbering: a clear read at 9 bits continues at 512. The entry
      // still pending at that moment is never defined, as the compressor has dropped its own copy.
      next = 1u << width;  // 2^(old width)
      width++;
      if (!in.Get(width, &code) || code >= clear) return HSX_RC_BADDATA;
      if (o >= room) return HSX_RC_OVERFLOW;
      out[o++] = (unsigned char)code;
      prev = prevfirst = code;
      continue;
    }
    if (code > next) return HSX_RC_BADDATA;
    // The string of the code, last character first, onto the stack; a code
    // not yet defined is the previous string plus its first character.
    int sp = 0;
    unsigned cur = code;
    // Happens when the compressor uses a string right after adding it. For "aaaa" the codes begin
    // 97, 258, and 258 arrives while next is still 258; it expands to "a" plus "a".
    if (code == next) {
      stack[sp++] = (unsigned char)prevfirst;
      cur = prev;
    }
    while (cur >= first) {
      if (d[cur].code_value < 0 || sp >= kDictSize) return HSX_RC_BADDATA;
      stack[sp++] = chars[cur];
      cur = (unsigned)d[cur].parent_code;
    }
    if (cur >= clear || sp >= kDictSize) return HSX_RC_BADDATA;
    stack[sp++] = (unsigned char)cur;
    const unsigned firstc = cur;
    // Checked before copying, so a string is written whole or not at all.
    if (sp > room - o) return HSX_RC_OVERFLOW;
    while (sp > 0) out[o++] = stack[--sp];
    // The new entry is the previous string plus the first character of this one, which is why it
    // can be added only now.
    if (next <= (unsigned)kMaxCode) {
      d[next].code_value = (int16_t)next;
      d[next].parent_code = (int16_t)prev;
      chars[next] = (unsigned char)firstc;
      next++;
    }
    prev = code;
    prevfirst = firstc;
  }
  p->textlen = (int32_t)o;
  return 0;
}

}  // namespace

extern "C" {

void fillItems(int itemSize, const void* src, void* dst, int nit) {
  unsigned char* out = (unsigned char*)dst;
  for (int i = 0; i < nit; i++) memcpy(out + (size_t)i * (size_t)itemSize, src, (size_t)itemSize);
}

// XZC_INIT is optional, since the other two modes create the work area when it is absent. An
// unknown mode does nothing and returns 0.
int32_t hsclzw(HS_CBLK* parms) {
  switch (parms->mode) {
    case XZC_INIT:
      return Init(parms);
    case XZC_COMPRESS:
    case XZC_EXPAND: {
      if (parms->textlen < 0 || (parms->mode == XZC_EXPAND && parms->cyphlen < 0)) return HSX_RC_BADDATA;
      int32_t rc = Init(parms);
      if (rc) return rc;
      POINTERS* w = (POINTERS*)parms->info;
      return parms->mode == XZC_COMPRESS ? Compress(w, parms) : Expand(w, parms);
    }
    case XZC_TERM: {
      POINTERS* w = (POINTERS*)parms->info;
      if (w) {
        free(w->sptr);
        free(w);
        parms->info = nullptr;
      }
      return 0;
    }
  }
  return 0;
}

}  // extern "C"
