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
// An open catalog (Open) holds the whole catalog as read at its open and
// its open entries, the same for a catalog of this server (the member
// opened through the utility-file requests' work) and for one of another
// server (through the utility-file requests over TCP): only the keeper of
// the member's bytes differs.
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

// The utility-file open mode of a catalog opened as `opentype` of the
// layer: input an existing member (READ), update and output one made
// when missing (WRITE); 0 for any other kind.
constexpr int32_t kUtlRead = 0x01;
constexpr int32_t kUtlUpdate = 0x08;
int32_t ModeOf(int32_t opentype);

// An open catalog: the layer's catalog handle, whatever keeps the member.
struct OpenEntry;
class Open {
 public:
  virtual ~Open();
  // Puts `bytes`, the whole catalog, in the member's place: 0, or the
  // status (the member kept as it was wherever its keeper can).
  virtual int32_t Store(const std::string& bytes) = 0;

  Catalog data;
  bool update = false;  // entries may be written
  bool gone = false;    // the library was deassigned: every entry call answers "no library"
  OpenEntry* entries = nullptr;
};

// The catalog of the member's `n` bytes at `p` into c->data: 0, or
// DA_RC_DAMAGED (XH_RC_NOMEM).
int32_t Load(Open* c, const unsigned char* p, size_t n);
// The entry slots of the layer over an open catalog: an entry opened for
// input (its records in turn, XH_RC_EOL after the last; DA_RC_NOTFOUND
// when the catalog has none of its name) or for output or update (records
// gathered, the entry put in the catalog and the catalog stored at its
// close, the old entry of its name replaced; a store that fails leaves the
// open's catalog as it was).
int32_t EntryOpen(Open* c, const char* obj, int32_t opentype, void** mfid);
int32_t EntryRead(void* mfid, void* buf, int64_t* len, uint16_t* type);
int32_t EntryWrite(void* mfid, const void* buf, int64_t len, uint16_t type);
int32_t EntryClose(void* mfid);
// Frees the open entries of `c` (its close).
void FreeEntries(Open* c);

}  // namespace ryxocat
