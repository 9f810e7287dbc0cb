// Seeds of the data-connection targets: the frames a client sends on a
// table's data connection for an append (made with the program's own
// run-length codec) and the range requests of a keyed read.
#include <climits>
#include <cstring>
#include <string>

#include "hscmp.h"
#include "hsnum.h"
#include "seeds.h"

namespace fuzzseeds {

// A numeric key value in its stored (order-preserving) form.
Bytes Key(double v) {
  uint8_t k[8];
  memcpy(k, &v, 8);
  hscsdbl(k, 8);
  return Bytes(k, k + 8);
}

namespace {

constexpr int kObslen = 16;  // the append target's rows: numeric A, character B

// `n` rows of the append target's table from row `from` on.
Bytes Rows(int from, int n) {
  Bytes b;
  for (int i = 0; i < n; i++) {
    double a = from + i;
    Put(&b, &a, 8);
    Put(&b, "row     ", 8);
  }
  return b;
}

// A frame of the append direction: the header in host order, then the
// payload.
void Frame(Bytes* b, int32_t cmpsize, int32_t force, const Bytes& payload = {}) {
  Put(b, &cmpsize, 4);
  Put(b, &force, 4);
  b->insert(b->end(), payload.begin(), payload.end());
}
void Plain(Bytes* b, const Bytes& rows, int32_t force = 0) { Frame(b, -(int32_t)rows.size(), force, rows); }
// Rows packed by the connection's codec (they must compress).
void Packed(Bytes* b, const Bytes& rows) {
  Bytes out(rows.size());
  int n = hsrcmp1(0, out.data(), rows.data(), (int)rows.size(), (int)rows.size());
  if (n < 1) {
    Plain(b, rows);
    return;
  }
  out.resize((size_t)n);
  Frame(b, n, 0, out);
}

// Options byte of the append target: rows per wire block, I/O buffer in
// blocks, single-thread variant, compressed connection, a table with a
// unique and a hybrid index.
uint8_t Opts(int wblk, int iobufs, bool single, bool packed, bool indexed = false) {
  return (uint8_t)((packed ? 1 : 0) | (single ? 2 : 0) | ((wblk - 1) << 2) | ((iobufs - 1) << 5) |
                   (indexed ? 0x80 : 0));
}

void SeedAppend(const char* name, uint8_t opts, const Bytes& frames) {
  Bytes b{opts};
  b.insert(b.end(), frames.begin(), frames.end());
  Seed("append", name, b);
}

void PutBE32(Bytes* b, int32_t v) {
  for (int i = 0; i < 4; i++) b->push_back((uint8_t)((uint32_t)v >> (24 - 8 * i)));
}


// A request on the data connection: host-order header {id, len, type},
// then the body; `len` -1 is the exact length.
void DataRequest(Bytes* b, int32_t id, const Bytes& body, int32_t len = -1) {
  int32_t l = len >= 0 ? len : (int32_t)(12 + body.size());
  Put(b, &id, 4);
  Put(b, &l, 4);
  Put(b, "    ", 4);
  b->insert(b->end(), body.begin(), body.end());
}

// The body of a range request (29): open id, index name, the low value
// with its condition, the high value with its condition, the type.
Bytes RangeBody(const Bytes& lo, int32_t loc, const Bytes& hi, int32_t hic) {
  Bytes b;
  PutBE32(&b, 2);
  Put(&b, "A                               ", 32);
  PutBE32(&b, (int32_t)lo.size());
  b.insert(b.end(), lo.begin(), lo.end());
  PutBE32(&b, loc);
  PutBE32(&b, (int32_t)hi.size());
  b.insert(b.end(), hi.begin(), hi.end());
  PutBE32(&b, hic);
  PutBE32(&b, 0);
  return b;
}

void SeedKeyed(const char* name, uint8_t opts, const Bytes& requests) {
  Bytes b{opts};
  b.insert(b.end(), requests.begin(), requests.end());
  Seed("keyed", name, b);
}

void SeedsKeyed() {
  Bytes batches;  // the next batches of the whole index
  DataRequest(&batches, 30, {});
  DataRequest(&batches, 30, {});
  DataRequest(&batches, 30, {});
  SeedKeyed("batches", 3 << 2, batches);
  SeedKeyed("rowrange", 0x1 | 0x2 | (1 << 2), batches);
  Bytes ranges;  // inclusive, exclusive and open bounds, then the batches
  DataRequest(&ranges, 29, RangeBody(Key(985), 0, Key(996), 0));
  DataRequest(&ranges, 30, {});
  DataRequest(&ranges, 29, RangeBody(Key(985), 'g', Key(997), 'L'));
  DataRequest(&ranges, 30, Bytes{'x'});
  DataRequest(&ranges, 29, RangeBody(Key(999), 'G', {}, 0));
  DataRequest(&ranges, 29, RangeBody({}, 0, Key(990), 'l'));
  DataRequest(&ranges, 31, {});
  DataRequest(&ranges, 30, {});
  SeedKeyed("ranges", 1 << 2, ranges);
  Bytes refused;  // a low value past the body, one longer than the key
  Bytes past = RangeBody({}, 0, {}, 0);
  past[36] = 0x01;
  DataRequest(&refused, 29, past);
  Bytes longer = Key(995);
  longer.push_back('x');
  DataRequest(&refused, 29, RangeBody(longer, 0, {}, 0));
  DataRequest(&refused, 30, {});
  SeedKeyed("refused", 3 << 2, refused);
  Bytes huge;  // a length beyond any range request
  DataRequest(&huge, 29, {}, 0x7fffffff);
  SeedKeyed("hugelength", 0, huge);
}

}  // namespace

void SeedsDataConn() {
  SeedsKeyed();
  Bytes two;  // a full block and a part of one, then the end frame
  Plain(&two, Rows(1, 4));
  Plain(&two, Rows(5, 2));
  Frame(&two, 0, 0);
  SeedAppend("single", Opts(4, 1, true, false), two);
  SeedAppend("loader", Opts(4, 1, false, false), two);
  SeedAppend("staged", Opts(2, 3, true, false), two);
  Bytes forced;
  Plain(&forced, Rows(1, 2), 1);
  Plain(&forced, Rows(3, 1), 0);
  Frame(&forced, 0, 0);
  SeedAppend("forced", Opts(2, 4, true, false), forced);
  Bytes packed;
  Packed(&packed, Rows(1, 4));
  Plain(&packed, Rows(5, 1));
  Frame(&packed, 0, 0);
  SeedAppend("packed", Opts(4, 1, true, true), packed);
  SeedAppend("packedloader", Opts(4, 1, false, true), packed);
  Bytes early;  // the connection ends inside a frame
  Frame(&early, -(int32_t)(4 * kObslen), 0, Rows(1, 3));
  SeedAppend("early", Opts(4, 1, true, false), early);
  Bytes big;  // a frame longer than a wire block
  Frame(&big, -(int32_t)(8 * kObslen), 0, Rows(1, 8));
  SeedAppend("toolong", Opts(4, 1, true, false), big);
  Bytes odd;  // a payload that is not whole rows
  Bytes rows = Rows(1, 2);
  rows.resize(kObslen + 3);
  Frame(&odd, -(kObslen + 3), 0, rows);
  Frame(&odd, 0, 0);
  SeedAppend("partrow", Opts(4, 1, true, false), odd);
  // Into the indexed table: new keys, a key twice, packed frames.
  SeedAppend("indexed", Opts(4, 1, true, false, true), two);
  SeedAppend("indexedloader", Opts(4, 2, false, false, true), two);
  Bytes dup;
  Plain(&dup, Rows(1, 4));
  Plain(&dup, Rows(2, 1));
  Plain(&dup, Rows(5, 2));
  Frame(&dup, 0, 0);
  SeedAppend("indexeddup", Opts(4, 1, true, false, true), dup);
  SeedAppend("indexeddupstaged", Opts(2, 3, true, false, true), dup);
  SeedAppend("indexedpacked", Opts(4, 1, true, true, true), packed);
}

}  // namespace fuzzseeds
