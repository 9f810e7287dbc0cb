// What the server core and the handlers use of the library, lock and
// access-control requests: the library and utility-file handles with their
// release, the assign of a library, the member locks of the record-level
// server, the directory requests, the start of record-level sharing, and
// the names of a lock holder (the row-lock manager is in plmlib.h).
//
// The assign and deassign (qvlibasg.cpp), the release of libraries and
// open tables (qvlibrel.cpp), the member locks (qvmemlk.cpp), the
// directory requests (qvdir.cpp), the member requests (qvmember.cpp), the
// listings (qvlist.cpp), the truncate request (qvtrunc.cpp) and the
// utility files with their release (qvutl.cpp, which reports each release
// to the test hook qvrelhook, qvmeth.h) are real; record-level
// sharing is in rl.h.  The rights check, the ACL
// list callback, the delete and rename of a member's entries and the
// additions of the shared resource lists are real (qvacl.cpp).
//
// Locking: a connection's yhelock guards its library list; a library's
// yoelock guards its yoelist and ycelock its ycelist (taken after the
// connection's yhelock, qvgcb.h).  QVDMEMLOCK guards QVDMEMLIST and is
// taken before QVDGCBLOCK and never while a yhelock is held.
//
// The code is in qv/src/lib/ (the shared library of the record-level server
// in qv/src/rl/rllwrap.cpp).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "ac.h"
#include "dapath.h"
#include "qvgcb.h"

struct DA_LIB;
struct DA_FD;
struct ACL_HANDLE;
struct QV_RES;

// Flags of an assigned library.
#define QV_YHE_BACKUP 0x1      // the request's backup switch
#define QV_YHE_ACLINHERIT 0x2  // rights fall back to the library entry
#define QV_YHE_BADMETA 0x4     // a metadata path has a status
#define QV_YHE_BADDATA 0x8     // a data path has a status
#define QV_YHE_BADIDX 0x10     // an index path has a status
#define QV_YHE_BADWORK 0x20    // a work path has a status
#define QV_YHE_OWNED 0x40      // the library has an owner
#define QV_YHE_TEMP 0x80       // a temporary library: its directory goes at release
#define QV_YHE_CLIENTCE 0x100  // the client gave the encoding
#define QV_YHE_NLS 0x200       // NLS information recorded
#define QV_YHE_TPWARN 0x400    // transcoding failures are warnings
#define QV_YHE_LIBREF 0x800    // the assign made the libref of its name on the request thread

// An assigned library.  One zero-filled allocation: the handle, the
// 1024-byte buffer of workpathopt and, for a temporary library, the
// 1024-byte buffer of temppath.
struct QV_YHEHDL {
  QV_LIST list;  // link in the connection's yhelist
  int32_t objid;  // id in the connection's object-id map (kind QV_OSM_YHE)
  QVDGCB* gcb;
  char libname[12];  // 8 significant characters, upper case, blank padded
  int32_t numyoe;
  QV_LIST yoelist;
  int32_t numyce;
  QV_LIST ycelist;
  pthread_mutex_t yoelock;  // guards yoelist
  pthread_mutex_t ycelock;  // guards ycelist
  DA_LIB* lib;
  ACL_HANDLE* acl;  // access-control handle, null when none
  int32_t flags;    // QV_YHE_*
  // The path texts of the assignment.
  int32_t metalen;
  char* metapath;
  int32_t datalen;
  char* datapath;
  int32_t idxlen;
  char* idxpath;
  int32_t worklen;
  char* workpath;
  // What the request trace also dumps of an assignment.
  int32_t encoding;
  int32_t locale_l;
  char locale[32];
  int32_t workpathopt_l;  // the WORKPATH option's value
  char* workpathopt;
  int32_t temppath_l;     // the directory of TEMP=YES
  char* temppath;
  // The open member listings of the library (QV_YDEHDL, linked by their
  // `link`), closed with it.  Used by the connection's client thread only.
  int32_t numyde;
  QV_LIST ydelist;
};

