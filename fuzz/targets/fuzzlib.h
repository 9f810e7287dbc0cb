// Set-up of the fuzz targets that work on real tables: the process's
// server start, a master connection block of the user FUZZ, a library
// assigned as the assign request does it, column definitions and the
// registration of an open table with the connection.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "ac.h"
#include "acl.h"
#include "dagcb.h"
#include "dalib.h"
#include "fuzzutil.h"
#include "hs.h"
#include "hsnls.h"
#include "ixbld.h"
#include "qvgcb.h"
#include "qvlib.h"
#include "qvmeth.h"
#include "qvtbl.h"
#include "vv.h"

namespace fuzzlib {

// Ends the run on a failed set-up step (a status below 0).
inline void Check(int32_t rc, const char* what) {
  if (rc < 0) {
    fprintf(stderr, "fuzz set-up: %s failed: %s\n", what, hsstrer(rc));
    abort();
  }
}

// The services started (standard output to /dev/null, SIGPIPE ignored)
// and a master connection block of user FUZZ, group STAFF, listed as a
// client's.
inline QVDGCB* Master() {
  fuzzutil::QuietStdout();
  signal(SIGPIPE, SIG_IGN);
  if (hsgblinit() != 0 || vvinit() != 0) abort();
  if (HSGCB->nlsgcb == nullptr && hsnlsinit() != 0) abort();
  if (dainit() != 0 || acginit(0) != 0) abort();
  datrace(0);
  QVDGCB* g = qvalgcb();
  memcpy(g->eye, "QVGC", 4);
  g->master = g;
  if (qvinit(g) != 0) abort();
  memcpy(g->user, "FUZZ    ", 9);
  memcpy(g->group, "STAFF   ", 9);
  acupncr("FUZZ    ", "STAFF   ", &g->user_token);
  pthread_mutex_lock(&QVDGCBLOCK);
  hslinstail(&QVDGCBLIST, &g->list);
  ++QVDGCBCNT;
  pthread_mutex_unlock(&QVDGCBLOCK);
  return g;
}

// Library FUZZLIB over directory `dir` (made first when `create`),
// assigned as an assign request does it.
inline QV_YHEHDL* Assign(QVDGCB* g, const std::string& dir, int32_t create) {
  DS_YHELASG asg;
  memset(&asg, 0, sizeof asg);
  memcpy(asg.libname, "FUZZLIB ", 8);
  asg.physlen = (int32_t)dir.size();
  asg.phys = dir.data();
  asg.create = create;
  asg.encoding_cei = 28;
  memset(asg.locale, ' ', sizeof asg.locale);
  QV_YHEHDL* yhe = nullptr;
  Check(qvyhelasg(g, &asg, &yhe), "qvyhelasg");
  return yhe;
}

// A column definition: `len` bytes at `pos`, column number `nvar0`.
inline DA_NAMESTR Column(const char* name, int type, int len, int32_t nvar0, int32_t pos, uint32_t flags = 0) {
  DA_NAMESTR d;
  memset(&d, 0, sizeof d);
  d.name = const_cast<char*>(name);
  d.name_l = (int16_t)strlen(name);
  d.nvar0 = nvar0;
  d.type = (unsigned char)type;
  d.nlng = len;
  d.npos = pos;
  d.flags = flags;
  d.namepid = d.labelpid = d.nformpid = d.niformpid = DA_STRP_NONE;
  return d;
}

// A new open-table handle of member `mem` (a one-letter name) in library
// `yhe`, with no data path: the caller opens its fid and registers it.
inline QV_YOEHDL* NewTable(QV_YHEHDL* yhe, char mem) {
  QV_YOEHDL* y = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
  y->gcb = yhe->gcb;
  y->yhe = yhe;
  y->lib = yhe->lib;
  y->memname.len = y->opnname.len = 1;
  y->memname.name[0] = y->opnname.name[0] = mem;
  memcpy(y->memtype, "DATA    ", 8);
  y->perms = 15;
  y->dp.dplisten = y->dp.dpcon = -1;
  hslinit(&y->wr.ixs);
  return y;
}

// Registers an open table with its connection as the open request does
// (qvfryoe releases it).
inline void Register(QV_YOEHDL* y) {
  Check(osmadd(y->gcb->osm, y, QV_OSM_YOE, &y->objid), "osmadd");
  hslinstail(&y->yhe->yoelist, &y->list);
  ++y->yhe->numyoe;
}

// Gives the open table a data connection: the server's end in dpcon,
// the client's end returned.
inline int Connect(QV_YOEHDL* y) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  y->dp.dpcon = sv[0];
  return sv[1];
}

