// Audit records: the access record of the twelve audited requests
// (qvaudit), the WHERE record of a planned read (qvauditwh) and the SQL
// record of a statement (qvauditsql), each written to its descriptor as one
// record in one write:
//
//   offset 0, 2 bytes: L, the number of text bytes that follow, unsigned
//                      16-bit in host order;
//   offset 2, L bytes: the text, "_AUD_ ..." ending in one "\n", no NUL.
//
// Access and WHERE records (tag 2) go to the connection's audfd, SQL records
// (tag 1, version 2) to its sqlaudfd.  An access record has version 4, or 5
// when WHERE auditing is on; a version-5 record and a WHERE record end in a
// second counted text (the WHERE text, or "_NONE_" for none).  Every access
// audit also logs one "AUDIT: ..." line, with or without a descriptor.
//
// Records are composed with bounded formatting into a buffer of a size
// worked out from the fields themselves; a record that would not fit is
// logged as an assertion failure and dropped, never written cut.  Statement
// texts are masked (hspwmask.h) before they are written: pass-through
// connection texts may carry passwords.  No field is ever empty: a name
// that is empty (a token that does not decipher) is written "_NONE_", so
// that a reader splitting the record at its blanks finds every field.
//
// No writer reports a status: a failure is logged and the request goes on.
//
// Locking: access and WHERE records are composed in the connection's output
// buffer by the thread serving the connection, without a lock; SQL records
// share one process-wide buffer (sqlbuf), composed and written under
// sqlaudlock.
#pragma once

#include <cstdint>

#include "qvgcb.h"
#include "qvlib.h"
#include "qvsql.h"
#include "qvtbl.h"

// ----------------------------------------------------------- the records
typedef char ryxuid_t[9];
typedef char ryxname8_t[33];
typedef char ryxname_t[9];
typedef char ryxoptype_t[9];
typedef char ryxmode_t[9];
typedef char ryxperms_t[8];

struct RYXAUDHDR {
  uint16_t tag;      // 2 access and WHERE records
  uint16_t ver;      // 4, or 5 with WHERE auditing
  double timestamp;  // hsdttme
  ryxuid_t userid;
};
typedef RYXAUDHDR ryxaudhdr_t;

struct RYXAUD_ACCESS {
  RYXAUDHDR hdr;
  ryxname8_t memname;
  ryxname_t memtype;
  ryxuid_t owner;
  ryxuid_t group;
  ryxoptype_t optype;
  ryxmode_t opmode;
  ryxperms_t rperm;
  ryxperms_t gperm;
  char has_acl;  // 'Y' the rights check returned 0, else 'N'
};
typedef RYXAUD_ACCESS ryxaud_access_t;

#define RYXAUD_PATHMAX 511  // characters of a library path recorded
struct ryxpath_t {
  uint16_t len;
  char path[512];
};
struct ryxwhstmt_t {
  uint16_t len;
  char where[512];
};

struct SQLAUDHDR {
  uint16_t tag;  // 1
  uint16_t ver;  // 2
};
struct SQLAUD {
  SQLAUDHDR hdr;
  uint32_t nrows;
  double timestamp;
  uint64_t etime;  // elapsed seconds, at least 1
  ryxuid_t userid;
  ryxuid_t usergrp;
  uint16_t type;    // statement kind
  uint16_t sqllen;  // characters of the statement written
};
typedef SQLAUD sqlaud_t;

#define RYXAUD_TAG_ACCESS 2
#define RYXAUD_TAG_SQL 1
#define RYXAUD_WHLEN_DEFAULT 512    // WHAUDLEN not set
#define RYXAUD_SQLLEN_DEFAULT 1024  // SQLAUDLEN not set
#define RYXAUD_TEXTMAX 4096         // the largest WHAUDLEN and SQLAUDLEN taken
#define RYXAUD_ACCBIT_DYNLOCK 0x4000000  // accmode: dynamic lock

// Rights bits of rperms and gperms.
#define RYXAUD_READ 0x1
#define RYXAUD_WRITE 0x2
#define RYXAUD_ALTER 0x4
#define RYXAUD_CONTROL 0x8

extern "C" {

// Start-up, once on the master block when audfd or sqlaudfd is non-zero:
// the SQL record buffer and sqlaudlock (SQL auditing), the WHERE text limit.
void qvauditinit(QVDGCB* gcb);

// The access record of request `mid` (0, 6, 7, 8, 25, 50, 51, 52, 94, 95,
// 97, 100, 101) on a member of library `yhe`: resid is the member's resource id
// (acmmres), usertok the requesting user, ownertok the owner (28 zero bytes:
// none), accmode the open mode bits, aclrc the status of the rights check,
// rperms and gperms the rights requested and granted.
void qvaudit(QV_YHEHDL* yhe, const char* resid, const PSTOKEN* usertok, const PSTOKEN* ownertok,
             int32_t mid, int32_t accmode, int aclrc, uint32_t rperms, uint32_t gperms);

// The WHERE record of a read of `yoe` whose clause `wp` has been planned;
// nothing unless the connection has both WHERE auditing and audfd.
void qvauditwh(QV_YOEHDL* yoe, QV_WHCTX* wp);

// The SQL record of a statement of connection `sqphdl` (text `sqlstmt`,
// NUL-terminated); nothing when SQL auditing is off or the statement kind
// is below 1.
void qvauditsql(QV_SQPCON* sqphdl, const char* sqlstmt);

// Logs "WRITE TO AUDIT LOG FAILED: fileno=%d errno=%d".
void AuditError(QVDGCB* gcb, int ernum);

// Small routines of the records.
void trimstr(char* buf, int blen);
void res2m(const char* resid, char* mname, char* mtype);
void GetYOEMode(int mode, char* name);
void GetYCEMode(int mode, char* name);

// TEST HOOK: ends SQL auditing (frees sqlbuf) so that a test can start it
// again with other settings; the program never calls it.
void qvauditreset(void);

}  // extern "C"
