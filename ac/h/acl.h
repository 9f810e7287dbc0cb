// The access-control tables of a library: the resource table ".XQRES11"
// (one entry per protected resource: default rights, owning group and its
// rights, whether profiles exist), the profile table ".XQPRO11" (the rights
// of one user or group on one resource) and the password table ".XQPWD11".
// They are ordinary access-control tables of table storage (storage kind
// 1), each with one B-tree index, served by a small engine of their own
// that works on an access-control handle (ACL_HANDLE): it opens a table
// with retries against other processes, creates one from column
// definitions with its first row, appends rows, and runs keyed operations
// (find, take one, delete, update, list) by searching the index segment by
// segment.  Every operation takes its search key from a row image in the
// handle's key buffer and exchanges rows through the handle's row buffer.
//
// Settings, read from the environment once by acginit: ACLMAXFAIL (tries
// of an open of a busy table, 50), ACLDELAY (seconds between tries, 1),
// ACLDEBUG (log every failed try, 0); a variable counts only when its
// decimal value is above 0.  ACLANONOWNER names the anonymous owner
// ("ANONYMOU" when unset; empty: none), see acsetanon.
//
// A table that cannot be opened is reported with the status storage gave:
// 0x80000225 only when the table does not exist.  Only that status lets an
// add create the table; a busy or unreadable table is never replaced by a
// new empty one.
//
// A find keeps only the rows that fit the row buffer (one resource row or
// two profile rows with the usual sizes); further matches are dropped and
// the handle's `status` becomes 0x80000010.  `status` is cleared at the
// start of every keyed operation: a caller that needs every match checks
// it after the find.
//
// Locking: a handle is used by one thread at a time.  In the record-level
// server (acginit(1)) one process-wide mutex, ACL_GCB, serialises the
// opening and creating of access-control tables among its threads; the
// tables themselves are guarded between threads and processes by table
// storage (daacl.h).  The settings are written by acginit before other
// threads use access control.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ac.h"
#include "dahelp.h"
#include "daidx.h"
#include "dalib.h"
#include "darc.h"
#include "daopn.h"
#include "hslist.h"
#include "ixbld.h"

// ------------------------------------------------------------ statuses
#define AC_RC_OVERFLOW ((int32_t)0x80000010)   // a row buffer or list is full
#define AC_RC_UNIQUE ((int32_t)0x80000011)     // an entry already exists
#define AC_RC_PERSIST ((int32_t)0x80000003)    // persistent bit of entry and request disagree
#define AC_RC_NOAUTH ((int32_t)0x8000000a)     // the requester may not change the entry
#define AC_RC_RNMPERS ((int32_t)0x80000002)    // rename target exists and is persistent
#define AC_RC_RNMEXIST ((int32_t)0x80000007)   // rename target exists, not persistent
#define AC_RC_NOOPTION ((int32_t)0x80000009)   // ACLPATH or PASSPATH not set
#define AC_RC_NOPWLIB ((int32_t)0x80000008)    // the password library cannot be assigned
#define AC_RC_NOMEM ((int32_t)0x80000407)      // memory short
#define AC_RC_BADID ((int32_t)0x80000408)      // a member or column id without its words
#define AC_RC_OWNER ((int32_t)0x0000000c)      // rights from ownership or the special flag
#define AC_RC_BADLIST ((int32_t)0x80000326)    // an ACL list held misformed items
#define AC_RC_NOMEMORY ((int32_t)0x8000034c)   // memory short (shared lists)
#define AC_RC_NOMODEL ((int32_t)0x8000034e)    // the model resource has no entry
#define AC_RC_MODELPRO ((int32_t)0x0000030e)   // a profile of the model could not be copied

// ------------------------------------------------------------ names
#define AC_RESTABLE ".XQRES11"
#define AC_PROTABLE ".XQPRO11"
#define AC_PWDTABLE ".XQPWD11"
#define AC_RESTYPE "XQRES2.0"   // data-set type of the resource table
#define AC_PROTYPE "DATASET "   // data-set type of the profile table, always
#define AC_LIBNAM "*LIBNAM*"    // an owner group that means the entry's own group; as a
                                // member name, the whole library
#define AC_RYXORM "*RYXORM*"    // owner of the tables reached through the shared lists
#define AC_ANONOWNER_DEF "ANONYMOU"  // the anonymous owner unless set otherwise

