// Byte-stream members: library members read and written as plain bytes
// (stored views: a 120-byte header and the view's definition; the SQL
// engine's work members) through the engine of their library.  An open
// member is pushed on its library's fidhead_c list and taken off it when
// closed; the library cannot be deassigned while it is open.
//
// Locking: none; an open member belongs to the thread that opened it.
#pragma once

#include <cstdint>

#include "xh.h"

// Open modes.
#define XC_INPUT 0x1
#define XC_OUTPUT 0x2
#define XC_UPDATE 0x8

// The open request (the caller's; the layer keeps a copy).
struct XCOPSTR {
  FNAME3 fn;
  int32_t mode;     // XC_*, other bits for the engine
  int32_t max_rc;
  WC_AUTH auth[3];
  int64_t flags;
  int64_t growth[3];
  char owner[8];
  char group[8];
};

// An open byte-stream member (one block of the thread's pool with the copy
// of its request).
struct XC_FID {
  char eye[4];         // "CFID"
  XH_LIB* lib;
  void* fd;            // the engine's member handle
  XCOPSTR* opn;        // the copy of the request, in the same block
  XC_FID* libnext;     // the library's fidhead_c list
  XHENTRY* entries;
  XHEATTR* attrib;
  void* buf;           // these six are not used by the layer
  int32_t sup_flags;
  void* scratch_buf;
  int64_t io_cnt;
  FNAME3 fn;
  int32_t maxrc;
  int32_t openmode;    // the request's mode | 0x400
};
typedef XC_FID* xcfid;

// The engine slots this module calls.
typedef int32_t (*yceopen_t)(void* enggcb, void** fd, XCOPSTR* opn);
typedef int32_t (*yceclos_t)(void* fd, int32_t disposition);
// len: the bytes asked for, the bytes moved on return.
typedef int32_t (*yceread_t)(void* fd, void* buf, int64_t* len);
typedef int32_t (*ycewrit_t)(void* fd, const void* buf, int64_t* len);
typedef int32_t (*ycepnt_t)(void* fd, int64_t pos);
typedef int32_t (*ycenote_t)(void* fd, int64_t* pos);
typedef int32_t (*ycepntd_t)(void* fd, double pos);
typedef int32_t (*ycenotd_t)(void* fd, double* pos);
typedef int32_t (*yceforc_t)(void* fd);
typedef int32_t (*ycelock_t)(void* fd, int32_t code);

extern "C" {

// A zeroed request with fn, mode and max_rc 1, then xcopen2.
int32_t xcopen(XC_FID** fid, FNAME3* fn, int32_t mode);
// 0 and *fid; 0x80040040 (library), 0x80010005 (a view over a data set of
// the same name for output or update), 0x80010003, or the engine's status.
int32_t xcopen2(XC_FID** fid, XCOPSTR* opn);
// The engine's status; the member is closed and freed whatever it is.
int32_t xcclose(XC_FID* fid, int32_t disposition);
// A short read or write shows only in the engine's status.
int32_t xcread(XC_FID* fid, void* buf, int64_t len);
int32_t xcwrite(XC_FID* fid, const void* buf, int64_t len);
// A position of -2 is 0.
int32_t xcpoint(XC_FID* fid, int64_t pos);
int32_t xcpntd(XC_FID* fid, double pos);
int32_t xcnote(XC_FID* fid, int64_t* pos);
int32_t xcnoted(XC_FID* fid, double* pos);
int32_t xcforce(XC_FID* fid);
int32_t xclock(XC_FID* fid, int32_t code);

}  // extern "C"
