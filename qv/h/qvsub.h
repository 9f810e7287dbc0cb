// Small routines that the request handlers share: stepping over the
// deleted rows of an open table, trimming a segment's row list to a row
// range, member look-ups that always hand back a full owner token, the
// class flags of a member type, the wire and I/O block sizes of an open
// table, free space over a library's paths, the sort-key builder of a BY
// context, reply-buffer growth, blank-padded names, and the user symbols.
//
// Rows are grouped in segments of the table header's idxsegsize rows:
// segment k holds rows k * idxsegsize + 1 to (k + 1) * idxsegsize.  The row
// stepping routines read a segment's deleted rows through the open table's
// deleted-row map (delmap, got with the table's getdelmap on first use and
// freed with the table).
//
// Locking: none here.  An open table and its deleted-row map are used by
// one thread at a time; everything else works on the caller's storage.
//
// The code is in qv/src/core/ (qvsub.cpp, qvsymb.cpp), row stepping in
// qv/src/read/qvobs.cpp.
#pragma once

#include <cstdint>

#include "ac.h"
#include "dagcb.h"
#include "damdf.h"
#include "dapath.h"
#include "hs.h"
#include "hslist.h"
#include "ix.h"
#include "vv.h"

struct QVDGCB;
struct QV_YOEHDL;
struct QV_BYCTX;

#define QV_RC_NOMOREOBS ((int32_t)0x00000315)  // the range holds no further row
#define QV_RC_NOTAVAIL ((int32_t)0x8000039b)   // not found, and flagged by storage (member flag 0x8)
#define QV_RC_SYMBUF ((int32_t)0x8000034c)     // a symbol's value buffer is too small

// The row range of a work unit.
struct QV_SEGPB {
  hs_obsno_t firstobs;
  hs_obsno_t lastobs;
  int32_t firstseg;  // segment numbers, from 0
  int32_t lastseg;
};

// Member flag of exists and readdir that turns "not found" into
// QV_RC_NOTAVAIL.
#define QV_MF_NOTAVAIL 0x8

