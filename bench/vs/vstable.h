// Shared by the programs that measure our tables: a library of table
// storage over a directory of the benchmark, the column descriptors of a
// data set, the open of its one table, and the run's own directory (made
// and removed).
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "benchdata.h"
#include "dacol.h"
#include "dacur.h"
#include "dalib.h"
#include "hsnls.h"
#include "vsmain.h"

namespace vs {

// Host support, NLS and table storage started, and library `libname` (8
// characters) assigned over `dir` for this request only; storage ends with
// the object.  `who` names the program in failure messages.
struct TableLib {
  DA_LIB* lib = nullptr;
  const char* who;
  std::vector<std::string> names;
  std::vector<DA_NAMESTR> cols;

  TableLib(const std::string& dir, const benchdata::Dataset& ds, const char* libname, const char* w) : who(w) {
    hsgblinit();
    if (!HSGCB) Fail("%s: host support did not start", who);
    if (hsnlsinit() != 0) Fail("%s: NLS did not start", who);
    if (dainit() != 0) Fail("%s: table storage did not start", who);
    DA_LIBSTR ls;
    memset(&ls, 0, sizeof ls);
    memcpy(ls.name, libname, 8);
    ls.liblen = (int32_t)dir.size();
    ls.libpath = dir.c_str();
    ls.flags = DA_LSF_REQONLY;
    if (dagtlib(&ls, &lib) != 0 || !lib) Fail("%s: cannot assign %s", who, dir.c_str());
    int32_t pos = 0;
    names.resize((size_t)ds.ncols);
    cols.resize((size_t)ds.ncols);
    for (int i = 0; i < ds.ncols; i++) {
      names[(size_t)i] = ds.cols[i].name;
      DA_NAMESTR& d = cols[(size_t)i];
      memset(&d, 0, sizeof d);
      d.name = &names[(size_t)i][0];
      d.name_l = (int16_t)names[(size_t)i].size();
      d.nvar0 = i + 1;
      d.type = ds.cols[i].numeric ? DA_NSNUM : DA_NSCHAR;
      d.nlng = ds.cols[i].width;
      d.npos = pos;
      d.namepid = d.labelpid = d.nformpid = d.niformpid = DA_STRP_NONE;
      pos += ds.cols[i].width;
    }
  }
  ~TableLib() {
    if (lib) dafrlib(lib);
    daterm();
  }
  TableLib(const TableLib&) = delete;
  TableLib& operator=(const TableLib&) = delete;

