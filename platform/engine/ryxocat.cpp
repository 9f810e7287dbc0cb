// The stored form of the engine's catalogs; see ryxocat.h.
#include "ryxocat.h"

#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "darc.h"
#include "qverr.h"
#include "xh.h"
#include "xo.h"

namespace ryxocat {

namespace {

constexpr char kMagic[8] = {'R', 'Y', 'X', 'O', 'C', 'A', 'T', 'L'};
// Parse accepts this number only, so a change of layout needs a new number and a reader for the
// old one.
constexpr uint32_t kVersion = 1;

// Builds the number byte by byte, lowest first, so the result depends neither on the host's byte
// order nor on alignment. The casts keep the shift by 24 out of signed arithmetic.
uint32_t Get32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t Get16(const unsigned char* p) { return (uint16_t)(p[0] | p[1] << 8); }

// Writes the order that Get32 reads: 1 becomes the bytes 1, 0, 0, 0.
void Put32(std::string* s, uint32_t v) {
  char b[4] = {(char)(v & 0xff), (char)(v >> 8 & 0xff), (char)(v >> 16 & 0xff), (char)(v >> 24 & 0xff)};
  s->append(b, 4);
}
void Put16(std::string* s, uint16_t v) {
  char b[2] = {(char)(v & 0xff), (char)(v >> 8)};
  s->append(b, 2);
}

}  // namespace

// Reads an image strictly: each length is checked against what is left before it is used. On
// false, out may already hold some entries and must not be used.
bool Parse(const unsigned char* p, size_t n, Catalog* out) {
  out->entries.clear();
  // An image of no bytes is a valid, empty catalog.
  if (n == 0) return true;
  if (n < kHeader || n > kMaxBytes || memcmp(p, kMagic, 8) != 0 || Get32(p + 8) != kVersion) return false;
  uint32_t count = Get32(p + 12);
  size_t at = kHeader;
  // Every entry takes its head at least: a count beyond that is damage,
  // found before anything is reserved for it.
  if (count > (n - at) / kEntryHead) return false;
  out->entries.reserve(count);
  // The views point into the image itself, so no names are copied; the image must stay unchanged
  // while the set lives.
  std::unordered_set<std::string_view> names;
  names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (n - at < kEntryHead) return false;
    Entry e;
    memcpy(e.obj, p + at, kObjName);
    uint32_t nrec = Get32(p + at + 40);
    size_t area = Get32(p + at + 44);
    at += kEntryHead;
    // Bounding the record count by the area keeps a damaged count from reserving too much memory.
    // An area of 0 thus allows only 0 records.
    if (area > n - at || nrec > area / kRecordHead) return false;
    // at has already moved past the head, hence the step back to the name. A second entry of the
    // same name is refused because Find would only ever reach the first.
    if (!names.insert(std::string_view(reinterpret_cast<const char*>(p + at - kEntryHead), kObjName)).second)
      return false;
    size_t end = at + area;
    e.recs.reserve(nrec);
    for (uint32_t r = 0; r < nrec; ++r) {
      if (end - at < kRecordHead) return false;
      Record rec;
      rec.type = Get16(p + at);
      // These two bytes are written as 0 by Encode, and any other value is refused.
      if (Get16(p + at + 2) != 0) return false;
      size_t len = Get32(p + at + 4);
      at += kRecordHead;
      if (len > end - at) return false;
      rec.bytes.assign(reinterpret_cast<const char*>(p + at), len);
      at += len;
      e.recs.push_back(std::move(rec));
    }
    // The records must fill the area exactly; leftover bytes count as damage.
    if (at != end) return false;
    out->entries.push_back(std::move(e));
  }
  // Bytes after the last entry also make the image invalid.
  return at == n;
}

// Adds up the size first and refuses a catalog above kMaxBytes before writing anything, so out is
// empty on false. A catalog without entries still gets a header.
bool Encode(const Catalog& c, std::string* out) {
  out->clear();
  size_t total = kHeader;
  for (const Entry& e : c.entries) {
    total += kEntryHead;
    for (const Record& r : e.recs) total += kRecordHead + r.bytes.size();
    if (total > kMaxBytes) return false;
  }
  out->reserve(total);
  out->append(kMagic, 8);
  Put32(out, kVersion);
  Put32(out, (uint32_t)c.entries.size());
  for (const Entry& e : c.entries) {
    size_t area = 0;
    for (const Record& r : e.recs) area += kRecordHead + r.bytes.size();
    out->append(e.obj, kObjName);
    Put32(out, (uint32_t)e.recs.size());
    Put32(out, (uint32_t)area);
    for (const Record& r : e.recs) {
      Put16(out, r.type);
      Put16(out, 0);
      Put32(out, (uint32_t)r.bytes.size());
      out->append(r.bytes);
    }
  }
  return true;
}

// Compares all kObjName bytes, so obj must be that long and padded in the same way as the stored
// name.
long Find(const Catalog& c, const char* obj) {
  for (size_t i = 0; i < c.entries.size(); ++i)
    if (memcmp(c.entries[i].obj, obj, kObjName) == 0) return (long)i;
  return -1;
}

// ------------------------------------------------------------ open catalogs

struct OpenEntry {
  Open* cat = nullptr;
  OpenEntry* next = nullptr;
  bool output = false;
  // Stays right while others write, since EntryClose replaces an entry in place or appends a new
  // one at the end.
  long index = -1;   // an input entry's place in the catalog
  size_t at = 0;     // its next record
  // Kept apart from the catalog, so readers see nothing of it before a successful close.
  Entry pending;     // an output entry's records
};

