// append: the rows100 data set appended to an empty table by a client.
//
//   ours     the real worker started the parent's way (testkit's worker
//            harness), the library assigned, the table opened for update,
//            the append start (35), then the rows in plain frames on the
//            table's loopback TCP data connection, the end frame, the
//            status request (14) and the close (12)
//   sqlite   prepared inserts of the eight columns in one transaction, no
//            journal, no syncs, into a fresh database file
//   pgcopy   writes the rows as PostgreSQL's binary COPY stream on standard
//            output (the harness pipes it into COPY ... FROM STDIN)
//
// The empty table (our side) and the empty database (SQLite) are made
// untimed; the rows are made by the shared generator inside the time on
// every side.  Ours is timed from the append start to the close's reply,
// then the table is read back in process, untimed: its row count and the
// sum of grp, which the peers report too.
//
//   vs_append --side ours|sqlite|pgcopy --dir DIR [--scale S]
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "benchdata.h"
#include "dacur.h"
#include "dalib.h"
#include "hsnls.h"
#include "tkopen.h"
#include "tkwire.h"
#include "tkworker.h"
#include "vsmain.h"
#include "vssqlite.h"
#include "vstable.h"

namespace {

using benchdata::RowStream;

constexpr int32_t kWireBlock = 256 * 1024;  // the open's wire block in bytes (rounded down to rows)
constexpr int32_t kTableBlock = 64 * 1024;  // the table's block: its I/O batch
constexpr int kLongMs = 3600 * 1000;        // waits that cover a whole append at scale 1
const char* const kUser = "bench";

int ColumnOf(const benchdata::Dataset& ds, const char* name) {
  for (int i = 0; i < ds.ncols; i++)
    if (strcmp(ds.cols[i].name, name) == 0) return i;
  vs::Fail("append: no column %s", name);
}
int OffsetOf(const benchdata::Dataset& ds, int col) {
  int off = 0;
  for (int i = 0; i < col; i++) off += ds.cols[i].width;
  return off;
}
// A character value without its trailing blanks.
int Trimmed(const unsigned char* p, int width) {
  while (width > 0 && p[width - 1] == ' ') width--;
  return width;
}

// Calls f(column index, value, n) for each column of a row: n is -1 for a
// number (8 bytes in host order), else the length of the characters
// without their trailing blanks.
template <class F>
void EachField(const benchdata::Dataset& ds, const unsigned char* row, F f) {
  for (int i = 0; i < ds.ncols; i++) {
    f(i, row, ds.cols[i].numeric ? -1 : Trimmed(row, ds.cols[i].width));
    row += ds.cols[i].width;
  }
}

// ------------------------------------------------------------ our side
std::string Pad(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}
void BE32(std::string* o, int32_t v) { testkit::PutBE32(o, v); }

// The empty table APPEND with the data set's columns, owned by the
// benchmark's user, blocks of kTableBlock bytes.
void MakeTable(const std::string& dir, const benchdata::Dataset& ds) {
  vs::TableLib st(dir, ds, "APPLIB  ", "append");
  DA_OPNSTR r = testkit::DataRequest("APPEND", DA_OMOUTPUT);
  PSTOKEN t = testkit::TestToken(kUser, "staff");
  memcpy(r.owner_token, t.tok, sizeof r.owner_token);
  r.blocksize = kTableBlock;
  DA_FID* f = nullptr;
  hs_int32_t rc = st.lib->mt.openfid(st.lib, &r, &f);
  if (rc != 0 || !f) vs::Fail("append: cannot make the table: 0x%08x", (unsigned)rc);
  if (f->head.mt.defvars(f, ds.ncols, st.cols.data()) != 0) vs::Fail("append: defvars failed");
  if ((rc = f->head.mt.closefid(f)) != 0) vs::Fail("append: close failed: 0x%08x", (unsigned)rc);
}

// The table's rows read back: the count and the sum of grp.
void ReadBack(const std::string& dir, const benchdata::Dataset& ds, int64_t* rows, double* sumgrp) {
  vs::TableLib st(dir, ds, "APPLIB  ", "append");
  DA_OPNSTR r = testkit::DataRequest("APPEND", DA_OMINPUT);
  DA_FID* f = nullptr;
  if (st.lib->mt.openfid(st.lib, &r, &f) != 0 || !f) vs::Fail("append: cannot open the table again");
  DA_IOCB* c = nullptr;
  if (f->head.mt.getiocb(f, DA_IOBYOBS | DA_IOSEQ, &c) != 0) vs::Fail("append: no read cursor");
  int32_t reclen = f->xoehdr->ioreclen;
  std::vector<char> buf((size_t)reclen * 8192);
  DA_IOB iob{buf.data(), nullptr, 0, -1};
  if (c->mt.setbuf(c, &iob, (int32_t)buf.size()) != 0) vs::Fail("append: setbuf failed");
  int ogrp = OffsetOf(ds, ColumnOf(ds, "grp"));
  *rows = 0;
  *sumgrp = 0;
  while (c->mt.dareadv(c, 1) == 0 && iob.numobs > 0) {
    for (int32_t i = 0; i < iob.numobs; i++) {
      double v;
      memcpy(&v, buf.data() + (size_t)i * (size_t)reclen + ogrp, 8);
      *sumgrp += v;
    }
    *rows += iob.numobs;
  }
  c->mt.freeiocb(c);
  f->head.mt.closefid(f);
}

// The assign request (0): library `name` over `dir`.
std::string AssignBody(const std::string& name, const std::string& dir) {
  testkit::AssignReq a;
  a.name = name;
  a.dir = dir;
  a.bufsize = 65536;
  a.user = kUser;
  return testkit::AssignBody(a);
}

// The open request (8) of APPEND for update, with wire blocks of about
// kWireBlock bytes and frames that may be compressed.
std::string OpenBody() {
  testkit::OpenReq o;
  o.name = "APPEND";
  o.mode = 4;  // update
  o.blocksize = kWireBlock;
  o.compress = 1;
  o.user = kUser;
  return testkit::OpenBody(o);
}

class Client {
 public:
  explicit Client(testkit::Worker& w) : w_(w) {}
  testkit::Reply Send(int32_t id, const std::string& body) {
    if (!w_.client().Write(testkit::Request(id, body))) vs::Fail("append: request %d not sent", id);
    return Next();
  }
  testkit::Reply Next() {
    testkit::Reply r;
    for (;;) {
      if (!testkit::ReadReply(w_.client(), &r, kLongMs)) vs::Fail("append: no reply; worker log:\n%s", w_.Log().c_str());
      if (!testkit::IsKeepAlive(r.hdr)) return r;
    }
  }

