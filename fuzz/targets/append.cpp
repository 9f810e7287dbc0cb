// The data connection of an append: the fuzzer's bytes as the client's
// side of a table's data connection after the append-start request (35)
// has started the append thread.  Frames are {cmpsize, force} in the
// server's byte order, then the payload (plain when cmpsize < 0, run-length
// compressed when > 0), a cmpsize of 0 ending the rows.  Afterwards the
// table is closed and read again: it must hold a prefix of the rows the
// frames carry (nothing beyond them, nothing altered), less the rows a
// unique index rejects.
//
// With indexes, the table (made with a unique index UA on A and a hybrid
// index HB with its global B-tree on B) is opened for update, so that the
// append fills the indexes too (the unique keys through their pools); the
// indexes must then find the first rows stored.
//
// Input: a byte of options (0x1: the connection is compressed; 0x2: the
// table is opened so that the single-thread variant appends, else the
// loader; bits 2-4: rows per wire block less 1; bits 5-6: the I/O buffer
// in wire blocks less 1, staging the rows when larger than a block; 0x80:
// the table has the indexes), then the connection's bytes.
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>

#include "dacur.h"
#include "darc.h"
#include "fuzzlib.h"
#include "hscmp.h"
#include "hsnum.h"
#include "ixbld.h"
#include "qvixh.h"
#include "qvmeth.h"
#include "qvproto.h"
// Header-only: the open request of a data table as the tests make it.
#include "../../testkit/h/tkopen.h"

