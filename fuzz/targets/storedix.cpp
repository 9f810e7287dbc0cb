// The stored files of a table with indexes, read as a worker reads them:
// the set-up makes a library with table K (300 rows) and three indexes,
// a unique hybrid one on A, a hybrid one on B and a segmented B-tree on
// B; each input changes one of the library's files, then the table is
// opened, its rows counted, and every index opened and read (the terms of
// a WHERE on each segment, value lists, counts and a keyed read through
// the global and B-tree components).  The files are put back after each
// input.  A damaged file must give a status, never a crash or an
// over-read.
//
// Input: a byte choosing the file (modulo the number of files; bit 7
// cuts the file after the changed bytes), a 4-byte offset (little-endian,
// modulo the file's size), then the bytes written there.
#include <cstdio>
#include <string>
#include <vector>

#include "dalk.h"
#include "fuzzlib.h"
#include "ixbld.h"
#include "ixfw.h"
#include "ixlist.h"
// Header-only: the open request of a data table as the tests make it.
#include "../../testkit/h/tkopen.h"

namespace storedix_fuzz {

constexpr int32_t kObslen = 24;  // numeric A, numeric B, character C of 8
constexpr int32_t kRows = 300;
QVDGCB* g_gcb = nullptr;
QV_YHEHDL* g_yhe = nullptr;
std::string g_dir;
std::map<std::string, std::string> g_files;
std::vector<std::string> g_names;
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
  r.idxsegsize = 64;
  memcpy(r.owner_token, g_gcb->user_token.tok, DA_TOKENLEN);
  return r;
}

// Row i: A = i, B = i % 30, C "r<i>".
void MakeTable() {
  DA_LIB* lib = g_yhe->lib;
  DA_OPNSTR r = Request(DA_OMOUTPUT);
  DA_FID* f = nullptr;
  Check(lib->mt.openfid(lib, &r, &f), "open for output");
  DA_NAMESTR cols[3] = {fuzzlib::Column("A", DA_NSNUM, 8, 1, 0), fuzzlib::Column("B", DA_NSNUM, 8, 2, 8),
                        fuzzlib::Column("C", DA_NSCHAR, 8, 3, 16)};
  Check(f->head.mt.defvars(f, 3, cols), "defvars");
  std::string buf;
  for (int i = 1; i <= kRows; i++) {
    std::string row(kObslen, ' ');
    double a = i, b = i % 30;
    memcpy(&row[0], &a, 8);
    memcpy(&row[8], &b, 8);
    std::string c = "r" + std::to_string(i);
    memcpy(&row[16], c.data(), c.size());
    buf += row;
  }
  fuzzlib::WriteRows(f, buf, kRows);
  fuzzlib::BuildIndex(f, "UA", 0x241, 1, buf, kRows);  // unique hybrid
  fuzzlib::BuildIndex(f, "HB", 0x260, 2, buf, kRows);  // hybrid with its global B-tree
  fuzzlib::BuildIndex(f, "SB", 0x50, 2, buf, kRows);   // segmented B-tree
  Check(f->head.mt.closefid(f), "close");
}

// A key of the index: a stored key's bytes taken from the value list when
// there is one, else bytes of the input's choosing.
void ReadIndex(IX_INDEX_T* ix, int64_t numobs) {
  volatile int64_t sink = 0;
  unsigned char key[8] = {0x41, 0x10, 0, 0, 0, 0, 0, 0};
  if (ix->fp.vallist) {
    int64_t nv = 0;
    int32_t vlen = 0;
    void* list = ix->fp.vallist(ix, 0, &nv, &vlen);
    if (list) {
      if (nv > 0 && vlen == 8) memcpy(key, (char*)list + (nv / 2) * 8, 8);
      free(list);
    }
  }
  int64_t segs = numobs < 1 ? 1 : (numobs + 63) / 64;
  if (segs > 16) segs = 16;
  for (int64_t s = 0; s < segs; s++) {
    if (ix->fp.count) {
      int32_t n = 0;
      if (ix->fp.count(ix, key, s, &n) == 0) sink = sink + n;
    }
    if (ix->fp.initseg) {
      for (int32_t op : {IX_EQ, IX_GE, IX_LT}) {
        IX_SEGOP_T term = {};
        term.value = (char*)key;
        term.v_length = 8;
        term.op = op;
        term.segment = s * 64 + 1;
        if (ixgetl(&term.list) != 0) continue;
        ix->fp.initseg(ix, &term, 0, 0);
        ixfreel(term.list);
      }
    }
  }
  if (ix->fp.gsetpnt && ix->fp.ggetpnt && ix->fp.gsetpnt(ix, key, IX_GE, 8, nullptr, 0, 0, 1) == 0) {
    IX_BOUNDS_T b = {1, numobs};
    hs_obsno_t obs[32];
    for (int i = 0; i < 40; i++) {
      int32_t n = 32;  // rows the vector holds
      if (ix->fp.ggetpnt(ix, &b, nullptr, obs, &n) != 0 || n < 1 || n > 32) break;
      for (int32_t k = 0; k < n; k++) sink = sink + obs[k];
    }
  }
  (void)sink;
}

}  // namespace storedix_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace storedix_fuzz;
  fuzzutil::QuietStdout();
  QVDRECORD = 0;
  g_gcb = fuzzlib::Master();
  g_yhe = fuzzlib::NewLibrary(g_gcb);
  g_dir = fuzzutil::WorkDir() + "/lib";
  MakeTable();
  g_files = fuzzlib::DirFiles(g_dir);
  for (const auto& [name, bytes] : g_files)
    if (!bytes.empty()) g_names.push_back(name);
  if (g_names.empty()) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace storedix_fuzz;
  if (size < 5 || size > 64 * 1024) return 0;
  const std::string& name = g_names[(data[0] & 0x7f) % g_names.size()];
  bool cut = (data[0] & 0x80) != 0;
  uint32_t off;
  memcpy(&off, data + 1, 4);
  std::string bytes = g_files[name];
  off %= (uint32_t)bytes.size();
  size_t n = size - 5;
  if (off + n > bytes.size()) bytes.resize(off + n);
  memcpy(&bytes[off], data + 5, n);
  if (cut) bytes.resize(off + n);
  fuzzutil::WriteFile(g_dir + "/" + name, bytes.data(), bytes.size());

  DA_LIB* lib = g_yhe->lib;
  DA_OPNSTR r = Request(DA_OMINPUT);
  DA_FID* f = nullptr;
  if (lib->mt.openfid(lib, &r, &f) >= 0 && f) {
    int64_t numobs = f->xoehdr ? f->xoehdr->numobs : 0;
    int32_t nix = f->xoehdr ? f->xoehdr->nindexes : 0;
    for (int32_t i = 0; i < nix && i < 8; i++) {
      U_SNAME ixn = f->allindexes[i];
      DA_KEYSTR* ks = nullptr;
      if (f->head.mt.queryicb(f, &ixn, &ks) != 0 || !ks) continue;
      for (ix_openopt_t opt : {(ix_openopt_t)0, (ix_openopt_t)IX_OO_GLOBAL}) {
        IX_INDEX_T* ix = nullptr;
        hs_int32_t rc = ixopen(f, &ixn, opt, 1, nullptr, &ix);
        if (rc < 0 || !ix) continue;
        ReadIndex(ix, numobs);
        ix_common_close(ix);
      }
    }
    f->head.mt.closefid(f);
  }
  fuzzlib::RestoreDir(g_dir, g_files);
  return 0;
}
