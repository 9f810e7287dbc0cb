// External files: the dispatching layer for filerefs.  Every fileref is
// bound to an access method, a table of entries (AMENT) that does the real
// work; this layer keeps the bound names, the access methods present and
// the open files and directories, and routes each call to the bound
// method's entry.  The one method is the base host access method ZULXBAM
// (wx.h); a device type that is not a standard device name is taken as the
// name of a method, and no other method can be loaded (0x8001000b).
//
// The block XX_GCB lives in slot 8 of the control blocks (one per process;
// a thread made with its own external files gets one of its own); its
// first field is the base method's block.
//
// Names are 8-character blank-padded fields, compared after upper-casing
// a copy; a blank name gives 0x8009000e.  Entries return a status;
// failures of the method's entries are returned unchanged.
//
// Locking: XX_GCB.lock guards logicals, methods and opens.  xxasgn, xxdasgn
// and xxexstl hold it across the whole operation, calls into the method
// included (lock order: this lock, then the method's own); xxparse holds it
// while settling and dropping the binding, not around the method's parser;
// the open and close entries only while making or freeing the XXFCB; the
// other entries around each look-up.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "hslist.h"
#include "wx.h"

struct VX_GCB;

// An access method's entry table: 38 slots and 7 spares, each {flags,
// entry}; a null entry means the method lacks it.
#define AM_SLOT(name, ...) \
  struct {                 \
    long flags;            \
    int32_t (*entryp)(__VA_ARGS__); \
  } name
struct AMENT {
  AM_SLOT(amasgn, char*, const char*, const char*, int32_t, WXBAG_STR*);
  AM_SLOT(amdasgn, const char*);
  AM_SLOT(amexstl, const char*);
  AM_SLOT(amexstp, const char*);
  AM_SLOT(ampname, const char*, char*, int32_t);
  AM_SLOT(amname, char*, const char*, const char*, const char*);
  AM_SLOT(amnext, void**, char*, const char**, int32_t*);
  AM_SLOT(amvalid, const char*);
  AM_SLOT(aminfo, void*, const char**, int32_t*, int32_t*, int64_t*, char*, int64_t*, int64_t*,
          int64_t*);
  AM_SLOT(aminfsy, void*, W_INFSTR**);
  AM_SLOT(aminfsr, void*, W_INFSTR*);
  AM_SLOT(amopen, void**, const char*, int32_t, int32_t, int64_t*, void*, void*);
  AM_SLOT(amnote, void*, VX_POS*);
  AM_SLOT(ampoint, void*, const VX_POS*);
  AM_SLOT(ampos2b, void*, double*, const VX_POS*);
  AM_SLOT(amb2pos, void*, double, VX_POS*);
  AM_SLOT(ampos2r, void*, int64_t*, const VX_POS*);
  AM_SLOT(amr2pos, void*, int64_t, VX_POS*);
  AM_SLOT(amread, void*, char**, int32_t*, char*);
  AM_SLOT(amwrite, void*, const char*, int32_t, char);
  AM_SLOT(amflush, void*);
  AM_SLOT(amclose, void*);
  AM_SLOT(amdclos, void*);
  AM_SLOT(amdinfs, void*, W_INFSTR**);
  AM_SLOT(amdinfr, void*, W_INFSTR*);
  AM_SLOT(amdnext, void**, void*, char*, int32_t*, char*, int32_t);
  AM_SLOT(amdopen, void**, const char*, void*);
  AM_SLOT(ammclos, void*);
  AM_SLOT(ammexst, void*, const char*, char*);
  AM_SLOT(ammopen, void**, void*, const char*, const char*, int32_t, int32_t, int64_t*, void*);
  AM_SLOT(amparse, const char*, const char*, int32_t, TOKSTR*, int32_t*, void**);
  AM_SLOT(amasgnl, char*, const char*, const char*, int32_t, const char*, int32_t, int32_t, void*,
          const char*);
  AM_SLOT(amdelet, const char*);
  AM_SLOT(amhb2pb, const char*, void*, void**, int32_t*);
  AM_SLOT(ampb2hb, const char*, const void*, int32_t, void**);
  AM_SLOT(amamvec, void*, void**);
  AM_SLOT(amhbfr, const char*, void*);
  AM_SLOT(amtterm, void*);
  AM_SLOT(expan[7], void);
};
#undef AM_SLOT
static_assert(sizeof(AMENT) == 45 * 16);

// An access method.
struct AMMCB {
  HS_LIST link;
  char tag[4];     // "AMEC"
  char method[8];  // "ZULXBAM " for the base method
  AMENT* ament;
  int32_t usecount;  // bindings, plus one that xxinit holds on the base method
};