// ------------------------------------------------------------ settings
#define AC_MAXFAIL_DEF 50
#define AC_DELAY_DEF 1
#define AC_BLOCKSIZE 8192
#define AC_IDXSEGSIZE 1024
#define AC_OPENFLAGS 4
#define AC_TIMEOUT 20
#define AC_KEYFLAGS 0x50       // B-tree in the main component
#define AC_PWDLEN 208          // a password record, and the least buffer size
#define AC_PATHLEN 1025
#define AC_MAXRESID 1024       // the longest resource id a handle takes
#define AC_NOCOLUMN 9999       // the number of a key column that is not found

// ------------------------------------------------------------ row layouts
// A resource row (40 + resource-id length bytes; all character columns).
struct ACL_RESOURCE {
  unsigned char classid;   // 1 data member, 4 utility member, 5 column
  unsigned char privmask;  // default rights, with the persistent bit
  unsigned char ppe;       // 1 once a profile of the resource was written
  char owner[8];
  unsigned char bypass;    // always 0
  char group[8];           // owning group
  unsigned char groupprv;  // rights of the owning group
  char padding[3];
  char freespc1[8];
  char freespc2[8];
  char resid[AC_RESIDLEN]; // resid_len characters, blank padded
};
static_assert(sizeof(ACL_RESOURCE) == 116);
static_assert(offsetof(ACL_RESOURCE, privmask) == 1);
static_assert(offsetof(ACL_RESOURCE, ppe) == 2);
static_assert(offsetof(ACL_RESOURCE, owner) == 3);
static_assert(offsetof(ACL_RESOURCE, bypass) == 11);
static_assert(offsetof(ACL_RESOURCE, group) == 12);
static_assert(offsetof(ACL_RESOURCE, groupprv) == 20);
static_assert(offsetof(ACL_RESOURCE, padding) == 21);
static_assert(offsetof(ACL_RESOURCE, freespc1) == 24);
static_assert(offsetof(ACL_RESOURCE, freespc2) == 32);
static_assert(offsetof(ACL_RESOURCE, resid) == 40);
#define AC_RESFIXED 40

// A profile row (26 + resource-id length bytes).
struct ACL_PROFILE {
  unsigned char classid;
  unsigned char privmask;  // rights of the user or group
  char owner[8];           // owner of the resource
  char user[8];            // user or group name, upper case
  char freespc1[8];
  char resid[AC_RESIDLEN];
};
static_assert(sizeof(ACL_PROFILE) == 102);
static_assert(offsetof(ACL_PROFILE, privmask) == 1);
static_assert(offsetof(ACL_PROFILE, owner) == 2);
static_assert(offsetof(ACL_PROFILE, user) == 10);
static_assert(offsetof(ACL_PROFILE, freespc1) == 18);
static_assert(offsetof(ACL_PROFILE, resid) == 26);
#define AC_PROFIXED 26

// A row of the password table (208 bytes).  This process never writes the
// table nor reads its password fields.
struct PASSWD_ENTRY {
  int64_t timestamp;
  int64_t last_successfull_login;
  uint32_t expire_secs;
  uint32_t timeout_period;
  uint32_t fails;
  uint32_t strikes;
  uint32_t freespace1;
  uint32_t freespace2;
  char groups[40];
  char username[8];
  unsigned char special;
  char password[11];
  uint32_t align1;
  char ip_address[16];
  char old_passwds[66];
  char align2[6];
  char freespace[16];
};
static_assert(sizeof(PASSWD_ENTRY) == AC_PWDLEN);
static_assert(offsetof(PASSWD_ENTRY, last_successfull_login) == 8);
static_assert(offsetof(PASSWD_ENTRY, expire_secs) == 16);
static_assert(offsetof(PASSWD_ENTRY, timeout_period) == 20);
static_assert(offsetof(PASSWD_ENTRY, fails) == 24);
static_assert(offsetof(PASSWD_ENTRY, strikes) == 28);
static_assert(offsetof(PASSWD_ENTRY, groups) == 40);
static_assert(offsetof(PASSWD_ENTRY, username) == 80);
static_assert(offsetof(PASSWD_ENTRY, special) == 88);
static_assert(offsetof(PASSWD_ENTRY, password) == 89);
static_assert(offsetof(PASSWD_ENTRY, align1) == 100);
static_assert(offsetof(PASSWD_ENTRY, ip_address) == 104);
static_assert(offsetof(PASSWD_ENTRY, old_passwds) == 120);
static_assert(offsetof(PASSWD_ENTRY, align2) == 186);
static_assert(offsetof(PASSWD_ENTRY, freespace) == 192);