// An open utility file.
#define QV_YCE_DELETE 0x1  // flags: delete on close
// The flags of an open utility file: 0x1 (QV_YCE_DELETE) also says that the
// file is open under a temporary name, which it gets at keep; 0x2 empties
// the file after the next storage open or reopen; 0x4 this open created the
// file (it may delete it without the ALTER right).
#define QV_YCE_TEMPNAME QV_YCE_DELETE
#define QV_YCE_TRUNCATE 0x2
#define QV_YCE_CREATED 0x4

struct DA_UF;
struct DA_LOCK;
struct DA_DIR;

// Lock states of an open utility file (locked).
enum qv_ycelock_t : int32_t { QV_YCEUNLOCK = 0, QV_YCEWRITE = 1, QV_YCEREAD = 2 };

struct QV_YCEHDL {
  QV_LIST list;  // link in the library's ycelist
  QV_YHEHDL* yhe;
  U_SNAME memname;
  char memtype[8];  // the member type, blank-padded
  DA_FD* fd;        // the open file of table storage
  int flags;
  // What the request trace also dumps of an open utility file.
  int32_t objid;       // the handle's id on the connection
  qv_resid_t resid;    // resource id for access control
  int32_t opnmode;
  int32_t resclass;
  int32_t aclrc;       // status of the rights check
  uint32_t perms;      // rights granted
  int32_t tid;         // the client's task id
  int32_t blocksize;   // I/O buffer size
  // The open file and its lock.
  U_SNAME opnname;        // the name the storage file is open under
  PSTOKEN owner_token;    // the file's owner
  int32_t level;          // da_lklev_t of the member lock, DA_LKSHARED
  int32_t lmode;          // da_opnmode_t of the member lock
  DA_LOCK* lid;           // the member lock, null when none
  DA_UF* ufd;             // the open storage file, null when none
  int32_t locked;         // qv_ycelock_t
  int32_t opnflags;       // flag word of the storage open or reopen
};

// An open directory listing.  flags: the member flags of the member read
// last; between reads non-zero only while that member's "INDEX   " entry is
// pending.
struct QV_YDEHDL {
  int32_t objid;
  int32_t flags;
  QV_LIST link;      // in the library's ydelist
  QV_YHEHDL* yhe;
  DA_DIR* dir;       // the storage listing
  U_SNAME memname;   // the member read last
  char memtype[8];
  int32_t numpair;   // capacity of pairs, in 40-byte entries
  char* pairs;
};

// The block of the ACL list callback qvupacl (library assignment and
// table creation).
struct QV_ACLPB {
  ACL_HANDLE* acl;         // the library's access-control handle
  const PSTOKEN* dsowner;  // owner of the members
  const PSTOKEN* dsuser;   // the requesting user
  int32_t numres;          // names in resources
  const char* resources;   // numres member names of 32 characters, blank padded
  uint32_t cflags;         // ORed into every item's mask (0x10000 persistent)
};

// Record-level sharing parameters.
struct RL_PARM {
  int max_ixthreads;
  int flags;  // 0x1 core-file switch
};

// A member lock of the record-level server (in QVDMEMLIST).
struct QV_MEMLOCK {
  QV_LIST list;
  DA_LIB* dalib;     // the library object, shared by the connections
  U_SNAME memname;   // trailing blanks stripped
  char memtype[12];  // 8 significant characters
  QVDGCB* owner;     // the holder's connection
  char osuser[8];    // the holder's operating-system user
};
typedef QV_MEMLOCK qv_memlock_t;

// The names of a lock holder's connection, trailing blanks stripped.
struct QV_OWNINFO {
  char ryxouser[9];  // server user
  char osuser[9];    // operating-system user
};
typedef QV_OWNINFO qv_owninfo_t;

// ------------------------------------------------- decoded request bodies
// The bodies of the library, member, lock, access-control and
// utility-file requests as their handlers decode them: in host
// order, a counted text as its 32-bit count and a pointer to that many
// characters (not terminated), a fixed field as its characters (not
// terminated), each behind the request's header.  The request trace reads
// them (qvtrace.h); for now they carry the fields the trace reads, and the
// decoders fill them when the requests are in.

