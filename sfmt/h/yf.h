// User formats and informats: the package table in the registry's process
// block, the name lookup for names the registry does not know, applying a
// user handle, and the release of a thread's uses.  A user format is read
// from its format catalog (yfrec.h) on first use and shared by every
// thread; each thread counts its uses in a use vector (control-block slot
// 10), and a package that no thread uses any more is freed by the next
// release.
//
// Design choices:
//  - Format-name labels are turned into handles while the package loads
//    (built-in names without the format mutex, user names through
//    find_ufmt, at most four loads deep), so the routines never see a
//    name where a handle belongs.
//  - Picture labels are held as type 12 records and applied by yfpict in
//    that form.
//  - Informats are items of kind 'I' named by their whole name: informats
//    that differ in any character are different entries and items.
//
// Locking: the package table and its slots change and are read only under
// the registry block's `fmtmut` (xf.h); find_ufmt is called with it held.
// A thread keeps the loaded table of each package it uses in its own use
// vector, which only that thread touches: applying a handle reads the
// thread's vector without the mutex, and takes the mutex (and a use) only
// the first time the thread applies a handle it did not look up itself.
// The slot array may therefore be reallocated while other threads apply
// formats.
#pragma once

#include <cstdint>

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

// One thread's use of one slot.
struct XUSRTSK {
  FMTCDTBL* vectbl;  // the loaded table this thread applies
  int flags;         // 0x80: the thread is counted in the slot's usecount
  int usecount;      // the thread's uses
};

// A thread's use vector (control-block slot 10): the header, then `n`
// XUSRTSK.  `owner` is the thread that made it (0: the process, for
// threads without a control block of their own).
struct XUSRVEC {
  int n;
  int pad;
  uint64_t owner;
};

// The routines that apply a loaded table (yfloctb and xfxfa give one of
// them for a handle): numeric formats, character formats, numeric and
// character informats.  Results as the format handlers': 0 done, 1 the
// value could not be written or the input is invalid.
typedef int (*yf_numfmt_t)(XF_ENV* env, double* x, int w, int d, char* out, FMTCDTBL* tabl);
typedef int (*yf_chrfmt_t)(XF_ENV* env, char* in, int inw, int w, int d, char* out, FMTCDTBL* tabl);
typedef int (*yf_numinf_t)(XF_ENV* env, char* in, int inw, int d, double* out, FMTCDTBL* tabl);
typedef int (*yf_chrinf_t)(XF_ENV* env, char* in, int inw, int w, int d, char* out, FMTCDTBL* tabl);

// The first free slot, cleared, growing the table by 32 when none is
// free; -1 without memory.  Under `fmtmut`.
int yfuapkg(FFGCB* ffgcb);
// The calling thread's use entries, grown to the table's size; with `mode`
// 0 null when the thread has none yet; null without memory.  Under
// `fmtmut`.
XUSRTSK* yfugptr(FFGCB* ffgcb, int mode);
// Loads `fmtname` (`namel` bytes, without "@") of kind 'F' or 'I' into a
// free slot: 0 with the attributes and the handle, 1 when it cannot be
// read.  Under `fmtmut`.
int yfnofnd(const char* fmtname, int namel, int fmttype, FATTRSTR* fattrptr, long* fmtcode);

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
// Frees every package of the table (at the end of the process).
void yfterm(FFGCB* ffgcb);

}  // extern "C"
