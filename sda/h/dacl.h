// Cluster tables: one logical table over ordered member tables of one
// library, described by a cluster definition file (component "cdf").
//
// The definition file is a partitioned file of records, each beginning
// with DA_ODSHEAD: the file header DA_DSFHEAD at the file's base offset,
// whose links lead to the definition record DA_CDFHEAD with its member
// slots (link 0), the row header (1), the owner (2), the sort information
// (3), the column records and their string pool (4, 5), the index records
// (6), and for a partition-by-value cluster the partition record (8) and
// the range values (9).  Changed records are written by dacflush in a
// fixed order, the file header last.
//
// All opens of one cluster in one library share one control block CD_FCB
// (found by its lower-cased name), which holds the records, the open
// member tables and their cluster row ranges.  Member tables are plain
// tables: "name#NNN" for generation and partition members (NNN the member
// number, 1..999), their own name for members of a member list.  Every
// table a cluster makes or takes as member carries the row-header flag
// 0x4000; a table without it is never deleted by the cluster code.
//
// Rename, delete and information of whole clusters: dacdfdel.cpp.  The
// compatibility check of tables joining a cluster and the membership
// operations (create from tables, add, undo, list): dacluchk.cpp and
// dacmship.cpp.  Cluster indexes: dacix.h.
//
// Locking: opens, creations and closes of the clusters of a library run
// under the library's libLock (re-entrant for its holder through
// locktid); it guards cdfcbs, every block's refCount, its members and its
// records.  An open is used by one thread at a time; its `lock` guards
// iocbCount.  Two opens of one cluster (record-level clients) may work at
// once: the block's cntLock guards the row header's counts, the members'
// cluster row ranges, the append slot's counts, the change marks and the
// writes of the definition file that the row operations make (cursor
// writes, routed writes, deletes, force); it is taken after libLock, never
// before it, and never held across a member's cursor transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "dafcb.h"
#include "dafio.h"
#include "dagcb.h"
#include "dadmp.h"
#include "dahelp.h"
#include "dalib.h"
#include "damdf.h"
#include "daopn.h"
#include "dastrp.h"
#include "hslist.h"
#include "hsnls.h"

// ------------------------------------------------------------ constants
// Cluster kinds (low byte of the definition record's flags).
#define CD_KMONTH 1
#define CD_KYEAR 2
#define CD_KPART 5
#define CD_KLIST 6
#define CD_KIND(f) ((int32_t)((f)&0xFF))

// Definition record flags above the kind.
#define CD_CF_VARFAIL 0x100  // a column update of the cluster's records failed
#define CD_CF_SAVED 0x200    // the row counts are held aside in the row header's spare
#define CD_CF_NOUNIQ 0x400   // unique indexes not checked across members
#define CD_CF_APPEND 0x800   // an append of member tables is under way

// Member slot flags.
#define CD_MF_VARFAIL 0x1  // the member's columns could not be updated
#define CD_MF_ADDED 0x2    // an existing table added to the cluster

// Change marks of CD_FCB flags, and the unusable mark.
#define CD_DSF 0x01
#define CD_CDF 0x02
#define CD_XOE 0x04
#define CD_OWN 0x08
#define CD_SORT 0x10
#define CD_IDX 0x20
#define CD_PBV 0x40
#define CD_RNG 0x80
#define CD_UNUSABLE 0x80000000u

// Links of the definition file's header.
#define CD_LINK_CDF 0
#define CD_LINK_XOE 1
#define CD_LINK_OWNER 2
#define CD_LINK_SORT 3
#define CD_LINK_VARS 4
#define CD_LINK_STRP 5
#define CD_LINK_IDX 6
#define CD_LINK_PBV 8
#define CD_LINK_RNG 9
#define CD_LINK_VSTAT 10

// Record versions and the highest header version (exclusive).
#define CD_DSF_VER 0x4000003
#define CD_REC_VER 0x4000001
#define CD_VER_END 0x4010000u

// Open-request flags of clusters.
#define CD_OF_ABSGEN 0x200000
#define CD_OF_RELGEN 0x400000
#define CD_OF_LIST 0x1000000
#define CD_OF_MONTH 0x4000000
#define CD_OF_YEAR 0x8000000
#define CD_OF_GEN (CD_OF_ABSGEN | CD_OF_RELGEN)