 private:
  testkit::Worker& w_;
};

int32_t At32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) vs::Fail("append: reply too short");
  return testkit::GetBE32(b, at);
}

double Ours(const std::string& dir, const benchdata::Dataset& ds, uint64_t seed, int64_t rows) {
  MakeTable(dir, ds);
  testkit::Worker w;
  std::string err;
  testkit::WorkerOptions o;
  if (!w.Start(o, &err)) vs::Fail("append: worker did not start: %s", err.c_str());
  int oport = 0, rlport = 0;
  if (!w.ReadReport(&oport, &rlport, &err)) vs::Fail("append: no report: %s %s", err.c_str(), w.Log().c_str());
  if (!w.SendInit(testkit::TestToken(kUser, "staff"), kUser)) vs::Fail("append: init not sent");
  std::string ack;
  if (!w.client().ReadExact(60, &ack)) vs::Fail("append: no greeting: %s", w.Log().c_str());
  Client cl(w);
  testkit::Reply r = cl.Send(0, AssignBody("APPLIB", dir));
  if (r.hdr.id != 0 || r.hdr.rcode != 0) vs::Fail("append: assign refused: %d 0x%x", r.hdr.id, (unsigned)r.hdr.rcode);
  r = cl.Send(8, OpenBody());
  if (r.hdr.id != 6) vs::Fail("append: open refused: %d 0x%x\n%s", r.hdr.id, (unsigned)r.hdr.rcode, w.Log().c_str());
  // The table reply: message, openid, numobs, obslen, wire block, wire
  // factor, data port, columns, indexes.
  size_t at = 4 + (size_t)At32(r.body, 0);
  int32_t openid = At32(r.body, at);
  int32_t obslen = At32(r.body, at + 12);
  int32_t wirblksize = At32(r.body, at + 16);
  int32_t port = At32(r.body, at + 24);
  int32_t nvar = At32(r.body, at + 28);
  int32_t nix = At32(r.body, at + 32);
  if (obslen != ds.rowlen || wirblksize < obslen) vs::Fail("append: row %d, wire block %d", obslen, wirblksize);
  if (!w.client().Write(std::string(1, '\0'))) vs::Fail("append: go-ahead not sent");
  for (int i = 0; i < nvar + nix; i++) cl.Next();  // column and index replies
  testkit::Socket d;
  if (!d.ConnectLoopback(port)) vs::Fail("append: no data connection on port %d", port);
  unsigned char go;
  if (!testkit::ReadAckByte(d, &go)) vs::Fail("append: no acknowledgement on the data connection");
  std::string id;
  BE32(&id, openid);

  int32_t per = wirblksize / obslen;
  std::vector<unsigned char> frame(8 + (size_t)per * (size_t)obslen);
  RowStream rs(ds, seed, rows);
  double t0 = vs::Now();
  r = cl.Send(35, id);
  if (r.hdr.id != 35 || r.hdr.rcode != 0) vs::Fail("append: append start refused: 0x%x", (unsigned)r.hdr.rcode);
  for (;;) {
    size_t n = rs.Fill(frame.data() + 8, frame.size() - 8);
    int32_t hdr[2] = {-(int32_t)n, 0};  // plain rows, the server's byte order; 0 bytes end
    memcpy(frame.data(), hdr, 8);
    if (vs::WriteAll(d.fd(), frame.data(), 8 + n) < 0) vs::Fail("append: data connection: %s", strerror(errno));
    if (n == 0) break;
  }
  if (!d.WaitClosed(kLongMs)) vs::Fail("append: the data connection stayed open");
  r = cl.Send(14, id);
  if (r.hdr.id != 12 || r.hdr.rcode != 0 || r.body.size() != 12)
    vs::Fail("append: status %d 0x%x\n%s", r.hdr.id, (unsigned)r.hdr.rcode, w.Log().c_str());
  int64_t got = ((int64_t)At32(r.body, 4) << 32) | (uint32_t)At32(r.body, 8);
  // The close (12): disposition 0, collation ASCII, no flags, no column
  // list, no type, no label.
  std::string cb = id;
  BE32(&cb, 0);
  cb += Pad("ASCII", 8);
  cb += std::string(2, '\0');
  BE32(&cb, -1);
  BE32(&cb, 0);
  cb += std::string(8, '\0');
  BE32(&cb, 0);
  r = cl.Send(12, cb);
  double sec = vs::Now() - t0;
  if (r.hdr.rcode != 0) vs::Fail("append: close 0x%x", (unsigned)r.hdr.rcode);
  if (got != rows) vs::Fail("append: status counts %lld rows, %lld sent", (long long)got, (long long)rows);
  w.client().Close();
  int status = 0;
  if (!w.WaitExit(&status, kLongMs)) vs::Fail("append: the worker did not end");
  if (w.Log().find("Sanitizer") != std::string::npos) vs::Fail("append: worker log:\n%s", w.Log().c_str());
  return sec;
}

