// Private helpers of the base host access method shared by its source
// files (wxfref, wxname, wxopt, wxdir, wxio).
#pragma once

#include <cstdint>

#include "wx.h"

namespace wxint {

// The calling thread's base-method block (slot 8's first field), or null.
VX_GCB* Gcb();
// Stores text (len -1: NUL-terminated) as the substitution of the next
// status message and returns rc.
int32_t Sub(int32_t rc, const char* text, int32_t len);
// Stores no substitution and returns rc.
int32_t NoSub(int32_t rc);

// The fileref of an 8-character name (case-blind), newest first; the lock
// held.
VX_LTP* FindLtp(VX_GCB* g, const char* lname);
// Assigns a fileref; a physical name from the environment (trusted) keeps
// the host layer's expansions, a client's is parsed strictly.
int32_t Assign(char* lname, const char* dtype, const char* physname, int32_t pnlen,
               WXBAG_STR* hinfo, bool trusted);
// The name check of an assignment and the clearing of an earlier fileref
// of the name.
int32_t Prepare(VX_GCB* g, const char* lname);
// An information list of n pairs in one block, or null.
W_INFSTR* Info(VX_GCB* g, int32_t n, const char* const* names, const char* const* values,
               const int32_t* vlens, const char* lvl);

// Reads the confinement settings into the block (wxinit).
void Settings(VX_GCB* g);
// 0 when path lies under one of the roots (links resolved) and has no ".."
// component, else WX_RC_PERM.
int32_t Confine(const VX_GCB* g, const char* path);

// Pool memory with a length header (freed with Free).
void* Alloc(VX_GCB* g, long len);
void Free(VX_GCB* g, void* p);
// A copy of n bytes and a NUL from the pool, or null.
char* Dup(VX_GCB* g, const char* s, long n);

// Whether a block is of the given kind ("VX_FCB", "VX_MCB", "VX_DCB").
bool Tagged(const void* p, const char* tag);
// Takes p off the fcbhead list (the lock held); false when not on it.
bool Unlink(VX_GCB* g, void* p);

// What an open settles from its arguments and the two option blocks.
struct Settled {
  int32_t iomode;  // low four bits: 1, 2, 4, 8 (or 3)
  int32_t omode;   // the open-mode bits
  int32_t rcfmt;   // format and modifier
  int32_t rclen;
  int32_t crlf;
};
// Settles the record length, mode, open-mode bits and format (member
// opens: no output rule, no device rule for formats, no 512 case).
int32_t Settle(int32_t omode, int32_t recfmt, int64_t* rclen, const WXBAG_STR* open,
               const WXBAG_STR* fref, int32_t device, bool member, Settled* out);
// The host open error of hxopen as a status (the path for the texts).
int32_t OpenError(int32_t err, const char* path);
// Makes the open record of a file or member (tag), its buffer sized by the
// mode and open-mode bits; null when memory is short.
VX_FCB* NewFcb(VX_GCB* g, const char* tag, const Settled& s, int32_t fh, int32_t device,
               int32_t openflags, VX_LTP* ltp, void* tid, WXBAG_STR* hinfo);
// Frees a record made by NewFcb with its buffer and member names.
void FreeFcb(VX_GCB* g, VX_FCB* f);
// Close a member, a directory (its members first) and a file of the block.
int32_t MemberClose(VX_GCB* g, VX_FCB* f);
int32_t CloseDir(VX_GCB* g, VX_DCB* d);
int32_t CloseFile(VX_GCB* g, VX_FCB* f);
}  // namespace wxint

extern "C" {
// The next entry of the directory's path list whose name ends in "." and
// ext (3 characters, exactly), copied to buf of bufsize bytes: 0; -1 at the
// end of the list (buf empty); a host error when a directory cannot be
// opened.  A name that does not fit buf is skipped.  The lock held.
int32_t vxcatnext(VX_DCB* dcb, const char* ext, char* buf, int32_t bufsize);
}