// Member numbers run from 1 to 999; generation and partition clusters have
// at most 999 slots, member lists at most CD_MAXLIST.
#define CD_MAXMEMNUM 999
#define CD_MAXLIST 65535
// Longest cluster name: a member name "name#NNN" and the global member
// "#name" must fit a member name of 32 characters.
#define CD_MAXNAME 28
#define CD_MAXNAMELIST 31
// Longest WHERE text of a member, without its NUL.
#define CD_MAXWHERE 255

// Status codes of the cluster code.
#define CD_RC_REJECT ((hs_int32_t)0x8000025a)     // a table may not join the cluster
#define CD_RC_MEMBER ((hs_int32_t)0x8000039b)     // the table already is a member of a cluster
#define CD_RC_APPENDING ((hs_int32_t)0x80000202)  // an append mark is already set
#define CD_RC_NOBASE ((hs_int32_t)0x8000024a)     // create without date, ranges or list
#define CD_RC_BEFORE ((hs_int32_t)0x8000024b)     // a date before the base's period
#define CD_RC_MEMOPEN ((hs_int32_t)0x8000024c)    // a member could not be opened
#define CD_RC_MEMGONE ((hs_int32_t)0x8000024d)    // a member table does not exist
#define CD_RC_GENRANGE ((hs_int32_t)0x8000024f)   // generation number out of range

// ------------------------------------------------------------ records
// Member slot (64 bytes).
struct DA_CDFMEM {
  double gendate;    // start of the slot's period (kinds 1, 2); creation date (5, 6)
  double genmod;     // modification date-time of the creating request; 0 after a rollout
  int32_t gennum;    // -1 empty, else the slot's index
  uint32_t flags;    // CD_MF_*
  int32_t realnum;   // member number naming the table (kinds 1, 2, 5)
  U_SNAME memname;   // the member's own name (kind 6, added members); else zero
  char pad[2];
};
static_assert(sizeof(DA_CDFMEM) == 64);
static_assert(offsetof(DA_CDFMEM, genmod) == 8);
static_assert(offsetof(DA_CDFMEM, gennum) == 16);
static_assert(offsetof(DA_CDFMEM, flags) == 20);
static_assert(offsetof(DA_CDFMEM, realnum) == 24);
static_assert(offsetof(DA_CDFMEM, memname) == 28);

// Definition record (link 0): this head, then genmax slots at memoffset.
// Its length is 72 + 64 x genmax.
struct DA_CDFHEAD {
  DA_ODSHEAD ods;
  double gendate;    // base date
  uint32_t flags;    // kind in the low byte, CD_CF_* above
  int32_t genmax;    // slots
  int32_t genhigh;   // highest slot in use, -1 when none
  int32_t memoffset; // 72
  int32_t nextnum;   // member number of the next member, 1..999
  char spare[32];
  char pad[4];       // written as zero bytes
};
typedef DA_CDFHEAD DA_CDFODS;
#define CD_CDFHEADLEN 72
static_assert(sizeof(DA_CDFHEAD) == CD_CDFHEADLEN);
static_assert(offsetof(DA_CDFHEAD, gendate) == 8);
static_assert(offsetof(DA_CDFHEAD, flags) == 16);
static_assert(offsetof(DA_CDFHEAD, genmax) == 20);
static_assert(offsetof(DA_CDFHEAD, genhigh) == 24);
static_assert(offsetof(DA_CDFHEAD, memoffset) == 28);
static_assert(offsetof(DA_CDFHEAD, nextnum) == 32);
static_assert(offsetof(DA_CDFHEAD, spare) == 36);

// One bound of a member's value range; val points into the range values
// once loaded (its bytes on disk carry no meaning and are written zero).
struct DA_RANGE {
  int32_t op;
  char pad[4];
  void* val;
};
static_assert(sizeof(DA_RANGE) == 16);

struct DA_RANGEVALS {
  int32_t partnum;  // the slot; 0 until its member is made
  char pad[4];
  DA_RANGE range[2];  // low, high
};
static_assert(sizeof(DA_RANGEVALS) == 40);
static_assert(offsetof(DA_RANGEVALS, range) == 8);

