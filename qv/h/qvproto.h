// The server's wire layouts with its clients and its parent: the request
// header, the reply header, the acknowledgement a new client receives, the
// init packet from the parent, the 103 request identifiers and the status
// codes of the server core.
//
// Headers, the acknowledgement and the init packet lie on the wire in host
// byte order exactly as these structures are laid out (the parent and the
// clients of this server agree on little-endian x86-64); request and reply
// bodies are big-endian and are encoded field by field by their handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ------------------------------------------------------------ status codes
#define QV_RC_NOTSERVED ((int32_t)0x80000327)  // request identifier not served
#define QV_RC_DATACON ((int32_t)0x80000333)    // data connection failed
#define QV_RC_CLIENTWAIT ((int32_t)0x80000339) // the client let its data connection wait past the limit
#define QV_RC_NOBODY ((int32_t)0x80000344)     // request body not read
#define QV_RC_NOMEM ((int32_t)0x8000034c)      // out of memory
#define QV_RC_SOCKET ((int32_t)0x8000035d)     // socket operation failed
#define QV_RC_NOTHREAD ((int32_t)0x8000035e)   // client thread not started
#define QV_RC_NOPORT ((int32_t)0x80000382)     // no free port in the configured range

// Protocol level of this server (QVDLEVEL).
#define QV_PROTOCOL_LEVEL 12

// ------------------------------------------------------------ request header
// 12 bytes; `len` counts the header; `type` is not examined by the dispatch.
struct DS_HDR_METHOD {
  int32_t id;
  int32_t len;
  char type[4];
};
static_assert(sizeof(DS_HDR_METHOD) == 12);
static_assert(offsetof(DS_HDR_METHOD, id) == 0);
static_assert(offsetof(DS_HDR_METHOD, len) == 4);
static_assert(offsetof(DS_HDR_METHOD, type) == 8);

// -------------------------------------------------------------- reply header
// 20 bytes: identifier (16 error reply, -1 keep-alive), total length, "RPLY",
// status or client code, status class (0 success, 1 warning, 2 error, 4 note).
struct DS_HDR_REPLY {
  int32_t id;
  int32_t len;
  char type[4];
  int32_t rcode;
  int32_t rclass;
};
static_assert(sizeof(DS_HDR_REPLY) == 20);
static_assert(offsetof(DS_HDR_REPLY, id) == 0);
static_assert(offsetof(DS_HDR_REPLY, len) == 4);
static_assert(offsetof(DS_HDR_REPLY, type) == 8);
static_assert(offsetof(DS_HDR_REPLY, rcode) == 12);
static_assert(offsetof(DS_HDR_REPLY, rclass) == 16);

// Writes the header of a successful reply (code and class 0) at `buf`.
inline void qvrplyok(void* buf, int32_t id, int32_t len) {
  DS_HDR_REPLY h;
  h.id = id;
  h.len = len;
  memcpy(h.type, "RPLY", 4);
  h.rcode = 0;
  h.rclass = 0;
  memcpy(buf, &h, sizeof h);
}

#define QV_REPLY_ERROR_ID 16
#define QV_REPLY_KEEPALIVE_ID (-1)

// The error reply: the header, then a big-endian 32-bit text length that
// counts the closing NUL, then the text with its NUL.
#define QV_ERROR_REPLY_HDRLEN 24

// ----------------------------------------------------------- acknowledgement
// 60 bytes, written once on a client's first connection; the character
// fields carry no terminator.
struct PROXY_ACK {
  char prot[4];     // "4.50"
  char proxy[4];    // "4.00"
  char osname[8];   // "SOL-x64 "
  int32_t flag;     // 0
  char comp[8];     // " 05JUL06"
  int32_t gcbid;    // 0
  int32_t filler[7];
};
static_assert(sizeof(PROXY_ACK) == 60);
static_assert(offsetof(PROXY_ACK, proxy) == 4);
static_assert(offsetof(PROXY_ACK, osname) == 8);
static_assert(offsetof(PROXY_ACK, flag) == 16);
static_assert(offsetof(PROXY_ACK, comp) == 20);
static_assert(offsetof(PROXY_ACK, gcbid) == 28);
static_assert(offsetof(PROXY_ACK, filler) == 32);

