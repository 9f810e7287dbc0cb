// dss: the decision-support query set, an order-processing business at a
// chosen scale, loaded and queried by our side and by SQLite.
//
// The data (every value a function of the seed, the table and the row
// number, so any block of rows can be made on its own; keys 1..N):
//   region    5 rows: AFRICA, AMERICA, ASIA, EUROPE, MIDDLE EAST
//   nation    25 rows: fixed country names, each in a fixed region
//   supplier  10,000 x S: "Supplier#" and the key in 9 digits, a nation,
//             a balance of -999.99 .. 9999.99 in cents
//   customer  150,000 x S: "Customer#%09d", a nation, a balance as above,
//             one of five market segments
//   part      200,000 x S: a name of three of 20 colours (repeats allowed),
//             a brand "Brand#MN" (M, N 1..5), a type of three words, a size
//             1..50, a retail price 900 + (key mod 1000)/10 + (key/1000 mod 10)/100
//   orders    1,500,000 x S: a customer whose key is not a multiple of 3
//             (a third of the customers orders nothing), a date 1992-01-01
//             .. 1998-08-02, one of five priorities; its status and total
//             follow from its lines: F when every line is F, O when every
//             line is O, else P; the total the sum of extendedprice *
//             (1 + tax) * (1 - discount), rounded to cents
//   lineitem  1..7 lines an order (about 6,000,000 x S): a part and a
//             supplier, a quantity 1..50, the extended price quantity x the
//             part's price, a discount 0.00..0.10 and a tax 0.00..0.08, the
//             ship date 1..121 days after the order, the commit date 30..90
//             days after it, the receipt 1..30 days after the shipment; the
//             return flag R or A when received by 1995-06-17, else N; the
//             line status O when shipped after 1995-06-17, else F; one of
//             seven ship modes
// Dates are whole numbers yyyymmdd of the real calendar.  Money is whole
// cents, printed with two decimals; rates with two decimals.
//
//   gen     DIR/<table>.csv (no header, comma separated, no quoting) and
//           DIR/counts.txt, made in blocks of rows by several threads and
//           written in order
//   ours    the real worker started the parent's way (user "bench"), an
//           SQL connection over DATADIR, the seven tables made by CREATE
//           TABLE (NUM and CHAR(n)), each CSV file appended by the client's
//           append path (the library assigned, the table opened for update,
//           the append start, rows in frames on the data connection, the
//           status and the close), then the indexes by CREATE [UNIQUE]
//           INDEX, then each query: prepare, describe, fetch, the rows from
//           the data connection decoded by the describe's column types and
//           lengths, destroy.  A query that fails prints FAIL and the
//           next one runs; a worker that ends (or reports a sanitizer's
//           finding) leaves its log on standard error and a new worker
//           takes the tables over
//   sqlite  the same tables (INTEGER, REAL, TEXT) filled by prepared
//           inserts in one transaction, the indexes and ANALYZE, then each
//           query stepped to its last row
//
// Each query is timed from its prepare to its last row (ours: to the
// destroy's reply); a query file's "-- limit: N" line ends it after N rows.
// A query still running after --timeout seconds (default 600, 0 for none)
// prints "FAIL dss.qNN timeout after S s": ours kills its worker and starts
// another, SQLite's statement is interrupted.
// The rows of the last run go to RESULTS/<side>/qNN.txt, one a line, fields
// separated by '|', numbers "%.17g", characters without trailing blanks, a
// missing value as the empty field.
//
//   vs_dss --side gen --scale S --out DIR [--threads T] [--seed N]
//   vs_dss --side ours --csv DIR --dir DATADIR --results OUT [--queries q01,q02]
//          [--repeat N] [--sqldir DIR] [--timeout S] [--serve 1]
//   vs_dss --side sqlite --csv DIR --db FILE --results OUT [--threads T] [same options]
//
// --serve 1: after the load, READY; then each query named on a line of
// standard input (one of --queries), "DONE qNN" after its runs.  Our side
// also writes each query's plan (_METHOD, at an untimed prepare) to
// RESULTS/ours/qNN.plan.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tkdirs.h"
#include "tksql.h"
#include "tkwire.h"
#include "tkworker.h"
#include "vsmain.h"
#include "vssqlw.h"
#ifdef RYXO_BENCH_SQLITE
#include "vssqlite.h"
#endif

