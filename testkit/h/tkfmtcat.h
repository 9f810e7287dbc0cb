// Test support: records of format-catalog entries in the native layout
// (layout 0, host order), an entry loaded from records held in memory, and
// the framing of an entry as one byte string (the fuzz target's input:
// each record behind a 2-byte host-order length).  Header-only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hsnum.h"
#include "xm.h"
#include "yfrec.h"

namespace tkfmt {

// Raw bytes of one record, embedded NULs included, so its length is size() and never a strlen.
typedef std::string Rec;

// The counts are declared by the caller and not derived from the records that follow, so a test
// can state counts that disagree with them.
struct Head {
  int16_t type = YF_T_NUM;
  int64_t nranges = 0, nlabels = 0, nranges2 = 0, otherlab = 0;
  double fuzz = 0;
  char rangsort = 1, range_group = 3, ni_special = 0, upcase = 0, just = 0, round = 0;
  char low = 0, high = 0, multilabel = 0, usevarlen = 0;
  unsigned char vernum = 4;
  int16_t hmin = 1, hmax = 40, hdef = 10;
  std::string name = "FMT";
  // A header of `type` with its counts (OTHER: label `otherlab`, 0 none).
  static Head Of(int16_t type, int64_t nranges, int64_t nlabels, int64_t otherlab = 0) {
    Head h;
    h.type = type;
    h.nranges = nranges;
    h.nlabels = nlabels;
    h.otherlab = otherlab;
    return h;
  }
};

// The structure is zeroed first so that padding and fields not set here have the same bytes on
// every run. The name goes in twice, blank padded: cut to 8 characters in fmtname and to 32 in
// fmtname_long.
inline Rec Header(const Head& h) {
  HEADSTR r;
  memset(&r, 0, sizeof r);
  memset(r.fmtname, ' ', 8);
  memcpy(r.fmtname, h.name.data(), h.name.size() < 8 ? h.name.size() : 8);
  r.type = h.type;
  r.h_min = h.hmin;
  r.h_max = h.hmax;
  r.h_def = h.hdef;
  r.nranges = h.nranges;
  r.nlabels = h.nlabels;
  r.nranges2 = h.nranges2;
  r.otherlab = h.otherlab;
  r.fuzz = h.fuzz;
  r.low = h.low;
  r.high = h.high;
  r.vernum = h.vernum;
  r.upcase = h.upcase;
  r.just = h.just;
  r.totlabsize = -1;
  r.totrangsize = -1;
  r.rangsort = h.rangsort;
  r.round = h.round;
  r.ni_special = h.ni_special;
  r.range_group = h.range_group;
  r.usevarlen = h.usevarlen;
  r.multilabel = h.multilabel;
  memset(r.fmtname_long, ' ', 32);
  memcpy(r.fmtname_long, h.name.data(), h.name.size() < 32 ? h.name.size() : 32);
  return Rec((const char*)&r, sizeof r);
}

// Copies the host double into k, then converts those 8 bytes in place with hscsdbl; k needs room
// for 8 bytes.
inline void Key(double d, unsigned char* k) {
  memcpy(k, &d, 8);
  hscsdbl(k, 8);
}

// start and end keep the exact bounds, while startrng and endrng are widened by the fuzz: 1 to 5
// with fuzz 0.5 stores 0.5 and 5.5. With fuzz 0 both pairs are equal.
inline Rec NumRange(double s, double e, int64_t lab, uint8_t flags = 0, double fuzz = 0) {
  IRANGESTR_N_SE r;
  memset(&r, 0, sizeof r);
  r.rectype = 1;
  r.flags = flags;
  r.u.n = lab;
  Key(s, r.start);
  Key(e, r.end);
  Key(s - fuzz, r.startrng);
  Key(e + fuzz, r.endrng);
  return Rec((const char*)&r, sizeof r);
}

inline Rec NumValue(double v, int64_t lab) {
  IRANGESTR_N_S r;
  memset(&r, 0, sizeof r);
  r.rectype = 2;
  r.u.n = lab;
  Key(v, r.start);
  return Rec((const char*)&r, sizeof r);
}

// A value shorter than 16 characters is blank padded and a longer one is cut to 16; ChrVar keeps
// the whole text.
inline Rec Chr16(const std::string& v, int64_t lab) {
  IRANGESTR_C_S16 r;
  memset(&r, 0, sizeof r);
  r.rectype = 10;
  r.u.n = lab;
  memset(r.startc, ' ', 16);
  memcpy(r.startc, v.data(), v.size() < 16 ? v.size() : 16);
  return Rec((const char*)&r, sizeof r);
}

inline Rec Chr16Range(const std::string& s, const std::string& e, int64_t lab, uint8_t flags = 0) {
  IRANGESTR_C_SE16 r;
  memset(&r, 0, sizeof r);
  r.rectype = 11;
  r.flags = flags;
  r.u.n = lab;
  memset(r.startc, ' ', 16);
  memset(r.endc, ' ', 16);
  memcpy(r.startc, s.data(), s.size() < 16 ? s.size() : 16);
  memcpy(r.endc, e.data(), e.size() < 16 ? e.size() : 16);
  return Rec((const char*)&r, sizeof r);
}

// Type 3: a character value of any length.
inline Rec ChrVar(const std::string& v, int64_t lab, uint8_t flags = 0) {
  // The fixed part is zero filled up to YF_C_S_TEXT and the text follows it directly. The length
  // field has 16 bits, so a value must stay within 32767 bytes.
  Rec r(YF_C_S_TEXT, '\0');
  r[0] = 3;
  int16_t l = (int16_t)v.size();
  memcpy(&r[2], &l, 2);
  memcpy(&r[8], &lab, 8);
  r[YF_C_S_FLAGS] = (char)flags;
  return r + v;
}

inline Rec Text(const std::string& t, uint8_t type = 6, uint8_t samerror = 0) {
  Rec r(YF_L_TEXT, '\0');
  r[0] = (char)type;
  r[1] = (char)samerror;
  int16_t l = (int16_t)t.size();
  memcpy(&r[YF_L_LEN], &l, 2);
  return r + t;
}

// memcpy stores the double because its place in the byte string need not be aligned.
inline Rec NumLabel(double v, uint8_t samerror = 0) {
  Rec r(10, '\0');
  r[0] = 5;
  r[1] = (char)samerror;
  memcpy(&r[YF_L_NUM], &v, 8);
  return r;
}

// Type 8 picture: the 2-character prefix, fill, digit selectors,
// multiplier, picture.
inline Rec Picture(const std::string& pic, int16_t ndigsel, char fill = ' ', const char* pref = "  ",
                   double mult = 0, uint8_t noedit = 0) {
  // The fixed part takes 17 bytes, so the picture text starts at offset 17. Two characters of pref
  // are always read.
  Rec r(17, '\0');
  r[0] = 8;
  r[1] = pref[0];
  r[2] = pref[1];
  r[3] = fill;
  int16_t l = (int16_t)pic.size();
  memcpy(&r[4], &l, 2);
  memcpy(&r[6], &ndigsel, 2);
  memcpy(&r[8], &mult, 8);
  r[16] = (char)noedit;
  return r + pic;
}

// The name is copied at its full length over the 32 blanks, so it must not exceed 32 characters.
inline Rec FmtLabel(const std::string& name, int16_t w, int8_t d) {
  ILABELSTR_FMT r;
  memset(&r, 0, sizeof r);
  r.rectype = 9;
  r.d = d;
  r.w = w;
  memset(r.u.name, ' ', 32);
  memcpy(r.u.name, name.data(), name.size());
  return Rec((const char*)&r, sizeof r);
}

// Records read from memory.
struct MemSource {
  std::vector<Rec> recs;
  size_t next = 0;
  // src holds the address of this object, so a copied or moved MemSource would still read from the
  // old one.
  YF_RECSRC src{this, Read};
  static int32_t Read(void* ctx, void* buf, int64_t* len) {
    auto* m = (MemSource*)ctx;
    // At the end of the records the buffer and *len stay as they were.
    if (m->next >= m->recs.size()) return 0x10001;
    const Rec& r = m->recs[m->next++];
    // A record larger than the buffer is not copied, but it is consumed and its full size is
    // reported with status 0; the caller has to compare *len with the room it gave.
    if ((int64_t)r.size() <= *len) memcpy(buf, r.data(), r.size());
    *len = (int64_t)r.size();
    return 0;
  }
};

// A format loaded from records: the table that the routines apply.
struct Loaded {
  XFRWSTR rw{};
  FMTCDTBL tbl{};
  int rc = -1;
  Loaded(const std::vector<Rec>& recs, const std::string& name = "FMT", bool resolve = false) {
    // The source lives only as long as this constructor, which runs the whole load.
    MemSource m;
    m.recs = recs;
    rw.poolptr = (XMPOOL*)(intptr_t)-2;
    rw.loadfmtaslbl = resolve ? 1 : 0;
    rc = yfldrecs(name.data(), (int)name.size(), &m.src, &rw);
    // tbl stays zeroed after a failed load, so check rc before using it.
    if (rc == 0) {
      tbl.headerp = rw.header;
      tbl.rangeptr = rw.rp;
      tbl.fmtcat = rw.header->type == YF_T_NINF || rw.header->type == YF_T_CINF ? -3 : 3;
    }
  }
  // The pool is deleted only after a successful load.
  ~Loaded() {
    if (rc == 0) xmpoold(rw.poolptr);
  }
  // A copy would delete the same pool a second time.
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
};

// An entry as one byte string: each record behind its 2-byte length.
inline std::string Frame(const std::vector<Rec>& recs) {
  // A 3-byte record becomes 5 bytes here, and an empty one just two zero bytes. The 16-bit length
  // limits a record to 65535 bytes.
  std::string out;
  for (const Rec& r : recs) {
    uint16_t l = (uint16_t)r.size();
    out.append((const char*)&l, 2);
    out += r;
  }
  return out;
}

}  // namespace tkfmt
