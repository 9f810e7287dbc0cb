// User formats and informats: the package table in the registry's process
// block, the name lookup for names the registry does not know, applying a
// user handle, and the release of a thread's uses.
//
// For now the implementation is interim (yfinterim.cpp): the format
// catalogs are not read yet, so no user format is ever found or loaded and
// there is nothing to apply or release.
//
// Locking: the package table and its slots change only under the registry
// block's `fmtmut` (xf.h); find_ufmt is called with it held.
#pragma once

#include "xffmt.h"

struct FMTUSR;
struct FMTCDTBL;

// One package slot.
struct XUSRGBL {
  FMTUSR* usr;  // null: a free slot
  char packname[8];
  int flags;
  void* task;
  int usecount;   // threads that use the package
  FMTCDTBL* pfi;  // its loaded table
};

// The package table (the registry block's `xfmtgbl`).
struct FFGCB {
  char t;            // kind: 1, the only kind searched
  int p;             // first slot in use
  int m;             // number of slots; xusrgbl has room for m + 1
  XUSRGBL* xusrgbl;  // from the supervisor pool
  int load;          // control-block slot of each thread's use vector: 10
};

extern "C" {

// Looks `fmtlen` bytes of `fmtnamex` up among the user formats (`fmttype`
// 'F') or informats ('I').  Sets *fmtcode to 0 first (when given); 0 with
// *fmtcode = slot | 0xC0030000 and the attributes in *fmtrec, or 1 when the
// name is unknown.  Called with `fmtmut` held.
int find_ufmt(const char* fmtnamex, int fmtlen, int fmttype, FATTRSTR* fmtrec, long* fmtcode);
// For a user handle: its category, record, loaded table and routine; 0, or
// 1 when the handle names no loaded package.
int yfloctb(long* code, int* fmtcat, FMTREC** fmtrec, FMTCDTBL** tabl, u_igfptr* fmtr);
// Applies a loaded user format or informat; the routine's status, or 1 for
// a table it does not serve (a null table included).
int yffproc(XF_ENV* xfenv, char* value, int inw, int width, int ndec, char* destptr,
            FMTCDTBL* tabl, int fmtcat);
// The routine, table and attributes of item `func` of slot `pack`; 0, or 1
// when the slot holds no package.
int yfxfa2(int pack, int func, long fmtcode, u_igfptr* fmtrtn, void** fmttable,
           FATTRSTR** fattrptr);
// With `delcode` 999: drops the ending thread's hold on every user format of
// its use vector `yfloadptr` (slot 10), under the lock of the registry block
// `yfgcbptr` (slot 9).  No result.
void yfdel(int delcode, void* yfgcbptr, void* yfloadptr);

}  // extern "C"
