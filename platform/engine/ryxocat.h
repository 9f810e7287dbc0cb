// The stored form of a catalog of the engine ZAVADIZ: a catalog is a
// utility member of type "CATALOG " of the server's library, whose bytes
// hold every entry of the catalog.  All integers in host order (little
// endian):
//
//   header, 16 bytes:   "RYXOCATL" (8), version (u32, 1), entry count (u32)
//   each entry:         object name (40: the entry type, 8, then its name,
//                       32, blank padded), record count (u32), bytes of
//                       its records (u32)
//   each record:        type (u16), 0 (u16), length (u32), the bytes
//
// The entries follow one another in the order they were first written,
// no object name twice; nothing follows the last.  A member of no bytes is
// a catalog without entries (a utility member just made).
//
// Locking: none; a catalog image belongs to its open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ryxocat {

constexpr size_t kHeader = 16;
constexpr size_t kEntryHead = 48;
constexpr size_t kRecordHead = 8;
constexpr size_t kObjName = 40;
// The largest catalog this engine reads or writes.
constexpr size_t kMaxBytes = size_t{64} << 20;

struct Record {
  uint16_t type = 0;
  std::string bytes;
};

struct Entry {
  char obj[kObjName];
  std::vector<Record> recs;
};

struct Catalog {
  std::vector<Entry> entries;
};

// The catalog of `n` bytes at `p`: false when the bytes break any rule of
// the layout (the catalog is damaged).  May throw std::bad_alloc.
bool Parse(const unsigned char* p, size_t n, Catalog* out);
// The stored bytes of `c`; false when they would pass kMaxBytes.  May
// throw std::bad_alloc.
bool Encode(const Catalog& c, std::string* out);
// The entry of object name `obj` (40 bytes), or -1.
long Find(const Catalog& c, const char* obj);

}  // namespace ryxocat
