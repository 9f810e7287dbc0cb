// Test support of the table-level requests: encoders of the column body
// that the column definition (9) and rename (32) requests share and of the
// close request (12), and the reader of the close reply (8), each from its
// byte table.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dacol.h"
#include "tkwire.h"

namespace qvcolkit {

inline std::string Pad(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}
inline void BE16(std::string* o, int v) {
  o->push_back((char)(v >> 8));
  o->push_back((char)v);
}
inline void BE32(std::string* o, int32_t v) { testkit::PutBE32(o, v); }
inline void BE64(std::string* o, int64_t v) {
  BE32(o, (int32_t)((uint64_t)v >> 32));
  BE32(o, (int32_t)(uint32_t)v);
}
inline int64_t GetBE64(const std::string& s, size_t at) {
  return (int64_t)((uint64_t)(uint32_t)testkit::GetBE32(s, at) << 32 | (uint32_t)testkit::GetBE32(s, at + 4));
}

// One column as requests 9 and 32 carry it.
struct Column {
  int32_t openid = 0, obslen = 16, nvar = 2, varnum = 1;
  std::string name = "A";
  int type = DA_NSNUM, sort = 0;
  std::string label;
  std::optional<int32_t> labell;  // the length field when it should lie
  int32_t npos = 0;
  int nlng = 8;
  int32_t nvar0 = 1;
  std::string format = "BEST", informat;
  int nfl = 12, nfd = 0;
  int32_t ryxoflag = 0;
  int32_t nprec = 0;
  bool ntype2 = true;  // request 9 carries it, 32 does not

  std::string Body() const {
    std::string b;
    BE32(&b, openid);
    BE32(&b, obslen);
    BE32(&b, nvar);
    BE32(&b, varnum);
    b += "NAME";
    b += Pad(name, 32);
    b.push_back((char)type);
    b.push_back(0);  // subtype
    b += std::string(3, '\0');
    b.push_back((char)sort);
    b.push_back(0);  // justification
    b.push_back(0);
    BE32(&b, labell.value_or((int32_t)label.size()));
    b += label;
    BE32(&b, 0);  // flags
    BE32(&b, npos);
    BE16(&b, nlng);
    BE32(&b, nvar0);
    b += Pad(format, 32);
    BE16(&b, nfl);
    BE16(&b, nfd);
    b += Pad(informat, 32);
    BE16(&b, 0);
    BE16(&b, 0);
    BE32(&b, ryxoflag);
    b += std::string(12, '\0');
    BE32(&b, npos);  // npos2
    BE32(&b, 0);     // nipos
    BE32(&b, nlng);  // nlng2
    BE32(&b, nprec);
    BE16(&b, 0);  // nscale
    BE16(&b, 0);  // ntattr
    if (ntype2) b.push_back(0);
    return b;
  }
};

struct CloseBody {
  int32_t openid = 0, disp = 0;
  std::string collate = "ASCII";
  int flags = 0;
  int32_t nvars = -1;
  std::vector<int32_t> vars;
  std::optional<int32_t> varslen;  // the length field when it should lie
  std::string type;      // empty: 8 zero bytes
  std::string label;
  std::optional<int32_t> labell;

  std::string Body() const {
    std::string b;
    BE32(&b, openid);
    BE32(&b, disp);
    b += Pad(collate, 8);
    BE16(&b, flags);
    BE32(&b, nvars);
    BE32(&b, varslen.value_or((int32_t)(4 * vars.size())));
    for (int32_t v : vars) BE32(&b, v);
    b += type.empty() ? std::string(8, '\0') : Pad(type, 8);
    BE32(&b, labell.value_or((int32_t)label.size()));
    b += label;
    return b;
  }
};

// Reply 8 read from its byte table.
struct CloseReply {
  int32_t rcode = 0, rclass = 0, len = 0;
  std::string msg;
  int64_t lastobs = -1, numdups = -1;
  std::string uniqds, uniqvar, uniqind;
  double pct = -1;
  bool complete = false;
};

inline CloseReply ParseClose(const testkit::Reply& r) {
  CloseReply c;
  c.rcode = r.hdr.rcode;
  c.rclass = r.hdr.rclass;
  c.len = r.hdr.len;
  const std::string& b = r.body;
  if (b.size() < 4) return c;
  int32_t ml = testkit::GetBE32(b, 0);
  if (ml < 0 || b.size() != (size_t)ml + 4 + 96) return c;
  c.msg = b.substr(4, (size_t)ml);
  size_t at = 4 + (size_t)ml;
  c.lastobs = GetBE64(b, at);
  c.numdups = GetBE64(b, at + 8);
  c.uniqds = b.substr(at + 16, 32);
  c.uniqvar = b.substr(at + 48, 8);
  c.uniqind = b.substr(at + 56, 32);
  int64_t u = GetBE64(b, at + 88);
  memcpy(&c.pct, &u, 8);
  c.complete = true;
  return c;
}

}  // namespace qvcolkit