namespace {

using vs::Watchdog;

constexpr uint64_t kSeed = 0xd55a7e11ull;
constexpr int kLongMs = 3600 * 1000;
const char* const kUser = "bench";

// ------------------------------------------------------------ the schema
enum class Kind { kInt, kDbl, kChar };
struct Col {
  const char* name;
  Kind kind;
  int len;  // characters: CHAR(len)
};
struct Table {
  const char* name;
  const char* key;  // the unique key's column (null: lineitem)
  std::vector<Col> cols;
};

const std::vector<Table>& Schema() {
  static const std::vector<Table> t = {
      {"region", "r_regionkey", {{"r_regionkey", Kind::kInt, 0}, {"r_name", Kind::kChar, 12}}},
      {"nation",
       "n_nationkey",
       {{"n_nationkey", Kind::kInt, 0}, {"n_name", Kind::kChar, 16}, {"n_regionkey", Kind::kInt, 0}}},
      {"supplier",
       "s_suppkey",
       {{"s_suppkey", Kind::kInt, 0},
        {"s_name", Kind::kChar, 18},
        {"s_nationkey", Kind::kInt, 0},
        {"s_acctbal", Kind::kDbl, 0}}},
      {"customer",
       "c_custkey",
       {{"c_custkey", Kind::kInt, 0},
        {"c_name", Kind::kChar, 18},
        {"c_nationkey", Kind::kInt, 0},
        {"c_acctbal", Kind::kDbl, 0},
        {"c_mktsegment", Kind::kChar, 10}}},
      {"part",
       "p_partkey",
       {{"p_partkey", Kind::kInt, 0},
        {"p_name", Kind::kChar, 32},
        {"p_brand", Kind::kChar, 8},
        {"p_type", Kind::kChar, 25},
        {"p_size", Kind::kInt, 0},
        {"p_retailprice", Kind::kDbl, 0}}},
      {"orders",
       "o_orderkey",
       {{"o_orderkey", Kind::kInt, 0},
        {"o_custkey", Kind::kInt, 0},
        {"o_orderstatus", Kind::kChar, 1},
        {"o_totalprice", Kind::kDbl, 0},
        {"o_orderdate", Kind::kInt, 0},
        {"o_orderpriority", Kind::kChar, 15}}},
      {"lineitem",
       nullptr,
       {{"l_orderkey", Kind::kInt, 0},
        {"l_partkey", Kind::kInt, 0},
        {"l_suppkey", Kind::kInt, 0},
        {"l_linenumber", Kind::kInt, 0},
        {"l_quantity", Kind::kDbl, 0},
        {"l_extendedprice", Kind::kDbl, 0},
        {"l_discount", Kind::kDbl, 0},
        {"l_tax", Kind::kDbl, 0},
        {"l_returnflag", Kind::kChar, 1},
        {"l_linestatus", Kind::kChar, 1},
        {"l_shipdate", Kind::kInt, 0},
        {"l_commitdate", Kind::kInt, 0},
        {"l_receiptdate", Kind::kInt, 0},
        {"l_shipmode", Kind::kChar, 10}}},
  };
  return t;
}

// The index statements, the same on every side: a unique index on each
// key (named as its column, as a simple index must be), and one on
// lineitem's order key.
std::vector<std::string> IndexStatements() {
  std::vector<std::string> v;
  for (const Table& t : Schema())
    if (t.key) v.push_back(std::string("CREATE UNIQUE INDEX ") + t.key + " ON " + t.name + " (" + t.key + ")");
  v.push_back("CREATE INDEX l_orderkey ON lineitem (l_orderkey)");
  return v;
}

// ------------------------------------------------------------ the generator
uint64_t Mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Days since 1970-01-01 of a date of the civil calendar, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
int64_t Yyyymmdd(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  const int64_t y = yoe + era * 400 + (m <= 2);
  return y * 10000 + m * 100 + d;
}

const char* const kRegions[5] = {"AFRICA", "AMERICA", "ASIA", "EUROPE", "MIDDLE EAST"};
struct Nation {
  const char* name;
  int region;
};
const Nation kNations[25] = {
    {"ALGERIA", 1},    {"ARGENTINA", 2},    {"BRAZIL", 2},         {"CANADA", 2},        {"EGYPT", 5},
    {"ETHIOPIA", 1},   {"FRANCE", 4},       {"GERMANY", 4},        {"INDIA", 3},         {"INDONESIA", 3},
    {"IRAN", 5},       {"IRAQ", 5},         {"JAPAN", 3},          {"JORDAN", 5},        {"KENYA", 1},
    {"MOROCCO", 1},    {"MOZAMBIQUE", 1},   {"PERU", 2},           {"CHINA", 3},         {"ROMANIA", 4},
    {"SAUDI ARABIA", 5}, {"VIETNAM", 3},    {"RUSSIA", 4},         {"UNITED KINGDOM", 4}, {"UNITED STATES", 2}};
const char* const kSegments[5] = {"AUTOMOBILE", "BUILDING", "FURNITURE", "HOUSEHOLD", "MACHINERY"};
const char* const kColours[20] = {"amber", "azure", "beige", "black", "blue",  "bronze", "brown",
                                  "coral", "cream", "cyan",  "forest", "gold", "green", "grey",
                                  "ivory", "lemon", "lime",  "navy",  "olive", "orange"};
const char* const kType1[6] = {"ECONOMY", "STANDARD", "PROMO", "SMALL", "LARGE", "MEDIUM"};
const char* const kType2[5] = {"ANODIZED", "BRUSHED", "BURNISHED", "PLATED", "POLISHED"};
const char* const kType3[5] = {"TIN", "NICKEL", "BRASS", "STEEL", "COPPER"};
const char* const kPriorities[5] = {"1-URGENT", "2-HIGH", "3-MEDIUM", "4-NOT SPECIFIED", "5-LOW"};
const char* const kModes[7] = {"AIR", "FOB", "MAIL", "RAIL", "REG AIR", "SHIP", "TRUCK"};

enum TableId : uint64_t { kSupplier = 3, kCustomer = 4, kPart = 5, kOrders = 6, kLine = 7 };

struct Sizes {
  int64_t supp, cust, part, orders;
};
int64_t Scaled(double base, double scale) {
  int64_t n = (int64_t)std::llround(base * scale);
  return n < 1 ? 1 : n;
}
Sizes SizesAt(double scale) {
  return {Scaled(10000, scale), Scaled(150000, scale), Scaled(200000, scale), Scaled(1500000, scale)};
}

// The CSV text of a block, built by appending.
class Out {
 public:
  explicit Out(std::string* s) : s_(*s) {}
  Out& Int(int64_t v) {
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    s_.append(b, (size_t)(r.ptr - b));
    return *this;
  }
  // Hundredths: cents as money, or a rate.
  Out& Hundredths(int64_t v) {
    if (v < 0) {
      s_ += '-';
      v = -v;
    }
    Int(v / 100);
    const char d[3] = {'.', (char)('0' + v % 100 / 10), (char)('0' + v % 10)};
    s_.append(d, 3);
    return *this;
  }
  Out& Str(const char* p) {
    s_ += p;
    return *this;
  }
  Out& Ch(char c) {
    s_ += c;
    return *this;
  }
  Out& Padded9(const char* prefix, int64_t v) {
    char b[40];
    int n = snprintf(b, sizeof b, "%s%09lld", prefix, (long long)v);
    s_.append(b, (size_t)n);
    return *this;
  }
  Out& Sep() { return Ch(','); }
  Out& End() { return Ch('\n'); }

 private:
  std::string& s_;
};

class Gen {
 public:
  Gen(uint64_t seed, double scale) : seed_(seed), n_(SizesAt(scale)) {
    first_ = DaysFromCivil(1992, 1, 1);
    last_ = DaysFromCivil(1998, 8, 2);
    cutoff_ = DaysFromCivil(1995, 6, 17);
  }
  const Sizes& sizes() const { return n_; }

  uint64_t H(uint64_t table, uint64_t row, uint64_t col) const {
    return Mix(seed_ ^ Mix((table << 56) ^ (row << 4) ^ col));
  }
  int64_t Uniform(uint64_t h, int64_t lo, int64_t hi) const { return lo + (int64_t)(h % (uint64_t)(hi - lo + 1)); }

  static int64_t PriceCents(int64_t pk) { return 90000 + 10 * (pk % 1000) + (pk / 1000) % 10; }

  void Region(Out& o) const {
    for (int i = 0; i < 5; i++) o.Int(i + 1).Sep().Str(kRegions[i]).End();
  }
  void Nations(Out& o) const {
    for (int i = 0; i < 25; i++) o.Int(i + 1).Sep().Str(kNations[i].name).Sep().Int(kNations[i].region).End();
  }
  void Supplier(int64_t k, Out& o) const {
    o.Int(k).Sep().Padded9("Supplier#", k).Sep().Int(Uniform(H(kSupplier, k, 0), 1, 25)).Sep();
    o.Hundredths(Uniform(H(kSupplier, k, 1), -99999, 999999)).End();
  }
  void Customer(int64_t k, Out& o) const {
    o.Int(k).Sep().Padded9("Customer#", k).Sep().Int(Uniform(H(kCustomer, k, 0), 1, 25)).Sep();
    o.Hundredths(Uniform(H(kCustomer, k, 1), -99999, 999999)).Sep();
    o.Str(kSegments[H(kCustomer, k, 2) % 5]).End();
  }
  void Part(int64_t k, Out& o) const {
    o.Int(k).Sep();
    for (int i = 0; i < 3; i++) {
      if (i) o.Ch(' ');
      o.Str(kColours[H(kPart, k, 1 + (uint64_t)i) % 20]);
    }
    const uint64_t b = H(kPart, k, 4), t = H(kPart, k, 5);
    o.Sep().Str("Brand#").Int(1 + (int64_t)(b % 5)).Int(1 + (int64_t)(b / 5 % 5)).Sep();
    o.Str(kType1[t % 6]).Ch(' ').Str(kType2[t / 6 % 5]).Ch(' ').Str(kType3[t / 30 % 5]).Sep();
    o.Int(Uniform(H(kPart, k, 6), 1, 50)).Sep().Hundredths(PriceCents(k)).End();
  }
  // An order and its lines: the number of lines.
  int Order(int64_t k, Out& ord, Out& lines) const {
    const int nl = 1 + (int)(H(kOrders, k, 0) % 7);
    // The i-th (from 0) customer key that is not a multiple of 3.
    const int64_t with = n_.cust - n_.cust / 3;
    const int64_t i = (int64_t)(H(kOrders, k, 1) % (uint64_t)with);
    const int64_t cust = i + i / 2 + 1;
    const int64_t od = Uniform(H(kOrders, k, 2), first_, last_);
    int nf = 0, no = 0;
    int64_t total = 0;  // in 1/10000 of a cent
    for (int l = 1; l <= nl; l++) {
      const uint64_t r = (uint64_t)k * 8 + (uint64_t)l;
      const int64_t pk = Uniform(H(kLine, r, 0), 1, n_.part);
      const int64_t sk = Uniform(H(kLine, r, 1), 1, n_.supp);
      const int64_t qty = Uniform(H(kLine, r, 2), 1, 50);
      const int64_t ext = qty * PriceCents(pk);
      const int64_t disc = Uniform(H(kLine, r, 3), 0, 10);
      const int64_t tax = Uniform(H(kLine, r, 4), 0, 8);
      const int64_t ship = od + Uniform(H(kLine, r, 5), 1, 121);
      const int64_t commit = od + Uniform(H(kLine, r, 6), 30, 90);
      const int64_t receipt = ship + Uniform(H(kLine, r, 7), 1, 30);
      const char flag = receipt <= cutoff_ ? ((H(kLine, r, 8) & 1) ? 'R' : 'A') : 'N';
      const char status = ship > cutoff_ ? 'O' : 'F';
      (status == 'F' ? nf : no)++;
      total += ext * (100 + tax) * (100 - disc);
      lines.Int(k).Sep().Int(pk).Sep().Int(sk).Sep().Int(l).Sep().Int(qty).Sep().Hundredths(ext).Sep();
      lines.Hundredths(disc).Sep().Hundredths(tax).Sep().Ch(flag).Sep().Ch(status).Sep();
      lines.Int(Yyyymmdd(ship)).Sep().Int(Yyyymmdd(commit)).Sep().Int(Yyyymmdd(receipt)).Sep();
      lines.Str(kModes[H(kLine, r, 9) % 7]).End();
    }
    const char st = nf == nl ? 'F' : no == nl ? 'O' : 'P';
    ord.Int(k).Sep().Int(cust).Sep().Ch(st).Sep().Hundredths((total + 5000) / 10000).Sep();
    ord.Int(Yyyymmdd(od)).Sep().Str(kPriorities[H(kOrders, k, 3) % 5]).End();
    return nl;
  }

