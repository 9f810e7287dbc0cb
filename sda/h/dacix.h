// Cluster indexes: the index definitions of a cluster, their build and
// maintenance through the cluster's index trap, and the cluster read
// handle with its whole-index lookups.
//
// Definitions: one record DA_CDFIDX per index in the definition file,
// chained from link 6 in definition order; in memory one CD_ICB per index
// on the block's icbs list, the block's index names, a key table per
// column and the key summary.  A cluster index is carried out as an index
// of the same name on every member table; an index with key flag 0x800
// also has a global part, an index of the same name on the global member
// ("#" and the cluster name) that holds every key with cluster row
// numbers.  Member-list clusters (kind 6) alone have a global member.
//
// Build: ixcreat, ixappnd and ixopen on a cluster open reach dacixcreat,
// dacixappnd and dacixopen through the open's ixtrap.  The build handle
// fans each operation out to one build handle per open member (rows in
// member numbering) and to the global part (rows in cluster numbering).
//
// Reads: the read handle opens the index on every open member and, when
// the global member is open, on it; minnomiss, gscan and the point and
// range lookups are answered by the global part when open, otherwise over
// the members (member after member, or merged in key order through the
// sort library's record merge).
//
// Locking: definitions change under the library's libLock (add, drop,
// global creation; open and close of a cluster hold it too).  A build or
// read handle is used by one thread at a time; a merged point lookup may
// read its members on the merge's own thread while the caller drains the
// other half of the output buffer (sr.h).
#pragma once

#include <cstdint>

#include "dacl.h"
#include "daidx.h"
#include "ixbld.h"
#include "ixfw.h"
#include "skb.h"
#include "sr.h"

// Key flags a cluster reads or sets.
#define CD_KF_UNIQUE 0x01
#define CD_KF_COMPS 0x260     // an index exists while one of these is set
#define CD_KF_GLOBAL 0x800    // the index has a global part in the global member
#define CD_KF_DEFONLY 0x1000  // the members carry the index already

// Version and fixed length of an index record; the key column numbers
// follow at varOffset (200).
#define CD_IDX_VER 0x4000001
#define CD_IDXHEADLEN 200

// CD_ICB flags.
#define CD_ICB_CHANGED 0x1  // the record must be written by the next flush

// One index of a cluster, followed in the same allocation by kstr.nvar
// pointers to the key columns' descriptors.
struct CD_ICB {
  DA_LIST list;     // in the block's icbs, definition-file order
  CD_FCB* fcb;
  int64_t headOff;  // the record's offset, -1 until placed
  uint32_t flags;   // CD_ICB_*
  DA_KEYSTR kstr;   // name and nvar0 point into head
  DA_CDFIDX* head;  // the record with its column numbers
  SKB_KEY skb;      // the key builder (kstr.skb once made)
};

// The private part of a cluster build handle: an IX_FILE_T, this record
// and genmax member handle pointers in one allocation.
struct CD_IXFILE {
  CD_FIDP* fid;
  U_SNAME ixname;
  IX_FILE_T** ixfps;  // per slot, or null
  CD_ICB* icb;
  IX_FILE_T* gixfp;   // the global part's, or null
};

struct CD_GETPNT;

// The private part of a cluster read handle: an IX_INDEX_T, this record
// and genmax member read handle pointers in one allocation.
struct CD_INDEX {
  U_SNAME ixname;
  CD_GETPNT* gpntp;    // the running lookup, or null
  IX_INDEX_T* glbixp;  // the global part's, or null
  IX_INDEX_T** ixps;   // per slot, or null
  CD_FCB* fcb;
};

// One member run of a merged lookup.
struct CD_MBRGPNT {
  IX_INDEX_T* ixip;  // the member's read handle
  char* vals;        // point lookup: value and row buffers and read positions
  char* valsp;
  hs_obsno_t* obs;
  hs_obsno_t* obsp;
  char* rec;         // the run's merge record
  int32_t size;      // rows in the buffers
  int32_t curval;    // rows used
  int32_t memno;     // the run's number, 0 .. nmbr - 1
  int32_t slot;      // the member slot the run reads
  hs_obsno_t base;   // that member's first cluster row
  CD_GETPNT* gpntp;
};

// A running point or range lookup.
struct CD_GETPNT {
  CD_INDEX* cdix;
  int32_t singlepoint;   // answered member after member
  int32_t current_mbr;   // the slot where the next call resumes
  int32_t vallen;
  int32_t init_merge;    // the merge is set up at the next get
  int32_t range;         // a range lookup
  int32_t rowrange;      // range lookup: exact lowest and highest rows asked
  char* mbrvals;
  hs_obsno_t* mbrobs;
  char* mbrrecs;
  int32_t mbrgpntsize;
  int32_t nmbr;
  CD_MBRGPNT* mbrhndlp;
  int32_t term_merge;
  char* mergebuf;
  char* mergebufp;
  int32_t nmrgrecs;
  int32_t curmrgrec;
  int srt_intr_flg;
  SR_RUNDATA run_cb_data;
  SR_SFILE* sfhead;
  IX_BOUNDS_T* bounds;   // null: the members' reads of a merge are unbounded
  char* lastrec;         // range lookup: the record that opens the next group
  int32_t ended;         // exhausted or failed: the next get answers nothing
};

