// What the server core uses of the cluster requests: their decoded
// bodies.
//
// The code is in qv/src/table/qvcluster.cpp.
#pragma once

#include <cstdint>

#include "qvproto.h"

// ------------------------------------------------- decoded request bodies
// The bodies of the cluster requests as their handlers decode them: in host
// order, a counted text as its 32-bit count and a pointer to that many
// characters (not terminated), a fixed field as its characters (not
// terminated), each behind the request's header.  The request trace reads
// them (qvtrace.h); for now they carry the fields the trace reads, and the
// decoders fill them when the requests are in.

// Request 94.
struct DS_UNDO_CLUSTER {
  DS_HDR_METHOD hdr;
  int32_t libid;
  char clname[32];
};

// Request 95.
struct DS_ADD_CLUSTER {
  DS_HDR_METHOD hdr;
  int32_t libid;
  char clname[32];
};

// Request 96.
struct DS_LIST_CLUSTER {
  DS_HDR_METHOD hdr;
  int32_t libid;
  char clname[32];
};

// Request 100.
struct DS_CREATE_CLUSTER_V442 {
  DS_HDR_METHOD hdr;
  int32_t libid;
  char clname[32];
  int32_t slotmax;
  int32_t flags;
};

// Request 101.
struct DS_MODIFY_CLUSTER {
  DS_HDR_METHOD hdr;
  int32_t libid;
  char clname[32];
  int32_t flags;
  int32_t varlen;
};

// Request 102 (request 96's listing is DS_LIST_CLUSTER).
struct DS_LIST_CLUSTER_V447 {
  DS_HDR_METHOD hdr;
  int32_t libid;
  char clname[32];
  int32_t flags;
};
