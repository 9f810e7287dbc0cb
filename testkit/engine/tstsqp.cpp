// The test pass-through driver module; see testkit/h/tstsqp.h.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sqpdrv.h"
#include "tstsqp.h"
#include "xh.h"

namespace {

// Guards gStats, which the entry point and the callbacks update. It is not recursive, so code
// holding it must not call another function here that locks it.
std::mutex gMu;
TSTSQP_STATS gStats;
XHENTRY gEntries;
XHEATTR gAttr;
char gBlock[8] = "TSTSQP";

// A prepared statement: its column names.
struct Stmt {
  char tag[8];
  std::vector<std::string> cols;
};

// Copies at most 127 bytes and then adds a terminator, so the target needs room for 128. A zero or
// negative length stores an empty string.
void Keep(char* to, const char* text, int32_t len) {
  size_t n = len > 0 ? (size_t)len : 0;
  if (n > 127) n = 127;
  if (n) memcpy(to, text, n);
  to[n] = '\0';
}

// The length is compared first, so the text needs no terminator and only an exact, case-sensitive
// match counts: "failed" with length 6 does not match "fail".
bool Is(const char* text, int32_t len, const char* word) {
  return text && len == (int32_t)strlen(word) && memcmp(text, word, (size_t)len) == 0;
}

// The status a steering text asks for, 0 for any other text.
int32_t Steer(const char* text, int32_t len) {
  if (Is(text, len, "fail")) return TSTSQP_RC_FAIL;
  if (Is(text, len, "warn")) return TSTSQP_RC_WARN;
  if (Is(text, len, "reported")) return TSTSQP_RC_REPORTED;
  return 0;
}

int32_t Connect(SQPCONNECT* con) {
  std::lock_guard<std::mutex> g(gMu);
  gStats.connects++;
  Keep(gStats.last_connect, con->options.txt, con->options.len);
  int32_t rc = Steer(con->options.txt, con->options.len);
  // A negative status counts as no connection, so open_connections rises only when the steered
  // result is zero or above.
  if (rc >= 0) gStats.open_connections++;
  return rc;
}

int32_t Disconnect(SQPCONNECT*) {
  std::lock_guard<std::mutex> g(gMu);
  gStats.disconnects++;
  gStats.open_connections--;
  return 0;
}

int32_t Terminate(SQPMODULE*) {
  std::lock_guard<std::mutex> g(gMu);
  gStats.terminates++;
  return 0;
}

int32_t Execute(SQPCONNECT*, char* text, int32_t len) {
  std::lock_guard<std::mutex> g(gMu);
  gStats.executes++;
  Keep(gStats.last_execute, text, len);
  return Steer(text, len);
}

// The names between SELECT and FROM, upper-cased and trimmed.
std::vector<std::string> Columns(const std::string& q) {
  std::string u = q;
  // The cast matters because toupper is undefined for negative char values other than EOF.
  for (char& c : u) c = (char)toupper((unsigned char)c);
  size_t s = u.find("SELECT");
  size_t f = u.find(" FROM");
  std::vector<std::string> cols;
  if (s == std::string::npos) return cols;
  s += 6;
  std::string list = u.substr(s, f == std::string::npos ? std::string::npos : f - s);
  size_t at = 0;
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    std::string one = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t b = one.find_first_not_of(" \t\n");
    size_t e = one.find_last_not_of(" \t\n");
    // Blank pieces are dropped, so "A,,B" yields two columns, not three.
    if (b != std::string::npos) cols.push_back(one.substr(b, e - b + 1));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return cols;
}

int32_t Prepare(SQPCONNECT*, char* text, int32_t len, void** stmt, int32_t* nvar) {
  std::lock_guard<std::mutex> g(gMu);
  gStats.prepares++;
  std::string q(text ? text : "", len > 0 ? (size_t)len : 0);
  *stmt = nullptr;
  *nvar = 0;
  // This text anywhere in the statement forces a failure. The outputs are already cleared, so the
  // caller gets a null handle and open_statements stays unchanged.
  if (q.find("failprep") != std::string::npos) return TSTSQP_RC_FAIL;
  auto* st = new Stmt;
  // The eight characters fill the tag exactly, leaving no terminator.
  memcpy(st->tag, "TSTSQPST", 8);
  st->cols = Columns(q);
  *stmt = st;
  *nvar = (int32_t)st->cols.size();
  // The handle now belongs to the caller, and Destroy must free it to bring this count back down.
  gStats.open_statements++;
  return 0;
}

// The caller's array must hold at least as many entries as Prepare returned in nvar.
int32_t Describe(void* stmt, SQPNAME* names) {
  std::lock_guard<std::mutex> g(gMu);
  gStats.describes++;
  auto* st = static_cast<Stmt*>(stmt);
  if (!st) return TSTSQP_RC_FAIL;
  for (size_t i = 0; i < st->cols.size(); ++i) {
    SQPNAME& d = names[i];
    d.type = 2;
    d.len = 8;
    size_t n = st->cols[i].size();
    if (n > sizeof d.sname.name) n = sizeof d.sname.name;
    // Blanks go in first so that a short name is padded to the full field. A longer one is cut to
    // fit, and len holds the copied size.
    memset(d.sname.name, ' ', sizeof d.sname.name);
    memcpy(d.sname.name, st->cols[i].data(), n);
    d.sname.len = (int16_t)n;
    d.dname = d.sname;
  }
  return 0;
}

// Gives the same status on every call, without using the statement, filling any data or touching
// the counters.
int32_t Fetch(void*, int32_t) { return 0x00010001; }

int32_t Destroy(void* stmt) {
  std::lock_guard<std::mutex> g(gMu);
  gStats.destroys++;
  // A null handle still counts as a destroy but leaves open_statements alone.
  if (stmt) {
    gStats.open_statements--;
    delete static_cast<Stmt*>(stmt);
  }
  return 0;
}

int32_t EngTest(void* driver) {
  auto* mod = static_cast<SQPMODULE*>(driver);
  {
    std::lock_guard<std::mutex> g(gMu);
    gStats.engtests++;
  }
  // Filling this table is what makes the callbacks above reachable through the module.
  SQPFUNCTIONS& f = mod->fnc;
  f.connect = Connect;
  f.disconnect = Disconnect;
  f.terminate = Terminate;
  f.prepare = Prepare;
  f.describe = Describe;
  f.fetch = Fetch;
  f.destroy = Destroy;
  f.execute = Execute;
#ifdef TSTSQP_NOSHARE
  mod->flags |= 1;
#endif
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void tstsqp_stats(TSTSQP_STATS* out) {
  // Copying under the lock gives the caller one consistent set of counters.
  std::lock_guard<std::mutex> g(gMu);
  *out = gStats;
}

extern "C" __attribute__((visibility("default"))) void TSTSQP_NAME(int32_t, void** vec) {
  {
    std::lock_guard<std::mutex> g(gMu);
    gStats.entries++;
  }
  gEntries.engtest = EngTest;
  // These pointers refer to static objects, so they stay valid after the return. The caller
  // supplies four slots, the last already pointing to an int32_t that receives 0.
  vec[0] = &gEntries;
  vec[1] = &gAttr;
  vec[2] = gBlock;
  *(int32_t*)vec[3] = 0;
}