// Partition-by-value record (link 8): this head, then genmax range entries.
struct DA_CDFPBV {
  DA_ODSHEAD ods;
  int32_t nvar;       // range columns: 0, or 1 once ranges are set
  int32_t rngOffset;  // 48
  char spare[32];
};
#define CD_PBVHEADLEN 48
static_assert(sizeof(DA_CDFPBV) == CD_PBVHEADLEN);
static_assert(offsetof(DA_CDFPBV, rngOffset) == 12);

struct DA_RANGEVAR {
  int32_t nvar0;
  int32_t rlng;
  int32_t rtype;
  uint32_t flags;
  int32_t fcode;
};
static_assert(sizeof(DA_RANGEVAR) == 20);

// Range-values record (link 9): this head, the bound values at valOffset
// (slots 0 .. genmax - 2, low then high, maxvarlen bytes each) and the
// members' WHERE texts at whOffset, each ending in a NUL.
struct DA_CDFRNGVAL {
  DA_ODSHEAD ods;
  int32_t maxvarlen;
  int32_t valOffset;  // 40
  int32_t whOffset;
  DA_RANGEVAR rngvar;
};
#define CD_RNGHEADLEN 40
static_assert(sizeof(DA_CDFRNGVAL) == CD_RNGHEADLEN);
static_assert(offsetof(DA_CDFRNGVAL, whOffset) == 16);
static_assert(offsetof(DA_CDFRNGVAL, rngvar) == 20);

// Index record (link 6 and its chain): this head, then nvar column numbers.
struct DA_CDFIDX {
  DA_ODSHEAD ods;
  int64_t nextOff;
  int32_t type;
  uint32_t keyflags;
  int32_t length;
  int32_t nvar;
  int32_t varOffset;  // 200
  U_SNAME name;
  char pad[2];
  char kstr[96];
  char spare[32];
};
static_assert(sizeof(DA_CDFIDX) == 200);
static_assert(offsetof(DA_CDFIDX, nextOff) == 8);
static_assert(offsetof(DA_CDFIDX, type) == 16);
static_assert(offsetof(DA_CDFIDX, keyflags) == 20);
static_assert(offsetof(DA_CDFIDX, varOffset) == 32);
static_assert(offsetof(DA_CDFIDX, name) == 36);
static_assert(offsetof(DA_CDFIDX, kstr) == 72);
static_assert(offsetof(DA_CDFIDX, spare) == 168);

// ------------------------------------------------------------ memory
struct DA_CVB;
struct DA_VBVSTAT;

// One member slot's entry (and the global member's).
struct CD_MEM {
  DA_FID* fid;        // the open member table, null when not open
  DA_CDFMEM* cmem;    // its slot in cdfhdr; null for the global member
  U_SNAME name;       // the member table's name
  hs_obsno_t minobs;  // first and last cluster row of the member
  hs_obsno_t maxobs;
  int32_t mnum;       // slot + 1; 0 for a member made by a rollout until committed
  DA_RANGEVALS* rngtbl;  // kind 5: the slot's range entry
  char* whtext;          // kind 5: the slot's WHERE text; null for the last or none
  int32_t made;          // made by the creation under way (deleted if it fails)
};