// Runs request handler `handler` for the connection of `g` on header
// {id, len} with `body` waiting on the request socket (its sending side
// shut); the replies are read and dropped.  The handler's status.
inline int32_t Handle(QVDGCB* g, qv_method_t handler, int32_t id, int32_t len, const std::string& body) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  if (write(sv[1], body.data(), body.size()) != (ssize_t)body.size()) abort();
  shutdown(sv[1], SHUT_WR);
  g->cs_zul = sv[0];
  DS_HDR_METHOD hdr = {id, len, {' ', ' ', ' ', ' '}};
  QV_METPB pb = {g, &hdr, 0, 0, nullptr};
  handler(&pb);
  free(pb.errbuf);
  g->cs_zul = -1;
  close(sv[0]);
  static char junk[65536];
  while (read(sv[1], junk, sizeof junk) > 0) {
  }
  close(sv[1]);
  return pb.rc;
}

inline QV_YHEHDL*& ExitLibrary() {
  static QV_YHEHDL* yhe = nullptr;
  return yhe;
}
// A new library in the work directory, assigned for the whole run: at exit
// it is released and the work directory removed.
inline QV_YHEHDL* NewLibrary(QVDGCB* g) {
  std::string dir = fuzzutil::WorkDir() + "/lib";
  if (mkdir(dir.c_str(), 0700) != 0) abort();
  QV_YHEHDL* yhe = Assign(g, dir, 1);
  ExitLibrary() = yhe;
  atexit([] {
    if (ExitLibrary()) qvfryhe(ExitLibrary());
    ExitLibrary() = nullptr;
    nftw(
        fuzzutil::WorkDir().c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) {
          remove(path);  // what cannot go stays in TMPDIR
          return 0;
        }, 16,
        FTW_DEPTH | FTW_PHYS);
  });
  return yhe;
}

// The text that a target working on a library directory replaces by the
// directory's path (padded with '/' to this length) wherever it occurs in
// an input, so that checked-in inputs name the library of any process.
inline const std::string kLibraryPlaceholder = "@FUZZLIB" + std::string(120, '/');

// The `rows` rows laid out one after another in `buf` written at the end of
// table `f` (open for output) through one cursor.
inline void WriteRows(DA_FID* f, std::string& buf, int32_t rows) {
  DA_IOCB* c = nullptr;
  Check(f->head.mt.getiocb(f, 0x15, &c), "getiocb");
  DA_IOB iob = {&buf[0], nullptr, rows, -1};
  Check(c->mt.setbuf(c, &iob, (int32_t)buf.size()), "setbuf");
  iob.numobs = rows;
  iob.locator = -1;
  Check(c->mt.dawritev(c, 1), "dawritev");
  c->mt.freeiocb(c);
}

// Index `name` with key flags `keyflags` on column `nvar0` of table `f`
// (open for output), built over the `rows` rows of `buf` (as written),
// with its key statistics.
inline void BuildIndex(DA_FID* f, const char* name, uint32_t keyflags, int32_t nvar0, const std::string& buf,
                       int32_t rows) {
  U_SNAME n;
  memset(&n, 0, sizeof n);
  n.len = (int16_t)strlen(name);
  memcpy(n.name, name, (size_t)n.len);
  IX_FILE_T* ix = nullptr;
  Check(ixcreat(f, &n, keyflags, 1, &nvar0, nullptr, nullptr, 1, &ix), "ixcreat");
  int32_t cnt = rows;
  if (rows > 0) Check(ix->fp.add(ix, buf.data(), 1, &cnt), "index add");
  char mn[8], mx[8];
  DA_KEYSTAT ks;
  memset(&ks, 0, sizeof ks);
  ks.minval = mn;
  ks.maxval = mx;
  Check(ix->fp.finish(ix, rows, &ks), "index finish");
  Check(f->head.mt.setkeystat(f, &n, &ks), "setkeystat");
}

// Removes `path` with everything below it.
inline void RemoveTree(const std::string& path) {
  nftw(
      path.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) {
        remove(p);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

// The files of directory `dir` by name; what is not a file (a directory
// made since) is removed.
inline std::map<std::string, std::string> DirFiles(const std::string& dir) {
  std::map<std::string, std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) abort();
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string path = dir + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) abort();
    if (!S_ISREG(st.st_mode)) {
      RemoveTree(path);
      continue;
    }
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) abort();
    std::string bytes((size_t)st.st_size, '\0');
    if (fread(&bytes[0], 1, bytes.size(), f) != bytes.size()) abort();
    fclose(f);
    out[n] = bytes;
  }
  closedir(d);
  return out;
}

// Directory `dir` put back as `files` holds it: files made since are
// removed, changed or missing ones written afresh.
inline void RestoreDir(const std::string& dir, const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> now = DirFiles(dir);
  for (const auto& [name, bytes] : now)
    if (!files.count(name)) unlink((dir + "/" + name).c_str());
  for (const auto& [name, bytes] : files) {
    auto it = now.find(name);
    if (it == now.end() || it->second != bytes) fuzzutil::WriteFile(dir + "/" + name, bytes.data(), bytes.size());
  }
}

// Directory `dir` (in the work directory) removed with its files, and the
// work directory after it.
inline void RemoveDir(const std::string& dir) {
  for (const auto& [name, bytes] : DirFiles(dir)) unlink((dir + "/" + name).c_str());
  rmdir(dir.c_str());
  rmdir(fuzzutil::WorkDir().c_str());
}

}  // namespace fuzzlib