// --------------------------------------------------------------- init packet
// 44 bytes from the parent on the control socket (per-client mode), or from a
// record-level client on its own socket.  `len` must be exactly 44.
#define QV_TOKEN_LEN 28
#define QV_OSUSER_LEN 9
struct SERVER_PROXY_COMM {
  int32_t len;
  unsigned char token[QV_TOKEN_LEN];
  char osuser[QV_OSUSER_LEN];  // NUL-terminated
  char pad[3];
};
static_assert(sizeof(SERVER_PROXY_COMM) == 44);
static_assert(offsetof(SERVER_PROXY_COMM, token) == 4);
static_assert(offsetof(SERVER_PROXY_COMM, osuser) == 32);
static_assert(offsetof(SERVER_PROXY_COMM, pad) == 41);

// ------------------------------------------------------- request identifiers
// The identifier space is shared with the operator port: 40 to 44, 46, 47,
// 64, 65, 84, 85, 86 and 98 are operator commands, empty in a client's table.
#define QV_NMTE 103

enum qv_dsid_t {
  YHELASG_DS_ID = 0,
  YHELDAS_DS_ID = 1,
  YDEXIST_DS_ID = 2,
  YDEDOPN_DS_ID = 3,
  YDEDRD_DS_ID = 4,
  YDECLS_DS_ID = 5,
  YDEDEL_DS_ID = 6,
  YDERNM_DS_ID = 7,
  YOEOPEN_DS_ID = 8,
  YVEDEFV_DS_ID = 9,
  YOELOAD_DS_ID = 10,
  YOEADD_DS_ID = 11,
  YOECLOS_DS_ID = 12,
  YOEFORC_DS_ID = 13,
  YOEADD_STATUS_DS_ID = 14,
  YOEGET_DS_ID = 15,
  YOEGET_TERM_DS_ID = 16,
  YOEGET_START_DS_ID = 17,
  YIEDEF_DS_ID = 18,
  YIEDEF_STATUS_DS_ID = 19,
  YIEOBTN_DS_ID = 20,
  YIEDROP_DS_ID = 21,
  YOEORDR_DS_ID = 22,
  YOEWSET_DS_ID = 23,
  SERVER_INIT_DS_ID = 24,
  YOEROPN_DS_ID = 25,
  LIBNAME_INFO_DS_ID = 26,
  LIBNAME_SERVER_DS_ID = 27,
  LIBNAME_ADD_DS_ID = 28,
  YIEPNT_DS_ID = 29,
  YIEPNT_GET_DS_ID = 30,
  YIEPNT_TERM_DS_ID = 31,
  YVENAMU_DS_ID = 32,
  YOEUPD_DS_ID = 33,
  YOEDEL_DS_ID = 34,
  YOEADD_START_DS_ID = 35,
  YOEPNT_DS_ID = 36,
  YOEGETR_DS_ID = 37,
  SERVER_O_U_DS_ID = 38,
  SERVER_OPER_DS_ID = 39,
  SHLIBALL_DS_ID = 40,
  SHLIBNAM_DS_ID = 41,
  SHDSALL_DS_ID = 42,
  SHLIBDSALL_DS_ID = 43,
  SHLIBDSNAM_DS_ID = 44,
  SERVER_O_I_DS_ID = 45,
  DMPLIBDSALL_DS_ID = 46,
  DMPLIBDSNAM_DS_ID = 47,
  NAME_ALL_DS_ID = 48,
  PASSWORD_DS_ID = 49,
  YOEFIX_DS_ID = 50,
  YCEOPEN_DS_ID = 51,
  YCEROPN_DS_ID = 52,
  YCECLOS_DS_ID = 53,
  YCEREAD_DS_ID = 54,
  YCEWRIT_DS_ID = 55,
  YCEFORC_DS_ID = 56,
  YCETRNC_DS_ID = 57,
  ACLSETUSER_DS_ID = 58,
  ACLADD_DS_ID = 59,
  ACLMODDEF_DS_ID = 60,
  ACLMODUSER_DS_ID = 61,
  ACLLIST_DS_ID = 62,
  ACLDEL_DS_ID = 63,
  SETMODE_DS_ID = 64,
  PROXY_CMD_DS_ID = 65,
  LOCK_DS_ID = 66,
  DELETE_DIR_DS_ID = 67,
  RENAME_DIR_DS_ID = 68,
  EXIST_DIR_DS_ID = 69,
  SQL_CONNECT_DS_ID = 70,
  SQL_DISCONN_DS_ID = 71,
  SQL_PREPARE_DS_ID = 72,
  SQL_DESCRIBE_DS_ID = 73,
  SQL_FETCH_DS_ID = 74,
  SQL_DESTROY_DS_ID = 75,
  SQL_EXECUTE_DS_ID = 76,
  OPER_SYSTEM_DS_ID = 77,
  LIBDOM_INFO_DS_ID = 78,
  SEL_GRP_DS_ID = 79,
  SEL_GRP_COL_DS_ID = 80,
  SEL_GRP_MSG_DS_ID = 81,
  YOEUNLK_DS_ID = 82,
  YHELOCK_DS_ID = 83,
  USER_LIST_DS_ID = 84,
  RECORD_DS_ID = 85,
  USER_CMD_DS_ID = 86,
  KEEPVAR_LIST_DS_ID = 87,
  SORTORDER_DS_ID = 88,
  PSMGR_CMD_DS_ID = 89,
  REFRESH_CMD_DS_ID = 90,
  LIBNAME_INFO8_DS_ID = 91,
  YOEWHRANGE_DS_ID = 92,
  CREATE_CLUSTER_DS_ID = 93,
  UNDO_CLUSTER_DS_ID = 94,
  ADD_CLUSTER_DS_ID = 95,
  LIST_CLUSTER_DS_ID = 96,
  TRUNCATE_DS_ID = 97,
  RECORD_SET_DS_ID = 98,
  SERVER_O_RLL_DS_ID = 99,
  CREATE_CLUSTER_V442_DS_ID = 100,
  // 101 (modify a cluster) and 102 (list a cluster) have no names.
};