 private:
  uint64_t seed_;
  Sizes n_;
  int64_t first_, last_, cutoff_;
};

int OpenNew(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (fd < 0) vs::Fail("dss: cannot create %s: %s", path.c_str(), strerror(errno));
  return fd;
}
void WriteOut(int fd, const std::string& s, const char* what) {
  if (vs::WriteAll(fd, (const unsigned char*)s.data(), s.size()) < 0)
    vs::Fail("dss: writing %s: %s", what, strerror(errno));
}

// Makes `nblocks` blocks of one or more files' text with `threads`
// threads, a round of `threads` blocks at a time, and writes each round in
// block order while the next is made.  fill(block, texts, rows) appends
// the block's text of each file and adds its row counts.
void Blocks(int64_t nblocks, int threads, const std::vector<int>& fds, const std::vector<const char*>& names,
            const std::function<void(int64_t, std::vector<std::string>&, std::vector<int64_t>&)>& fill,
            std::vector<int64_t>* rows) {
  const size_t nf = fds.size();
  struct Slot {
    std::vector<std::string> text;
    std::vector<int64_t> rows;
  };
  std::vector<Slot> sets[2];
  for (auto& s : sets) s.assign((size_t)threads, Slot{std::vector<std::string>(nf), std::vector<int64_t>(nf, 0)});
  std::thread writer;
  int64_t round = 0;
  for (int64_t b0 = 0; b0 < nblocks; b0 += threads, round++) {
    std::vector<Slot>& set = sets[round % 2];
    const int n = (int)std::min<int64_t>(threads, nblocks - b0);
    std::vector<std::thread> ts;
    for (int t = 0; t < n; t++) {
      ts.emplace_back([&, t] {
        Slot& s = set[(size_t)t];
        for (size_t f = 0; f < nf; f++) s.text[f].clear(), s.rows[f] = 0;
        fill(b0 + t, s.text, s.rows);
      });
    }
    for (auto& t : ts) t.join();
    if (writer.joinable()) writer.join();
    for (int t = 0; t < n; t++)
      for (size_t f = 0; f < nf; f++) (*rows)[f] += set[(size_t)t].rows[f];
    writer = std::thread([&, n, &set = set] {
      for (int t = 0; t < n; t++)
        for (size_t f = 0; f < nf; f++) WriteOut(fds[f], set[(size_t)t].text[f], names[f]);
    });
  }
  if (writer.joinable()) writer.join();
}

void Generate(const std::string& dir, double scale, int threads, uint64_t seed) {
  if (!(scale > 0) || scale > 1000) vs::Fail("dss: --scale must be above 0 and at most 1000");
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    vs::Fail("dss: cannot make %s: %s", dir.c_str(), strerror(errno));
  const Gen g(seed, scale);
  const Sizes& n = g.sizes();
  const double t0 = vs::Now();
  std::string counts;
  int64_t total = 0;
  auto note = [&](const char* table, int64_t r) {
    counts += std::string(table) + " " + std::to_string(r) + "\n";
    total += r;
  };
  {
    std::string s;
    Out o(&s);
    g.Region(o);
    int fd = OpenNew(dir + "/region.csv");
    WriteOut(fd, s, "region");
    close(fd);
    note("region", 5);
    s.clear();
    g.Nations(o);
    fd = OpenNew(dir + "/nation.csv");
    WriteOut(fd, s, "nation");
    close(fd);
    note("nation", 25);
  }
  constexpr int64_t kPerBlock = 20000;  // rows (orders) a block
  auto simple = [&](const char* table, int64_t rows, void (Gen::*row)(int64_t, Out&) const) {
    std::vector<int> fds = {OpenNew(dir + "/" + table + ".csv")};
    std::vector<int64_t> got(1, 0);
    Blocks((rows + kPerBlock - 1) / kPerBlock, threads, fds, {table},
           [&](int64_t b, std::vector<std::string>& text, std::vector<int64_t>& r) {
             Out o(&text[0]);
             const int64_t hi = std::min(rows, (b + 1) * kPerBlock);
             for (int64_t k = b * kPerBlock + 1; k <= hi; k++) (g.*row)(k, o);
             r[0] = hi - b * kPerBlock;
           },
           &got);
    close(fds[0]);
    note(table, got[0]);
  };
  simple("supplier", n.supp, &Gen::Supplier);
  simple("customer", n.cust, &Gen::Customer);
  simple("part", n.part, &Gen::Part);
  {
    std::vector<int> fds = {OpenNew(dir + "/orders.csv"), OpenNew(dir + "/lineitem.csv")};
    std::vector<int64_t> got(2, 0);
    constexpr int64_t kOrdersPerBlock = kPerBlock / 4;
    Blocks((n.orders + kOrdersPerBlock - 1) / kOrdersPerBlock, threads, fds, {"orders", "lineitem"},
           [&](int64_t b, std::vector<std::string>& text, std::vector<int64_t>& r) {
             Out o(&text[0]), l(&text[1]);
             const int64_t hi = std::min(n.orders, (b + 1) * kOrdersPerBlock);
             for (int64_t k = b * kOrdersPerBlock + 1; k <= hi; k++) r[1] += g.Order(k, o, l);
             r[0] = hi - b * kOrdersPerBlock;
           },
           &got);
    close(fds[0]);
    close(fds[1]);
    note("orders", got[0]);
    note("lineitem", got[1]);
  }
  int fd = OpenNew(dir + "/counts.txt");
  WriteOut(fd, counts, "counts");
  close(fd);
  const double sec = vs::Now() - t0;
  vs::Result("dss.gen", sec, (double)total, "rows=%lld lines_per_s=%.0f threads=%d", (long long)total,
             (double)total / sec, threads);
}

// ------------------------------------------------------------ CSV input
// Reads a CSV file in large pieces and hands each whole line to `line`
// (without its '\n'); the line is cut into fields by the caller.
template <class F>
void EachLine(const std::string& path, F line) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) vs::Fail("dss: cannot open %s: %s", path.c_str(), strerror(errno));
  std::vector<char> buf(8u << 20);
  size_t have = 0;
  int64_t lineno = 0;
  for (;;) {
    ssize_t got = read(fd, buf.data() + have, buf.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) vs::Fail("dss: reading %s: %s", path.c_str(), strerror(errno));
    have += (size_t)got;
    size_t at = 0;
    for (;;) {
      const char* nl = (const char*)memchr(buf.data() + at, '\n', have - at);
      if (!nl) break;
      line(buf.data() + at, (size_t)(nl - (buf.data() + at)), ++lineno);
      at = (size_t)(nl - buf.data()) + 1;
    }
    if (got == 0) {
      if (at < have) line(buf.data() + at, have - at, ++lineno);
      break;
    }
    memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
    if (have == buf.size())
      vs::Fail("dss: %s: line %lld longer than %zu bytes", path.c_str(), (long long)lineno + 1, have);
  }
  close(fd);
}

