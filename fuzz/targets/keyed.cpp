// The range requests of a keyed read: the fuzzer's bytes as the client's
// side of a table's data connection while the keyed read runs (request 29
// positions the index on a new range, 30 asks for the next batch, other
// ids are ignored; each a host-order header {id, len, type} then the body).
// The table K holds 20 rows with an index on numeric A; the read starts
// positioned on the whole index.  The replies are read and dropped; at the
// end of the stream the read must end with a status and leave the table
// free for output.
//
// Input: a byte of options (0x1: the row range starts at row 5; 0x2: it
// ends at row 12; bits 2-3: rows per wire block less 1), then the
// connection's bytes.
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "dalk.h"
#include "fuzzlib.h"
#include "ixbld.h"
#include "qvget.h"
#include "qvsub.h"
// Header-only: the open request of a data table as the tests make it.
#include "../../testkit/h/tkopen.h"

namespace keyed_fuzz {

constexpr int32_t kObslen = 16;  // numeric A, character C of 8
constexpr int32_t kRows = 20;
QVDGCB* g_gcb = nullptr;
QV_YHEHDL* g_yhe = nullptr;
using fuzzlib::Check;

U_SNAME Name(const char* s) {
  U_SNAME n;
  memset(&n, 0, sizeof n);
  n.len = (int16_t)strlen(s);
  memcpy(n.name, s, strlen(s));
  return n;
}

DA_OPNSTR Request(int32_t mode) {
  DA_OPNSTR r = testkit::DataRequest("K", mode);
  r.idxsegsize = 1024;
  memcpy(r.owner_token, g_gcb->user_token.tok, DA_TOKENLEN);
  return r;
}

// Table K: row i has A = 1000 - i (so key order is the rows backwards,
// with every third value repeated) and C "r<i>", and index A on A.
void MakeTable() {
  DA_LIB* lib = g_yhe->lib;
  DA_OPNSTR r = Request(DA_OMOUTPUT);
  DA_FID* f = nullptr;
  Check(lib->mt.openfid(lib, &r, &f), "open for output");
  DA_NAMESTR cols[2] = {fuzzlib::Column("A", DA_NSNUM, 8, 1, 0), fuzzlib::Column("C", DA_NSCHAR, 8, 2, 8)};
  Check(f->head.mt.defvars(f, 2, cols), "defvars");
  std::string buf;
  for (int i = 1; i <= kRows; i++) {
    std::string row(kObslen, ' ');
    double a = 1000 - (i - i % 3);
    memcpy(&row[0], &a, 8);
    std::string c = "r" + std::to_string(i);
    memcpy(&row[8], c.data(), c.size());
    buf += row;
  }
  fuzzlib::WriteRows(f, buf, kRows);
  fuzzlib::BuildIndex(f, "A", 0x20, 1, buf, kRows);
  Check(f->head.mt.closefid(f), "close");
}

// Table K opened for input as an open table of the connection.
QV_YOEHDL* OpenForInput(uint8_t opts) {
  QV_YOEHDL* y = fuzzlib::NewTable(g_yhe, 'K');
  y->opnmode = 0x1;
  DA_OPNSTR r = Request(DA_OMINPUT);
  Check(y->lib->mt.openfid(y->lib, &r, &y->fid), "open for input");
  fuzzlib::Register(y);
  y->dp.netpsize = (1 + ((opts >> 2) & 3)) * kObslen;
  qvwirbf(y);
  if (opts & 0x1) y->rd.firstobs = 5;
  if (opts & 0x2) y->rd.lastobs = 12;
  return y;
}

}  // namespace keyed_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace keyed_fuzz;
  QVDRECORD = 0;  // the server of one client
  g_gcb = fuzzlib::Master();
  g_yhe = fuzzlib::NewLibrary(g_gcb);
  MakeTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace keyed_fuzz;
  fuzzutil::Input in{data, size};
  uint8_t opts = in.Byte();
  if (in.n > 64 * 1024) return 0;
  QV_YOEHDL* y = OpenForInput(opts);
  int client = fuzzlib::Connect(y);
  U_SNAME a = Name("A");
  Check(qvixsetpnt(y, &a, 0, nullptr, 0, 0, nullptr, 0), "qvixsetpnt");
  Check(qvgetstart(y, 0, 0), "qvgetstart");
  if (y->dp.dpmeth != qvsixgt) abort();
  fuzzutil::Converse(client, in.p, in.n);
  close(client);
  qvcleardp(y, 0);
  if (y->iostate & QV_IOS_KEYED) abort();
  if (y->dp.dprc >= 0) {
    fprintf(stderr, "keyed: the read ended with %d at the end of the stream\n", y->dp.dprc);
    abort();
  }
  Check(qvfryoe(y, 0), "qvfryoe");
  // Nothing of the read stays locked: the table can be taken for output.
  DA_LIB* lib = g_yhe->lib;
  U_SNAME k = Name("K");
  DA_LOCK* lid = nullptr;
  int32_t pid = 0;
  Check(lib->mt.lockmem(lib, &k, "DATA    ", DA_LKMEMBER, DA_OMOUTPUT, -1, 0, &lid, &pid), "lockmem");
  lib->mt.unlockmem(lib, lid, DA_LKMEMBER, DA_OMOUTPUT, -1);
  return 0;
}
