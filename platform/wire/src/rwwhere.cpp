// The WHERE transport-form encoder of the tests.
#include "rwwhere.h"

#include <cmath>
#include <cstring>

#include "rwire.h"

namespace ryxowire {

namespace {

void Put8(std::string* out, const std::string& s) {
  std::string f = s.substr(0, 8);
  f.resize(8, ' ');
  out->append(f);
}

void PutText(std::string* out, const std::string& s) {
  PutBE32(out, (int32_t)s.size());
  out->append(s);
}

std::string Payload(const WhNode& n, int ver) {
  // A preset payload replaces everything the switch would build, the version 9 prefix included.
  if (n.payload) return *n.payload;
  std::string p;
  auto prefix = [&] {
    if (ver == 9) PutText(&p, n.prefix);
  };
  switch (n.code) {
    case 1:  // NAME
      prefix();
      PutText(&p, n.name);
      PutBE32(&p, n.leng);
      PutBE32(&p, n.offset);
      PutBE32(&p, n.nvar0);
      break;
    case 4: case 8: case 9: case 11: case 26:  // name leaves
      prefix();
      PutText(&p, n.name);
      break;
    case 2: {  // LITN
      p += n.missing ? WhMissing(n.missing) : WhIbmDouble(n.num);
      // The number goes out twice, first in the form of WhIbmDouble or WhMissing, then as a double
      // in host byte order. Setting native lets the two disagree.
      double nat = n.native ? *n.native : n.num;
      char b[8];
      memcpy(b, &nat, 8);
      p.append(b, 8);
      PutBE32(&p, n.datetype);
      break;
    }
    case 3: case 10: case 28: case 29:  // character literals
      if (ver == 9) {
        prefix();
        PutText(&p, n.text);
      } else {
        // Outside version 9 no count is written here; WhRecord puts the length, final zero
        // included, in the record header.
        p += n.text;
        p.push_back('\0');
      }
      break;
    case 19:  // FMT
      PutText(&p, n.name);
      PutBE32(&p, n.wid);
      PutBE32(&p, n.ndec);
      break;
    case 21:  // FUNC
      PutText(&p, n.name);
      break;
    case 30:  // SETN
      PutBE32(&p, n.setwidth);
      PutBE32(&p, (int32_t)n.nums.size());
      for (double d : n.nums) p += WhIbmDouble(d);
      break;
    case 31:  // SETC
      PutBE32(&p, n.setwidth);
      PutBE32(&p, (int32_t)n.strs.size());
      for (const std::string& s : n.strs) {
        p += s;
        p.push_back('\0');
      }
      break;
    default:
      break;
  }
  return p;
}

}  // namespace

WhNode WhName(const std::string& name, int32_t leng, int32_t nvar0) {
  WhNode n;
  n.code = 1;
  n.name = name;
  n.leng = leng;
  n.nvar0 = nvar0;
  return n;
}

WhNode WhNum(double d) {
  WhNode n;
  n.code = 2;
  n.type = -8;
  n.num = d;
  return n;
}

WhNode WhText(const std::string& text) {
  WhNode n;
  n.code = 3;
  n.type = (int32_t)text.size();
  n.text = text;
  return n;
}

WhNode WhOp(int32_t code, std::vector<WhNode> kids) {
  WhNode n;
  n.code = code;
  n.kids = std::move(kids);
  return n;
}

// Base-16 floating point: a sign bit, a 7-bit exponent biased by 64 and a 56-bit fraction. For
// 100, two divisions by 16 give 0.390625 and e = 2, so the bytes are 42 64 and six zeros. Zero,
// infinities and NaN all become eight zero bytes.
std::string WhIbmDouble(double d) {
  unsigned char b[8] = {};
  if (d != 0 && std::isfinite(d)) {
    unsigned char sign = d < 0 ? 0x80 : 0;
    double m = std::fabs(d);
    int e = 0;
    while (m >= 1) {
      m /= 16;
      e++;
    }
    while (m < 1.0 / 16) {
      m *= 16;
      e--;
    }
    // m is now at least 1/16 and below 1, so the 53 significant bits of a double fit into 56 bits
    // without loss.
    uint64_t frac = (uint64_t)std::ldexp(m, 56);
    if (frac >> 56) {  // rounding carried into a new digit
      frac >>= 4;
      e++;
    }
    // The mask wraps an exponent outside -64 to 63 without notice; WhNumFits tells beforehand
    // whether a number stays inside.
    b[0] = (unsigned char)(sign | ((e + 64) & 0x7F));
    for (int i = 7; i >= 1; i--) {
      b[i] = (unsigned char)(frac & 0xFF);
      frac >>= 8;
    }
  }
  return std::string((const char*)b, 8);
}

bool WhNumFits(double d) {
  double m = std::fabs(d);
  // The limits are 16^-65 and 16^63, the magnitudes that give e = -64 at the low end and e = 63
  // just below the top.
  return d == 0 || (std::isfinite(d) && m >= std::ldexp(1.0, -260) && m < std::ldexp(1.0, 252));
}

std::string WhMissing(char code) {
  std::string s(8, '\0');
  s[0] = code;
  return s;
}

// Writes a 12-byte header, then the operands in order or the payload, so an operator precedes its
// whole subtree. The length word is the operand count for operators, the text size plus 1 for
// version 6 character literals ("abc" gives 4) and 0 otherwise, unless len overrides it.
std::string WhRecord(const WhNode& n, int ver) {
  std::string out;
  bool op = n.code > 35;
  int32_t len = 0;
  if (n.len)
    len = *n.len;
  else if (op)
    len = (int32_t)n.kids.size();
  else if (ver == 6 && (n.code == 3 || n.code == 10 || n.code == 28 || n.code == 29))
    len = (int32_t)n.text.size() + 1;
  PutBE32(&out, n.code);
  PutBE32(&out, len);
  PutBE32(&out, n.type);
  if (op) {
    for (const WhNode& k : n.kids) out += WhRecord(k, ver);
  } else {
    out += Payload(n, ver);
  }
  return out;
}

namespace {

std::string Head(const WhEnvelope& env) {
  std::string out;
  if (env.semantics) PutBE32(&out, env.semword);
  // The explicit size of 5 keeps the terminating zero as part of the tag.
  std::string tag = env.ver == 9 ? std::string("0009", 5) : std::string("0006", 5);
  out += tag;
  Put8(&out, env.platform);
  Put8(&out, env.os);
  if (env.ver == 9) {
    PutBE32(&out, env.cei);
    out.append(16, '\0');
  }
  return out;
}

std::string Close(const WhEnvelope& env) {
  if (env.closetag) return *env.closetag;
  return env.ver == 9 ? std::string("0009", 5) : std::string("0006", 5);
}

}  // namespace

std::string WhEncode(const WhNode& root, const WhEnvelope& env) {
  return Head(env) + WhRecord(root, env.ver) + Close(env);
}

// Puts the whole inner envelope behind an outer head and a gap, which is counted from the first of
// the two words below. The gap must be at least 8, because those words are part of it and the
// filler length is gap - 8.
std::string WhRedirect(int32_t semword, int32_t gap, const WhNode& root, const WhEnvelope& inner) {
  WhEnvelope outer;
  outer.semword = semword;
  std::string out = Head(outer);
  uint32_t d = (uint32_t)gap;
  // The two halves of the gap each travel in the upper 16 bits of a word: 0x12345 becomes
  // 0x00010000 and 0x23450000.
  PutBE32(&out, (int32_t)(d & 0xFFFF0000u));
  PutBE32(&out, (int32_t)((d & 0xFFFFu) << 16));
  out.append((size_t)gap - 8, '\x5A');
  WhEnvelope in = inner;
  // The inner head then starts directly with its version tag; the change is made on a copy, so the
  // caller's envelope keeps its setting.
  in.semantics = false;
  return out + WhEncode(root, in);
}

}  // namespace ryxowire
