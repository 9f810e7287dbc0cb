// The bodies of the cluster requests (undo 94, add 95, create 100, modify
// 101, list 102): the fuzzer's bytes as one request body, read by the
// handler from a socket pair, against a real library holding the tables
// t1, t2 (numeric A, character B, index K), odd (other columns) and the
// member-list cluster cl over t1.  Every input starts from the same
// library: its files are written afresh from a copy made once.  The
// replies are read and dropped; afterwards no lock may be left held.
//
// Input: a byte choosing the request, a byte of options (0x1: the
// listing's go-ahead byte is 1, not 0; 0x2: the body's library id is
// kept as given, else the assigned library's id is put in its first 4
// bytes; 0x4: the header's length is taken from the next 2 bytes, low
// first, plus 12, else it is the body's exact length), then the body.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>

#include "ac.h"
#include "acl.h"
#include "dacl.h"
#include "dacol.h"
#include "dagcb.h"
#include "dalib.h"
#include "dalk.h"
#include "fuzzlib.h"
#include "hs.h"
#include "hsnls.h"
#include "qvgcb.h"
#include "qvlib.h"
#include "qvmeth.h"
#include "vv.h"
// Header-only: the open request of a data table as the tests make it.
#include "../../testkit/h/tkopen.h"

namespace cluster_fuzz {

QVDGCB* g_gcb = nullptr;
std::string g_dir;                           // the library of the inputs
std::map<std::string, std::string> g_files;  // its files as every input finds them
const int32_t kIds[5] = {94, 95, 100, 101, 102};
const qv_method_t kHandlers[5] = {qvundocl, qvaddcl, qvcrtcl, qvmodcl, qvlistcl};

DA_OPNSTR Request(const char* name, int32_t mode) {
  DA_OPNSTR r = testkit::DataRequest(name, mode);
  r.idxsegsize = 1024;
  memcpy(r.owner_token, g_gcb->user_token.tok, DA_TOKENLEN);
  return r;
}

using fuzzlib::Check;
using fuzzlib::Column;

// Table `name`: numeric A (statistics column when `stats`) and character
// B with the rows of `keys`, and index K on A; or, for `odd`, the one
// character column Z.
void Table(DA_LIB* lib, const char* name, const double* keys, int32_t rows, bool stats, bool odd) {
  DA_OPNSTR r = Request(name, DA_OMOUTPUT);
  DA_FID* f = nullptr;
  Check(lib->mt.openfid(lib, &r, &f), name);
  DA_NAMESTR cols[2] = {Column("A", DA_NSNUM, 8, 1, 0, stats ? 0x1000u : 0u), Column("B", DA_NSCHAR, 8, 2, 8, 0)};
  if (odd) cols[0] = Column("Z", DA_NSCHAR, 4, 1, 0, 0);
  Check(f->head.mt.defvars(f, odd ? 1 : 2, cols), "defvars");
  if (!odd && rows > 0) {
    std::string buf;
    for (int32_t i = 0; i < rows; i++) {
      buf.append(reinterpret_cast<const char*>(&keys[i]), 8);
      buf += "row     ";
    }
    fuzzlib::WriteRows(f, buf, rows);
  }
  Check(f->head.mt.closefid(f), "close");
}

// The library of the directory, assigned as an assign request does it
// (made first when `create`).
QV_YHEHDL* Assign(int32_t create) {
  return fuzzlib::Assign(g_gcb, g_dir, create);
}

// The library as every input finds it.
void Reset() { fuzzlib::RestoreDir(g_dir, g_files); }

// At exit: the library's directory goes.
void Remove() { fuzzlib::RemoveDir(g_dir); }

}  // namespace cluster_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace cluster_fuzz;
  QVDRECORD = 0;
  g_gcb = fuzzlib::Master();
  g_gcb->maxgennum = 512;
  g_gcb->maxwhthreads = 2;
  g_gcb->maxobsbuf = 64;

  g_dir = fuzzutil::WorkDir() + "/lib";
  if (mkdir(g_dir.c_str(), 0700) != 0) abort();
  atexit(Remove);
  QV_YHEHDL* made = Assign(1);
  DA_LIB* lib = made->lib;
  const double k1[2] = {1, 2}, k2[1] = {3};
  Table(lib, "t1", k1, 2, true, false);
  Table(lib, "t2", k2, 1, true, false);
  Table(lib, "odd", nullptr, 0, false, true);
  // Cluster cl over t1, with room for three more members.
  DA_CLUMEM m;
  memset(static_cast<void*>(&m), 0, sizeof m);
  U_SNAME t1 = {2, "t1"};
  Check(dacluopen(lib, &t1, &m), "dacluopen");
  DA_OPNSTR o = Request("cl", DA_OMOUTPUT);
  o.flags = DA_OF_CLUSTER | CD_OF_LIST | 0x80000;
  o.gennum_max = 4;
  DA_FID* f = nullptr;
  Check(daccreate(lib, &o, &m, 1, &f), "daccreate");
  Check(f->head.mt.closefid(f), "close cl");
  Check(dacluclose(&m), "dacluclose");
  Check(qvfryhe(made), "qvfryhe");
  g_files = fuzzlib::DirFiles(g_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cluster_fuzz;
  fuzzutil::Input in{data, size};
  int which = in.Byte() % 5;
  uint8_t opts = in.Byte();
  int32_t len = -1;
  if (opts & 0x4) len = 12 + in.U16();
  if (in.n > 16384) return 0;
  Reset();

  QV_YHEHDL* yhe = Assign(0);

  std::string body(reinterpret_cast<const char*>(in.p), in.n);
  if (!(opts & 0x2) && body.size() >= 4) {
    uint32_t id = (uint32_t)yhe->objid;
    for (int i = 0; i < 4; i++) body[(size_t)i] = (char)(id >> (24 - 8 * i));
  }
  body += (opts & 0x1) ? '\1' : '\0';  // the listing's go-ahead byte
  fuzzlib::Handle(g_gcb, kHandlers[which], kIds[which], len >= 0 ? len : (int32_t)(12 + body.size() - 1), body);

  // Nothing of the request may stay locked: the cluster and every table
  // can be taken for output again.
  DA_LIB* lib = yhe->lib;
  for (const char* n : {"cl", "t1", "t2", "odd"}) {
    U_SNAME name;
    memset(&name, 0, sizeof name);
    name.len = (int16_t)strlen(n);
    memcpy(name.name, n, (size_t)name.len);
    DA_LOCK* lid = nullptr;
    int32_t pid = 0;
    int32_t rc = lib->mt.lockmem(lib, &name, "DATA    ", DA_LKMEMBER, DA_OMOUTPUT, -1, 0, &lid, &pid);
    if (rc < 0) {
      fprintf(stderr, "cluster: request %d left %s locked: %s\n", kIds[which], n, hsstrer(rc));
      abort();
    }
    lib->mt.unlockmem(lib, lid, DA_LKMEMBER, DA_OMOUTPUT, -1);
  }
  if (qvfryhe(yhe) < 0) abort();
  return 0;
}