// ------------------------------------------------------------ access list
struct ACL_ACCESS {
  char username[8];
  unsigned char privmask;
};
static_assert(sizeof(ACL_ACCESS) == 9);

// The profiles of a resource, made by acrsqry and freed by its caller
// (acfrqry).
struct ACL_ACCESS_EXT {
  int32_t current_index;  // entries filled
  int32_t element_count;  // entries allocated: 20, growing by 20
  ACL_ACCESS* acstruct;
};
#define AC_LISTSTEP 20

// ------------------------------------------------------------ index nodes
enum ac_tidkind_t : int32_t { TID_FILE = 0, TID_INDEX = 1 };
#define AC_MAXKEYVARS 8

// One index of an access-control table, a node of the handle's index list.
struct TINDEX {
  HS_LIST links;
  int32_t hdlKind;  // TID_FILE: hdl is an IX_FILE_T being built; TID_INDEX: an IX_INDEX_T
  void* hdl;        // null while closed
  int32_t nvar;
  U_SNAME name;
  DA_KEYSTR* kstr;  // the key description of table storage
  U_SNAME vnames[AC_MAXKEYVARS];
  DA_FID* fid;
  DA_IOCB* iocb;
  hs_obsno_t curobs;
  hs_obsno_t newobs;
  int32_t bno;
  hs_int32_t status;
};

// Index modes of a table.
enum ac_ixmode_t : int32_t { AC_IXCLOSED = 0, AC_IXAPPEND = 1, AC_IXREAD = 2 };

// Search modes (ggopmode).
enum ac_opmode_t : int32_t {
  AC_OPFIND = 0,
  AC_OPTAKE = 1,
  AC_OPDELETE = 2,
  AC_OPUPDATE = 4,
  AC_OPLIST = 8,
};

// ------------------------------------------------------------ the handle
struct ACL_HANDLE {
  ACL_HANDLE* ggself;
  int32_t free_lib;        // the handle assigned its library and releases it
  char* pslibpath;         // AC_PATHLEN characters, password handles only
  unsigned char* resource; // resource key record
  unsigned char* aux_res;  // spare resource record
  unsigned char* profile;  // profile key record
  ACL_ACCESS_EXT* access_list_ptr;
  unsigned char* passent;  // a password record, password handles only
  unsigned char proxytok[28];  // the requester's token, deciphered in place (PLAIN_PSTOKEN)
  char ownergroup[8];      // group of the owner token of the current operation
  int32_t resid_len;
  unsigned char* keybegin;
  unsigned char* keycur;
  unsigned char* keymax;
  unsigned char* obsbegin;
  unsigned char* obscur;
  unsigned char* obsmax;
  int32_t status;          // last row-buffer failure: 0x80000010 overflow, 1 list growth
  DA_FID* res_fid;
  DA_FID* pro_fid;
  DA_FID* pwd_fid;
  int32_t res_index_mode;
  int32_t pro_index_mode;
  int32_t pwd_index_mode;
  DA_LIBSTR gglstr;
  DA_LIB* gglib;
  DA_OPNSTR ggostr;        // the open request of every open and create
  int32_t ggnumbuf;        // write buffers: 1
  int64_t ggnumobs;        // rows of a create or append: 1
  int32_t ggobslen;
  int32_t ggvarsalloc;
  int32_t ggnumvars;
  DA_NAMESTR* ggvars;
  int32_t ggmt;            // search segments on threads: always cleared
  int32_t ggsegthrs;
  uint32_t ggkeyflags;
  HS_LIST ggindexes;       // the indexes of the current operation
  int32_t ggopmode;        // ac_opmode_t
  int32_t ggrevised_keylen;  // key prefix of a search, 0 for the whole key
  PSTOKEN gglibowner_tok;
  TINDEX res_ix, pro_ix, pwd_ix;  // "classres", "clreus", "username"
  ix_intr_t ginterrupt;
  int32_t recsize;         // bytes of the key records and buffers
  DA_OPNSTR ggostr0;       // the attributes every open starts from
};

// The process-wide lock of the record-level server.
struct ACL_GCB {
  pthread_mutex_t lock;
};

