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
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "acl.h"
#include "dagcb.h"
#include "dalib.h"
#include "dalk.h"
#include "fuzzutil.h"
#include "hs.h"
#include "hsnls.h"
#include "ixbld.h"
#include "qvget.h"
#include "qvgcb.h"
#include "qvlib.h"
#include "qvsub.h"
#include "qvtbl.h"
#include "vv.h"
// Header-only: the open request of a data table as the tests make it.
#include "../../testkit/h/tkopen.h"

namespace keyed_fuzz {

constexpr int32_t kObslen = 16;  // numeric A, character C of 8
constexpr int32_t kRows = 20;
QVDGCB* g_gcb = nullptr;
QV_YHEHDL* g_yhe = nullptr;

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

void Check(int32_t rc, const char* what) {
  if (rc < 0) {
    fprintf(stderr, "keyed: %s failed: %s\n", what, hsstrer(rc));
    abort();
  }
}

DA_NAMESTR Column(const char* name, int type, int32_t nvar0, int32_t pos) {
  DA_NAMESTR d;
  memset(&d, 0, sizeof d);
  d.name = const_cast<char*>(name);
  d.name_l = (int16_t)strlen(name);
  d.nvar0 = nvar0;
  d.type = (unsigned char)type;
  d.nlng = 8;
  d.npos = pos;
  d.namepid = d.labelpid = d.nformpid = d.niformpid = DA_STRP_NONE;
  return d;
}

// Table K: row i has A = 1000 - i (so key order is the rows backwards,
// with every third value repeated) and C "r<i>", and index A on A.
void MakeTable() {
  DA_LIB* lib = g_yhe->lib;
  DA_OPNSTR r = Request(DA_OMOUTPUT);
  DA_FID* f = nullptr;
  Check(lib->mt.openfid(lib, &r, &f), "open for output");
  DA_NAMESTR cols[2] = {Column("A", DA_NSNUM, 1, 0), Column("C", DA_NSCHAR, 2, 8)};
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
  DA_IOCB* c = nullptr;
  Check(f->head.mt.getiocb(f, 0x15, &c), "getiocb");
  DA_IOB iob = {&buf[0], nullptr, kRows, -1};
  Check(c->mt.setbuf(c, &iob, (int32_t)buf.size()), "setbuf");
  iob.numobs = kRows;
  iob.locator = -1;
  Check(c->mt.dawritev(c, 1), "dawritev");
  c->mt.freeiocb(c);
  U_SNAME n = Name("A");
  int32_t nvar0 = 1;
  IX_FILE_T* ix = nullptr;
  Check(ixcreat(f, &n, 0x20, 1, &nvar0, nullptr, nullptr, 1, &ix), "ixcreat");
  int32_t cnt = kRows;
  Check(ix->fp.add(ix, buf.data(), 1, &cnt), "index add");
  char mn[8], mx[8];
  DA_KEYSTAT ks;
  memset(&ks, 0, sizeof ks);
  ks.minval = mn;
  ks.maxval = mx;
  Check(ix->fp.finish(ix, kRows, &ks), "index finish");
  Check(f->head.mt.setkeystat(f, &n, &ks), "setkeystat");
  Check(f->head.mt.closefid(f), "close");
}

// Table K opened for input as an open table of the connection.
QV_YOEHDL* OpenForInput(uint8_t opts) {
  QV_YOEHDL* y = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
  y->gcb = g_gcb;
  y->yhe = g_yhe;
  y->lib = g_yhe->lib;
  y->memname = y->opnname = Name("K");
  memcpy(y->memtype, "DATA    ", 8);
  y->opnmode = 0x1;
  y->perms = 15;
  y->dplisten = y->dpcon = -1;
  DA_OPNSTR r = Request(DA_OMINPUT);
  Check(y->lib->mt.openfid(y->lib, &r, &y->fid), "open for input");
  Check(osmadd(g_gcb->osm, y, QV_OSM_YOE, &y->objid), "osmadd");
  hslinstail(&g_yhe->yoelist, &y->list);
  ++g_yhe->numyoe;
  y->netpsize = (1 + ((opts >> 2) & 3)) * kObslen;
  qvwirbf(y);
  if (opts & 0x1) y->firstobs = 5;
  if (opts & 0x2) y->lastobs = 12;
  return y;
}

void Remove() {
  if (g_yhe) qvfryhe(g_yhe);
  g_yhe = nullptr;
  std::string cmd = "rm -rf '" + fuzzutil::WorkDir() + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "keyed: %s failed\n", cmd.c_str());
}

}  // namespace keyed_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace keyed_fuzz;
  fuzzutil::QuietStdout();
  signal(SIGPIPE, SIG_IGN);
  if (hsgblinit() != 0 || vvinit() != 0) abort();
  if (HSGCB->nlsgcb == nullptr && hsnlsinit() != 0) abort();
  if (dainit() != 0 || acginit(0) != 0) abort();
  datrace(0);
  QVDRECORD = 0;  // the server of one client
  g_gcb = qvalgcb();
  memcpy(g_gcb->eye, "QVGC", 4);
  g_gcb->master = g_gcb;
  if (qvinit(g_gcb) != 0) abort();
  memcpy(g_gcb->user, "FUZZ    ", 9);
  memcpy(g_gcb->group, "STAFF   ", 9);
  acupncr("FUZZ    ", "STAFF   ", &g_gcb->user_token);
  pthread_mutex_lock(&QVDGCBLOCK);
  hslinstail(&QVDGCBLIST, &g_gcb->list);
  ++QVDGCBCNT;
  pthread_mutex_unlock(&QVDGCBLOCK);
  std::string dir = fuzzutil::WorkDir() + "/lib";
  if (mkdir(dir.c_str(), 0700) != 0) abort();
  atexit(Remove);
  DS_YHELASG asg;
  memset(&asg, 0, sizeof asg);
  memcpy(asg.libname, "FUZZLIB ", 8);
  asg.physlen = (int32_t)dir.size();
  asg.phys = dir.data();
  asg.create = 1;
  asg.encoding_cei = 28;
  memset(asg.locale, ' ', sizeof asg.locale);
  Check(qvyhelasg(g_gcb, &asg, &g_yhe), "qvyhelasg");
  MakeTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace keyed_fuzz;
  fuzzutil::Input in{data, size};
  uint8_t opts = in.Byte();
  if (in.n > 64 * 1024) return 0;
  QV_YOEHDL* y = OpenForInput(opts);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  y->dpcon = sv[0];
  U_SNAME a = Name("A");
  Check(qvixsetpnt(y, &a, 0, nullptr, 0, 0, nullptr, 0), "qvixsetpnt");
  Check(qvgetstart(y, 0, 0), "qvgetstart");
  if (y->dpmeth != qvsixgt) abort();
  fuzzutil::Converse(sv[1], in.p, in.n);
  close(sv[1]);
  qvcleardp(y, 0);
  if (y->iostate & QV_IOS_KEYED) abort();
  if (y->dprc >= 0) {
    fprintf(stderr, "keyed: the read ended with %d at the end of the stream\n", y->dprc);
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
