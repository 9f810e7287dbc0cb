// Damaged copies of a view member, for the tests of the view reader: the
// member of "create view mylib.v as select grp from mylib.a where grp
// between 3 and 9", each with one field of its engine header, view header
// or stored tree changed, and the words the reader's refusal holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sqlstr.h"
#include "sqlview.h"

namespace viewdamagekit {

// The offset of the first stored record whose header is code `code` and
// count or length `len` (big-endian ints), at or after the tree's start.
inline size_t RecordAt(const std::string& m, int32_t code, int32_t len) {
  std::string h(8, '\0');
  for (int i = 0; i < 4; ++i) {
    h[(size_t)i] = (char)((uint32_t)code >> (24 - 8 * i));
    h[(size_t)i + 4] = (char)((uint32_t)len >> (24 - 8 * i));
  }
  return m.find(h, SQLVIEW_TREEOFF + 4 + 5 + 16);
}

inline std::string Int(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[(size_t)i] = (char)((uint32_t)v >> (24 - 8 * i));
  return s;
}

// `m` with `bytes` at `at`; "" when they do not fit.
inline std::string Patch(std::string m, size_t at, const std::string& bytes) {
  if (at == std::string::npos || at + bytes.size() > m.size()) return "";
  m.replace(at, bytes.size(), bytes);
  return m;
}

struct Damage {
  const char* what;
  std::string bytes;  // the damaged member
  const char* says;   // part of the reason the reader gives
};

// The twelve damaged copies of member `m`; none when `m` is not the
// member above (its BETWEEN, a number leaf or the VIEW root not found).
inline std::vector<Damage> Damages(const std::string& m) {
  const size_t betw = RecordAt(m, SQL_BETW, 3);
  const size_t litn = RecordAt(m, SQL_LITN, 0);
  const size_t root = SQLVIEW_TREEOFF + 4 + 5 + 16;
  if (betw == std::string::npos || litn == std::string::npos || m.size() < root + 4 ||
      m.substr(root, 4) != Int(SQL_VIEW))
    return {};
  std::string tail = m;
  tail[tail.size() - 3] = '9';  // the closing tag
  return {
      {"the engine's name", Patch(m, 3, "X"), "its engine header does not name the SQL view engine"},
      {"update-only access flags", Patch(m, 8, std::string("\x04", 1)), "its engine header has flags no view has"},
      {"the materialized flag", Patch(m, 8, std::string("\x10", 1)), "no materialized-view record"},
      {"a record offset", Patch(m, 136, std::string("\x40\x01", 2)), "gives a plain view a materialized-view record"},
      {"the header's signature", Patch(m, 120, "0004"), "it holds no view header"},
      {"the tree's length", Patch(m, SQLVIEW_TREEOFF, Int(0x7FFFFFF0)), "is out of range"},
      {"BETWEEN turned into an unknown node", Patch(m, betw, Int(37)), "a node of unknown kind 37"},
      {"BETWEEN with two children", Patch(m, betw + 4, Int(2)), "its stored tree has"},
      {"a comparison of one", Patch(m, betw, Int(SQL_CEQ) + Int(1)), "a CEQ node with 1 children"},
      {"a number leaf of unknown kind", Patch(m, litn, Int(29)), "a node of unknown kind 29"},
      {"the root no view", Patch(m, root, Int(SQL_SSEL)), "its stored tree is not a view's"},
      {"the closing tag", tail, "its stored tree has"},
  };
}

}  // namespace viewdamagekit
