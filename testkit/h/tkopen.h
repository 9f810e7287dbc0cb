// Test support: the open request of a plain data table as the tests make
// it (header-only; the tests link every module).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "daopn.h"

namespace testkit {

// A request for a data table: the name blank padded, created by "tester"
// at a fixed date with the default compression, blank locale, the tests'
// owner token; encoding is the table's encoding (28: ASCII).
inline DA_OPNSTR DataRequest(const std::string& name, int32_t mode, int32_t encoding = 28) {
  DA_OPNSTR r;
  memset(&r, 0, sizeof r);
  r.name.len = (int16_t)name.size();
  memset(r.name.name, ' ', sizeof r.name.name);
  memcpy(r.name.name, name.data(), name.size());
  r.mode = mode;
  memcpy(r.dstype, "DATA    ", 8);
  memcpy(r.who_created, "tester  ", 8);
  memcpy(r.diskcomp, "DEFAULT ", 8);
  r.credate = 1.9e9;
  r.moddate = -1;
  r.blockgrow = -1;
  r.encoding_cei = encoding;
  memset(r.locale, ' ', sizeof r.locale);
  memcpy(r.owner_token, "owner-token-of-twenty-eight!", DA_TOKENLEN);
  return r;
}

}  // namespace testkit