extern "C" {

// ---------------------------------------------------------- row stepping
// Rows are counted from 1.  Each routine gets the table's deleted-row map
// first when it has none; a status of getdelmap or readdelmap other than
// "no deleted row" is returned unchanged.  A segment bitmap shorter than
// the segment logs "Assertion failed: %s/%d\n" and gives 0x8000032c.
//
// The last row not deleted from begobs down to firstobs: 0 and *prvobs, or
// QV_RC_NOMOREOBS with *prvobs below firstobs.
int32_t qvpvobs(QV_YOEHDL* yoe, hs_obsno_t firstobs, hs_obsno_t begobs, hs_obsno_t* prvobs);
// The first row not deleted from begobs up to lastobs: 0 and *nxtobs, or
// QV_RC_NOMOREOBS with *nxtobs past lastobs.
int32_t qvnxobs(QV_YOEHDL* yoe, hs_obsno_t lastobs, hs_obsno_t begobs, hs_obsno_t* nxtobs);
// The row after the numskip-th row not deleted counted from begobs: 0 and
// *nxobs; QV_RC_NOMOREOBS when lastobs is passed first, *nxobs where the
// scan stopped (lastobs + 1).  Never counts a row of a segment whose map it
// has not read.
int32_t qvskobs(QV_YOEHDL* yoe, hs_obsno_t lastobs, hs_obsno_t begobs, hs_obsno_t numskip,
                hs_obsno_t* nxobs);
// 0 and *isdel non-zero when the row is deleted.
int32_t qvisdel(QV_YOEHDL* yoe, hs_obsno_t obsno, int* isdel);

// Clears from `list`, the row list of segment segno, the rows of that
// segment outside firstobs..lastobs of the range, never rows past the
// table's last row: 0, or the status of the list operation (ixmaskl).
int32_t qvckran(const DA_XOEHEAD* xoehdr, const QV_SEGPB* spb, int32_t segno, ix_list_t list);
// The same with the routine that clears rows given (qvckran: ixmaskl).
typedef int (*qv_maskl_t)(ix_list_t list, hs_obsno_t first, hs_obsno_t n, hs_obsno_t segsize);
int32_t qvckranm(const DA_XOEHEAD* xoehdr, const QV_SEGPB* spb, int32_t segno, ix_list_t list,
                 qv_maskl_t mask);

// ------------------------------------------------------ member look-ups
// The library's exists (flags 0) or readdir, then the owner normalised: an
// owner field shorter than a token (an older credential) becomes the full
// 28-byte token of its user name with a blank group; an empty one (no
// owner) 28 zero bytes.  A failure to read the old field is returned
// (0x8000000f).  owner (28 bytes), version, password, flags may be null.
int32_t qvexist(DA_LIB* lp, U_SNAME* memname, const char* memtype, char* owner, int32_t* version);
// As qvexist, with the member's password; "not found" (0x80000225) with
// member flag 0x8 becomes QV_RC_NOTAVAIL.
int32_t qvexist2(DA_LIB* lp, U_SNAME* memname, const char* memtype, char* owner, int32_t* version,
                 char* password, int32_t* password_len);
// As qvexist2 with the member flags in place of the password.
int32_t qvexist3(DA_LIB* lp, U_SNAME* memname, const char* memtype, char* owner, int32_t* version,
                 da_flags_t* flags);
// The next member of a listing (memtype 8 characters, owner 28 bytes or
// null, flags or null).
int32_t qvrddir(DA_LIB* lp, DA_DIR* dirp, U_SNAME* memname, char* memtype, char* owner,
                da_flags_t* flags);

// The class flags of an 8-character member type: "DATA    " 1, "CATALOG "
// 2, "VIEW    " and "TESK    " 8, any other 4.  Not an access-control
// class: acrclass (ac.h) maps one to the other.
qv_clsflag_t qvrsclass(const char* memtype);

// ------------------------------------------------------------- blocks
// Sets dpobslen (the kept row length, else the table's), wirblkfac
// (netpsize / dpobslen, at least 1), wirblksize, iobuffac (the table's
// blocksize / obslen, at least 1) and iobufsize.
void qvwirbf(QV_YOEHDL* yoe);
// Rows per I/O buffer of at least minblksize bytes: the larger of
// iobufsize and minblksize cut to whole table blocks (at least one), over
// the row length.
int32_t qvblkfac(QV_YOEHDL* yoe, int32_t minblksize);
// Adds to *size the free space (f_bavail * f_frsize) of each file system of
// the paths not yet in fsids[0..*nfs-1], appending its id; fsids holds
// maxfs entries.  0, or 0x8000032c (logged) when a new id finds no room.
int32_t qvadufs(int32_t npaths, const DA_PATHINFO* paths, int32_t* nfs, uint64_t* fsids,
                int32_t maxfs, double* size);
// Makes the BY context's sort-key builder for its BY columns over the wire
// row (key flags 0x87, 0x8F when bit 0x1 of the table's fidflags is set):
// 0, or the failing status (the builder destroyed when it was made).  A BY
// column that is neither a kept nor a table column gives 0x8000032c.
int32_t qvbyskbinit(QV_YOEHDL* yoe, QV_BYCTX* bp);

// ------------------------------------------------------------ buffers
// Replaces *mem (freed, *msize 0) by a new buffer of `needed` bytes (from
// qvalloc_hook); 0, or 0x8000034c with *mem null.  Contents are not kept.
int32_t qvrealc(int needed, char** mem, int* msize);
// Copies the characters of the blank-padded name up to its first blank, at
// most nlen, into buf (no terminator); returns the count.
int MoveName(const char* name, int nlen, char* buf);

// ----------------------------------------------------------- user symbols
// Answers "RYXOUSR" (the user name), "RYXOGRP" (the group) or "RYXOSPEC"
// ("TRUE" or "FALSE") for the token into buf, *len in: its size, out: the
// value's length.  QV_RC_SYMBUF when buf is too small (8 for a name, 5 for
// RYXOSPEC); a token reader's status; 1 (nothing written) for any other
// symbol.
int32_t qvosymb(const char* sym, int symlen, char* buf, int* len, const PSTOKEN* token);
// The same for the connection's user token.
int32_t qvosymb1(const char* sym, int symlen, char* buf, int* len, QVDGCB* gcb);

}  // extern "C"