// Cuts a line into exactly `n` fields (pointers and lengths).
void Fields(const std::string& path, int64_t lineno, const char* p, size_t len, size_t n,
            std::vector<std::pair<const char*, size_t>>* f) {
  f->clear();
  const char* end = p + len;
  for (;;) {
    const char* c = (const char*)memchr(p, ',', (size_t)(end - p));
    if (!c) c = end;
    f->emplace_back(p, (size_t)(c - p));
    if (c == end) break;
    p = c + 1;
  }
  if (f->size() != n)
    vs::Fail("dss: %s line %lld: %zu fields, expected %zu", path.c_str(), (long long)lineno, f->size(), n);
}

double ParseNum(const std::string& path, int64_t lineno, const char* p, size_t n) {
  double v = 0;
  auto r = std::from_chars(p, p + n, v);
  if (r.ec != std::errc() || r.ptr != p + n)
    vs::Fail("dss: %s line %lld: '%.*s' is not a number", path.c_str(), (long long)lineno, (int)n, p);
  return v;
}

// ------------------------------------------------------------ queries
struct QueryFile {
  std::string name;  // qNN
  std::string text;  // the statement, without comment lines and a closing ';'
  int64_t limit = -1;
};

std::vector<QueryFile> LoadQueries(const std::string& sqldir, const std::string& only) {
  std::vector<std::string> names;
  if (!only.empty()) {
    size_t at = 0;
    while (at <= only.size()) {
      size_t c = only.find(',', at);
      if (c == std::string::npos) c = only.size();
      if (c > at) names.push_back(only.substr(at, c - at));
      at = c + 1;
    }
  } else {
    DIR* d = opendir(sqldir.c_str());
    if (!d) vs::Fail("dss: cannot list %s: %s", sqldir.c_str(), strerror(errno));
    while (struct dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".sql") == 0) names.push_back(n.substr(0, n.size() - 4));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
  }
  std::vector<QueryFile> qs;
  for (const std::string& n : names) {
    const std::string path = sqldir + "/" + n + ".sql";
    FILE* f = fopen(path.c_str(), "r");
    if (!f) vs::Fail("dss: cannot read %s: %s", path.c_str(), strerror(errno));
    QueryFile q;
    q.name = n;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
      const char* p = line;
      while (*p == ' ' || *p == '\t') p++;
      // Comment lines are dropped (our SQL has no comments); the rest of
      // the text goes as written, line ends included.
      if (strncmp(p, "--", 2) == 0) {
        const char* l = p + 2;
        while (*l == ' ' || *l == '\t') l++;
        if (strncmp(l, "limit:", 6) == 0) {
          char* end = nullptr;
          q.limit = strtoll(l + 6, &end, 10);
          if (q.limit < 1 || !end || (*end && !isspace((unsigned char)*end)))
            vs::Fail("dss: %s: a limit line needs a whole number above 0", path.c_str());
        }
        continue;
      }
      q.text += line;
    }
    fclose(f);
    while (!q.text.empty() && (isspace((unsigned char)q.text.back()) || q.text.back() == ';')) q.text.pop_back();
    if (q.text.empty()) vs::Fail("dss: %s holds no statement", path.c_str());
    qs.push_back(q);
  }
  return qs;
}

// The decoded rows of a query, kept until its time is taken.
struct Value {
  enum : char { kNull, kInt, kDbl, kText } kind = kNull;
  int64_t i = 0;
  double d = 0;
  uint32_t off = 0, len = 0;  // text in the result's arena
};
struct ResultSet {
  size_t ncols = 0;
  std::vector<Value> vals;
  std::string arena;
  int64_t rows = 0;
  void Text(const char* p, size_t n) {
    while (n > 0 && p[n - 1] == ' ') n--;
    Value v;
    v.kind = Value::kText;
    v.off = (uint32_t)arena.size();
    v.len = (uint32_t)n;
    arena.append(p, n);
    vals.push_back(v);
  }
};

void MakeDirs(const std::string& path) {
  for (size_t at = 1; at <= path.size(); at++) {
    if (at == path.size() || path[at] == '/') {
      std::string p = path.substr(0, at);
      if (mkdir(p.c_str(), 0755) != 0 && errno != EEXIST)
        vs::Fail("dss: cannot make %s: %s", p.c_str(), strerror(errno));
    }
  }
}

void WriteResult(const std::string& dir, const std::string& name, const ResultSet& rs) {
  std::string s;
  char b[40];
  for (int64_t r = 0; r < rs.rows; r++) {
    for (size_t c = 0; c < rs.ncols; c++) {
      if (c) s += '|';
      const Value& v = rs.vals[(size_t)r * rs.ncols + c];
      switch (v.kind) {
        case Value::kNull:
          break;
        case Value::kInt:
          s += std::to_string(v.i);
          break;
        case Value::kDbl:
          if (std::isnan(v.d)) break;
          s.append(b, (size_t)snprintf(b, sizeof b, "%.17g", v.d));
          break;
        case Value::kText:
          s.append(rs.arena, v.off, v.len);
          break;
      }
    }
    s += '\n';
  }
  const std::string path = dir + "/" + name + ".txt";
  int fd = OpenNew(path);
  WriteOut(fd, s, path.c_str());
  close(fd);
}

// A message on one line: its lines joined by blanks, runs of blanks and
// control bytes made one blank, at most 300 bytes.
std::string OneLine(const std::string& s) {
  std::string o;
  for (char c : s) {
    const bool blank = (unsigned char)c <= ' ';
    if (blank && (o.empty() || o.back() == ' ')) continue;
    o += blank ? ' ' : c;
  }
  while (!o.empty() && o.back() == ' ') o.pop_back();
  if (o.size() > 300) o.resize(300);
  return o;
}

void Failed(const std::string& name, const std::string& why) {
  printf("FAIL dss.%s %s\n", name.c_str(), why.c_str());
  fflush(stdout);
}


