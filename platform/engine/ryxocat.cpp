// The stored form of the engine's catalogs; see ryxocat.h.
#include "ryxocat.h"

#include <cstring>
#include <string_view>
#include <unordered_set>

namespace ryxocat {

namespace {

constexpr char kMagic[8] = {'R', 'Y', 'X', 'O', 'C', 'A', 'T', 'L'};
constexpr uint32_t kVersion = 1;

uint32_t Get32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t Get16(const unsigned char* p) { return (uint16_t)(p[0] | p[1] << 8); }

void Put32(std::string* s, uint32_t v) {
  char b[4] = {(char)(v & 0xff), (char)(v >> 8 & 0xff), (char)(v >> 16 & 0xff), (char)(v >> 24 & 0xff)};
  s->append(b, 4);
}
void Put16(std::string* s, uint16_t v) {
  char b[2] = {(char)(v & 0xff), (char)(v >> 8)};
  s->append(b, 2);
}

}  // namespace

bool Parse(const unsigned char* p, size_t n, Catalog* out) {
  out->entries.clear();
  if (n == 0) return true;
  if (n < kHeader || n > kMaxBytes || memcmp(p, kMagic, 8) != 0 || Get32(p + 8) != kVersion) return false;
  uint32_t count = Get32(p + 12);
  size_t at = kHeader;
  // Every entry takes its head at least: a count beyond that is damage,
  // found before anything is reserved for it.
  if (count > (n - at) / kEntryHead) return false;
  out->entries.reserve(count);
  std::unordered_set<std::string_view> names;
  names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (n - at < kEntryHead) return false;
    Entry e;
    memcpy(e.obj, p + at, kObjName);
    uint32_t nrec = Get32(p + at + 40);
    size_t area = Get32(p + at + 44);
    at += kEntryHead;
    if (area > n - at || nrec > area / kRecordHead) return false;
    if (!names.insert(std::string_view(reinterpret_cast<const char*>(p + at - kEntryHead), kObjName)).second)
      return false;
    size_t end = at + area;
    e.recs.reserve(nrec);
    for (uint32_t r = 0; r < nrec; ++r) {
      if (end - at < kRecordHead) return false;
      Record rec;
      rec.type = Get16(p + at);
      if (Get16(p + at + 2) != 0) return false;
      size_t len = Get32(p + at + 4);
      at += kRecordHead;
      if (len > end - at) return false;
      rec.bytes.assign(reinterpret_cast<const char*>(p + at), len);
      at += len;
      e.recs.push_back(std::move(rec));
    }
    if (at != end) return false;
    out->entries.push_back(std::move(e));
  }
  return at == n;
}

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

long Find(const Catalog& c, const char* obj) {
  for (size_t i = 0; i < c.entries.size(); ++i)
    if (memcmp(c.entries[i].obj, obj, kObjName) == 0) return (long)i;
  return -1;
}

}  // namespace ryxocat