// ------------------------------------------------------------ shared lists
// The resource entries of a library path shared by the scans of the SQL
// engine (aclshr.cpp).  The list mutex of QV_ACGCB guards the list of
// lists and the reference counts and is never held while a table is read;
// a list's rwlock is held for a whole scan: shared by scans that only read
// rows, alone by a scan that opens the table or its cursor or rewinds, and
// by every change (qvacadd, qvacaddmodel); chklock runs one rights check
// at a time on the list's handle, which the check changes.
//
// Lists are matched by exact string equality of the path: two spellings of
// one directory make two lists (each with its own handle and table).  A
// caller passes only paths of libraries its session has assigned: a scan
// with `special` -1 reports every entry of the path it is given.
struct QV_ACGCB {
  HS_LIST reslist;
  pthread_mutex_t lock;
  PSTOKEN aclowner;  // user "*RYXORM*", blank group
};

struct QV_ACRES {
  HS_LIST links;
  ACL_HANDLE* acl;
  DA_FID* resfid;     // the resource table opened for reading; null until the first scan
  int32_t refcount;   // scan handles on the list
  pthread_rwlock_t rwlock;
  pthread_mutex_t chklock;
  char libpath[];     // NUL-terminated
};

// A scan.  It keeps its read position between scans: a later scan goes on
// from there unless QV_ACSCAN_REWIND asks for the top, so a finished scan
// repeated without it reports nothing.
struct QV_RES {
  QV_ACRES* acres;
  ACL_HANDLE* acl;
  DA_IOCB* iocb;       // its own cursor, made by the first scan
  int32_t remain;      // rows left in the buffer
  int32_t obslen;
  unsigned char* obsptr;  // next row of the buffer
  char ruser[9];       // real user, NUL-terminated
  PSTOKEN rusertok;
  char euser[9];       // effective user; "_ALL_..." stands for every owner
  PSTOKEN eusertok;
  int32_t special;     // 0 checks rights; else 15 without a check; < 0 reports every row
  DA_IOB* iob;         // the read buffer
  int32_t bufrows;     // rows it holds
};

// Scan flags.
#define QV_ACSCAN_REWIND 0x1  // from the first row
#define QV_ACSCAN_ALONE 0x2   // hold the list's lock alone

// The action of a scan: (argument, scan, the row as stored, the row
// owner's token); non-zero ends the scan with that status.
typedef int32_t (*qv_acscan_t)(void* arg, QV_RES* scan, const unsigned char* row,
                               const PSTOKEN* owner);

// The callback of an ACL list: (user name, NUL-terminated, at most 8
// characters; modification mask; argument); non-zero ends the parse.
typedef int32_t (*qv_aclcb_t)(const char* user, uint32_t mask, void* arg);

// One operation list: 20 strings of 256 characters.
#define AC_OPSLOTS 20
#define AC_OPSLOTLEN 256
typedef char ac_opslot_t[AC_OPSLOTLEN];