std::string TimeoutText(double seconds) {
  char b[64];
  snprintf(b, sizeof b, "timeout after %g s", seconds);
  return b;
}

// ------------------------------------------------------------ our side
const char* SqlType(const Col& c, char* buf, size_t n) {
  if (c.kind == Kind::kChar) {
    snprintf(buf, n, "CHAR(%d)", c.len);
    return buf;
  }
  return "NUM";
}

class Ours {
 public:
  Ours(const std::string& dir, double timeout) : dir_(dir), timeout_(timeout) { Start(); }

  // Runs a statement without rows: 0, or the failure's first line in *why.
  bool Execute(const std::string& text, std::string* why) {
    testkit::SqlClient sql(W().client(), kLongMs);
    testkit::SqlExecuteReply x;
    if (!sql.Execute(Con(), text, &x)) {
      *why = x.why.empty() ? "no reply" : x.why;
      return false;
    }
    if (x.status() < 0 || x.error_reply) {
      char b[32];
      snprintf(b, sizeof b, "0x%08x ", (unsigned)x.status());
      *why = b + OneLine(x.log);
      return false;
    }
    return true;
  }
  void MustExecute(const std::string& text) {
    std::string why;
    if (!Execute(text, &why)) vs::Fail("dss: %s: %s\n%s", text.c_str(), why.c_str(), W().Log().c_str());
  }

  void Create() {
    for (const Table& t : Schema()) {
      std::string why;
      Execute(std::string("DROP TABLE ") + t.name, &why);  // a table of an earlier run
      std::string s = std::string("CREATE TABLE ") + t.name + " (";
      char b[32];
      for (size_t i = 0; i < t.cols.size(); i++)
        s += std::string(i ? ", " : "") + t.cols[i].name + " " + SqlType(t.cols[i], b, sizeof b);
      MustExecute(s + ")");
    }
  }

  // Every table's CSV appended: the rows loaded.
  int64_t Load(const std::string& csv) {
    testkit::AssignReq a;
    a.name = "DSSLOAD";
    a.dir = dir_;
    a.bufsize = 65536;
    a.user = kUser;
    testkit::Reply r = Send(0, testkit::AssignBody(a));
    std::string msg;
    size_t off = 0;
    if (r.hdr.id != 0 || r.hdr.rcode < 0 || !Counted(r.body, &off) || off + 4 > r.body.size())
      vs::Fail("dss: assign refused: %d 0x%x", r.hdr.id, (unsigned)r.hdr.rcode);
    const int32_t libid = testkit::GetBE32(r.body, off);
    int64_t rows = 0;
    for (const Table& t : Schema()) rows += Append(libid, t, csv + "/" + t.name + ".csv");
    std::string rel;
    testkit::PutBE32(&rel, libid);
    r = Send(1, rel);
    if (r.hdr.rcode < 0) vs::Fail("dss: release of the load library: 0x%x", (unsigned)r.hdr.rcode);
    return rows;
  }

  // Runs a query: false (and why) when it fails.
  // A query still running after the time limit ends with its worker
  // (killed).  A worker that ends (a crash) or whose log shows a
  // sanitizer's report fails the query; its log goes to standard error.
  // Either way a new worker takes the tables over for the next query.
  bool Query(const QueryFile& q, ResultSet* rs, double* secs, std::string* why) {
    bool ok, fired;
    {
      Watchdog wd(timeout_, [this] { W().Signal(SIGKILL); });
      ok = Query1(q, rs, secs, why);
      fired = wd.fired();
    }
    if (fired) {
      if (!ok) *why = TimeoutText(timeout_);
      Start();
      return ok;
    }
    const bool broken =
        !ok && (why->find("no reply") != std::string::npos || why->find("not sent") != std::string::npos);
    if (broken) {
      int status = 0;
      W().WaitExit(&status, 10000);
    }
    const std::string log = W().Log();
    const bool report = log.find("Sanitizer", seen_) != std::string::npos ||
                        log.find("runtime error:", seen_) != std::string::npos;
    seen_ = log.size();
    if (!broken && !report) return ok;
    fprintf(stderr, "dss: %s: the worker's log:\n%s\n", q.name.c_str(), log.c_str());
    if (ok) *why = "the worker's log holds a sanitizer's report";
    *why += broken ? " (the worker ended; its log is on standard error)" : " (its log is on standard error)";
    Start();
    return false;
  }

  bool Query1(const QueryFile& q, ResultSet* rs, double* secs, std::string* why) {
    testkit::SqlClient sql(W().client(), kLongMs);
    const double t0 = vs::Now();
    testkit::SqlPrepareReply p;
    if (!sql.Prepare(Con(), q.text, &p)) return Why("prepare", p, why);
    if (p.status() < 0 || p.error_reply) return Why("prepare", p, why);
    bool ok = Rows(sql, q, p, rs, why);
    testkit::SqlReply x;
    if (!sql.Destroy(p.stmtid, &x) || x.status() < 0) {
      if (ok) Why("destroy", x, why);
      ok = false;
    }
    *secs = vs::Now() - t0;
    return ok;
  }

  std::string Log() { return W().Log(); }

  // The query's plan as _METHOD lists it at its prepare (untimed; the
  // statement is destroyed unrun): the log's text, or why there is none.
  std::string Plan(const QueryFile& q) {
    std::string why;
    if (!Execute("RESET _METHOD", &why)) return "no plan: " + why + "\n";
    std::string plan;
    {
      testkit::SqlClient sql(W().client(), kLongMs);
      testkit::SqlPrepareReply p;
      if (!sql.Prepare(Con(), q.text, &p) || p.status() < 0 || p.error_reply) {
        plan = "no plan: " + (p.log.empty() ? p.why : p.log);
      } else {
        plan = p.log;
        testkit::SqlReply x;
        sql.Destroy(p.stmtid, &x);
      }
    }
    Execute("RESET NO_METHOD", &why);
    for (char& ch : plan)
      if (ch == '\0') ch = '\n';  // a log text may end in its NUL
    if (plan.empty() || plan.back() != '\n') plan += '\n';
    return plan;
  }

 private:
  static bool Counted(const std::string& b, size_t* off) {
    if (*off + 4 > b.size()) return false;
    const int32_t n = testkit::GetBE32(b, *off);
    if (n < 0 || (size_t)n > b.size() - *off - 4) return false;
    *off += 4 + (size_t)n;
    return true;
  }
  static bool Why(const char* step, const testkit::SqlReply& r, std::string* why) {
    char b[64];
    snprintf(b, sizeof b, "%s: 0x%08x ", step, (unsigned)r.status());
    std::string t = OneLine(r.log);
    if (t.empty()) t = r.why;
    *why = b + t;
    return false;
  }

  testkit::Reply Next() {
    testkit::Reply r;
    for (;;) {
      if (!testkit::ReadReply(W().client(), &r, kLongMs)) vs::Fail("dss: no reply; worker log:\n%s", W().Log().c_str());
      if (!testkit::IsKeepAlive(r.hdr)) return r;
    }
  }
  testkit::Reply Send(int32_t id, const std::string& body) {
    if (!W().client().Write(testkit::Request(id, body))) vs::Fail("dss: request %d not sent", id);
    return Next();
  }

