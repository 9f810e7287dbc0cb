// Compiled column gets and puts of an open data set (xo.h): moves between
// the data set's current record and a caller's buffer, compiled once (xg.h).
// So far only their records and their end, which xoclose needs.
//
// Locking: none; gets and puts belong to the thread of their data set.
#pragma once

#include <cstdint>

#include "xg.h"

struct XO_FID;
struct NAMESTR;

// The part of a get or put a caller may read.
struct XVFAST {
  VGSEGHD* wgid;   // the compiled move's code
  char** top;      // address of the move's destination base
  char** fromp;    // address of the move's source base
  XO_FID* fid;
};

struct XV_GET {
  XVFAST pub;
  XV_GET* next;    // the data set's xvgetl, newest first
  XV_GET* prev;
  XG_XVSTR* xgxvp; // null after a definition failed
  int32_t bypass;
};
typedef XV_GET* xv_get_t;

struct XV_PUT {
  XVFAST pub;
  XV_PUT* next;    // the data set's xvputl, newest first
  XV_PUT* prev;
  XG_XVSTR* xgxvp;
  int32_t bypass;
  NAMESTR* vars;   // columns defined while the data set is created
  int32_t nvalloc;
  int32_t nvused;
  int64_t obslen;
};
typedef XV_PUT* xv_put_t;

// The handle of a put on "_NULL_".
#define XV_NULLPUT ((XV_PUT*)(intptr_t)-1)

extern "C" {

// End a get or put: frees its move, unlinks it from its data set and frees
// it (both from the thread's pool); the code generator's status.
int32_t xvgett(XV_GET* xv);
int32_t xvputt(XV_PUT* xv);

}  // extern "C"
