// Records of pass-through tables: the columns a driver describes and the
// table a CONNECTION TO makes of a query run by another system.
#pragma once

#include <cstdint>

#include "damdf.h"
#include "hslist.h"

struct SQPMODULE;
struct SQPCONNECT;
struct SQL_XCOPEN;
struct SQL_GCB;

// The pass-through state of a client SQL connection: the chain of loaded
// driver modules, each with its connections.  Lent to one statement at a
// time (`passthru` of its control block); `gcb` is the statement that
// holds it now (set each time it is lent), whose `preprc` receives the
// marks of this layer and whose end reports running out of memory.
struct SQPSTR {
  char tag[8];      // "SQPSTR!!"
  SQL_GCB* gcb;
  SQPMODULE* mod;   // loaded modules, newest first
  int32_t okrc;     // cleared whenever a failure is recorded
  char msg[100];    // the last message formatted here (NUL-terminated)
};

struct SQPFORMAT {
  char name[32];
  int16_t fill;
  int16_t namelen;
  int16_t wid;
  int16_t ndec;
};

// One output column as the driver's describe fills it.
struct SQPNAME {
  int32_t type;  // 1 numeric, 2 character
  int32_t len;
  U_SNAME sname;
  U_SNAME dname;
  U_SLABEL label;
  SQPFORMAT format;
  SQPFORMAT informat;
  void* engine;
  int32_t symno;
  int64_t offset;
  int64_t trunc_count;
  void* data;  // where fetch puts the value
  int32_t trunc;
};

// The fetch status of a row some of whose values were cut short (their
// `trunc` set); every other failing status ends the query.
#define SQP_RC_TRUNC ((int32_t)0x803FE807)

// One pass-through table of a statement; its column array ends the block.
struct SQPTABLE {
  char dumptag[8];  // "SQPTABLE"
  SQPMODULE* mod;
  SQPCONNECT* con;
  SQL_XCOPEN* xcf;
  void* stmt;
  int32_t tag;
  int32_t nvar;
  SQPNAME name[1];  // nvar entries
};
typedef SQPTABLE* sqptable;
