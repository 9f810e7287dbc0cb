// In-process SQL for the benchmarks that run statements without a worker:
// the server's own engine loaded from the build, a library of it assigned
// for the user BENCH, and statement blocks on a thread of the thread
// service acting as that user.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <string>

#include "ac.h"
#include "dagcb.h"
#include "hs.h"
#include "hsnls.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqlstmt.h"
#include "sqpdrv.h"
#include "vsmain.h"
#include "vv.h"
#include "xh.h"

namespace vs {

// The process's blocks started and `dir` assigned as `libref` (8
// characters) over the server's engine of the build tree in `builddir`;
// `who` names the benchmark in a failure.
inline void StartInProcess(const char* who, const char* builddir, const char* libref, const std::string& dir) {
  if (hsgblinit() != 0 || vvinit() != 0 || hsnlsinit() != 0 || dainit() != 0) Fail("%s: start", who);
  setenv("ENGINEPATH", (std::string(builddir) + "/engines").c_str(), 1);
  setenv("ENGINELIST", "ZAVADIZ", 1);
  XH_GCB* lcb = xhinit();
  if (!lcb) Fail("%s: no library block", who);
  vvsvlcb(2, lcb);
  if (xhlasgn(libref, "ZAVADIZ ", dir.data(), (int32_t)dir.size(), XH_ASG_SERVER,
              "user=bench aclgrp=staff trust=yes") != 0)
    Fail("%s: the library could not be assigned", who);
}

// This thread acts as the user BENCH: false with *error set when its token
// cannot be had.
inline bool ActAsBench(std::string* error) {
  PSTOKEN tok;
  if (acupncr("BENCH   ", "STAFF   ", &tok) != 0) {
    *error = "no user token";
    return false;
  }
  vvsetuser("BENCH   ", "STAFF   ", &tok);
  return true;
}

// A statement block, its connection `con` (which must outlive it) over the
// server's engine when `con` is given; null with *error set.
inline SQL_GCB* NewStatement(SQPCONNECT* con, std::string* error) {
  auto* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  if (sqlinit(gcb) != 0 || sqlsti(gcb) != 0) {
    *error = "statement";
    return nullptr;
  }
  SQLPinit(gcb);
  if (con) {
    static char eng[9] = "ZAVADIZ ";
    memset(con, 0, sizeof *con);
    con->defeng = eng;
    gcb->sqpcon = con;
  }
  return gcb;
}

}  // namespace vs