  // Opens member `member` (at most 8 characters) in `mode`; a new table
  // gets `idxsegsize` rows per index segment, `creator` (8 characters)
  // as its creator and, when given, the owner `owner` (a user token).
  DA_FID* Open(const char* member, int32_t mode, int64_t idxsegsize, const char* creator,
               const unsigned char* owner = nullptr, size_t ownerlen = 0) {
    DA_OPNSTR r;
    memset(&r, 0, sizeof r);
    r.name.len = (int16_t)strlen(member);
    memset(r.name.name, ' ', sizeof r.name.name);
    memcpy(r.name.name, member, strlen(member));
    r.mode = mode;
    memcpy(r.dstype, "DATA    ", 8);
    memcpy(r.who_created, creator, 8);
    memcpy(r.diskcomp, "        ", 8);
    r.moddate = -1;
    r.blockgrow = -1;
    r.encoding_cei = 28;
    memset(r.locale, ' ', sizeof r.locale);
    r.idxsegsize = idxsegsize;
    if (owner) memcpy(r.owner_token, owner, ownerlen < sizeof r.owner_token ? ownerlen : sizeof r.owner_token);
    DA_FID* f = nullptr;
    hs_int32_t rc = lib->mt.openfid(lib, &r, &f);
    if (rc < 0 || !f) Fail("%s: open in mode %d failed: 0x%08x", who, mode, (unsigned)rc);
    return f;
  }
};

// Defines the data set's columns on the new table `f`, writes `rows` rows
// through a sequential cursor, row r (from 1) made by make(r, out), and
// closes it.
template <class M>
void WriteRows(TableLib* tl, DA_FID* f, const benchdata::Dataset& ds, int64_t rows, M make) {
  const char* who = tl->who;
  if (f->head.mt.defvars(f, ds.ncols, tl->cols.data()) != 0) Fail("%s: defvars failed", who);
  DA_IOCB* c = nullptr;
  if (f->head.mt.getiocb(f, DA_IOSEQ | DA_IOBYOBS, &c) != 0) Fail("%s: no write cursor", who);
  std::vector<char> buf((size_t)c->bufsize);
  DA_IOB iob = {buf.data(), nullptr, 0, -1};
  if (c->mt.setbuf(c, &iob, c->bufsize) != 0) Fail("%s: setbuf failed", who);
  for (int64_t r = 1; r <= rows;) {
    int32_t n = 0;
    for (; n < c->obsperbuf && r <= rows; n++, r++) make(r, &buf[(size_t)n * (size_t)ds.rowlen]);
    iob.numobs = n;
    if (c->mt.dawritev(c, 1) != 0) Fail("%s: write failed", who);
  }
  c->mt.freeiocb(c);
  if (f->head.mt.closefid(f) != 0) Fail("%s: close failed", who);
}

// Defines the data set's columns on the new table `f`, writes the data
// set's `rows` rows of `seed` through a sequential cursor and closes it.
inline void WriteTable(TableLib* tl, DA_FID* f, const benchdata::Dataset& ds, uint64_t seed, int64_t rows) {
  const char* who = tl->who;
  if (f->head.mt.defvars(f, ds.ncols, tl->cols.data()) != 0) Fail("%s: defvars failed", who);
  DA_IOCB* c = nullptr;
  if (f->head.mt.getiocb(f, DA_IOSEQ | DA_IOBYOBS, &c) != 0) Fail("%s: no write cursor", who);
  std::vector<char> buf((size_t)c->bufsize);
  DA_IOB iob = {buf.data(), nullptr, 0, -1};
  if (c->mt.setbuf(c, &iob, c->bufsize) != 0) Fail("%s: setbuf failed", who);
  benchdata::RowStream rs(ds, seed, rows);
  for (;;) {
    size_t n = rs.Fill((unsigned char*)buf.data(), (size_t)c->obsperbuf * (size_t)ds.rowlen);
    if (n == 0) break;
    iob.numobs = (int32_t)(n / (size_t)ds.rowlen);
    if (c->mt.dawritev(c, 1) != 0) Fail("%s: write failed", who);
  }
  c->mt.freeiocb(c);
  if (f->head.mt.closefid(f) != 0) Fail("%s: close failed", who);
}

// The run's own directory under `top` (the harness's --dir): `stem` and the
// process id, made new (mode 0700); a failure ends the program, named by
// `stem`.  RemoveDir removes it at the end.
inline std::string RunDir(const std::string& top, const std::string& stem) {
  std::string sub = top + "/" + stem + "-" + std::to_string(getpid());
  if (mkdir(sub.c_str(), 0700) != 0) Fail("%s: cannot make %s: %s", stem.c_str(), sub.c_str(), strerror(errno));
  return sub;
}

// Flushes every file of a directory to the disk (SyncFile).
inline void SyncDir(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) Fail("cannot list %s", dir.c_str());
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d))
    if (e->d_type == DT_REG) names.push_back(dir + "/" + e->d_name);
  closedir(d);
  for (const std::string& n : names) SyncFile(n);
}

// Removes the files of a directory, then the directory.
inline void RemoveDir(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(dir + "/" + n);
  }
  closedir(d);
  for (const std::string& n : names) unlink(n.c_str());
  rmdir(dir.c_str());
}

}  // namespace vs