// The cluster control block, one per cluster and library.
struct CD_FCB {
  DA_LIST list;            // in the library's cdfcbs
  uint32_t flags;          // change marks CD_DSF..CD_RNG, CD_UNUSABLE
  U_SNAME name;            // as the request gave it
  int32_t inameLen;
  char iname[U_SNAMELEN + 1];  // lower case
  DA_FD* cdfd;             // the definition file
  DA_LIBP* lib;
  CD_MEM* refmem;
  DA_CDFHEAD* cdfhdr;      // the definition record with its slots (malloc)
  int32_t nmemopen;
  CD_MEM* memvec;          // genmax entries
  int32_t refCount;
  uint32_t oflags;
  int32_t mode;            // da_opnmode_t
  int64_t hdrOff;
  DA_DSFHEAD dshdr;
  DA_XOEODS xoe;
  DA_VBVSTAT* vbstat;      // not kept for clusters yet
  DA_SINODS sort;
  DA_OWNODS owner;
  DA_BACKUPODS backup;     // memory only
  DA_CDFPBV* pbvhdr;       // kind 5 (malloc)
  DA_CDFRNGVAL* rngval;    // kind 5, when ranges are set (malloc)
  int32_t appnum;          // slot receiving rows, -1 when none
  int32_t nroll;           // generations rolled out by an update open
  int32_t* rollvec;        // their member numbers, -1 for an empty slot
  DA_STRPHDL* phdl;        // string pool of the column records
  DA_NAMESTR* vars;        // xoe.nvar columns
  U_SNAME* indexes;
  DA_KEYTAB** keytab;
  DA_LIST icbs;            // index control blocks CD_ICB (dacix.h)
  DA_KEYSUM keysum;
  int32_t gopen;           // slot chosen by a generation open, -1 when none
  DA_LIST cvblist;
  int32_t encoding;
  char locale[32];
  hs_nlsenv_t* nlsenv;
  DA_REQ_VEC reqvec;
  CD_MEM* glbmem;          // the global member's entry, or null
  int32_t madefile;        // the definition file was made by the creation under way
  pthread_mutex_t cntLock; // see the head of this file
};

// The private record of one cluster open.
struct CD_FIDP {
  DA_FID pub;
  CD_FCB* fcb;
  int32_t mode;
  pthread_mutex_t lock;  // guards iocbCount
  int32_t iocbCount;
  uint32_t flags;         // CD_FP_*
  DA_CVB* cvb;
};
static_assert(offsetof(CD_FIDP, pub) == 0);
// flags of a cluster open.
#define CD_FP_DYNAMIC 0x1  // opened in dynamic update mode (DA_OF_DYNAMIC)

// The cluster row cursor: the public cursor, then the member cursors.
struct CD_IOCB {
  DA_IOCB pub;
  void* extension;     // not used by clusters
  DA_IOCB** cache;     // genmax member cursors, behind this record
  CD_MEM* ment;        // the member holding the current row, or null
  DA_IOCB* miocb;      // its cursor
  int32_t ncache;      // member cursors made
  int32_t mnum;        // slot of the current member
  uint32_t flags;      // not used by clusters
  DA_IOB miob;         // the one buffer handed to a member cursor
};

// A table taken into a cluster request (a candidate or reference of the
// compatibility check, a member work record of the membership operations):
// held under its member lock in utility mode from dacluopen to dacluclose.
struct DA_CLUMEM {
  DA_LIB* lib;
  DA_LOCK* lid;       // the member lock, or null
  DA_FID* fid;        // the open table, or null (a cluster took it over)
  int32_t ownpid;     // the lock holder's process, as the lock answers it
  DA_OPNSTR ostr;     // the open request; ostr.name names the table
};

// The answer of getinfo kind 11.
struct DA_WHTEXTINFO {
  int32_t memnum;   // in
  char* whtextp;    // the member's WHERE text, or null
};
typedef DA_WHTEXTINFO da_whtextinfo_t;
typedef DA_RANGE da_range_t;
typedef DA_RANGEVALS da_rangevals_t;
typedef DA_RANGEVAR da_rangevar_t;

// Member information flag of a member-list cluster (dacexinfo).
#define CD_MIF_LIST 0x10

// Information kinds of clusters beyond those of plain tables (datbl.h).
#define CD_INFO_WHTEXT 11
#define CD_INFO_KIND 12

// The unusable mark, read under cntLock (the change marks beside it are
// changed under it by other opens).
inline bool dacunusable(CD_FCB* fcb) {
  pthread_mutex_lock(&fcb->cntLock);
  bool u = (fcb->flags & CD_UNUSABLE) != 0;
  pthread_mutex_unlock(&fcb->cntLock);
  return u;
}

inline CD_FIDP* cdfidp(DA_FID* f) { return reinterpret_cast<CD_FIDP*>(f); }
inline DA_CDFMEM* cdmem(DA_CDFHEAD* h, int32_t i) {
  return reinterpret_cast<DA_CDFMEM*>(reinterpret_cast<char*>(h) + CD_CDFHEADLEN) + i;
}
inline DA_RANGEVALS* cdrange(DA_CDFPBV* p, int32_t i) {
  return reinterpret_cast<DA_RANGEVALS*>(reinterpret_cast<char*>(p) + CD_PBVHEADLEN) + i;
}