// Calls fn(slot, member entry) for every slot whose member table is open,
// in slot order, until fn answers a negative status; that status is logged
// ("%s Member=%.*s Index=%.*s reason=%s\n" with `what`) and returned.
template <class F>
hs_int32_t dacixeach(CD_FCB* fcb, const U_SNAME* ixname, const char* what, F fn) {
  for (int32_t i = 0; i < fcb->cdfhdr->genmax; i++) {
    CD_MEM* e = &fcb->memvec[i];
    if (!e->fid) continue;
    hs_int32_t rc = fn(i, e);
    if (rc < 0) {
      hsprint("%s Member=%.*s Index=%.*s reason=%s\n", what, e->name.len, e->name.name,
              ixname->len, ixname->name, hsstrer(rc));
      return rc;
    }
  }
  return 0;
}

extern "C" {

// ------------------------------------------------------------ definitions
// Table-of-operations slots of a cluster open.
hs_int32_t dacaddidx(DA_FID* fid, U_SNAME* ixname, da_flags_t keyflags, int32_t nvar,
                     int32_t* varnos);
hs_int32_t dacdropidx(DA_FID* fid, U_SNAME* ixname, da_flags_t drflags);
hs_int32_t dacreplaceidx(DA_FID* fid, U_SNAME* target, U_SNAME* source, da_flags_t drflags);
hs_int32_t dacopenidx(DA_FID* fid, U_SNAME* ixname, da_flags_t opnflags, DA_IDX** newfix);
hs_int32_t dacqueryidx(DA_FID* fid, int32_t nvar0, int32_t* nkeys, DA_KEYSTR*** keyvec);
hs_int32_t dacqueryicb(DA_FID* fid, U_SNAME* ixname, DA_KEYSTR** keystr);
hs_int32_t dacsetkeystat(DA_FID* fid, U_SNAME* ixname, DA_KEYSTAT* kstat);
// Gives each of the count named indexes a global part in the global member
// (made when missing).  Member-list clusters only.
hs_int32_t dacixgcreat(DA_FID* fid, U_SNAME* ixname, int32_t count);

// Loads the index records of the block (cluster open); writes the changed
// ones (flush); frees the control blocks (close).
hs_int32_t dacldidx(CD_FCB* fcb);
hs_int32_t dacflicb(CD_FCB* fcb);
hs_int32_t dacfridx(CD_FCB* fcb);
CD_ICB* dacfindindex(CD_FCB* fcb, const U_SNAME* ixname);
// True when some index of the block has a global part.
bool dacanyglobal(CD_FCB* fcb);
// Removes a definition whatever components it names (the undo of a failed
// create); 0x80000225 when the name is not defined.
hs_int32_t dacundefidx(CD_FCB* fcb, const U_SNAME* ixname);

// ------------------------------------------------------------ build
extern const ix_trap_t DA_CDFIXTRAP;
hs_int32_t dacixcreat(DA_FID* fid, U_SNAME* ixname, uint32_t keyflags, int32_t nvar,
                      int32_t* nvar0, const unsigned char* ttbl, ix_intr_t* interrupt,
                      int32_t nthreads, IX_FILE_T** newfp);
hs_int32_t dacixappnd(DA_FID* fid, U_SNAME* ixname, ix_apndopt_t aflags, ix_intr_t* interrupt,
                      int32_t nthreads, IX_FILE_T** newfp);
// The slot whose member is open and holds cluster row `row`, or -1.
int32_t cobs2mnum(CD_FCB* fcb, hs_obsno_t row);
// Creates every index of the block on the member table just made (finished
// at once, with no rows); 0 or the first failure.
hs_int32_t dacixmember(CD_FCB* fcb, DA_FID* mfid, const U_SNAME* memname);

// ------------------------------------------------------------ reads
hs_int32_t dacixopen(DA_FID* fid, U_SNAME* ixname, ix_openopt_t oflags, int32_t max_whthread,
                     hs_nlsenv_t* targenv, IX_INDEX_T** newfp);
hs_int32_t dacixclose(IX_INDEX_T* ixip);
hs_int32_t dacixminnomiss(IX_INDEX_T* ixip, void* value, int32_t len, int64_t* nmiss,
                          int64_t* nvals);
hs_int32_t dacixgscan(IX_INDEX_T* ixip, IX_SEGOP_T* low, IX_SEGOP_T* high, IX_GSCAN* gscan);
hs_int32_t dacixgsetpnt(IX_INDEX_T* ixip, void* low, int32_t low_comp, int32_t low_length,
                        void* high, int32_t high_comp, int32_t high_length, hs_obsno_t obsno);
hs_int32_t dacixggetpnt(IX_INDEX_T* ixip, IX_BOUNDS_T* bounds, void* values, hs_obsno_t* obsno,
                        int32_t* size);
hs_int32_t dacixgsetrng(IX_INDEX_T* ixip, void* low, int32_t low_comp, void* high,
                        int32_t high_comp, int32_t len);
hs_int32_t dacixggetrng(IX_INDEX_T* ixip, int32_t obsrange, void* value, int64_t* minobs,
                        int64_t* maxobs, int64_t* nobs);
// Ends the running lookup of a read handle, if any.
void dacdcleanupgpnt(CD_INDEX* cdixp);
// Logs the not-supported line of the operation named str.
void dacixinvalidOp(const char* str);

}  // extern "C"