  // One table's CSV file appended through the data connection.
  int64_t Append(int32_t libid, const Table& t, const std::string& path) {
    testkit::OpenReq o;
    o.libid = libid;
    o.name = t.name;
    o.mode = 4;  // update
    o.blocksize = 256 * 1024;
    o.user = kUser;
    testkit::Reply r = Send(8, testkit::OpenBody(o));
    size_t off = 0;
    if (r.hdr.id != 6 || !Counted(r.body, &off) || off + 36 > r.body.size())
      vs::Fail("dss: open of %s refused: %d 0x%x\n%s", t.name, r.hdr.id, (unsigned)r.hdr.rcode, W().Log().c_str());
    const int32_t openid = testkit::GetBE32(r.body, off);
    const int32_t obslen = testkit::GetBE32(r.body, off + 12);
    const int32_t wirblk = testkit::GetBE32(r.body, off + 16);
    const int32_t port = testkit::GetBE32(r.body, off + 24);
    const int32_t nvar = testkit::GetBE32(r.body, off + 28);
    const int32_t nix = testkit::GetBE32(r.body, off + 32);
    if (obslen <= 0 || wirblk < obslen || nvar != (int32_t)t.cols.size() || nix < 0 || nix > 1000)
      vs::Fail("dss: %s: row %d, wire block %d, %d columns", t.name, obslen, wirblk, nvar);
    if (!W().client().Write(std::string(1, '\0'))) vs::Fail("dss: go-ahead not sent");
    // Where each column's value goes in a row, from the column replies:
    // number, name, type, ..., counted label, flags, position, length.
    struct Place {
      int pos = -1, len = 0;
      bool num = false;
    };
    std::vector<Place> place(t.cols.size());
    for (int32_t k = 0; k < nvar + nix; k++) {
      r = Next();
      if (r.hdr.id != 7) continue;
      if (r.body.size() < 52) vs::Fail("dss: short column reply");
      std::string name = r.body.substr(8, 32);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      const int32_t labell = testkit::GetBE32(r.body, 48);
      if (labell < 0 || (size_t)labell + 62 > r.body.size()) vs::Fail("dss: malformed column reply");
      const size_t at = 52 + (size_t)labell;
      Place p;
      p.num = r.body[40] == 1;
      p.pos = testkit::GetBE32(r.body, at + 4);
      p.len = (int16_t)((unsigned char)r.body[at + 8] << 8 | (unsigned char)r.body[at + 9]);
      if (p.pos < 0 || p.len < 1 || p.pos + p.len > obslen) vs::Fail("dss: column %s out of the row", name.c_str());
      for (size_t c = 0; c < t.cols.size(); c++)
        if (strcasecmp(t.cols[c].name, name.c_str()) == 0) place[c] = p;
    }
    for (size_t c = 0; c < t.cols.size(); c++) {
      const Place& p = place[c];
      if (p.pos < 0 || p.num != (t.cols[c].kind != Kind::kChar) || (p.num && p.len != 8) ||
          (!p.num && p.len != t.cols[c].len))
        vs::Fail("dss: column %s of %s is not as made", t.cols[c].name, t.name);
    }
    testkit::Socket d;
    if (!d.ConnectLoopback(port)) vs::Fail("dss: no data connection on port %d", port);
    unsigned char go;
    if (!testkit::ReadAckByte(d, &go)) vs::Fail("dss: no acknowledgement on the data connection");
    std::string id;
    testkit::PutBE32(&id, openid);
    r = Send(35, id);
    if (r.hdr.id != 35 || r.hdr.rcode != 0) vs::Fail("dss: append start refused: 0x%x", (unsigned)r.hdr.rcode);

    const size_t per = (size_t)(wirblk / obslen);
    std::vector<unsigned char> frame(8 + per * (size_t)obslen);
    size_t inframe = 0;
    int64_t sent = 0;
    auto flush = [&](bool last) {
      const int32_t hdr[2] = {-(int32_t)(inframe * (size_t)obslen), 0};  // plain rows, our byte order
      memcpy(frame.data(), hdr, 8);
      if (vs::WriteAll(d.fd(), frame.data(), 8 + inframe * (size_t)obslen) < 0)
        vs::Fail("dss: data connection: %s", strerror(errno));
      inframe = 0;
      if (last && hdr[0] != 0) {
        const int32_t end[2] = {0, 0};
        if (vs::WriteAll(d.fd(), (const unsigned char*)end, 8) < 0)
          vs::Fail("dss: data connection: %s", strerror(errno));
      }
    };
    std::vector<std::pair<const char*, size_t>> f;
    EachLine(path, [&](const char* p, size_t len, int64_t lineno) {
      Fields(path, lineno, p, len, t.cols.size(), &f);
      unsigned char* row = frame.data() + 8 + inframe * (size_t)obslen;
      memset(row, ' ', (size_t)obslen);
      for (size_t c = 0; c < f.size(); c++) {
        const Place& pl = place[c];
        if (pl.num) {
          const double v = ParseNum(path, lineno, f[c].first, f[c].second);
          memcpy(row + pl.pos, &v, 8);
        } else {
          if (f[c].second > (size_t)pl.len)
            vs::Fail("dss: %s line %lld: %s longer than %d", path.c_str(), (long long)lineno, t.cols[c].name, pl.len);
          memcpy(row + pl.pos, f[c].first, f[c].second);
        }
      }
      sent++;
      if (++inframe == per) flush(false);
    });
    flush(true);
    if (!d.WaitClosed(kLongMs)) vs::Fail("dss: the data connection stayed open");
    r = Send(14, id);
    if (r.hdr.id != 12 || r.hdr.rcode != 0 || r.body.size() != 12)
      vs::Fail("dss: status %d 0x%x\n%s", r.hdr.id, (unsigned)r.hdr.rcode, W().Log().c_str());
    const int64_t got = ((int64_t)testkit::GetBE32(r.body, 4) << 32) | (uint32_t)testkit::GetBE32(r.body, 8);
    // The close (12): disposition 0, collation ASCII, no flags, no column
    // list, no type, no label.
    std::string cb = id;
    testkit::PutBE32(&cb, 0);
    cb += testkit::PadText("ASCII", 8);
    cb += std::string(2, '\0');
    testkit::PutBE32(&cb, -1);
    testkit::PutBE32(&cb, 0);
    cb += std::string(8, '\0');
    testkit::PutBE32(&cb, 0);
    r = Send(12, cb);
    if (r.hdr.rcode != 0) vs::Fail("dss: close of %s: 0x%x", t.name, (unsigned)r.hdr.rcode);
    if (got != sent)
      vs::Fail("dss: %s: the status counts %lld rows, %lld sent", t.name, (long long)got, (long long)sent);
    return sent;
  }