// ------------------------------------------------- decoded request bodies
// The bodies of the server-information, library-name and command
// requests as their handlers decode them: in host
// order, a counted text as its 32-bit count and a pointer to that many
// characters (not terminated), a fixed field as its characters (not
// terminated), each behind the request's header.  The request trace reads
// them (qvtrace.h); for now they carry the fields the trace reads, and the
// decoders fill them when the requests are in.

// Request 24.
struct DS_SERVER_INIT {
  DS_HDR_METHOD hdr;
  int32_t userl;
  const char* user;
  int32_t nodel;
  const char* node;
  int32_t aclgrpl;
  const char* aclgrp;
  int32_t recordlock;
  char osuser[8];
};

// Request 26.
struct DS_LIBNAME_INFO {
  DS_HDR_METHOD hdr;
  int32_t liblen;
  const char* libname;
  int32_t grplen;
  const char* group;
  int32_t usrlen;
  const char* user;
  int32_t nodelen;
  const char* node;
};

// Request 27.
struct DS_LIBNAME_SERVER {
  DS_HDR_METHOD hdr;
  int32_t nodelen;
  const char* node;
  int32_t libnum;
  int32_t portno;
  int32_t operno;
  int32_t logno;
  int32_t acl;
  int32_t time;
  int32_t modell;
  const char* model;
  int32_t seriall;
  const char* serial;
  int32_t osnamel;
  const char* osname;
};

// Request 28.
struct DS_LIBNAME_ADD {
  DS_HDR_METHOD hdr;
  int32_t liblen;
  const char* libname;
  int32_t pathl;
  const char* path;
  int32_t grplen;
  const char* group;
  int32_t optl;
  const char* opt;
  int32_t roptl;
  const char* ropt;
  char owner[8];
  int32_t flag;
};

// Request 30.
struct DS_YIEPNT_GET {
  DS_HDR_METHOD hdr;
};

// Request 48.
struct DS_NAME_ALL {
  DS_HDR_METHOD hdr;
};

// Request 49.
struct DS_PASSWORD {
  DS_HDR_METHOD hdr;
};

// Request 77.
struct DS_OPER_SYSTEM {
  DS_HDR_METHOD hdr;
  int32_t len;
  const char* text;
};

// Request 78.
struct DS_LIBDOM_INFO {
  DS_HDR_METHOD hdr;
  int32_t liblen;
  const char* libname;
  int32_t grplen;
  const char* group;
  int32_t pathl;
  const char* path;
  char owner[8];
  int32_t backup;
  int32_t servid;
};

// Request 89.
struct DS_PSMGR_CMD {
  DS_HDR_METHOD hdr;
  int32_t len;
  const char* text;
};

// Request 90.
struct DS_REFRESH_CMD {
  DS_HDR_METHOD hdr;
  int32_t libname;
  int32_t parm;
};

// Request 91.
struct DS_LIBNAME_INFO8 {
  DS_HDR_METHOD hdr;
  int32_t liblen;
  const char* libname;
  int32_t grplen;
  const char* group;
  int32_t usrlen;
  const char* user;
  int32_t nodelen;
  const char* node;
};
