// The bodies of the table requests (8 to 92) as their handlers decode them
// from the wire.  Included through qvtbl.h.
#pragma once

#include <cstdint>

#include "qvproto.h"

// The bodies of the table requests as their handlers decode them: in host
// order, a counted text as its 32-bit count and a pointer to that many
// characters (not terminated), a fixed field as its characters (not
// terminated), each behind the request's header.  The request trace reads
// them (qvtrace.h); for now they carry the fields the trace reads, and the
// decoders fill them when the requests are in.

// Request 8.
struct DS_YOEOPEN {
  DS_HDR_METHOD hdr;
  int32_t libid;
  char memname[32];
  char memtype[8];
  int32_t opnmode;
  int32_t blocksize;
  int32_t segsize;
  int32_t ioblocksize;
  int64_t datasize;
  int32_t sysid;
  int32_t taskid;
  char type[8];
  int32_t labell;
  const char* label;
  char user[8];
  double cdate;
  double mdate;
  int32_t bufno;
  int32_t async;
  int32_t sorttype;
  int32_t compress;
  int32_t memmap;
  int32_t afunix;
  int32_t acldef;
  int32_t acllen;
  const char* acllist;
  int32_t verbose;
  int32_t noindex;
  int32_t noequals;
  int64_t firstobs;
  int64_t lastobs;
  int32_t ranktype;
  char lang[4];
  int32_t ltype;
  int32_t uniqsave;
  char diskcomp[8];
  int32_t ekeylen;
  char ekey[40];
  int32_t whflag;
  int32_t compfree;
  char sysname[8];
  int32_t whthreads;
  int32_t wheval2;
  int32_t wheval1;
  char effuser[8];
  char effgrp[8];
  int32_t maxsegratio;
  char dsreqv[40];
  int32_t rangecnt;
  // Decoded besides for the open itself.
  int32_t xlatenl;
  const char* xlaten;
  int32_t xlate1l;
  const unsigned char* xlate1;
  int32_t nobyindex;
  int32_t spare3;
  int32_t gennum;
  int32_t genmax;
  double gentime;
  int32_t encoding_cei;
  int64_t sortsize;
};

// Request 9.
struct DS_YVEDEFV {
  DS_HDR_METHOD hdr;
  int32_t openid;
  char nname[32];
  char ntype;
  int32_t nvar0;
  int32_t npos;
  int16_t nlng;
  int32_t obslen;
  int32_t nvar;
  char name[4];
  int32_t ryxoflag;
  char nform[32];
  int16_t nfl;
  int16_t nfd;
  char niform[32];
  int16_t nifl;
  int16_t nifd;
};

// Request 10.
struct DS_YOELOAD {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 11.
struct DS_YOEADD {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t nobs;
  int64_t numobs;
  int32_t eof;
};

// Request 12.
struct DS_YOECLOS {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t disp;
  char collate[8];
  int32_t nvars;
  int32_t varslen;
  const char* vars;
  char type[8];
  int32_t labell;
  const char* label;
};

// Request 13.
struct DS_YOEFORC {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t obscount;
  int32_t mode;
};

// Request 14.
struct DS_YOEADD_STATUS {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 15.
struct DS_YOEGET {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 16.
struct DS_YOEGET_TERM {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 17.
struct DS_YOEGET_START {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t firstobs;
  int64_t epos;
};

// Request 18.
struct DS_YIEDEF {
  DS_HDR_METHOD hdr;
  int32_t openid;
  char keyname[32];
  int32_t flags;
  int32_t varnum;
};

// Request 19.
struct DS_YIEDEF_STATUS {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 20.
struct DS_YIEOBTN {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 21.
struct DS_YIEDROP {
  DS_HDR_METHOD hdr;
  int32_t openid;
  char keyname[32];
};

// Request 22.
struct DS_YOEORDR {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t varnum;
  const int32_t* nvar0;
};

// Request 23.
struct DS_YOEWSET {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t indxlen;
  const char* indx;
};

// Request 25.
struct DS_YOEROPN {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t opnmode;
  int32_t blocksize;
};

// Request 29.
struct DS_YIEPNT {
  DS_HDR_METHOD hdr;
  int32_t openid;
  char keyname[32];
  int32_t lovalc;
  int32_t lovalpl;
  const unsigned char* lovalp;
  int32_t hivalc;
  int32_t hivalpl;
  const unsigned char* hivalp;
  int32_t type;
};

// Request 31.
struct DS_YIEPNT_TERM {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 32.
struct DS_YVENAMU {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t obslen;
  int32_t nvar;
  int32_t varnum;
  char name[4];
  char nname[32];
  char nform[32];
  char niform[32];
};

// Request 33.
struct DS_YOEUPD {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t obsnum;
  int32_t reclen;
  const unsigned char* record;
  int32_t split;
};

// Request 34.
struct DS_YOEDEL {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t obsnum;
};

// Request 35.
struct DS_YOEADD_START {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 36.
struct DS_YOEPNT {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t obsnum;
  int32_t ridtype;
};

// Request 37.
struct DS_YOEGETR {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t obsnum;
  int32_t flag;
};

// Request 50.
struct DS_YOEFIX {
  DS_HDR_METHOD hdr;
  int32_t libid;
  char memname[32];
  char memtype[8];
  double mdate;
};

// Request 79.
struct DS_SEL_GRP {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t ncols;
  int32_t reclen;
  int32_t nproj;
  int32_t projlen;
  int32_t ngroupby;
  int32_t norderby;
  int32_t flags;
};

// Request 80.
struct DS_SEL_GRP_COL {
  DS_HDR_METHOD hdr;
  char func[8];
  int32_t nvar0;
  int32_t wghtnvar0;
  int32_t off;
  int32_t len;
  int32_t ntype;
  char fmtname[32];
  int32_t fmtlen;
  int32_t wid;
  int32_t ndec;
};

// Request 81.
struct DS_SEL_GRP_MSG {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 82.
struct DS_YOEUNLK {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t obsnum;
};

// Request 87.
struct DS_KEEPVAR_LIST {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t nvar;
};

// Request 88.
struct DS_SORTORDER {
  DS_HDR_METHOD hdr;
  int32_t openid;
  char collate[8];
  int16_t flags;
  int32_t nvars;
};

// Request 92.
struct DS_YOEWHRANGE {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t rangenum;
  int32_t len;
  const char* where;
};
