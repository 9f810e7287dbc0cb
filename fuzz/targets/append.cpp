// The data connection of an append: the fuzzer's bytes as the client's
// side of a table's data connection after the append-start request (35)
// has started the append thread.  Frames are {cmpsize, force} in the
// server's byte order, then the payload (plain when cmpsize < 0, run-length
// compressed when > 0), a cmpsize of 0 ending the rows.  Afterwards the
// table is closed and read again: it must hold a prefix of the rows the
// frames carry (nothing beyond them, nothing altered).
//
// Input: a byte of options (0x1: the connection is compressed; 0x2: the
// table is opened so that the single-thread variant appends, else the
// loader; bits 2-4: rows per wire block less 1; bits 5-6: the I/O buffer
// in wire blocks less 1, staging the rows when larger than a block), then
// the connection's bytes.
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "dacur.h"
#include "darc.h"
#include "fuzzlib.h"
#include "hscmp.h"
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
  memcpy(r.owner_token, g_gcb->user_token.tok, DA_TOKENLEN);
  return r;
}

// Table t made afresh, opened for output as an open table of the
// connection, as the open request registers it.
QV_YOEHDL* OpenForOutput(uint8_t opts) {
  QV_YOEHDL* y = fuzzlib::NewTable(g_yhe, 't');
  y->opnmode = QV_OPN_OUTPUT | ((opts & 0x2) ? QV_OPNM_NOSORTED : 0);
  int32_t wblk = 1 + ((opts >> 2) & 7);
  y->wirblkfac = wblk;
  y->wirblksize = wblk * kObslen;
  y->iobufsize = (1 + ((opts >> 5) & 3)) * y->wirblksize;
  y->ixthreads = 1;
  y->wircompfp = (opts & 0x1) ? hsrcmp1 : nullptr;
  y->ostr.mode = DA_OMOUTPUT;
  // The last input's table goes first.
  int32_t drc = y->lib->mt.delete_(y->lib, &y->memname, "DATA    ");
  if (drc < 0 && drc != DA_RC_NOTFOUND) Check(drc, "delete");
  DA_OPNSTR r = Request(DA_OMOUTPUT);
  Check(y->lib->mt.openfid(y->lib, &r, &y->fid), "open for output");
  DA_NAMESTR cols[2] = {fuzzlib::Column("A", DA_NSNUM, 8, 1, 0), fuzzlib::Column("B", DA_NSCHAR, 8, 2, 8)};
  Check(y->fid->head.mt.defvars(y->fid, 2, cols), "defvars");
  fuzzlib::Register(y);
  return y;
}

// The rows the frames of `in` carry, read as the append thread reads them
// up to the end frame or the first frame it refuses.
std::string FramedRows(fuzzutil::Input in, QV_YOEHDL* y) {
  std::string rows;
  const int32_t wblk = y->wirblksize;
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
    if (!y->wircompfp) break;
    fuzzutil::Buf src(len, payload);
    int n = y->wircompfp(1, out.data(), src.data(), wblk, (int)len);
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
  QV_YOEHDL* y = OpenForOutput(opts);
  int client = fuzzlib::Connect(y);
  Start(y);
  fuzzutil::Converse(client, in.p, in.n);
  close(client);
  qvcleardp(y, QV_DP_CLOSE);
  std::string framed = FramedRows(in, y);
  Check(qvfryoe(y, 0), "qvfryoe");
  std::string got = ReadBack();
  if (got.size() > framed.size() || memcmp(got.data(), framed.data(), got.size()) != 0) {
    fprintf(stderr, "append: %zu rows written, not a prefix of the %zu framed\n", got.size() / kObslen,
            framed.size() / kObslen);
    abort();
  }
  return 0;
}
