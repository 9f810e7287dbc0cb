// The SQL lexer and parser over arbitrary statement texts.  The first byte
// picks the grammar variant; the rest is the text, parsed statement by
// statement to its end.  A refused statement must give no tree, an error
// text with its marker where the location says, and leave the position
// further on; an accepted tree must be well formed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzzutil.h"
#include "hs.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "vv.h"

namespace {

// Nodes reachable from `n`, checking that every child slot below narg lies
// in an extension block that exists.
long Walk(const SQLOP* n, int depth) {
  if (!n) return 0;
  if (depth > 4 * SQLP_MAXNEST + 64) abort();  // deeper than the cap allows
  if (n->code <= SQL_LFHI) return 1;
  long count = 1;
  const SQLOP* b = n;
  for (int i = 0; i < n->u.node.narg; ++i) {
    if (i > 0 && i % SQL_NARG == 0) {
      b = b->u.node.ext;
      if (!b) abort();
    }
    count += Walk(b->u.node.arg[i % SQL_NARG], depth + 1);
  }
  return count;
}

}  // namespace

static SQL_GCB* g_gcb = nullptr;

// One control block for the run, a statement of it per input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (hsgblinit() != 0 || vvinit() != 0) abort();
  g_gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(g_gcb->yow.tag, "SQLGCB", 6);
  if (sqlinit(g_gcb) != 0) abort();
  SQLPinit(g_gcb);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::Input in{data, size};
  static const int kGrammar[4] = {SQLP_GRAM_RYXO, SQLP_GRAM_ODBC, SQLP_GRAM_TESK, SQLP_GRAM_VORP};
  int grammar = kGrammar[in.Byte() & 3];
  fuzzutil::Buf text(in.n + 1);
  char* buf = reinterpret_cast<char*>(text.data());
  if (in.n) memcpy(buf, in.p, in.n);
  buf[in.n] = 0;
  size_t len = strlen(buf);
  char* query = buf;
  if (sqlsti(g_gcb) != 0) abort();
  for (size_t calls = 0;; ++calls) {
    if (calls > len + 2) abort();  // every call moves on
    SQLOP* tree = reinterpret_cast<SQLOP*>(1);
    int more = -1, errloc = -2;
    char* qptr = nullptr;
    int rc = SQLPparse(g_gcb, query, &tree, &more, &qptr, &errloc, grammar);
    query = nullptr;
    if (rc != 0) {
      if (tree != nullptr) abort();
      if (errloc >= 0) {
        if (!qptr || errloc < 1 || qptr[errloc - 1] != '#') abort();
      } else if (qptr) {
        abort();
      }
    } else {
      if (qptr || errloc != -1) abort();
      Walk(tree, 0);
    }
    if (more == 0) break;
  }
  sqlstt(g_gcb);
  return 0;
}