// A bound logical name.
struct AMLOG {
  HS_LIST link;
  char tag[4];     // "AMLO"
  long flags;      // bit 0: assigned through xxasgn
  char logical[8]; // upper-cased, blank-padded
  AMMCB* ammcb;
  AMENT* ament;
};

// The record vector of an open file: the method's handle and its record
// entries, each called with the handle first.
struct WX_AMVEC {
  void* amfcb;
  int32_t (*amfpread)(void*, char**, int32_t*, char*);
  int32_t (*amfpwrite)(void*, const char*, int32_t, char);
  int32_t (*amfpnote)(void*, VX_POS*);
  int32_t (*amfppoint)(void*, const VX_POS*);
  int32_t (*amfpb2pos)(void*, double, VX_POS*);
  int32_t (*amfpr2pos)(void*, int64_t, VX_POS*);
};

// An open file or directory of this layer.
struct XXFCB {
  HS_LIST link;
  char tag[4];       // "XXFC"
  AMMCB* ammcb;
  void* fpfcb;       // the method's handle
  WX_AMVEC* fpvec;   // the vector to call it through (null for a directory)
  WX_AMVEC* esvec;   // the vector made here, freed at close
  void* amfcb;       // = fpfcb
  WX_AMVEC* amvec;   // = fpvec
  long flags;        // bit 0: the vector made here is the one used
  void* tid;
};

// A nickname row (the table stays empty).
struct AMMNN {
  char nickname[8];
  char method[8];
  char release[8];
  long flags;
  char extra[124];
};

// The external-files block.
struct XX_GCB {
  VX_GCB* host_wx;  // the base access method's block
  char tag[4];      // "XXGC"
  pthread_mutex_t lock;
  HS_LIST logicals;  // AMLOG
  HS_LIST methods;   // AMMCB
  HS_LIST opens;     // XXFCB
  AMMCB* basemethod;
  char defam[8];     // "ZULXBAM "
  int32_t numnicknames;  // 0
  AMMNN* nicknames;      // null
};

extern "C" {
// The external-files block with the base method registered and its block
// made; null on failure.
XX_GCB* xxinit(void);
// Ends the base method (closing what it has open), frees the leftover
// bindings, methods and open records, and the block; null does nothing.
void xxterm(XX_GCB* gcb);
// Builds the base access method.
int32_t ZULXBAM(AMMCB** ammcbp, int32_t* rcp);
// Calls the task-end entry of every method with the task id.
int32_t yxstep(void* task);

// A blank logicalname receives the generated name.
int32_t xxasgn(char* logicalname, const char* devicetype, const char* physicalname,
               int32_t namelength, WXBAG_STR* hostptr);
int32_t xxdasgn(const char* logicalname);
int32_t xxexstl(const char* logicalname);
int32_t xxexstp(const char* logicalname);
// physicalname holds WX_NAMESIZE bytes.
int32_t xxname(char* physicalname, const char* filename, const char* filetype,
               const char* wheretolook);
int32_t xxpb2hb(const char* logicalname, const void* portptr, int32_t portlen, void** hostptr);
int32_t xxhbfr(const char* logicalname, void* hostptr);
int32_t xxparse(const char* logicalname, const char* accessmethod, int32_t env, TOKSTR* track,
                int32_t* ntokens, void** bagptr);

int32_t xxopen(XXFCB** fileptr, const char* logicalname, int32_t openmode, int32_t recordformat,
               int64_t* datalength, void* hostptr, void* tid);
int32_t xxdopen(XXFCB** dirptr, const char* logicalname, void* tid);
int32_t xxmopen(XXFCB** fileptr, XXFCB* dirptr, const char* membername, const char* filetype,
                int32_t openmode, int32_t recordformat, int64_t* datalength, void* hostptr);
int32_t xxclose(XXFCB* fileptr);
int32_t xxdclos(XXFCB* dirptr);
int32_t xxmclos(XXFCB* fileptr);
int32_t xxinfo(XXFCB* fileptr, const char** physicalname, int32_t* physlen, int32_t* recordformat,
               int64_t* datalength, char* devicetype, int64_t* filesize, int64_t* poslen,
               int64_t* flags);
int32_t xxinfsy(XXFCB* fileptr, W_INFSTR** physicalinfo);
int32_t xxinfsr(XXFCB* fileptr, W_INFSTR* physicalinfo);
int32_t xxdinfs(XXFCB* dirptr, W_INFSTR** physicalinfo);
int32_t xxdinfr(XXFCB* dirptr, W_INFSTR* physicalinfo);
}