extern "C" {

// The lock, null outside the record-level server.
extern ACL_GCB* ACLGCB;
// The shared lists, null until qvacinit.
extern std::atomic<QV_ACGCB*> QVACGCB;
// The settings (acginit).
extern std::atomic<int32_t> ACLMAXFAIL;
extern std::atomic<int32_t> ACLDELAY;
extern std::atomic<int32_t> ACLDEBUG;
// The wait between two tries of a busy table (seconds); tests put a
// recorder in its place.  Null: nanosleep.
extern std::atomic<void (*)(int32_t)> acdelayhook;

// ------------------------------------------------------------ start and handles
// acginit is declared in ac.h.
// A handle on an assigned library (owner token or null; resource-id length
// 0 for 76): 0, or 1 with *h null when memory runs out or the length is
// outside 1..AC_MAXRESID.  Its tables are opened when they exist.
int32_t aclinit2(ACL_HANDLE** h, DA_LIB* lib, const PSTOKEN* owner, int32_t resid_len);
// Assigns the directory (or the option ACLPATH) as a library of its own
// and makes a handle on it: 0, 0x80000009 without a path, the failure of
// the assignment, or 1.
int32_t aclinit(ACL_HANDLE** h, const char* path, const PSTOKEN* owner, int32_t resid_len);
// End a library handle: indexes and tables closed, an own library released.
int32_t aclterm(ACL_HANDLE* h);
int32_t acterm(ACL_HANDLE* h);
// A password handle on the directory (or the option PASSPATH) with
// ".XQPWD11" opened in `mode`: the status of that open with the handle, or
// 0x80000009 / 0x80000008 / 1 with *h null.
int32_t psinit(ACL_HANDLE** h, const char* path, int32_t mode);
int32_t psterm(ACL_HANDLE* h);
// Frees the buffers, records and descriptors of a handle, then the handle.
void memterm(ACL_HANDLE* h);
// Operation lists: made empty, a string added at slot *count (0 and the
// count raised; 0x80000010 when the list is full; a string is cut to 255
// characters), freed.
ac_opslot_t* acopini(void);
int32_t acaddop(int32_t* count, ac_opslot_t* list, const char* s);
void acoptrm(ac_opslot_t* list);

// ------------------------------------------------------------ engine
// Fills the profile key: class, rights, resource id (blank padded to
// resid_len, upper case for class 1), the owner's user name, the owner's
// group into ownergroup, the requester's token deciphered into proxytok,
// and the user name given (upper case) or the requester's.  0 or
// 0x8000000f.
int32_t proclin(ACL_HANDLE* h, const PSTOKEN* owner, int32_t cls, unsigned char rights,
                const char* user, const char* resid, const PSTOKEN* requester);
// Copies class, resource id and owner from the profile key into the
// resource key; profile and bypass flags 0.
void acprtors(ACL_HANDLE* h);
// 1 when the resource table is open.
int32_t achascs(ACL_HANDLE* h);
// Opens the table named by ggostr in its mode, retrying a busy table.
int32_t acopen(ACL_HANDLE* h, DA_FID** fid);
// Creates the table named by ggostr (output mode) from the handle's
// columns, index list and row buffer; closes it again.
int32_t accreat(ACL_HANDLE* h, DA_FID** fid);
// Appends ggnumobs rows of the row buffer to the table and its indexes.
int32_t acappnd(ACL_HANDLE* h, DA_FID* fid, int32_t* ixmode);
// Runs the search of ggopmode with the key row image in the key buffer.
int32_t acrunop(ACL_HANDLE* h, DA_FID* fid, int32_t* ixmode);
// The three texts of an audit line: the requester, the resource (without
// a leading "DATA    "), the owner; each NUL-terminated, without trailing
// blanks.  user and owner take 9 bytes, resource resid_len + 1.
void prepmsg(ACL_HANDLE* h, char* user, char* resource, char* owner);

// ------------------------------------------------------------ resource table
int32_t resindx(ACL_HANDLE* h);
int32_t resupdt(ACL_HANDLE* h);
int32_t resdel(ACL_HANDLE* h);
int32_t resrnm(ACL_HANDLE* h, const char* newid);
int32_t resdsbm(ACL_HANDLE* h, int32_t cls);
int32_t rescrea(ACL_HANDLE* h);
void resclin(ACL_HANDLE* h, int32_t cls, unsigned char rights, const char* owner8,
             const char* resid);

// Adds or modifies an entry.  The first entry of a resource needs no right
// of the requester (the entry's owner is the owner token's user, so it
// cannot take over someone else's resource); a change of an existing
// entry needs ownership, CONTROL or the special flag.
int32_t acrsapd(ACL_HANDLE* h, const PSTOKEN* requester, const PSTOKEN* owner, int32_t cls,
                const char* resid, uint32_t mask, uint32_t gmask);
int32_t acrsdel(ACL_HANDLE* h, const PSTOKEN* requester, const PSTOKEN* owner, int32_t cls,
                const char* resid, uint32_t flags);
int32_t acrsrnm(ACL_HANDLE* h, const PSTOKEN* requester, const PSTOKEN* owner, int32_t cls,
                const char* resid, const char* newid, uint32_t flags);
int32_t acrsuniq(ACL_HANDLE* h, const PSTOKEN* requester, const PSTOKEN* owner, int32_t cls,
                 const char* resid);
// acrsunv is declared in ac.h.
// The column names of the member (id `memid`) that have entries under the
// owner: 0 with a vector of *count names (free()) or none; 0x8000000f,
// 0x80000408, 0x80000407.  A row is listed only when its member part is the
// member itself (not a longer name that begins with it).
int32_t acrsgcn(ACL_HANDLE* h, const PSTOKEN* owner, const char* memid, int32_t exact,
                int32_t* count, U_SNAME** vec);

// ------------------------------------------------------------ profile table
int32_t proindx(ACL_HANDLE* h);
int32_t proupdt(ACL_HANDLE* h);
int32_t prodel(ACL_HANDLE* h);
int32_t prodel1(ACL_HANDLE* h);
int32_t prornm(ACL_HANDLE* h, const char* newid);
int32_t proqry(ACL_HANDLE* h);
int32_t procrea(ACL_HANDLE* h);

int32_t acprapd(ACL_HANDLE* h, const PSTOKEN* requester, const PSTOKEN* owner, int32_t cls,
                const char* resid, const char* user, uint32_t mask);
int32_t acrsqry(ACL_HANDLE* h, const PSTOKEN* requester, const PSTOKEN* owner, int32_t cls,
                const char* resid, ACL_ACCESS_EXT** list);
void acfrqry(ACL_ACCESS_EXT* list);

// ------------------------------------------------------------ rights check
// The requester's rights on the resource (class 1, 4 or 5) in *rights
// (written on every path, 0 unless granted): 0 when they come from an
// entry or a profile, 12 when from ownership or the special flag without
// an entry (a special user's grant is logged for classes 1 and 4),
// 0x8000000b when no entry applies and the requester is neither, or the
// failure of a token (0x8000000f) or of a table.  A missing resource or
// profile table is no entry, no failure.  Nothing a change left on the
// handle counts: the stored entries are always read.
int32_t acrsgtp(ACL_HANDLE* h, const PSTOKEN* requester, const PSTOKEN* owner, int32_t cls,
                const char* resid, uint32_t* rights);
// The modification mask that, applied to 0, gives the rights byte.
uint32_t acpvtomask(unsigned char rights);
// The anonymous owner: a library or member owned by this user name counts
// as owned by every requester when no entry applies (qvcmput).  The
// setting starts as "ANONYMOU", acginit takes it from the environment
// variable ACLANONOWNER when set (an empty value: no anonymous owner).
// acsetanon takes a NUL-terminated name (upper-cased, cut to 8) or null /
// "" for none; acgetanon writes the 8-character name and returns 1, or
// returns 0 when there is none.
void acsetanon(const char* name);
int acgetanon(char* name);

// ------------------------------------------------------------ ACL lists
// Parses an ACL list such as alice(y,y,n,n) bob(n): each item is a user
// name (letters and digits, the first 8 kept) and up to four positions
// READ, WRITE, ALTER, CONTROL of "y", "n" (either case) or nothing.  The
// callback, when given, gets every well-formed item with a non-zero mask.
// A misformed item (no name, no "(", a fifth position, a blank or another
// character) is logged from where it went wrong (from its start when the
// name or "(" is missing) to the next ")", control characters escaped,
// and skipped; with no further ")" the parse ends.  Returns 0, the first
// non-zero status of the callback, or 0x80000326 when any item was
// misformed.
int32_t qvpracl(const char* text, int32_t len, qv_aclcb_t callback, void* arg);

// ------------------------------------------------------------ shared lists
// Makes QVACGCB once (later calls do nothing): 0 or 0x8000034c.
int32_t qvacinit(void);
// Frees every list (its table closed, its handle ended) whatever its
// references, and the block.  Scan handles are freed before it: one freed
// after it would release a cursor of a closed table.
void qvacterm(void);
// A scan handle on the path's shared list (made, with its handle, by the
// first scan handle of the path): 0, 0x8000034c, 0x8000000f for a token
// that does not decipher, 0x80000009 without a path, or the failure of the
// handle.
int32_t qvacnew(const char* path, const PSTOKEN* ruser, const PSTOKEN* euser, int32_t special,
                QV_RES** scan);
// Frees the scan's cursor and buffer and drops its reference; the last
// reference frees the list.
void qvacfree(QV_RES* scan);
// Calls the action for every reported row of the class (-1 any): a row
// whose owner is the effective user (or every row for "_ALL_") is
// reported when the real user owns it, `special` is not 0, or the rights
// check gives the real user CONTROL; with `special` < 0 every row is
// reported.  *count is the number reported.  0 (also without a resource
// table), the action's status, or a read failure.
int32_t qvacscan(QV_RES* scan, int32_t cls, uint32_t flags, qv_acscan_t action, void* arg,
                 int32_t* count);
// 1 when the two tokens' user names are equal (a token that does not
// decipher matches nothing).
int qvacmatch(const PSTOKEN* a, const PSTOKEN* b);
// Logs "<text>: User=<effective user> Lib=<path> Reason=<status text>".
void qvacmsg(QV_RES* scan, const char* text, int32_t status);

}  // extern "C"