// Request 0.
struct DS_YHELASG {
  DS_HDR_METHOD hdr;
  char libname[8];
  char domain[32];
  char user[8];
  int32_t physlen;
  const char* phys;
  int32_t indxlen;
  const char* indxpath;
  int32_t datalen;
  const char* datapath;
  int32_t metalen;
  const char* metapath;
  int32_t bufsize;
  int32_t create;
  int32_t acldef;
  int32_t acllen;
  const char* acllist;
  int32_t aclresl;
  const char* aclres;
  char owner[8];
  int32_t async;
  int32_t backup;
  int32_t flag;
  int32_t fmtlib;
  int32_t encoding_cei;
  char locale[32];
  int32_t workpathl;
  const char* workpath;
};

// Option bits of the assign request's flag.
#define QV_ASG_ACLINHERIT 0x1
#define QV_ASG_TEMP 0x4
#define QV_ASG_ENCODING 0x8
#define QV_ASG_TPWARN 0x10

// Request 1.
struct DS_YHELDAS {
  DS_HDR_METHOD hdr;
  int32_t libid;
};

// Request 2.
struct DS_YDEXIST {
  DS_HDR_METHOD hdr;
  char memname[32];
  char memtype[8];
  int32_t libid;
};

// Request 3.
struct DS_YDEDOPN {
  DS_HDR_METHOD hdr;
  int32_t libid;
};

// Request 4.
struct DS_YDEDRD {
  DS_HDR_METHOD hdr;
  int32_t id;
  int32_t numpair;
};

// Request 5.
struct DS_YDECLS {
  DS_HDR_METHOD hdr;
  int32_t id;
};

// Request 6.
struct DS_YDEDEL {
  DS_HDR_METHOD hdr;
  int32_t libid;
  char memname[32];
  char memtype[8];
};

// Request 7.
struct DS_YDERNM {
  DS_HDR_METHOD hdr;
  int32_t libid;
  char oname[32];
  char omtype[8];
  char nname[32];
  char ntype[8];
};

// Request 51.
struct DS_YCEOPEN {
  DS_HDR_METHOD hdr;
  int32_t libid;
  char memname[32];
  char memtype[8];
  int32_t opnmode;
  int32_t blocksize;
  int32_t taskid;
};

// Request 52.
struct DS_YCEROPN {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t opnmode;
};

// Request 53.
struct DS_YCECLOS {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t disp;
};

// Request 54.
struct DS_YCEREAD {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t bytes;
  int64_t off;
};

// Request 55.
struct DS_YCEWRIT {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t off;
  int32_t len;
  const unsigned char* buf;
};