namespace append_fuzz {

constexpr int32_t kObslen = 16;  // numeric A, character B of 8
QVDGCB* g_gcb = nullptr;
QV_YHEHDL* g_yhe = nullptr;
using fuzzlib::Check;

DA_OPNSTR Request(int32_t mode) {
  DA_OPNSTR r = testkit::DataRequest("t", mode);
  r.idxsegsize = 64;  // rows per segment of the hybrid index
  memcpy(r.owner_token, g_gcb->user_token.tok, DA_TOKENLEN);
  return r;
}

// The kinds the append fills: a unique index (hybrid main component),
// and a hybrid index with its global B-tree.
constexpr uint32_t kUnique = IX_KF_HYBRID | IX_KF_MAIN | IX_KF_UNIQUE;
constexpr uint32_t kHybridBtree = IX_KF_HYBRID | IX_KF_MAIN | IX_KF_GLOBAL;

// Table t made afresh: opened for output as an open table of the
// connection, or (0x80) made with its indexes and opened for update.
QV_YOEHDL* OpenTable(uint8_t opts) {
  const bool indexed = (opts & 0x80) != 0;
  QV_YOEHDL* y = fuzzlib::NewTable(g_yhe, 't');
  y->opnmode = (indexed ? QV_OPNM_UPDATE : QV_OPN_OUTPUT) | ((opts & 0x2) ? QV_OPNM_NOSORTED : 0);
  int32_t wblk = 1 + ((opts >> 2) & 7);
  y->dp.wirblkfac = wblk;
  y->dp.wirblksize = wblk * kObslen;
  y->rd.iobufsize = (1 + ((opts >> 5) & 3)) * y->dp.wirblksize;
  y->wr.ixthreads = 1;
  y->dp.wircompfp = (opts & 0x1) ? hsrcmp1 : nullptr;
  y->ostr.mode = indexed ? DA_OMUPDATE : DA_OMOUTPUT;
  // The last input's table goes first.
  int32_t drc = y->lib->mt.delete_(y->lib, &y->memname, "DATA    ");
  if (drc < 0 && drc != DA_RC_NOTFOUND) Check(drc, "delete");
  DA_OPNSTR r = Request(DA_OMOUTPUT);
  DA_FID* f = nullptr;
  Check(y->lib->mt.openfid(y->lib, &r, &f), "open for output");
  DA_NAMESTR cols[2] = {fuzzlib::Column("A", DA_NSNUM, 8, 1, 0), fuzzlib::Column("B", DA_NSCHAR, 8, 2, 8)};
  Check(f->head.mt.defvars(f, 2, cols), "defvars");
  if (indexed) {
    fuzzlib::BuildIndex(f, "UA", kUnique, 1, "", 0);
    fuzzlib::BuildIndex(f, "HB", kHybridBtree, 2, "", 0);
    Check(f->head.mt.closefid(f), "close");
    r = Request(DA_OMUPDATE);
    Check(y->lib->mt.openfid(y->lib, &r, &f), "open for update");
  }
  y->fid = f;
  fuzzlib::Register(y);
  return y;
}

// The row that index `name` of the open table finds for the key of `row`
// (0 when none).
hs_obsno_t Holder(QV_YOEHDL* y, const char* name, const char* row) {
  for (QV_LIST* l = y->wr.ixs.next; l != &y->wr.ixs; l = l->next) {
    QV_IXHDL* ix = reinterpret_cast<QV_IXHDL*>(l);
    if (std::string(ix->name.name, (size_t)ix->name.len) != name) continue;
    hs_obsno_t found = 0;
    return ix->fp->fp.find(ix->fp, row, 0, &found) == (int32_t)0x80000523 ? found : 0;
  }
  fprintf(stderr, "append: no index %s\n", name);
  abort();
}

// The rows an append into the indexed table keeps of `framed`: those
// whose key A (in the index's form, where minus zero is zero) no row kept
// before has; the unique index rejects the others.
std::string Kept(const std::string& framed) {
  std::set<std::string> keys;
  std::string kept;
  for (size_t at = 0; at + kObslen <= framed.size(); at += kObslen) {
    std::string key = framed.substr(at, 8);
    hscsdbl(&key[0], 8);
    if (keys.insert(key).second) kept.append(framed, at, kObslen);
  }
  return kept;
}

// The indexes of an indexed table find the first of the rows stored.
void CheckIndexes(QV_YOEHDL* y, const std::string& rows) {
  int32_t splits = 0;
  Check(qvflixs(y, 0x260, &splits), "qvflixs");
  for (size_t i = 0; i < 3 && (i + 1) * kObslen <= rows.size(); i++) {
    const char* row = rows.data() + i * kObslen;
    uint64_t a;
    memcpy(&a, row, 8);
    if ((a & 0x7ff0000000000000ull) == 0x7ff0000000000000ull) continue;  // a missing key is not looked up
    hs_obsno_t u = Holder(y, "UA", row), h = Holder(y, "HB", row);
    if (u != (hs_obsno_t)(i + 1) || h == 0) {
      fprintf(stderr, "append: row %zu found at %lld by UA, %lld by HB\n", i + 1, (long long)u, (long long)h);
      abort();
    }
  }
}

// The rows the frames of `in` carry, read as the append thread reads them
// up to the end frame or the first frame it refuses.
std::string FramedRows(fuzzutil::Input in, QV_YOEHDL* y) {
  std::string rows;
  const int32_t wblk = y->dp.wirblksize;
  fuzzutil::Buf out((size_t)wblk);
  while (in.n >= 8) {
    int32_t hdr[2];
    memcpy(hdr, in.p, 8);
    in.p += 8;
    in.n -= 8;
    int32_t c = hdr[0];
    if (c == 0 || c == INT32_MIN || (c > 0 ? c : -c) > wblk) break;
    size_t len = (size_t)(c > 0 ? c : -c);
    if (in.n < len) break;
    const uint8_t* payload = in.p;
    in.p += len;
    in.n -= len;
    if (c < 0) {
      rows.append(reinterpret_cast<const char*>(payload), len / kObslen * kObslen);
      continue;
    }
    if (!y->dp.wircompfp) break;
    fuzzutil::Buf src(len, payload);
    int n = y->dp.wircompfp(1, out.data(), src.data(), wblk, (int)len);
    if (n < 0 || n > wblk) break;
    rows.append(reinterpret_cast<const char*>(out.data()), (size_t)(n / kObslen * kObslen));
  }
  return rows;
}

// Every row of table t, read from a new input open.
std::string ReadBack() {
  DA_OPNSTR r = Request(DA_OMINPUT);
  DA_FID* f = nullptr;
  Check(g_yhe->lib->mt.openfid(g_yhe->lib, &r, &f), "open for input");
  if (f->xoehdr->obslen != kObslen) abort();
  DA_IOCB* c = nullptr;
  Check(f->head.mt.getiocb(f, DA_IOBYOBS | DA_IOSEQ, &c), "getiocb");
  const size_t reclen = (size_t)f->xoehdr->ioreclen;
  std::string buf(reclen * 16, '\0');
  DA_IOB iob{&buf[0], nullptr, 0, -1};
  Check(c->mt.setbuf(c, &iob, (int32_t)buf.size()), "setbuf");
  std::string rows;
  while (c->mt.dareadv(c, 1) == 0 && iob.numobs > 0)
    for (int32_t i = 0; i < iob.numobs; ++i) rows.append(buf.data() + (size_t)i * reclen, kObslen);
  if ((int64_t)rows.size() != f->xoehdr->numobs * kObslen) {
    fprintf(stderr, "append: %lld rows counted, %zu read\n", (long long)f->xoehdr->numobs, rows.size() / kObslen);
    abort();
  }
  Check(c->mt.freeiocb(c), "freeiocb");
  Check(f->head.mt.closefid(f), "close");
  return rows;
}

// The append-start request for the open table, its reply read and dropped.
void Start(QV_YOEHDL* y) {
  std::string body(4, '\0');
  for (int i = 0; i < 4; i++) body[(size_t)i] = (char)((uint32_t)y->objid >> (24 - 8 * i));
  int32_t rc = fuzzlib::Handle(g_gcb, qvoeast, YOEADD_START_DS_ID, 16, body);
  if (rc != 0) {
    fprintf(stderr, "append: the start request failed: %s\n", hsstrer(rc));
    abort();
  }
}

}  // namespace append_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace append_fuzz;
  QVDRECORD = 0;  // the server of one client
  g_gcb = fuzzlib::Master();
  g_yhe = fuzzlib::NewLibrary(g_gcb);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace append_fuzz;
  fuzzutil::Input in{data, size};
  uint8_t opts = in.Byte();
  if (in.n > 64 * 1024) return 0;
  QV_YOEHDL* y = OpenTable(opts);
  int client = fuzzlib::Connect(y);
  Start(y);
  fuzzutil::Converse(client, in.p, in.n);
  close(client);
  qvcleardp(y, QV_DP_CLOSE);
  std::string framed = FramedRows(in, y);
  if (opts & 0x80) {
    // The rows stored are the first of those kept (checked below).
    framed = Kept(framed);
    size_t n = (size_t)y->fid->xoehdr->numobs * kObslen;
    CheckIndexes(y, framed.substr(0, n < framed.size() ? n : framed.size()));
  }
  Check(qvfryoe(y, 0), "qvfryoe");
  std::string got = ReadBack();
  if (got.size() > framed.size() || memcmp(got.data(), framed.data(), got.size()) != 0) {
    fprintf(stderr, "append: %zu rows written, not a prefix of the %zu framed (and kept)\n", got.size() / kObslen,
            framed.size() / kObslen);
    abort();
  }
  return 0;
}
