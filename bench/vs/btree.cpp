// The B-tree engine against SQLite's index.
//
//   vs_btree --side ours|sqlite --dir DIR [--scale S] [--cache-mb N]
//
// 10 million random 8-byte keys (at scale 1) with their row numbers are
// built into one tree, then 1 million random point lookups of present keys
// run against it; our side also builds the same keys in ascending order
// (the sorted append).  Our side builds one global tree (keys with the
// row-number suffix, 8 KiB pages) in a file through pread/pwrite; the
// peer loads the keys into a table untimed and times CREATE INDEX, then
// answers prepared "SELECT rowid ... WHERE k = ?" lookups.  Both use the
// same cache size, both builds end with an fsync of their file, and the
// peer sorts on one thread (PRAGMA threads=1), as ours does.  The sorted
// append's time includes the sort of its keys (std::sort of the row
// numbers by key), as CREATE INDEX includes its own.
//
// Prints RESULT btree.build / btree.lookup (and btree.sorted on our side)
// with keys, found and rowsum (the sum of the row numbers found), which
// both sides must agree on.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "benchdata.h"
#include "vsmain.h"

#include "ixbt.h"
#include "skb.h"
#include "vssqlite.h"

namespace {

constexpr uint64_t kSeed = 0xB7EE0025;

// Key of row r: a random non-negative 63-bit number.
inline uint64_t KeyOf(int64_t r) { return benchdata::Mix(kSeed ^ (uint64_t)r) >> 1; }
// The row of the i-th lookup.
inline int64_t LookupRow(int64_t i, int64_t nkeys) {
  return (int64_t)(benchdata::Rand(kSeed, (uint64_t)i, 7) % (uint64_t)nkeys) + 1;
}
inline void BigEndian(uint64_t v, unsigned char* out) {
  for (int i = 0; i < 8; i++) out[i] = (unsigned char)(v >> (56 - 8 * i));
}

// A component over one file, through pread and pwrite.
struct FileComp {
  DA_IDX pub;
  int fd = -1;
  int64_t size = 0;
};

hs_int32_t FileRead(DA_IDX* idx, void* buf, int32_t n, int64_t off, int32_t* got) {
  FileComp* c = (FileComp*)idx;
  ssize_t r = pread(c->fd, buf, (size_t)n, off);
  *got = r < 0 ? 0 : (int32_t)r;
  return r < 0 ? (hs_int32_t)0x80000220 : 0;
}
hs_int32_t FileWrite(DA_IDX* idx, const void* buf, int32_t n, int64_t off, int32_t* put) {
  FileComp* c = (FileComp*)idx;
  ssize_t r = pwrite(c->fd, buf, (size_t)n, off);
  if (r != n) return (hs_int32_t)0x80000220;
  if (off + n > c->size) c->size = off + n;
  *put = n;
  return 0;
}

void OpenComp(FileComp* c, const std::string& path, SKB_KEY* skb, bool create) {
  memset(&c->pub, 0, sizeof c->pub);
  c->fd = open(path.c_str(), create ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDWR, 0600);
  if (c->fd < 0) vs::Fail("cannot open %s", path.c_str());
  c->size = lseek(c->fd, 0, SEEK_END);
  c->pub.mt.readidx = FileRead;
  c->pub.mt.writeidx = FileWrite;
  c->pub.skb = skb;
  c->pub.filesize = &c->size;
  c->pub.thrno = -1;
}

DB* OpenTree(FileComp* c, uint32_t mode, uint32_t cache, bool sorted) {
  BTREEINFO info;
  memset(&info, 0, sizeof info);
  info.flags = 1;
  info.psize = 8192;
  info.cachesize = cache;
  info.segsize = INT64_MAX;
  info.openmode = mode;
  info.dsize = 8;
  info.options_present = 1;
  info.sorted = sorted;
  IX_HEADER_D h{IX_VERSION, IX_GLOBAL_BTREE, INT64_MAX, 8, IX_CLEAN};
  DB* db = nullptr;
  if (__bt_open(&c->pub, mode, &info, &h, &db, 0) != 0) vs::Fail("btree open, phase 0");
  if (mode != BT_OM_CREATE && pread(c->fd, &h, sizeof h, 0) != (ssize_t)sizeof h) vs::Fail("header");
  if (__bt_open(&c->pub, mode, &info, &h, &db, 1) != 0) vs::Fail("btree open, phase 1");
  if (mode == BT_OM_CREATE) {
    unsigned char tbl[256];
    for (int i = 0; i < 256; i++) tbl[i] = (unsigned char)i;
    if (__bt_trntbl(db, tbl, IX_WRITE_TRNTBL) != 0) vs::Fail("translation table");
  }
  return db;
}

// Builds the tree from the keys in the given row order; returns seconds.
double Build(const std::string& path, SKB_KEY* skb, uint32_t cache, int64_t nkeys, bool sorted,
             const std::vector<int64_t>* order) {
  FileComp c;
  OpenComp(&c, path, skb, true);
  double t0 = vs::Now();
  DB* db = OpenTree(&c, BT_OM_CREATE, cache, sorted);
  unsigned char rec[16];
  for (int64_t i = 0; i < nkeys; i++) {
    int64_t r = order ? (*order)[(size_t)i] : i + 1;
    BigEndian(KeyOf(r), rec);
    DBT key{rec, 8};
    int rc;
    if (sorted) {
      BigEndian((uint64_t)r, rec + 8);
      DBT data{rec + 8, 8};
      rc = db->put(db, &key, &data, R_SETCURSOR);
    } else {
      DBT data{&r, 8};
      rc = db->put(db, &key, &data, R_PUT);
    }
    if (rc != 0) vs::Fail("btree put %lld: %d", (long long)r, rc);
    db->next_append = i + 2;
  }
  if (__bt_close(db, -1, nullptr, 1) != 0) vs::Fail("btree close");
  fsync(c.fd);
  double t = vs::Now() - t0;
  close(c.fd);
  return t;
}

int Ours(const vs::Args& args, const std::string& dir, int64_t nkeys, int64_t nlook, uint32_t cache) {
  SKB_KEY skb;
  skbmeminit(&skb, 8, 8);
  std::string path = dir + "/btree.idx";
  // Random keys in row order: the rows come in order, the keys do not.
  double tbuild = Build(path, &skb, cache, nkeys, false, nullptr);

  FileComp c;
  OpenComp(&c, path, &skb, false);
  DB* db = OpenTree(&c, BT_OM_READ, cache, false);
  double t0 = vs::Now();
  int64_t found = 0, rowsum = 0;
  unsigned char kb[8];
  for (int64_t i = 0; i < nlook; i++) {
    BigEndian(KeyOf(LookupRow(i, nkeys)), kb);
    DBT key{kb, 8}, data;
    int rc = db->get(db, &key, &data, 0);
    if (rc < 0) vs::Fail("btree get");
    if (rc == 0) {
      found++;
      uint64_t v = 0;
      const unsigned char* p = (const unsigned char*)data.data;
      for (int j = 0; j < 8; j++) v = (v << 8) | p[j];
      rowsum += (int64_t)v;
    }
  }
  double tlook = vs::Now() - t0;
  __bt_close(db, -1, nullptr, 1);
  close(c.fd);

  // The same keys sorted, then through the sorted append: the sort is
  // timed, as the peer's CREATE INDEX sorts its keys in its time.
  double ts0 = vs::Now();
  std::vector<int64_t> order((size_t)nkeys);
  for (int64_t i = 0; i < nkeys; i++) order[(size_t)i] = i + 1;
  std::sort(order.begin(), order.end(), [](int64_t a, int64_t b) {
    uint64_t x = KeyOf(a), y = KeyOf(b);
    return x < y || (x == y && a < b);
  });
  double tsort = vs::Now() - ts0;
  double tsorted = tsort + Build(dir + "/btree-sorted.idx", &skb, cache, nkeys, true, &order);
  unlink(path.c_str());
  unlink((dir + "/btree-sorted.idx").c_str());

  vs::Result("btree.build", tbuild, (double)nkeys, "keys=%lld", (long long)nkeys);
  vs::Result("btree.lookup", tlook, (double)nlook, "keys=%lld found=%lld rowsum=%lld", (long long)nkeys,
             (long long)found, (long long)rowsum);
  vs::Result("btree.sorted", tsorted, (double)nkeys, "keys=%lld sort=%.3f", (long long)nkeys, tsort);
  (void)args;
  return 0;
}

#ifdef RYXO_BENCH_SQLITE
sqlite3* gDb = nullptr;
void Exec(const char* sql) { vs::SqlExec(gDb, sql); }

int Peer(const std::string& dir, int64_t nkeys, int64_t nlook, uint32_t cache) {
  std::string path = dir + "/btree.sqlite";
  gDb = vs::SqlOpenFresh(path, cache, 1);
  vs::SqlFillInts(gDb, "k", nkeys, [](int64_t r) { return (int64_t)KeyOf(r); });
  double t0 = vs::Now();
  Exec("CREATE INDEX i ON t (k)");
  vs::SyncFile(path);
  double tbuild = vs::Now() - t0;

  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(gDb, "SELECT rowid FROM t WHERE k = ?", -1, &q, nullptr) != SQLITE_OK)
    vs::Fail("sqlite: prepare");
  t0 = vs::Now();
  int64_t found = 0, rowsum = 0;
  for (int64_t i = 0; i < nlook; i++) {
    sqlite3_bind_int64(q, 1, (sqlite3_int64)KeyOf(LookupRow(i, nkeys)));
    int rc = sqlite3_step(q);
    if (rc == SQLITE_ROW) {
      found++;
      rowsum += sqlite3_column_int64(q, 0);
    } else if (rc != SQLITE_DONE) {
      vs::Fail("sqlite: lookup");
    }
    sqlite3_reset(q);
  }
  double tlook = vs::Now() - t0;
  sqlite3_finalize(q);
  sqlite3_close(gDb);
  unlink(path.c_str());
  vs::Result("btree.build", tbuild, (double)nkeys, "keys=%lld", (long long)nkeys);
  vs::Result("btree.lookup", tlook, (double)nlook, "keys=%lld found=%lld rowsum=%lld", (long long)nkeys,
             (long long)found, (long long)rowsum);
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  std::string side = args.Get("side", "ours");
  const char* dir = args.Get("dir", nullptr);
  if (!dir) vs::Fail("usage: vs_btree --side ours|sqlite --dir DIR [--scale S] [--cache-mb N]");
  double scale = args.Num("scale", 1.0);
  int64_t nkeys = std::max<int64_t>(1000, (int64_t)(10e6 * scale));
  int64_t nlook = std::max<int64_t>(1000, (int64_t)(1e6 * scale));
  uint32_t cache = (uint32_t)(args.Num("cache-mb", 64) * 1024 * 1024);
  if (side == "sqlite") {
#ifdef RYXO_BENCH_SQLITE
    return Peer(dir, nkeys, nlook, cache);
#else
    printf("UNAVAILABLE SQLite library not found at build time\n");
    return 0;
#endif
  }
  return Ours(args, dir, nkeys, nlook, cache);
}
