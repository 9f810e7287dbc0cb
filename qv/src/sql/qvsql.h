// What the server core uses of the SQL requests: the shut-down of a
// connection's SQL modules, and the SQL connection the audit reads.  For
// now the SQL requests are stand-ins (qvsqlinterim.cpp): no connection has
// SQL modules.
#pragma once

#include <ctime>

#include "qvgcb.h"

// A driver connection of the SQL engine (stand-in: the audit fields of a
// connection's last statement; the SQL front end brings the rest).
struct SQPCONNECT {
  PSTOKEN sqluser;   // the connection user's token
  time_t stime;      // start of the last statement, seconds
  int32_t stmttype;  // kind of the last statement, 0 when unknown
  int32_t nrows;     // rows of the last statement
};

// An SQL connection of a control block (stand-in, as above).
struct QV_SQPCON {
  QV_LIST list;  // link in the block's sqlmod
  QVDGCB* gcb;
  char libname[12];  // blank padded
  SQPCONNECT sqlcon;
};

// ------------------------------------------------- decoded request bodies
// The bodies of the SQL requests as their handlers decode them: in host
// order, a counted text as its 32-bit count and a pointer to that many
// characters (not terminated), a fixed field as its characters (not
// terminated), each behind the request's header.  The request trace reads
// them (qvtrace.h); for now they carry the fields the trace reads, and the
// decoders fill them when the requests are in.

// Request 70.
struct DS_SQL_CONNECT {
  DS_HDR_METHOD hdr;
  int32_t userl;
  const char* user;
  int32_t passl;
  int32_t doml;
  const char* dom;
  int32_t servl;
  const char* serv;
  int32_t portl;
  const char* port;
  char defeng[8];
  int32_t defoptl;
  const char* defopt;
};

// Request 71.
struct DS_SQL_DISCONN {
  DS_HDR_METHOD hdr;
  int32_t sqlid;
};

// Request 72.
struct DS_SQL_PREPARE {
  DS_HDR_METHOD hdr;
  int32_t sqlid;
  int32_t len;
  const char* text;
  int32_t grammer;
  int32_t maclen;
  const char* mactbl;
};

// Request 73.
struct DS_SQL_DESCRIBE {
  DS_HDR_METHOD hdr;
  int32_t stmtid;
};

// Request 74.
struct DS_SQL_FETCH {
  DS_HDR_METHOD hdr;
  int32_t stmtid;
};

// Request 75.
struct DS_SQL_DESTROY {
  DS_HDR_METHOD hdr;
  int32_t stmtid;
};

// Request 76.
struct DS_SQL_EXECUTE {
  DS_HDR_METHOD hdr;
  int32_t sqlid;
  int32_t len;
  const char* text;
  int32_t maclen;
  const char* mactbl;
  int32_t interp;
};

extern "C" {

void qvsqshut(QVDGCB* gcb);

}  // extern "C"