// Request 56.
struct DS_YCEFORC {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 57.
struct DS_YCETRNC {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t off;
};

// Request 58.
struct DS_ACLSETUSER {
  DS_HDR_METHOD hdr;
  char effuser[8];
  int32_t libpathl;
  const char* libpath;
};

// Request 59.
struct DS_ACLADD {
  DS_HDR_METHOD hdr;
  char resource[32];
  char restype[8];
  char model[8];
  int32_t acldef;
  int32_t grpdef;
  char columnname[32];
};

// Request 60.
struct DS_ACLMODDEF {
  DS_HDR_METHOD hdr;
  char resource[32];
  char restype[8];
  int32_t acldef;
  int32_t grpdef;
  char columnname[32];
};

// Request 61.
struct DS_ACLMODUSER {
  DS_HDR_METHOD hdr;
  char resource[32];
  char restype[8];
  char acluser[8];
  int32_t userperm;
  char columnname[32];
};

// Request 62.
struct DS_ACLLIST {
  DS_HDR_METHOD hdr;
  char resource[32];
  char restype[8];
  char columnname[32];
};

// Request 63.
struct DS_ACLDEL {
  DS_HDR_METHOD hdr;
  char resource[32];
  char restype[8];
  char columnname[32];
};

// Request 66.
struct DS_LOCK {
  DS_HDR_METHOD hdr;
  int32_t dsid;
  int32_t lock;
};

// Request 67.
struct DS_DELETE_DIR {
  DS_HDR_METHOD hdr;
  int32_t dirl;
  const char* dir;
};

// Request 68.
struct DS_RENAME_DIR {
  DS_HDR_METHOD hdr;
  int32_t odirl;
  const char* odir;
  int32_t ndirl;
  const char* ndir;
};

// Request 69.
struct DS_EXIST_DIR {
  DS_HDR_METHOD hdr;
  int32_t dirl;
  const char* dir;
};

// Request 83.
struct DS_YHELOCK {
  DS_HDR_METHOD hdr;
  int32_t libid;
  char memname[32];
  char memtype[8];
  int32_t flag;
};

// Request 97.
struct DS_TRUNCATE {
  DS_HDR_METHOD hdr;
  int32_t libid;
  char name[32];
  char ekey[40];
  int32_t ekeylen;
};

extern "C" {

// ------------------------------------------------------------ assign
// Makes and opens the library handle of an assign request (the connection
// `gcb`, which for an asynchronous assign is the second block): a negative
// status with nothing left behind, else 0 or a warning with the handle in
// *newyhe, registered in the connection's object-id map and listed.
int32_t qvyhelasg(QVDGCB* gcb, DS_YHELASG* req, QV_YHEHDL** newyhe);
// The library access checks of an assign for a library that another layer
// assigns (an SQL connection's libref): the library at `phys` (`physl`
// bytes, not created) is opened for the connection and the connection's
// rights on it are checked as an assign request's, then it is released
// again.  0 (warnings of the assign are dropped), DA_RC_INVALID for an empty
// or too long path, or the assign's failure.
int32_t qvlibchk(QVDGCB* gcb, const char* phys, int32_t physl);
// Deassigns the libref that the assign of `yhe` made on the calling (the
// connection's request) thread, when it made one (QV_YHE_LIBREF); a
// failure is logged.  Called before the library is released.
void qvlibunref(QV_YHEHDL* yhe);
// Another layer of the connection's request thread assigned the libref
// `name` (8 characters) over one an assign had made: no deassign of a
// library takes it away.
void qvlibreftaken(QVDGCB* gcb, const char* name);
// The path text of a path list: each path in single quotes, one blank
// between, a NUL at the end; its length (without the NUL) is returned, -1
// when memory runs out (*text null).  *pstat becomes the status of the
// last path whose status is not 0.
int32_t MakePath(int32_t count, const DA_PATHINFO* paths, char** text, int32_t* pstat);
// Body limits of the assign: a connection's buffer size is kept within
// these bounds whatever the client asks.
#define QV_BUFSIZE_MIN 1024
#define QV_BUFSIZE_MAX (16 * 1024 * 1024)

// ------------------------------------------------------------ release
// Frees the library with everything it owns (its member locks, open
// tables, utility files, path texts, access-control handle, storage
// library, temporary directory, object id and list link): 0 or the first
// failure.  No lock is taken here; the caller holds none of QVDMEMLOCK's
// successors, so no yhelock (qvgcb.h).
int32_t qvfryhe(QV_YHEHDL* yhe);

// ------------------------------------------------------------ member locks
// Record-level server only; every operation takes QVDMEMLOCK itself.
// qvismlock: 0 (holder id set when this connection holds it, the lock in
// *lock when asked), or 0x80000379 with the other holder's id.
int32_t qvismlock(QV_YHEHDL* yhe, U_SNAME* memname, const char* memtype, int32_t* ownpid,
                  QV_MEMLOCK** lock);
// The connection's lock on the member, made when it holds none.
int32_t qvmemlock(QV_YHEHDL* yhe, U_SNAME* memname, const char* memtype, int32_t* ownpid,
                  QV_MEMLOCK** lock);
void qvfrmlock(QV_MEMLOCK* lock);
// Drops the locks of the library handle's connection in that library.
void qvfrllock(QV_YHEHDL* yhe);
// Drops every lock the connection holds.
void qvpurlock(QVDGCB* gcb);
// Names the connection whose client thread has the 32-bit id `ownpid`: 1
// with both names, or 0 with "********" in both when no connection has it.
// Walks the connection list under QVDMEMLOCK and QVDGCBLOCK (in that
// order), so its callers hold neither, nor a yhelock.
int qvownid(int32_t ownpid, QV_OWNINFO* info);

// ------------------------------------------------------------ directories
// Deletes a library directory with its members and files (a trailing NUL
// counted in `len` is dropped): 0 or a status.  Used for the temporary
// directory of a library; the request handler confines and checks first.
int32_t qvrmdir(QVDGCB* gcb, const char* path, int32_t len);
// Reads the setting DIRROOTS (a colon-separated list of directories
// to which the directory requests are confined; unset or empty:
// unrestricted).  Called at start; tests call it again after changing the
// environment.
void qvdirinit(void);
// Whether a path of the server's file system may be used: 0, else the
// refusal's status (0x80000220 for a path with a ".." component, a NUL or
// too long for the 1024-byte path buffer; 0x80000224 for one outside the
// DIRROOTS directories).  Trailing NULs counted in `len` are dropped.  The
// directory requests and every library assignment (the client's assign
// request, and the libraries the SQL engine and the table engines assign:
// LIBREF, DBQ, TEMPDIR, work libraries) go through it.
int32_t qvconfine(const char* path, int32_t len);
// Releases an open utility file: with `del` bit 0x1 the file is deleted,
// else a file under its temporary name gets the member name; the file is
// closed, the member lock released, the handle leaves the object-id map and
// the library's list and is freed.  0 or the last failure.  The callers
// hold the library's ycelock, or own the library alone.
int32_t qvfryce(QV_YCEHDL* yce, int del);
// The utility-file requests' work in process (51, 53, 55 and 57).
// qvyceopen opens member `name` of type `memtype` (8, blank padded) of the
// library with the open mode word and block size of request 51: 0 with the
// handle in *out (listed on the library and in the connection's object-id
// map), else the status (*errbuf: the text of a refused member lock, the
// caller's to free) and nothing left, not even a file the open made.
// qvyceclose releases the handle as qvfryce does (under the library's
// ycelock), but refuses a delete (`disp` bit 0x1) without the ALTER right
// unless the open made the file (QV_RC_NOALTER, the handle stays open).  qvycewrite and qvycetrunc
// refuse a handle opened for reading (QV_RC_NOWRITEMEM), else storage's
// status.
int32_t qvyceopen(QV_YHEHDL* yhe, const U_SNAME* name, const char* memtype, int32_t opnmode, int32_t blocksize,
                  int32_t taskid, QV_YCEHDL** out, char** errbuf);
int32_t qvyceclose(QV_YCEHDL* yce, int32_t disp);
int32_t qvycewrite(QV_YCEHDL* yce, const void* buf, int32_t len, int64_t off);
int32_t qvycetrunc(QV_YCEHDL* yce, int64_t off);
// Replaces the whole content of the member open on `yce` (for writing) by
// the `len` bytes at `buf` so that no failure and no crash leaves it cut:
// they are written to a new file of a generated name in the library, which
// is forced to disk and renamed over the member's file; the handle then
// reads and writes the new file.  0, else the status (QV_RC_NOWRITEMEM on a
// handle opened for reading), the new file removed and the member as it
// was.
int32_t qvycerepl(QV_YCEHDL* yce, const void* buf, int64_t len);
// Closes an open member listing and frees it (out of the object-id map and
// the library's list): 0 or the status of the storage close, which leaves
// the listing open unless `force`.
int32_t qvfryde(QV_YDEHDL* yde, int force);
// Closes every listing of the library (qvfryde with force).
void qvfrydes(QV_YHEHDL* yhe);
// The listing requests' work in process (3 and 4): qvydeopen opens a
// listing of the library (0 or the storage open's warning, with the
// listing in *out; else the failure, nothing left); qvyderead fills its
// pairs with up to `numpair` 40-byte entries (name blank padded to 32,
// type 8; members the user may read, an "INDEX   " entry after a table
// with indexes), *count of them, *status 0, 0x206 at the end or the
// storage read's status: 0, or 0x80000220 for a negative count, or
// 0x8000034c.
int32_t qvydeopen(QV_YHEHDL* yhe, QV_YDEHDL** out);
int32_t qvyderead(QV_YDEHDL* yde, int32_t numpair, int32_t* count, int32_t* status);

// The member requests' work in process (delete 6, rename 7): the names
// checked as a client's, the ALTER right, the member lock in utility mode
// and the access-control entries, as the requests do them.  0, the
// warning 0x310 for a missing member, or the refusal (a lock conflict's
// text, a heap text, in *errbuf).
int32_t qvyhedelmem(QV_YHEHDL* yhe, U_SNAME* name, const char* type, char** errbuf);
int32_t qvyhernmmem(QV_YHEHDL* yhe, U_SNAME* name, const char* type, U_SNAME* nname, const char* ntype,
                    char** errbuf);
int32_t rlinit(RL_PARM* parm);
// The rights of the user (token `user`) on a member or library resource
// owned by `owner`, class flags `clsflags` (qvrsclass: 0x1 class 1, else
// class 4), resource id `resid`: the status of the last check (acrsgtp,
// acl.h), with *rights what the caller acts on whatever the status.  When
// no entry applies (0x8000000b): a class flag 0x4 gives 15; a library with
// inheritance (QV_YHE_ACLINHERIT) is checked once more with its
// "*LIBNAM*" entry (not when the id names it already); then 15 when
// qvcmput holds, else 0.  Any other failure (a table, a token) gives 15
// only to the real owner, else 0: the anonymous owner does not count
// there.  A library without access-control handle has no entries.
int32_t qvrsgtp(QV_YHEHDL* yhe, const PSTOKEN* user, const PSTOKEN* owner, int32_t clsflags,
                const char* resid, uint32_t* rights);
// 1 when both tokens decipher and the user names are equal, or the owner
// is the anonymous owner (acsetanon, acl.h; "ANONYMOU" unless set); else 0.
int qvcmput(const PSTOKEN* user, const PSTOKEN* owner);
// The ACL list callback (qvpracl, acl.h; the argument a QV_ACLPB): for
// each member, its "DATA    " id and acprapd with the block's tokens, class
// 1, the user name and mask | cflags.  The first failure is returned.
int32_t qvupacl(const char* user, uint32_t mask, void* arg);
// Delete or rename a member's entry (class 1 for class flag 0x1, else 4;
// flags 0, so a persistent entry gives 0x80000003) and, for data members,
// its column entries (their statuses not used).  No entry, no table or no
// access-control handle give 0; other failures of the member entry are
// returned.
int32_t qvrsdel(QV_YHEHDL* yhe, const PSTOKEN* user, const PSTOKEN* owner, int32_t clsflags,
                const char* memid);
int32_t qvrsrnm(QV_YHEHDL* yhe, const PSTOKEN* user, const PSTOKEN* owner, int32_t clsflags,
                const char* oldid, const char* newid);
// Additions through a shared resource list (acl.h), as its effective user
// and under the list's lock alone.  qvacadd: a new entry with the two
// masks; 0x80000011 when one exists.  qvacaddmodel: a new entry with the
// default and group rights of the model's entry (generic lookup) and one
// profile per profile of the model, each reproducing the model's rights
// byte; 0x80000011, 0x8000034e without model entry, 782 when a profile
// could not be copied, or the failure.  Like every change of an entry, the
// first entry of a resource needs no right of the requester: the entry
// carries the requester as owner.
int32_t qvacadd(QV_RES* scan, int32_t cls, const char* resid, uint32_t mask, uint32_t gmask);
int32_t qvacaddmodel(QV_RES* scan, int32_t cls, const char* resid, const char* model);

}  // extern "C"