// ------------------------------------------------------------ the peers
#ifdef RYXO_BENCH_SQLITE
double Sqlite(const std::string& dir, const benchdata::Dataset& ds, uint64_t seed, int64_t rows, int64_t* count,
              double* sumgrp) {
  sqlite3* db = vs::SqlOpenFresh(dir + "/append.db", 64u << 20);
  std::string create = "CREATE TABLE a (", insert = "INSERT INTO a VALUES (";
  for (int i = 0; i < ds.ncols; i++) {
    create += std::string(i ? ", " : "") + ds.cols[i].name + (ds.cols[i].numeric ? " REAL" : " TEXT");
    insert += i ? ", ?" : "?";
  }
  create += ")";
  insert += ")";
  vs::SqlExec(db, create.c_str());
  std::vector<unsigned char> row((size_t)ds.rowlen);
  double t0 = vs::Now();
  vs::SqlExec(db, "BEGIN");
  sqlite3_stmt* ins = vs::SqlPrepare(db, insert.c_str());
  for (int64_t r = 1; r <= rows; r++) {
    benchdata::MakeRow(ds, seed, r, row.data());
    EachField(ds, row.data(), [&](int i, const unsigned char* p, int n) {
      if (n < 0) {
        double v;
        memcpy(&v, p, 8);
        sqlite3_bind_double(ins, i + 1, v);
      } else {
        sqlite3_bind_text(ins, i + 1, (const char*)p, n, SQLITE_STATIC);
      }
    });
    if (sqlite3_step(ins) != SQLITE_DONE) vs::Fail("sqlite: %s", sqlite3_errmsg(db));
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  vs::SqlExec(db, "COMMIT");
  double sec = vs::Now() - t0;
  sqlite3_stmt* q = vs::SqlPrepare(db, "SELECT count(*), sum(grp) FROM a");
  if (sqlite3_step(q) != SQLITE_ROW) vs::Fail("sqlite: %s", sqlite3_errmsg(db));
  *count = sqlite3_column_int64(q, 0);
  *sumgrp = sqlite3_column_double(q, 1);
  sqlite3_finalize(q);
  sqlite3_close(db);
  unlink((dir + "/append.db").c_str());
  return sec;
}
#endif

// PostgreSQL's binary COPY stream: the signature, flags and extension
// length, then per row the field count and each field as a big-endian length
// and its bytes (a float8 big-endian, text without trailing blanks), then
// the trailer -1.
void PgCopy(const benchdata::Dataset& ds, uint64_t seed, int64_t rows) {
  std::vector<unsigned char> out(1 << 20);
  size_t used = 0;
  auto put = [&](const void* p, size_t n) {
    memcpy(&out[used], p, n);
    used += n;
  };
  auto put16 = [&](uint16_t v) {
    unsigned char b[2] = {(unsigned char)(v >> 8), (unsigned char)v};
    put(b, 2);
  };
  auto put32 = [&](uint32_t v) {
    unsigned char b[4] = {(unsigned char)(v >> 24), (unsigned char)(v >> 16), (unsigned char)(v >> 8),
                          (unsigned char)v};
    put(b, 4);
  };
  auto flush = [&] {
    if (vs::WriteAll(1, out.data(), used) < 0) vs::Fail("append: write failed: %s", strerror(errno));
    used = 0;
  };
  put("PGCOPY\n\377\r\n\0", 11);
  put32(0);
  put32(0);
  std::vector<unsigned char> row((size_t)ds.rowlen);
  for (int64_t r = 1; r <= rows; r++) {
    if (out.size() - used < 4096) flush();
    benchdata::MakeRow(ds, seed, r, row.data());
    put16((uint16_t)ds.ncols);
    EachField(ds, row.data(), [&](int, const unsigned char* p, int n) {
      if (n < 0) {
        uint64_t u;
        memcpy(&u, p, 8);
        put32(8);
        put32((uint32_t)(u >> 32));
        put32((uint32_t)u);
      } else {
        put32((uint32_t)n);
        put(p, (size_t)n);
      }
    });
  }
  put16(0xFFFF);
  flush();
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  std::string side = args.Get("side", "");
  const char* dir = args.Get("dir", nullptr);
  if ((side != "ours" && side != "sqlite" && side != "pgcopy") || (!dir && side != "pgcopy"))
    vs::Fail("usage: vs_append --side ours|sqlite|pgcopy --dir DIR [--scale S]");
  const benchdata::Dataset& ds = benchdata::kRows100;
  double scale = args.Num("scale", 1.0);
  uint64_t seed = (uint64_t)args.Num("seed", (double)ds.seed);
  int64_t rows = benchdata::ScaledRows(ds, scale);
  if (side == "pgcopy") {
    PgCopy(ds, seed, rows);
    return 0;
  }
#ifndef RYXO_BENCH_SQLITE
  if (side == "sqlite") {
    printf("UNAVAILABLE SQLite library not found at build time\n");
    return 0;
  }
#endif
  std::string sub = vs::RunDir(dir, "append-" + side);
  int64_t count = 0;
  double sumgrp = 0, sec = 0;
  if (side == "ours") {
    sec = Ours(sub, ds, seed, rows);
    ReadBack(sub, ds, &count, &sumgrp);
  } else {
#ifdef RYXO_BENCH_SQLITE
    sec = Sqlite(sub, ds, seed, rows, &count, &sumgrp);
#endif
  }
  vs::RemoveDir(sub);
  vs::Result(side == "ours" ? "append.ours" : "append.sqlite", sec, (double)rows, "rows=%lld sum_grp=%.0f",
             (long long)count, sumgrp);
  return 0;
}
