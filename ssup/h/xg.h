// Compiled record moves: a routine, generated once, that copies a fixed
// list of fields from one record buffer to another (optionally converting
// them between data representations), for one record or a run of
// consecutive records.
//
// xgtrani starts it, xgtrand adds the fields, xgtrane generates and binds
// it, xgtrant frees it.  Before each call the caller stores the record
// addresses (and, for a loop, numobs, obssize and tobssize) into `fp` and
// runs the routine through the stream's entrypoint (or wgexec) with the
// stream as argument; it returns 0.  A failing xgtrand or xgtrane frees the
// handle itself and nulls the caller's pointer to it.
//
// Locking: a handle belongs to the thread that builds it; a bound routine
// writes into `fp`, so it runs on one thread at a time.
#pragma once

#include <cstdint>

#include "wg.h"

// Move types of the queue (the intermediate code's data types).
#define XG_NUMERIC 32   // WG_DOUBLE
#define XG_CHARACTER 128  // WG_AREA

// Bit of xgtrani's flags: the routine loops over `numobs` records.
#define XG_LOOP 0x1

// The run-time inputs the routine reads, each 8 bytes.
struct XG_XVFAST {
  VGSEGHD* wgid;    // the code stream
  char* basefrom;   // the current source record (set by the caller)
  char* baseto;     // the current target record (set by the caller)
  char* offfrom;    // scratch: the address of a converted source field
  char* offto;      // scratch: the address of a converted target field
  long numobs;      // records to move
  long curobs;      // record index, kept by the routine
  long obssize;     // source record length
  void* wglabel;    // the loop's code address after binding
  long tobssize;    // target record length
};
static_assert(sizeof(XG_XVFAST) == 80);

struct XG_MOVE {
  long src_offset;
  long src_len;
  long dst_offset;
  long dst_len;
  unsigned flags;  // XG_NUMERIC or XG_CHARACTER
};

struct XG_CODEGEN {
  long movecount;
  XG_MOVE* moves;
};

typedef struct XG_XVSTR {
  XG_XVFAST fp;
  // The stream objects through which the routine reaches the fields of fp.
  objloc obasefrm, obaseto, oofffrm, ooffto, onumobs, ocurobs, oobssize, owglabel, otobssize;
  XG_CODEGEN emittor;  // the queued plain moves
  int fromfmt, tofmt;  // representation codes of source and target (1 native)
  const unsigned char* trantable;  // translate table of character conversions, or null
  int inited;   // the loop head has been emitted
  int out_off;  // 0
  int flags;    // XG_LOOP
  long maxmoves;    // room in the queue
  objloc oendlab;   // the label after the loop (a loop of no records skips it)
} xg_xvstr_t;

extern "C" {

// Starts a routine for at most nvar queued moves: 0 and *xvptr, or the
// failing call's status with nothing kept (*xvptr null).  *bypass = 0.
int32_t xgtrani(XG_XVSTR** xvptr, long nvar, int flags, int fromfmt, int tofmt,
                const unsigned char* trantable, int* bypass);
// Adds a field of type ntype (1 numeric, 2 character): the source at
// srcadr or, when it is null, at offset srcpos of the source record,
// srclng bytes; the target likewise.  0; on failure (-1 for another ntype,
// 0x8001000e for more fields than xgtrani allowed, a stream status) the
// handle is freed and *xvp nulled.
int32_t xgtrand(XG_XVSTR** xvp, int ntype, char* srcadr, long srcpos, long srclng, char* dstadr,
                long dstpos, long dstlng);
// Emits the queued moves and the loop end, and binds the routine: 0, or the
// status with the handle freed and *xvp nulled.
int32_t xgtrane(XG_XVSTR** xvp);
// Merges the queue in place: a move whose lengths are equal absorbs the
// following moves of equal lengths that start where it ends in both
// records, and becomes a character move.  Returns the moves left.
long xgmerge(XG_MOVE* moves, long n);
// Ends the stream and frees the handle; null does nothing; 0.
int32_t xgtrant(XG_XVSTR* xv);

}  // extern "C"
