// Set-up of the view member target and of its seeds: the services started,
// the server's own table engine (ZAVADIZ, from the build's engine
// directory beside the program's) loaded, a library block of the thread's
// own and library FUZZVW assigned over a new directory as the server
// assigns; statements run from their text through the statement dispatch.
#pragma once

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dagcb.h"
#include "dauio.h"
#include "hs.h"
#include "hsnls.h"
#include "sqldisp.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqlstmt.h"
#include "vv.h"
#include "whgs.h"
#include "xc.h"
#include "xh.h"
#include "xm.h"
#include "yp.h"

namespace viewlib {

// The build's engine directory: "engines" beside the program's directory
// (RYXO_BUILD_DIR's when that is set).
inline std::string EngineDir() {
  const char* b = getenv("RYXO_BUILD_DIR");
  if (b && *b) return std::string(b) + "/engines";
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string p(exe, (size_t)n);
  p.resize(p.rfind('/'));
  p.resize(p.rfind('/'));
  return p + "/engines";
}

// Host support, the table store and the engine ZAVADIZ loaded, with a
// library block for the thread; ends the program when a step fails
// (`who` names the target in the line that says so).
inline void StartEngine(const char* who) {
  if (hsgblinit() != 0 || vvinit() != 0) abort();
  if (!HSGCB->nlsgcb && hsnlsinit() != 0) abort();
  if (dainit() != 0 || gsinit() != 0) abort();
  datrace(0);
  setenv("ENGINEPATH", EngineDir().c_str(), 1);
  setenv("ENGINELIST", "ZAVADIZ", 1);
  XHETBL* held = nullptr;
  if (yheload("ZAVADIZ ", &held) != 0) {
    fprintf(stderr, "%s: the engine ZAVADIZ cannot be loaded from %s\n", who, EngineDir().c_str());
    abort();
  }
  XH_GCB* gcb = xhinit();
  if (!gcb) abort();
  vvsvlcb(2, gcb);
  xrmksub(0);
}

// Everything up to an assigned FUZZVW over a new directory (its path);
// ends the program when a step fails.
inline std::string Start() {
  StartEngine("viewlib");
  // Memory-backed when the system has it: every input is written (and
  // synced) as the member, and a disk's sync alone could pass the
  // fuzzer's time limit.
  char shm[] = "/dev/shm/fuzzview.XXXXXX";
  char tmp[] = "/tmp/fuzzview.XXXXXX";
  char* tmpl = mkdtemp(shm);
  if (!tmpl) tmpl = mkdtemp(tmp);
  if (!tmpl) abort();
  const std::string dir = tmpl;
  static std::string made;
  made = dir;
  atexit([] {
    // The library's files go with the process (the members, their locks).
    if (DIR* d = opendir(made.c_str())) {
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlink((made + "/" + e->d_name).c_str());
      closedir(d);
    }
    rmdir(made.c_str());
  });
  if (xhlasgn("FUZZVW  ", "ZAVADIZ ", dir.data(), (int32_t)dir.size(), XH_ASG_SERVER,
              "user=fuzz aclgrp=staff trust=yes") != 0)
    abort();
  return dir;
}

// A new statement control block, ready for a statement.
inline SQL_GCB* NewGcb() {
  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  if (sqlinit(gcb) != 0 || sqlsti(gcb) != 0) abort();
  SQLPinit(gcb);
  return gcb;
}

inline void EndGcb(SQL_GCB* gcb) {
  sqlclos(gcb, 0);
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
}

// Runs one statement from its text: its status.
inline int32_t Run(const char* text) {
  SQL_GCB* gcb = NewGcb();
  gcb->sqltext = static_cast<char*>(xmalloc(XM_THREAD_POOL, (long)strlen(text) + 1, XM_LENHDR));
  memcpy(gcb->sqltext, text, strlen(text) + 1);
  std::vector<char> t(text, text + strlen(text) + 1);
  int32_t more = -1, synerr = -1;
  sqlstmt(gcb, t.data(), &more, &synerr, nullptr);
  gcb->sqltree = gcb->yow.tree;
  const int32_t rc = synerr != 0 ? -1 : exectail(gcb, nullptr, nullptr);
  EndGcb(gcb);
  return rc;
}

inline FNAME3 Member(const char* mem) {
  FNAME3 fn;
  memset(&fn, 0, sizeof fn);
  memcpy(fn.lib.libref, "FUZZVW  ", 8);
  memset(fn.mem.name, ' ', sizeof fn.mem.name);
  memcpy(fn.mem.name, mem, strlen(mem));
  fn.mem.len = (int16_t)strlen(mem);
  memcpy(fn.type, "VIEW    ", 8);
  return fn;
}

// The bytes of view member `mem` of FUZZVW; empty when it cannot be read.
inline std::vector<uint8_t> Read(const char* mem) {
  FNAME3 fn = Member(mem);
  XC_FID* fid = nullptr;
  std::vector<uint8_t> out;
  if (xcopen(&fid, &fn, XC_INPUT) != 0 || !fid) return out;
  uint8_t c;
  while (xcread(fid, &c, 1) == 0) out.push_back(c);
  xcclose(fid, 0);
  return out;
}

// Writes view member `mem` of FUZZVW: 0 or the failing step's status.
inline int32_t Write(const char* mem, const uint8_t* data, size_t size) {
  FNAME3 fn = Member(mem);
  XC_FID* fid = nullptr;
  int32_t rc = xcopen(&fid, &fn, XC_OUTPUT);
  if (rc != 0 || !fid) return rc != 0 ? rc : -1;
  rc = size > 0 ? xcwrite(fid, data, (int64_t)size) : 0;
  const int32_t crc = xcclose(fid, 0);
  return rc != 0 ? rc : crc;
}

}  // namespace viewlib