extern "C" {

// ------------------------------------------------------------ entries
// Fills gcb->fidmt_c; answers 0.
hs_int32_t dacinit(DA_GCB* gcb);
// The owner token (and its length), information flags and version of the
// cluster whose definition file mdfd is open; each output may be null.
// flags gains 4 (a cluster); the other bits are left as they are.
// 0x80000212 for a header of a newer version.
hs_int32_t dacexinfo(DA_FD* mdfd, char* owner, int32_t* ownlen, da_flags_t* flags,
                     int32_t* version);
// Opens or creates (DA_OMOUTPUT with flag 0x80000) a cluster table (the
// library's openfid hands clusters here); the open in *newfp, null on
// failure.  Fills dsorg, blocksize, dsver and the other attributes back
// into the request; a relative generation comes back as an absolute one.
hs_int32_t dacopen(DA_LIB* lp, DA_OPNSTR* ostr, DA_FID** newfp);
// Renames cluster oldname of the library, with its member tables, to newname.
hs_int32_t dacdfren(DA_LIB* lp, U_SNAME* oldname, U_SNAME* newname);
// Deletes cluster name of the library with its member tables (a member
// list's own tables too) and its global member.  Goes on after a failing
// member: 0x80000219 when anything could not be read or deleted.
hs_int32_t dacdfdel(DA_LIB* lp, U_SNAME* name);
// The check a delete request makes of each table that joined the cluster
// under its own name (a member list's, or one added) and would go with it
// (rights, say): a negative answer refuses the delete before anything is
// deleted.
typedef hs_int32_t (*dacdelcheck_t)(void* ctx, DA_LIB* lp, U_SNAME* member);
// dacdfdel with that check (none when null).  A request that must keep the
// tables dissolves the cluster instead (dacundo).
hs_int32_t dacdfdelx(DA_LIB* lp, U_SNAME* name, dacdelcheck_t check, void* ctx);
// Opens the definition file of the lower-cased cluster name in the
// library's metadata paths, access DA_FD_RDWR or DA_FD_RDONLY.
hs_int32_t dacopencdf(DA_LIBP* lib, const char* lower, int32_t len, uint32_t access, DA_FD** fd);

// ------------------------------------------------------------ the file
// Reads the definition record at offset into a new buffer (the caller
// frees it).  Every field is checked against the record's length:
// 0x80000216 for a damaged record, 0x8000022f / 0x80000237 for a bad or
// short length, 0x80000227 without memory.
hs_int32_t dardcdf(DA_FD* fd, int64_t offset, DA_CDFHEAD** newcdf);
// Reads the partition record (poffset) and, when roffset is not -1, the
// range values (roffset) for npart slots, and points the bounds into the
// values; slot npart - 1 has none.  Both buffers are new; on failure both
// are released.
hs_int32_t dardpbv(DA_FD* fd, int64_t poffset, int64_t roffset, int32_t npart,
                   DA_CDFPBV** newpbv, DA_CDFRNGVAL** rngval);
// Writes the changed records of the block in order, the header last.
hs_int32_t dacflush(CD_FCB* fcb);
// Writes one record at *link (appending when -1, which sets the link and
// marks the header changed).
hs_int32_t dacwrrec(CD_FCB* fcb, const void* rec, int32_t len, int64_t* link);
// Writes the definition and partition records at their links.
hs_int32_t dacwrcdf(CD_FCB* fcb);
hs_int32_t dacwrpbv(CD_FCB* fcb);

// ------------------------------------------------------------ control block
// The cluster name is letters, digits and underscores (or a name made for
// an unnamed creation), at most `max` characters: 0 or 0x80000216.
hs_int32_t dacckname(const U_SNAME* name, int32_t max);
hs_int32_t FindFile(DA_LIBP* lib, DA_OPNSTR* ostr, CD_FCB** rfcb);
hs_int32_t OpenCluster(DA_LIBP* lib, DA_OPNSTR* ostr, CD_FCB** newfcb);
hs_int32_t CreateCluster(DA_LIBP* lib, DA_OPNSTR* ostr, CD_FCB** newfcb);
hs_int32_t ReopenCluster(CD_FCB* fcb, DA_OPNSTR* ostr);
// Releases a block whose refCount is 0; with del, also deletes the member
// tables and the definition file that the creation under way made (and
// nothing else).
hs_int32_t FreeFile(CD_FCB* fcb, bool del);
hs_int32_t UpdatePool(void* arg, int64_t newoff);
// Points the public part of an open at its block's records, as an open
// does (row header, columns, indexes, owner, index trap, NLS environment).
void dacpointat(CD_FIDP* fp, DA_OPNSTR* ostr);
// Sets the open's share method for its mode: dacsetshare for an input
// open made in dynamic update mode (CD_FP_DYNAMIC), else none.
void dacsharemethod(CD_FIDP* fp);
// Library lock, re-entrant for the thread that holds it: true when taken.
bool daclklib(DA_LIBP* lib);
void dacullib(DA_LIBP* lib, bool taken);

// ------------------------------------------------------------ generations
hs_int32_t dagenbase(uint32_t flags, double inbase, double* obase);
hs_int32_t dagenint(uint32_t flags, double inbase, int32_t inum, double* obase);
hs_int32_t danumints(uint32_t flags, double inbase, double indate, int32_t* nints);
hs_int32_t ComputeRange(CD_FCB* fcb, DA_OPNSTR* ostr, int32_t* gmin, int32_t* gmax);
hs_int32_t ComputeRollout(CD_FCB* fcb, DA_OPNSTR* ostr, int32_t* gmin, int32_t* gmax);
hs_int32_t CommitRollout(CD_FCB* fcb);

// ------------------------------------------------------------ members
// The member name "tabname#NNN" for *nextnum, which then advances (999
// wraps to 1).  0x80000216 when the name would not fit.
hs_int32_t dacdfmem(const U_SNAME* tabname, int32_t* nextnum, U_SNAME* cdfmem);
// The name of the member of slot i (kind 6: its memname).
hs_int32_t dacmemname(CD_FCB* fcb, int32_t i, U_SNAME* out);
hs_int32_t OpenMembers(CD_FCB* fcb, DA_OPNSTR* ostr, int32_t gmin, int32_t gmax);
hs_int32_t CloseMembers(CD_FCB* fcb);
hs_int32_t CreateNewMem(CD_FCB* fcb, int32_t gennum, int32_t memnum);
hs_int32_t AppendMember(CD_FCB* fcb, DA_FID* mfid, int32_t slot);
hs_int32_t DefineVars(DA_FID* fid, int32_t nvars, DA_NAMESTR* vars);
hs_int32_t UpdateVars(DA_FID* fid, int32_t nvars, DA_NAMESTR* vars);
hs_int32_t SyncXOE(DA_FID* fid, DA_FID* mfid);
hs_int32_t SyncOwner(DA_FID* fid, DA_FID* mfid);
// Opens member table `name` for reading with a request made from the
// cluster's row header.
hs_int32_t OpenMemRead(CD_FCB* fcb, U_SNAME* name, DA_FID** mfid);

// ------------------------------------------------------------ operations
hs_int32_t dacclose(DA_FID* fp);
hs_int32_t dacreopen(DA_FID* fp, DA_OPNSTR* ostr);
hs_int32_t dacforce(DA_FID* fp, da_flags_t flags);
hs_int32_t dacfix(DA_FID* fp);
// The share method of a cluster opened for reading in dynamic update mode
// (open flag DA_OF_DYNAMIC; it is set as the open's setshare): the share
// is taken or cleared on every open member in slot order, the global
// member last, through the member's own share method, each member carrying
// the cluster open's thread mark (DA_FIDF_THRNO and thrno) while its share
// is taken.  A member that refuses: the members taken before it are
// cleared again and its status answered; a clear goes on over every member
// and answers the first failure.  Update opens have no share method: the
// members share the cluster's one lock record, which holds one update
// share at a time.  Callers serialise the shares of one open that carry a
// thread mark (the mark is written on the shared member opens).
hs_int32_t dacsetshare(DA_FID* fp, int32_t smode);
hs_int32_t dacdefvars(DA_FID* fp, int32_t nvars, DA_NAMESTR* vars);
// truncobs and setbackup are refused (no rows removed, backup information
// not kept: the warning 0x20b).
hs_int32_t dactruncobs(DA_FID* fp, hs_obsno_t numobs);
hs_int32_t dacsetbackup(DA_FID* fp, DA_BACKUPINFO* binfo);
// The key check belongs to the members: a generation open asks its member;
// a whole-cluster open asks every open member, and any refusal refuses.
hs_int32_t dacvercryptpw(DA_FID* fp, DA_OPNSTR* ostr);
// Releases an open member table from cluster membership.
hs_int32_t dacfixmem(DA_FID* mfid);
// Writes the definition file.  While the row counts are held aside (flag
// 0x200) the file gets the held-aside totals; the block keeps the open
// member's counts.  Called with cntLock held.
hs_int32_t dacflushheld(CD_FCB* fcb);

// ------------------------------------------------------------ row cursor
hs_int32_t dacgetiocb(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp);
hs_int32_t dacfreeiocb(DA_IOCB* iocb);
hs_int32_t dacdareadv(DA_IOCB* iocb, int32_t numbuf);
hs_int32_t dacdawritev(DA_IOCB* iocb, int32_t numbuf);
hs_int32_t dacsetloc(DA_IOCB* iocb, hs_obsno_t loc);
hs_int32_t dacsetbuf(DA_IOCB* iocb, DA_IOB* iobvec, int32_t bufsize);
hs_int32_t GetMemIOCB(CD_IOCB* ciocb, CD_MEM* ment);
hs_int32_t FindMemIOCB(CD_FCB* fcb, CD_IOCB* ciocb);

// ------------------------------------------------------------ ranges
// setrange: each of the count texts is a WHERE clause in transport form,
// preceded by its length in 4 bytes (host order), since the clause itself
// cannot be bounded without it.
hs_int32_t dacwhererange(DA_FID* fp, int32_t count, char** wheretexts);
hs_int32_t dacrangewrite(DA_IOCB* iocb, int32_t numbuf);

// The value ranges themselves are read and tested by the WHERE layer above
// storage (whrng.cpp, wh.h): its routines, which it registers at its
// initialisation (whhooks).  While none are registered setrange and a
// routed write answer DA_RC_NOTSUPP.
struct wh_whmbrrange_t;
struct wh_whrange_t;
struct DA_RNGHOOKS {
  hs_int32_t (*vars)(DA_FID* fid, const void* clause, int64_t clauselen, int32_t* nvars,
                     DA_RANGEVAR** vars);
  hs_int32_t (*mbrinit)(DA_FID* fid, int32_t nvars, DA_RANGEVAR* vars, DA_RANGEVALS* vals,
                        wh_whmbrrange_t** builder);
  hs_int32_t (*mbr)(wh_whmbrrange_t* builder, const void* clause, int64_t clauselen,
                    int32_t mbrnum, char** text);
  hs_int32_t (*mbrterm)(wh_whmbrrange_t* builder);
  hs_int32_t (*evalinit)(DA_FID* fid, int32_t numthreads, int32_t nvars, DA_RANGEVAR* vars,
                         DA_RANGEVALS* vals, wh_whrange_t** router);
  hs_int32_t (*eval)(wh_whrange_t* router, int32_t threadno, int32_t mbrnum, const char* row,
                     int32_t* match);
  hs_int32_t (*evalterm)(wh_whrange_t* router);
};
extern const DA_RNGHOOKS* darnghooks;

// ------------------------------------------------------------ joining tables
// Takes the member lock of table `name` in utility mode and opens the table
// for the check; a cluster's own table is refused (0x8000025a).  On failure
// nothing stays held.
hs_int32_t dacluopen(DA_LIB* lp, U_SNAME* name, DA_CLUMEM* mem);
// Closes the table (when still the caller's) and releases the lock.
hs_int32_t dacluclose(DA_CLUMEM* mem);
// Compares the candidate with the reference: row header, columns, indexes,
// compression, the first difference rejecting (0x8000025a) with its tag
// logged and left, NUL-terminated, at the head of the candidate's
// in-memory row header `spare`.
hs_int32_t dacluaddcheck(DA_CLUMEM* ref, DA_CLUMEM* app);

// ------------------------------------------------------------ membership
// Makes the member-list cluster of the request (mode DA_OMOUTPUT, flags
// 0x1000000 and 0x80000) from the count checked tables of memvec, in
// slot order; the cluster open in *newfp, which then owns the tables (the
// records' fid are cleared; their locks stay with the caller).  Request flag 0x80000000:
// unique keys are not checked across members (definition flag 0x400).
// Fewer slots than tables: 0x80000220 before anything is made.
hs_int32_t daccreate(DA_LIB* lp, DA_OPNSTR* ostr, DA_CLUMEM* memvec, int32_t count,
                     DA_FID** newfp);
// Dissolves cluster name: its members stay as plain tables (member flag
// cleared); the definition file and the global member go.
hs_int32_t dacundo(DA_LIB* lp, U_SNAME* name);
// Adds the checked table of appmem to cluster name in the slot after the
// highest in use, under the cluster's member lock and the append mark.
hs_int32_t dacappend(DA_LIB* lp, U_SNAME* name, DA_CLUMEM* appmem);
// Takes count members of the open cluster out again: names[0 .. count-1]
// must name the open members from the first match on, in slot order.
hs_int32_t dacundoappend(DA_FID* fp, U_SNAME* names, int32_t count);
// The member names of the slots in use range (count = genhigh + 1; an
// empty slot has a blank name of length 0), the slot count and the
// definition flags (+0x1000 when indexed).  *cflags non-zero on entry asks
// for the statistics columns of the members: their names, types, value
// lengths (8 numeric, nlng character) and per slot the minimum and maximum
// (numbers byte-sortable, "." when absent; characters blank when absent),
// column after column.  Arrays are the caller's to free (free()); none is
// left after a failure.
hs_int32_t daclist(DA_LIB* lp, U_SNAME* name, U_SNAME** mems, int32_t* count, int32_t* maxslot,
                   uint32_t* cflags, int32_t* mcount, U_SNAME** vars, char** vartypes,
                   int32_t** varlens, char** minvals, char** maxvals);

// What a member-list cluster holds of its own besides its tables, their
// columns and their indexes, so that a cluster dissolved and made again
// from the same tables (dacundo, daccreate) can be given it back: its
// label and type, its sort information and the names of its indexes with
// a global part (the global member goes with dacundo).
struct DA_CLUKEEP {
  U_SLABEL label;
  char dstype[8];
  DA_SORTINFO sort;
  int32_t nglobal;
  U_SNAME* globals;  // nglobal names (malloc), or null
};
// Takes what the open cluster holds into *keep (dacfreekeep releases it).
hs_int32_t dackeep(DA_FID* fp, DA_CLUKEEP* keep);
// Gives it to the cluster open for writing `fp`: label and type (written
// at its close), the sort information (when the old cluster had sort
// columns; the members must carry the same) and the global parts, built
// anew over the members.
hs_int32_t dacregain(DA_FID* fp, const DA_CLUKEEP* keep);
void dacfreekeep(DA_CLUKEEP* keep);

// ------------------------------------------------------------ information
hs_int32_t dacgetinfo(DA_FID* fp, int32_t kind, void* where);
hs_obsno_t dacgetcdfobs(DA_FID* fp, int32_t memnum, hs_obsno_t memobs);
hs_int32_t dacdelobs(DA_FID* fp, hs_obsno_t obsno);
hs_int32_t dacgetdelmap(DA_FID* fp, DA_DMP** dmp);
hs_int32_t dacreaddelmap(DA_DMP* dmp, hs_obsno_t segobs, uint32_t** bitmap, int32_t* bsize);
hs_int32_t dacfreedelmap(DA_DMP* dmp);
hs_int32_t dacsetsortinfo(DA_FID* fp, DA_SORTINFO* sinfo);
hs_int32_t dacdropvars(DA_FID* fp, int32_t ndrop, int32_t* nvar0);

}  // extern "C"