  // The describe, the fetch and the rows of a prepared query.
  bool Rows(testkit::SqlClient& sql, const QueryFile& q, const testkit::SqlPrepareReply& p, ResultSet* rs,
            std::string* why) {
    testkit::SqlDescribeReply dsc;
    if (!sql.Describe(p.stmtid, p.nvar, &dsc) || dsc.status() < 0) return Why("describe", dsc, why);
    struct Place {
      bool num;
      int off, len;
    };
    std::vector<Place> cols;
    int rowlen = 0;
    for (const testkit::SqlColumn& c : dsc.cols) {
      if (c.len < 1 || (c.type == 1 && c.len > 8)) {
        *why = "describe: a column of " + std::to_string(c.len) + " bytes";
        return false;
      }
      cols.push_back({c.type == 1, rowlen, c.len});
      rowlen += c.len;
    }
    rs->ncols = cols.size();
    testkit::SqlFetchReply f;
    if (!sql.Fetch(p.stmtid, &f)) return Why("fetch", f, why);
    if (f.status() == testkit::kSqlNoRows) return true;
    if (f.status() < 0 || f.error_reply) return Why("fetch", f, why);
    if (f.lrecl != rowlen || f.numobs <= 0 || f.portno <= 0) {
      *why = "fetch: rows of " + std::to_string(f.lrecl) + " bytes, the columns make " + std::to_string(rowlen);
      return false;
    }
    const std::string from = testkit::LocalAddress(W().client());
    testkit::Socket d;
    if (!d.ConnectLoopback(f.portno, from.empty() ? nullptr : from.c_str())) {
      *why = "no data connection";
      return false;
    }
    unsigned char ackb;
    if (!testkit::ReadAckByte(d, &ackb, kLongMs)) {
      *why = "no acknowledgement byte on the data connection";
      return false;
    }
    const size_t room = (size_t)f.lrecl * (size_t)f.numobs;
    std::string word, data, plain;
    for (;;) {
      if (!d.ReadExact(4, &word, kLongMs)) {
        *why = "the data stream ended without its end word";
        return false;
      }
      const int32_t w = testkit::GetLE32(word, 0);
      if (w == testkit::kSqlEndError) {
        *why = "the data stream ended by an error";
        return false;
      }
      if (w == 0) break;
      const size_t n = (size_t)(w < 0 ? -(int64_t)w : w);
      if (n > room || !d.ReadExact(n, &data, kLongMs)) {
        *why = "a data buffer of " + std::to_string(n) + " bytes";
        return false;
      }
      const std::string* b = &data;
      if (w > 0) {
        if (!testkit::SqlRleExpand(data, room, &plain)) {
          *why = "a damaged compressed buffer";
          return false;
        }
        b = &plain;
      }
      if (b->empty() || b->size() % (size_t)f.lrecl) {
        *why = "a buffer not of whole rows";
        return false;
      }
      for (size_t at = 0; at < b->size(); at += (size_t)f.lrecl) {
        const char* row = b->data() + at;
        for (const Place& c : cols) {
          if (c.num) {
            // A shortened number keeps its leading bytes: the high end of
            // the double in our byte order.
            unsigned char u[8] = {0};
            memcpy(u + 8 - c.len, row + c.off, (size_t)c.len);
            Value v;
            v.kind = Value::kDbl;
            memcpy(&v.d, u, 8);
            rs->vals.push_back(v);
          } else {
            rs->Text(row + c.off, (size_t)c.len);
          }
        }
        if (++rs->rows == q.limit) return true;  // the statement is ended by its destroy
      }
    }
    return true;
  }

  void Start() {
    sw_.reset();
    // The connection's libraries are the server's own (the rewrite's work
    // library among them), made below the data directory when it is short
    // enough to be the temporary domain.
    sw_ = std::make_unique<vs::SqlWorker>(dir_, kUser, "dss", kLongMs, "HOST=localhost");
    // RYXO_BENCH_SQL_QRW=0 leaves the rewrite off (the unrewritten times).
    // The rewrites need the temporary domain: a data directory that cannot
    // be one stops the run rather than timing the queries unrewritten.
    const char* qrw = getenv("RYXO_BENCH_SQL_QRW");
    if (!qrw || strcmp(qrw, "0") != 0) {
      if (dir_.size() > 32 || dir_.find('\'') != std::string::npos)
        vs::Fail("dss: the data directory %s cannot be the temporary domain (at most 32 characters, no quote): "
                 "the rewrites would be off; give a shorter directory or RYXO_BENCH_SQL_QRW=0", dir_.c_str());
      MustExecute("RESET TMPDOMAIN='" + dir_ + "'");
    }
    // RYXO_BENCH_SQL_RESET="NOSTARJOIN" (any RESET options): our side's
    // options for every query (the plans without an engine, say).
    const char* opts = getenv("RYXO_BENCH_SQL_RESET");
    if (opts && *opts) MustExecute(std::string("RESET ") + opts);
    seen_ = 0;
  }
  testkit::Worker& W() { return sw_->worker(); }
  int32_t Con() const { return sw_->con(); }

  std::string dir_;
  double timeout_;  // seconds a query may take; 0: no limit
  std::unique_ptr<vs::SqlWorker> sw_;
  size_t seen_ = 0;  // the worker's log read up to here
};

// Every table's CSV file is there before anything starts.
void CheckCsv(const std::string& csv) {
  for (const Table& t : Schema()) {
    const std::string path = csv + "/" + t.name + ".csv";
    if (access(path.c_str(), R_OK) != 0) vs::Fail("dss: cannot read %s: %s", path.c_str(), strerror(errno));
  }
}

struct Common {
  std::string csv, results, sqldir, only;
  int repeat = 3;
  double timeout = 600;  // seconds a query may take; 0: no limit
  bool serve = false;    // the queries named on standard input, one at a time
  int threads = 0;       // SQLite's helper threads (PRAGMA threads); 0: its default
};

// Runs each query of qs in turn; with --serve, once the tables are loaded
// (READY printed), each query named on a line of standard input, its runs
// followed by "DONE qNN", until the input ends.  This lets the harness run
// one query on every engine in turn.
void EachQuery(const Common& c, const std::vector<QueryFile>& qs, const std::function<void(const QueryFile&)>& run) {
  if (!c.serve) {
    for (const QueryFile& q : qs) run(q);
    return;
  }
  printf("READY\n");
  fflush(stdout);
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    std::string name(line);
    while (!name.empty() && isspace((unsigned char)name.back())) name.pop_back();
    if (name.empty()) continue;
    const auto it = std::find_if(qs.begin(), qs.end(), [&](const QueryFile& q) { return q.name == name; });
    if (it == qs.end())
      Failed(name, "not among the queries of --queries");
    else
      run(*it);
    printf("DONE %s\n", name.c_str());
    fflush(stdout);
  }
}

void WritePlan(const std::string& out, const std::string& name, const std::string& plan) {
  const std::string path = out + "/" + name + ".plan";
  FILE* f = fopen(path.c_str(), "w");
  if (!f) vs::Fail("dss: cannot write %s: %s", path.c_str(), strerror(errno));
  fwrite(plan.data(), 1, plan.size(), f);
  fclose(f);
}

void RunOurs(const Common& c, const std::string& dir) {
  MakeDirs(dir);
  const std::vector<QueryFile> qs = LoadQueries(c.sqldir, c.only);
  const std::string out = c.results + "/ours";
  MakeDirs(out);
  Ours s(dir, c.timeout);
  s.Create();
  double t0 = vs::Now();
  const int64_t rows = s.Load(c.csv);
  vs::Result("dss.load", vs::Now() - t0, (double)rows, "rows=%lld", (long long)rows);
  t0 = vs::Now();
  for (const std::string& ix : IndexStatements()) s.MustExecute(ix);
  vs::Result("dss.index", vs::Now() - t0, 7);
  EachQuery(c, qs, [&](const QueryFile& q) {
    for (int run = 0; run < c.repeat; run++) {
      ResultSet rs;
      double secs = 0;
      std::string why;
      if (!s.Query(q, &rs, &secs, &why)) {
        Failed(q.name, why);
        break;
      }
      vs::Result(("dss." + q.name).c_str(), secs, (double)rs.rows, "rows=%lld", (long long)rs.rows);
      if (run == c.repeat - 1) WriteResult(out, q.name, rs);
    }
    WritePlan(out, q.name, s.Plan(q));
  });
}

