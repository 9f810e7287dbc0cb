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
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "acl.h"
#include "dacur.h"
#include "dagcb.h"
#include "dalib.h"
#include "darc.h"
#include "fuzzutil.h"
#include "hs.h"
#include "hscmp.h"
#include "hsnls.h"
#include "qvgcb.h"
#include "qvixh.h"
#include "qvlib.h"
#include "qvmeth.h"
#include "qvproto.h"
#include "qvtbl.h"
#include "vv.h"
// Header-only: the open request of a data table as the tests make it.
#include "../../testkit/h/tkopen.h"

namespace append_fuzz {

constexpr int32_t kObslen = 16;  // numeric A, character B of 8
QVDGCB* g_gcb = nullptr;
QV_YHEHDL* g_yhe = nullptr;
std::string g_dir;

DA_OPNSTR Request(int32_t mode) {
  DA_OPNSTR r = testkit::DataRequest("t", mode);
  memcpy(r.owner_token, g_gcb->user_token.tok, DA_TOKENLEN);
  return r;
}

void Check(int32_t rc, const char* what) {
  if (rc < 0) {
    fprintf(stderr, "append: %s failed: %s\n", what, hsstrer(rc));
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

// Table t made afresh, opened for output as an open table of the
// connection, as the open request registers it.
QV_YOEHDL* OpenForOutput(uint8_t opts) {
  QV_YOEHDL* y = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
  y->gcb = g_gcb;
  y->yhe = g_yhe;
  y->lib = g_yhe->lib;
  y->memname.len = y->opnname.len = 1;
  y->memname.name[0] = y->opnname.name[0] = 't';
  memcpy(y->memtype, "DATA    ", 8);
  y->opnmode = QV_OPN_OUTPUT | ((opts & 0x2) ? QV_OPNM_NOSORTED : 0);
  y->perms = 15;
  y->dplisten = y->dpcon = -1;
  int32_t wblk = 1 + ((opts >> 2) & 7);
  y->wirblkfac = wblk;
  y->wirblksize = wblk * kObslen;
  y->iobufsize = (1 + ((opts >> 5) & 3)) * y->wirblksize;
  y->ixthreads = 1;
  y->wircompfp = (opts & 0x1) ? hsrcmp1 : nullptr;
  y->ostr.mode = DA_OMOUTPUT;
  hslinit(&y->ixs);
  // The last input's table goes first.
  int32_t drc = y->lib->mt.delete_(y->lib, &y->memname, "DATA    ");
  if (drc < 0 && drc != DA_RC_NOTFOUND) Check(drc, "delete");
  DA_OPNSTR r = Request(DA_OMOUTPUT);
  Check(y->lib->mt.openfid(y->lib, &r, &y->fid), "open for output");
  DA_NAMESTR cols[2] = {Column("A", DA_NSNUM, 1, 0), Column("B", DA_NSCHAR, 2, 8)};
  Check(y->fid->head.mt.defvars(y->fid, 2, cols), "defvars");
  Check(osmadd(g_gcb->osm, y, QV_OSM_YOE, &y->objid), "osmadd");
  hslinstail(&g_yhe->yoelist, &y->list);
  ++g_yhe->numyoe;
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
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  unsigned char body[4];
  for (int i = 0; i < 4; i++) body[i] = (unsigned char)((uint32_t)y->objid >> (24 - 8 * i));
  if (write(sv[1], body, 4) != 4) abort();
  shutdown(sv[1], SHUT_WR);
  g_gcb->cs_zul = sv[0];
  DS_HDR_METHOD hdr = {YOEADD_START_DS_ID, 16, {' ', ' ', ' ', ' '}};
  QV_METPB pb = {g_gcb, &hdr, 0, 0, nullptr};
  qvoeast(&pb);
  free(pb.errbuf);
  g_gcb->cs_zul = -1;
  close(sv[0]);
  static char junk[4096];
  while (read(sv[1], junk, sizeof junk) > 0) {
  }
  close(sv[1]);
  if (pb.rc != 0) {
    fprintf(stderr, "append: the start request failed: %s\n", hsstrer(pb.rc));
    abort();
  }
}

void Remove() {
  if (g_yhe) qvfryhe(g_yhe);
  g_yhe = nullptr;
  std::string cmd = "rm -rf '" + fuzzutil::WorkDir() + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "append: %s failed\n", cmd.c_str());
}

}  // namespace append_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace append_fuzz;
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
  g_dir = fuzzutil::WorkDir() + "/lib";
  if (mkdir(g_dir.c_str(), 0700) != 0) abort();
  atexit(Remove);
  DS_YHELASG asg;
  memset(&asg, 0, sizeof asg);
  memcpy(asg.libname, "FUZZLIB ", 8);
  asg.physlen = (int32_t)g_dir.size();
  asg.phys = g_dir.data();
  asg.create = 1;
  asg.encoding_cei = 28;
  memset(asg.locale, ' ', sizeof asg.locale);
  Check(qvyhelasg(g_gcb, &asg, &g_yhe), "qvyhelasg");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace append_fuzz;
  fuzzutil::Input in{data, size};
  uint8_t opts = in.Byte();
  if (in.n > 64 * 1024) return 0;
  QV_YOEHDL* y = OpenForOutput(opts);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  y->dpcon = sv[0];
  Start(y);
  fuzzutil::Converse(sv[1], in.p, in.n);
  close(sv[1]);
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
