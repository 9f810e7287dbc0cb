// Seeds of the request target on its library: request streams that assign
// the target's library (its path given as the placeholder the target
// replaces), open table T (or make table N) and send the requests of an
// open table with valid bodies, encoded with the program's own test
// encoders.  The library's open id is 1, the first open table's 2.
#include <cstring>
#include <string>

#include "dacol.h"
#include "fuzzlib.h"
#include "qvixh.h"
#include "seeds.h"
#include "sqlstr.h"
#include "tkwhere.h"
#include "tkwire.h"
// Header-only: the column and close bodies as the request tests encode them.
#include "../../tests/qv/qvcolkit.h"

namespace fuzzseeds {

namespace {

constexpr int32_t kLib = 1;    // the library's open id
constexpr int32_t kTable = 2;  // the open table's
// Open modes; the record-level server opens for update only shared.
constexpr int32_t kInput = 1, kOutput = 2, kUpdate = 4 | 0x200, kUtility = 8, kRowLock = 0x10000;

std::string BE32(int32_t v) {
  std::string s;
  testkit::PutBE32(&s, v);
  return s;
}
std::string BE64(int64_t v) { return BE32((int32_t)((uint64_t)v >> 32)) + BE32((int32_t)(uint32_t)v); }
std::string Host32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Name(const std::string& s) { return testkit::PadText(s, 32); }
std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The assign request of the target's library, then the open of `table`
// in `mode` with the client's go-ahead byte after the table reply.
std::string Open(const std::string& table, int32_t mode) {
  testkit::AssignReq a;
  a.name = "FUZZLIB";
  a.dir = fuzzlib::kLibraryPlaceholder;
  std::string s = testkit::Request(0, testkit::AssignBody(a));
  testkit::OpenReq o;
  o.libid = kLib;
  o.name = table;
  o.mode = mode;
  o.blocksize = 4 * 24;
  return s + testkit::Request(8, testkit::OpenBody(o)) + std::string(1, '\0');
}

// Row `i` of table T: A = i, B, C.
std::string Row(double a, double b, const std::string& c) {
  std::string r(reinterpret_cast<const char*>(&a), 8);
  r.append(reinterpret_cast<const char*>(&b), 8);
  return r + testkit::PadText(c, 8);
}

// The clause A > `v` in its transport form.
std::string Clause(double v) {
  return testkit::WhEncode(testkit::WhOp(SQL_CGT, {testkit::WhName("A", 8, 1), testkit::WhNum(v)}));
}

std::string Close() {
  qvcolkit::CloseBody c;
  c.openid = kTable;
  return testkit::Request(12, c.Body());
}

// Requests 79 (COUNT and SUM(A) grouped by B) and its two column frames.
std::string Group() {
  std::string b = BE32(kTable) + BE32(2) + BE32(16) + BE32(2) + BE32(16) + BE32(1) + BE32(0) + BE32(0);
  b += BE32(4) + Host32(2) + BE32(0) + BE32(0);
  auto frame = [](const char* func, int32_t nvar0, int32_t off) {
    std::string f = testkit::PadText(func, 8) + BE32(nvar0) + BE32(0) + BE32(off) + BE32(8) + BE32(1);
    f += std::string(32, ' ') + BE32(0) + BE32(0) + BE32(0);
    f.resize(72, ' ');
    return testkit::RequestHeader(80, 84) + f;
  };
  return testkit::Request(79, b) + frame("COUNT", 0, 0) + frame("SUM", 1, 8);
}

// Request 18: index `name` with flags QV_IXD_* on column `col`.
std::string DefineIndex(const std::string& name, int32_t flags, int32_t col) {
  return testkit::Request(18, BE32(kTable) + Name(name) + BE32(flags) + BE32(1) + BE32(4) + Host32(col));
}

void Stream(const char* name, const std::string& s) { Seed("request", name, FromText(s)); }

}  // namespace

void SeedsRequestTables() {
  using testkit::Request;
  const std::string id = BE32(kTable);
  const std::string where = Clause(5);
  // A read: get start and end, order, WHERE, index range, rows by number,
  // the grouped select's message, a range clause, close.
  std::string read = Open("T", kInput);
  read += Request(17, id + BE32(3) + "abc" + BE64(1) + BE32(0) + BE64(0)) + Request(16, id);
  read += Request(22, id + BE32(1) + BE32(4) + Host32(1));
  read += Request(23, id + BE32((int32_t)where.size()) + where + BE32(0));
  read += Request(29, id + Name("A") + BE32(8) + Text(Key(7)) + BE32('g') + BE32(0) + BE32(0) + BE32(0));
  read += Request(37, id + BE64(3) + BE32(0)) + Request(36, id + BE64(3) + BE32(0)) + Request(81, id);
  read += Request(92, id + BE32(1) + BE32((int32_t)where.size() + 4) + Host32((int32_t)where.size()) + where);
  Stream("tread", read + Close());
  // Changes: update a row, delete one, force, the append status, a row
  // read, close.
  std::string upd = Open("T", kUpdate);
  upd += Request(33, id + BE64(1) + BE32(24) + Row(41, 1, "new") + BE32(0)) + Request(34, id + BE64(2));
  upd += Request(13, id + BE64(0) + BE32(0)) + Request(14, id) + Request(37, id + BE64(1) + BE32(0));
  Stream("tupdate", upd + Close());
  // Row locks: a read takes one, the unlock gives it back.
  std::string lock = Open("T", kUpdate | kRowLock);
  lock += Request(37, id + BE64(4) + BE32(0)) + Request(82, id + BE64(4)) + Request(36, id + BE64(5) + BE32(0));
  Stream("trowlock", lock + Close());
  // Index definitions on a utility open: a segmented B-tree on C, a
  // hybrid index on A (refused: A has one), the status of the build.
  std::string ix = Open("T", kUtility) + DefineIndex("IC", QV_IXD_SEGBT, 3) + DefineIndex("HA", QV_IXD_HYBRID, 1);
  Stream("tindex", ix + Request(19, id) + Close());
  Stream("tgroup", Open("T", kInput) + Group() + Request(81, id) + Close());
  // A new table: two columns, the load request, close.
  qvcolkit::Column a;
  a.openid = kTable;
  qvcolkit::Column b = a;
  b.varnum = 2;
  b.name = "B";
  b.type = DA_NSCHAR;
  b.npos = 8;
  b.nvar0 = 2;
  b.format = "$";
  b.nfl = 8;
  std::string out = Open("N", kOutput) + Request(9, a.Body()) + Request(9, b.Body()) + Request(10, id);
  Stream("toutput", out + Request(14, id) + Close());
  // Reopen for update, then a column's new name.
  qvcolkit::Column renamed;
  renamed.openid = kTable;
  renamed.obslen = 24;
  renamed.nvar = 3;
  renamed.name = "AA";
  renamed.ntype2 = false;
  std::string reopen = Open("T", kInput) + Request(25, id + BE32(kUpdate) + BE32(4096));
  Stream("treopen", reopen + Request(32, renamed.Body()) + Close());
  // The repair request on table T of the library.
  std::string fix = Open("T", kInput) + Close();
  Stream("tfix", fix + Request(50, BE32(kLib) + Name("T") + testkit::PadText("DATA", 8) + BE64(0)));
}

}  // namespace fuzzseeds