// ------------------------------------------------------------ SQLite
#ifdef RYXO_BENCH_SQLITE
void RunSqlite(const Common& c, const std::string& dbfile) {
  const std::vector<QueryFile> qs = LoadQueries(c.sqldir, c.only);
  const std::string out = c.results + "/sqlite";
  MakeDirs(out);
  sqlite3* db = vs::SqlOpenFresh(dbfile, 1u << 30, c.threads);
  for (const Table& t : Schema()) {
    std::string s = std::string("CREATE TABLE ") + t.name + " (";
    for (size_t i = 0; i < t.cols.size(); i++) {
      const Col& col = t.cols[i];
      s += std::string(i ? ", " : "") + col.name +
           (col.kind == Kind::kInt ? " INTEGER" : col.kind == Kind::kDbl ? " REAL" : " TEXT");
    }
    vs::SqlExec(db, (s + ")").c_str());
  }
  double t0 = vs::Now();
  int64_t rows = 0;
  vs::SqlExec(db, "BEGIN");
  std::vector<std::pair<const char*, size_t>> f;
  for (const Table& t : Schema()) {
    std::string ins = std::string("INSERT INTO ") + t.name + " VALUES (";
    for (size_t i = 0; i < t.cols.size(); i++) ins += i ? ", ?" : "?";
    sqlite3_stmt* st = vs::SqlPrepare(db, (ins + ")").c_str());
    const std::string path = c.csv + "/" + t.name + ".csv";
    EachLine(path, [&](const char* p, size_t len, int64_t lineno) {
      Fields(path, lineno, p, len, t.cols.size(), &f);
      for (size_t i = 0; i < f.size(); i++) {
        const int at = (int)i + 1;
        switch (t.cols[i].kind) {
          case Kind::kInt: {
            int64_t v = 0;
            auto r = std::from_chars(f[i].first, f[i].first + f[i].second, v);
            if (r.ec != std::errc() || r.ptr != f[i].first + f[i].second)
              vs::Fail("dss: %s line %lld: '%.*s' is not a whole number", path.c_str(), (long long)lineno,
                       (int)f[i].second, f[i].first);
            sqlite3_bind_int64(st, at, v);
            break;
          }
          case Kind::kDbl:
            sqlite3_bind_double(st, at, ParseNum(path, lineno, f[i].first, f[i].second));
            break;
          case Kind::kChar:
            sqlite3_bind_text(st, at, f[i].first, (int)f[i].second, SQLITE_STATIC);
            break;
        }
      }
      if (sqlite3_step(st) != SQLITE_DONE) vs::Fail("sqlite: %s", sqlite3_errmsg(db));
      sqlite3_reset(st);
      rows++;
    });
    sqlite3_finalize(st);
  }
  vs::SqlExec(db, "COMMIT");
  vs::Result("dss.load", vs::Now() - t0, (double)rows, "rows=%lld", (long long)rows);
  t0 = vs::Now();
  for (const std::string& ix : IndexStatements()) vs::SqlExec(db, ix.c_str());
  vs::SqlExec(db, "ANALYZE");
  vs::Result("dss.index", vs::Now() - t0, 7);
  // A statement still running after the time limit is interrupted.
  struct Limit {
    double until = 0;
  } limit;
  if (c.timeout > 0)
    sqlite3_progress_handler(
        db, 10000, [](void* p) { return vs::Now() > static_cast<Limit*>(p)->until ? 1 : 0; }, &limit);
  EachQuery(c, qs, [&](const QueryFile& q) {
    for (int run = 0; run < c.repeat; run++) {
      ResultSet rs;
      const double q0 = vs::Now();
      limit.until = q0 + c.timeout;
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, q.text.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        Failed(q.name, OneLine(sqlite3_errmsg(db)));
        break;
      }
      rs.ncols = (size_t)sqlite3_column_count(st);
      int rc = SQLITE_DONE;
      while (rs.rows != q.limit && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int i = 0; i < (int)rs.ncols; i++) {
          Value v;
          switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER:
              v.kind = Value::kInt;
              v.i = sqlite3_column_int64(st, i);
              rs.vals.push_back(v);
              break;
            case SQLITE_FLOAT:
              v.kind = Value::kDbl;
              v.d = sqlite3_column_double(st, i);
              rs.vals.push_back(v);
              break;
            case SQLITE_NULL:
              rs.vals.push_back(v);
              break;
            default:
              rs.Text((const char*)sqlite3_column_text(st, i), (size_t)sqlite3_column_bytes(st, i));
              break;
          }
        }
        rs.rows++;
      }
      const bool ok = rs.rows == q.limit || rc == SQLITE_DONE;
      const std::string err = ok ? "" : rc == SQLITE_INTERRUPT ? TimeoutText(c.timeout) : OneLine(sqlite3_errmsg(db));
      sqlite3_finalize(st);
      const double secs = vs::Now() - q0;
      if (!ok) {
        Failed(q.name, err);
        break;
      }
      vs::Result(("dss." + q.name).c_str(), secs, (double)rs.rows, "rows=%lld", (long long)rs.rows);
      if (run == c.repeat - 1) WriteResult(out, q.name, rs);
    }
  });
  sqlite3_close(db);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  const std::string side = args.Get("side", "");
  const char* usage =
      "usage: vs_dss --side gen --scale S --out DIR [--threads T] [--seed N]\n"
      "       vs_dss --side ours --csv DIR --dir DATADIR --results OUT [--queries q01,q02] [--repeat N]\n"
      "              [--sqldir DIR] [--timeout S] [--serve 1]\n"
      "       vs_dss --side sqlite --csv DIR --db FILE --results OUT [--threads T] [same options]";
  if (side == "gen") {
    const char* out = args.Get("out", nullptr);
    if (!out) vs::Fail("%s", usage);
    const double threads = args.Num("threads", 4);
    if (threads < 1 || threads > 64) vs::Fail("dss: --threads must be 1..64");
    Generate(out, args.Num("scale", 1.0), (int)threads, (uint64_t)args.Num("seed", (double)kSeed));
    return 0;
  }
  Common c;
  const char* csv = args.Get("csv", nullptr);
  const char* results = args.Get("results", nullptr);
  if (!csv || !results) vs::Fail("%s", usage);
  c.csv = csv;
  c.results = results;
  const std::string sqldir = std::string(tkdirs::Source()) + "/bench/sql";
  c.sqldir = args.Get("sqldir", sqldir.c_str());
  c.only = args.Get("queries", "");
  const double repeat = args.Num("repeat", 3);
  if (repeat < 1 || repeat > 1000) vs::Fail("dss: --repeat must be 1..1000");
  c.repeat = (int)repeat;
  c.timeout = args.Num("timeout", 600);
  c.serve = args.Num("serve", 0) != 0;
  const double sthreads = args.Num("threads", 0);
  if (sthreads < 0 || sthreads > 64) vs::Fail("dss: --threads must be 0..64");
  c.threads = (int)sthreads;
  CheckCsv(c.csv);
  if (c.timeout < 0) vs::Fail("dss: --timeout must be 0 (no limit) or more seconds");
  if (side == "ours") {
    const char* dir = args.Get("dir", nullptr);
    if (!dir) vs::Fail("%s", usage);
    RunOurs(c, dir);
  } else if (side == "sqlite") {
#ifdef RYXO_BENCH_SQLITE
    const char* db = args.Get("db", nullptr);
    if (!db) vs::Fail("%s", usage);
    RunSqlite(c, db);
#else
    printf("UNAVAILABLE SQLite library not found at build time\n");
#endif
  } else {
    vs::Fail("%s", usage);
  }
  return 0;
}