namespace {

void FreeEntry(OpenEntry* e) {
  // Walking the links rather than the entries lets the head of the list be removed like any other.
  for (OpenEntry** p = &e->cat->entries; *p; p = &(*p)->next)
    if (*p == e) {
      *p = e->next;
      break;
    }
  delete e;
}

}  // namespace

// Frees the entries still open; their handles become invalid, and records not yet closed are lost
// without being stored.
Open::~Open() { FreeEntries(this); }

// Returns 0 for an open type it does not know.
int32_t ModeOf(int32_t opentype) {
  if (opentype == XO_INPUT) return kUtlRead;
  if (opentype == XO_UPDATE || opentype == XO_OUTPUT) return kUtlUpdate;
  return 0;
}

// Turns a failed allocation into a return code, so that no exception leaves this call.
int32_t Load(Open* c, const unsigned char* p, size_t n) {
  try {
    return Parse(p, n, &c->data) ? 0 : DA_RC_DAMAGED;
  } catch (const std::bad_alloc&) {
    return XH_RC_NOMEM;
  }
}

void FreeEntries(Open* c) {
  while (c->entries) FreeEntry(c->entries);
}

int32_t EntryOpen(Open* c, const char* obj, int32_t opentype, void** mfid) {
  if (!c || !obj || !mfid) return XH_RC_BADARG;
  if (c->gone) return XH_RC_NOLIB;
  bool output = opentype == XO_OUTPUT || opentype == XO_UPDATE;
  if (!output && opentype != XO_INPUT) return XO_RC_MODE;
  if (output && !c->update) return QV_RC_NOWRITEMEM;
  // An output entry does not look for an existing name; that happens at close, when the catalog
  // may have changed.
  long index = output ? -1 : Find(c->data, obj);
  if (!output && index < 0) return DA_RC_NOTFOUND;
  OpenEntry* e = new (std::nothrow) OpenEntry();
  if (!e) return XH_RC_NOMEM;
  e->cat = c;
  e->output = output;
  e->index = index;
  memcpy(e->pending.obj, obj, kObjName);
  e->next = c->entries;
  // Linked into the list so that FreeEntries can release entries that were never closed.
  c->entries = e;
  *mfid = e;
  return 0;
}

int32_t EntryRead(void* mfid, void* buf, int64_t* len, uint16_t* type) {
  OpenEntry* e = static_cast<OpenEntry*>(mfid);
  if (!e || !len || !type || *len < 0 || (!buf && *len > 0)) return XH_RC_BADARG;
  if (e->output) return XO_RC_MODE;
  const Catalog& d = e->cat->data;
  // The index is checked against the current data at each read, since a close can have replaced it
  // in between.
  if (e->index < 0 || (size_t)e->index >= d.entries.size()) return XH_RC_EOL;
  const std::vector<Record>& recs = d.entries[(size_t)e->index].recs;
  if (e->at >= recs.size()) return XH_RC_EOL;
  // Advances even when the buffer is too short. For a record of 100 bytes and a buffer of 40, 40
  // are copied, the length says 100, and the next call returns the following record.
  const Record& r = recs[e->at++];
  // A buffer too short gets what fits; the length says how long the
  // record is.
  int64_t n = (int64_t)r.bytes.size() < *len ? (int64_t)r.bytes.size() : *len;
  if (n > 0) memcpy(buf, r.bytes.data(), (size_t)n);
  *len = (int64_t)r.bytes.size();
  *type = r.type;
  return 0;
}

int32_t EntryWrite(void* mfid, const void* buf, int64_t len, uint16_t type) {
  OpenEntry* e = static_cast<OpenEntry*>(mfid);
  if (!e || len < 0 || (!buf && len > 0)) return XH_RC_BADARG;
  if (!e->output) return QV_RC_NOWRITEMEM;
  // This limits one record before it is copied; the size of the whole catalog is checked by Encode
  // at close.
  if ((uint64_t)len > kMaxBytes) return XH_RC_BADARG;
  try {
    Record r;
    r.type = type;
    r.bytes.assign(static_cast<const char*>(buf), (size_t)len);
    e->pending.recs.push_back(std::move(r));
  } catch (const std::bad_alloc&) {
    return XH_RC_NOMEM;
  }
  return 0;
}

// An output entry takes its place in the catalog (the old entry of its
// name replaced) and the catalog is stored; when the store fails the
// catalog stays as it was.
int32_t EntryClose(void* mfid) {
  OpenEntry* e = static_cast<OpenEntry*>(mfid);
  if (!e) return XH_RC_BADARG;
  Open* c = e->cat;
  int32_t rc = 0;
  if (e->output) {
    if (c->gone) {
      rc = XH_RC_NOLIB;
    } else {
      try {
        // All changes go into a copy, which replaces the data only after Store has returned 0.
        Catalog next = c->data;
        long at = Find(next, e->pending.obj);
        if (at >= 0) next.entries[(size_t)at] = std::move(e->pending);
        else next.entries.push_back(std::move(e->pending));
        std::string bytes;
        if (!Encode(next, &bytes)) rc = XH_RC_BADARG;
        if (rc == 0) rc = c->Store(bytes);
        if (rc == 0) c->data = std::move(next);
      } catch (const std::bad_alloc&) {
        rc = XH_RC_NOMEM;
      }
    }
  }
  // The entry is freed whatever the result, so the handle is gone after a failed close too and its
  // records must be written again.
  FreeEntry(e);
  return rc;
}

}  // namespace ryxocat
