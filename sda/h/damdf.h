// The metadata file of a table: a partitioned file (dafio.h) holding a small
// heap of versioned records.  The file header, at the file's baseoff, links
// every other record: the row header, the column records, the index
// records, the data file's FIB, the delete map, the sort information, the
// owner, the codec block directory and codec header, the string pool, the
// backup record and the column statistics.  Records are appended when made
// and rewritten in place.
//
// Every record starts with DA_ODSHEAD {version, length}; the major version
// is the high 16 bits.  All integers are little-endian (host order).
//
// Locking: none here.  The records live in a table control block (dafcb.h),
// whose callers serialise their use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dafio.h"
#include "hs.h"

// Record versions written.
#define DA_DSFHEAD_VER 0x4000003
#define DA_XOEODS_VER 0x4000003
#define DA_SINODS_VER 0x4000001
#define DA_OWNODS_VER 0x4000001
#define DA_BACKUPODS_VER 0x4000001
#define DA_XCHEAD_VER 0x4000001
// Highest major version (version >> 16) an open accepts.
#define DA_DSF_MAXMAJOR 0x400

// Links of the file header.
#define DA_LINK_XOE 0      // row header record
#define DA_LINK_VARS 1     // column records
#define DA_LINK_IDX 2      // first index record
#define DA_LINK_DPF 3      // FIB of the data file
#define DA_LINK_DMP 4      // delete-map header
#define DA_LINK_SORT 5     // sort information
#define DA_LINK_OWNER 6    // owner record
#define DA_LINK_BDIR 7     // block directory of a codec-block table
#define DA_LINK_XC 8       // codec header
#define DA_LINK_STRP 9     // string pool header
#define DA_LINK_BACKUP 10  // backup record
#define DA_LINK_VSTAT 11   // column statistics
#define DA_NLINKS 40

// File header flag: set at creation, cleared by the first normal close of
// a writing open.
#define DA_DSF_NEW 0x1

// Storage kinds (semtype).
enum da_semtype_t : int32_t {
  DA_SEMDATA = 0,
  DA_SEMRYXOACL = 1,  // access-control table
  DA_SEMZCRYPT = 2,   // row cipher
  DA_SEMXCVBS = 3,    // codec, variable-size blocks
  DA_SEMXCFBS = 4,    // codec, fixed-size blocks
  DA_SEMMAXTYPE = 5,
};

// Row organisation (dsorg).
#define DA_ORGREAD 0
#define DA_ORGUPDATE 1

// Row header flags set at creation.
#define DA_XOE_COMPRESS 0x1   // stored through a codec (compression asked)
#define DA_XOE_ENCRYPT 0x2    // encryption asked
#define DA_XOE_KEPTKEY 0x4    // the key is kept with the table (zulpw)
#define DA_XOE_F10 0x10
#define DA_XOE_F20 0x20
#define DA_XOE_F40 0x40
#define DA_XOE_F100 0x100
#define DA_XOE_F200 0x200
#define DA_XOE_F800 0x800
#define DA_XOE_TRANSFER 0x1000  // the table has a transfer size
#define DA_XOE_ADDAVAIL 0x10000 // reuse mode DA_ADDAVAIL

// A counted label: length, then 256 characters.
struct U_SLABEL {
  int16_t len;
  char text[256];
};
static_assert(sizeof(U_SLABEL) == 258);

// Record header.
struct DA_ODSHEAD {
  int32_t version;
  int32_t length;
};
static_assert(sizeof(DA_ODSHEAD) == 8);

// File header (344 bytes).
struct DA_DSFHEAD {
  int32_t version;
  int32_t length;
  int32_t origtime;  // creation time, seconds since 1970, low 32 bits
  int32_t zulver;    // 7
  int32_t flags;     // DA_DSF_NEW
  int32_t mdtype;    // 0
  int64_t links[DA_NLINKS];
};
static_assert(sizeof(DA_DSFHEAD) == 344);
static_assert(offsetof(DA_DSFHEAD, origtime) == 8);
static_assert(offsetof(DA_DSFHEAD, zulver) == 12);
static_assert(offsetof(DA_DSFHEAD, flags) == 16);
static_assert(offsetof(DA_DSFHEAD, mdtype) == 20);
static_assert(offsetof(DA_DSFHEAD, links) == 24);

// Row header; offsets in the comments are those in the record (8 more than
// in this structure).
struct DA_XOEHEAD {
  int64_t numobs;           //   8
  int64_t numdelete;        //  16
  int64_t idxsegsize;       //  24
  int64_t partsize;         //  32
  int64_t partfactor;       //  40
  int32_t odsreclen;        //  48
  int32_t ioreclen;         //  52
  int32_t obslen;           //  56
  int32_t blocksize;        //  60
  int32_t blockfactor;      //  64
  int32_t sysid;            //  68
  int32_t nvar;             //  72
  int32_t nindexes;         //  76
  int32_t ridsize;          //  80
  int32_t dsorg;            //  84
  char diskcomp[8];         //  88
  int32_t semtype;          //  96
  char dstype[8];           // 100
  char who_created[8];      // 108
  char who_modified[8];     // 116
  char pad1[4];             // 124
  double credate;           // 128
  double moddate;           // 136
  char locale[32];          // 144
  int32_t encoding_cei;     // 176
  char spare4[4];           // 180
  int32_t blockgrow;        // 184
  char lang[4];             // 188
  int32_t ltype;            // 192
  uint32_t flags;           // 196
  char ds_version[8];       // 200
  char ds_version_comp[8];  // 208
  char client_sysname[8];   // 216
  char server_sysname[8];   // 224
  // The kept key (flag DA_XOE_KEPTKEY): the 12-byte table key, blank
  // padded, enciphered under the server's key (dacodec.h), never in clear.
  unsigned char zulpw[12];  // 232
  U_SLABEL label;           // 244
  char pad2[2];             // 502
  int64_t id_ctr;           // 504
  int64_t id_incr;          // 512
  int64_t id_init;          // 520
  int32_t id_var0;          // 528
  char ds_role[8];          // 532
  int32_t transfersize;     // 540
  int32_t transferquantum;  // 544
  int32_t transferfactor;   // 548
  char spare[116];          // 552
  char pad3[4];             // 668
};

// Row header record (672 bytes).
struct DA_XOEODS {
  DA_ODSHEAD head;
  DA_XOEHEAD xoe;
};
static_assert(sizeof(DA_XOEODS) == 672);
static_assert(offsetof(DA_XOEODS, xoe.numobs) == 8);
static_assert(offsetof(DA_XOEODS, xoe.numdelete) == 16);
static_assert(offsetof(DA_XOEODS, xoe.idxsegsize) == 24);
static_assert(offsetof(DA_XOEODS, xoe.partsize) == 32);
static_assert(offsetof(DA_XOEODS, xoe.partfactor) == 40);
static_assert(offsetof(DA_XOEODS, xoe.odsreclen) == 48);
static_assert(offsetof(DA_XOEODS, xoe.ioreclen) == 52);
static_assert(offsetof(DA_XOEODS, xoe.obslen) == 56);
static_assert(offsetof(DA_XOEODS, xoe.blocksize) == 60);
static_assert(offsetof(DA_XOEODS, xoe.blockfactor) == 64);
static_assert(offsetof(DA_XOEODS, xoe.sysid) == 68);
static_assert(offsetof(DA_XOEODS, xoe.nvar) == 72);
static_assert(offsetof(DA_XOEODS, xoe.nindexes) == 76);
static_assert(offsetof(DA_XOEODS, xoe.ridsize) == 80);
static_assert(offsetof(DA_XOEODS, xoe.dsorg) == 84);
static_assert(offsetof(DA_XOEODS, xoe.diskcomp) == 88);
static_assert(offsetof(DA_XOEODS, xoe.semtype) == 96);
static_assert(offsetof(DA_XOEODS, xoe.dstype) == 100);
static_assert(offsetof(DA_XOEODS, xoe.who_created) == 108);
static_assert(offsetof(DA_XOEODS, xoe.who_modified) == 116);
static_assert(offsetof(DA_XOEODS, xoe.credate) == 128);
static_assert(offsetof(DA_XOEODS, xoe.moddate) == 136);
static_assert(offsetof(DA_XOEODS, xoe.locale) == 144);
static_assert(offsetof(DA_XOEODS, xoe.encoding_cei) == 176);
static_assert(offsetof(DA_XOEODS, xoe.spare4) == 180);
static_assert(offsetof(DA_XOEODS, xoe.blockgrow) == 184);
static_assert(offsetof(DA_XOEODS, xoe.lang) == 188);
static_assert(offsetof(DA_XOEODS, xoe.ltype) == 192);
static_assert(offsetof(DA_XOEODS, xoe.flags) == 196);
static_assert(offsetof(DA_XOEODS, xoe.ds_version) == 200);
static_assert(offsetof(DA_XOEODS, xoe.ds_version_comp) == 208);
static_assert(offsetof(DA_XOEODS, xoe.client_sysname) == 216);
static_assert(offsetof(DA_XOEODS, xoe.server_sysname) == 224);
static_assert(offsetof(DA_XOEODS, xoe.zulpw) == 232);
static_assert(offsetof(DA_XOEODS, xoe.label) == 244);
static_assert(offsetof(DA_XOEODS, xoe.id_ctr) == 504);
static_assert(offsetof(DA_XOEODS, xoe.id_incr) == 512);
static_assert(offsetof(DA_XOEODS, xoe.id_init) == 520);
static_assert(offsetof(DA_XOEODS, xoe.id_var0) == 528);
static_assert(offsetof(DA_XOEODS, xoe.ds_role) == 532);
static_assert(offsetof(DA_XOEODS, xoe.transfersize) == 540);
static_assert(offsetof(DA_XOEODS, xoe.transferquantum) == 544);
static_assert(offsetof(DA_XOEODS, xoe.transferfactor) == 548);
static_assert(offsetof(DA_XOEODS, xoe.spare) == 552);

// Sort information (536 bytes).
struct DA_SORTINFO {
  char collate[8];
  int32_t flags;
  int32_t nvars;
  int32_t nvar0[128];  // sort column numbers, from 1
};
struct DA_SINODS {
  DA_ODSHEAD head;
  DA_SORTINFO sort;
};
static_assert(sizeof(DA_SINODS) == 536);
static_assert(offsetof(DA_SINODS, sort.collate) == 8);
static_assert(offsetof(DA_SINODS, sort.flags) == 16);
static_assert(offsetof(DA_SINODS, sort.nvars) == 20);
static_assert(offsetof(DA_SINODS, sort.nvar0) == 24);

// Owner record (40 bytes): the owner's 28-byte user token.  The same
// record is a table's owner (link 6) and a library's owner in the library
// path file (dagcb.h).
#define DA_TOKENLEN 28
struct DA_OWNODS {
  int32_t version;  // DA_OWNODS_VER
  int32_t length;   // 40
  int32_t toklen;   // 28
  char token[DA_TOKENLEN];
};
static_assert(sizeof(DA_OWNODS) == 40);
static_assert(offsetof(DA_OWNODS, toklen) == 8);
static_assert(offsetof(DA_OWNODS, token) == 12);

// Backup record (112 bytes).
struct DA_BACKUPINFO {
  int32_t backup_seqno;
  char pad1[4];
  double backup_date;
  double backup_moddate;
  double backup_fulldate;
  int32_t verbackup_seqno;
  char spare[64];
  char pad2[4];
};
struct DA_BACKUPODS {
  DA_ODSHEAD head;
  DA_BACKUPINFO backup;
};
static_assert(sizeof(DA_BACKUPODS) == 112);
static_assert(offsetof(DA_BACKUPODS, backup.backup_seqno) == 8);
static_assert(offsetof(DA_BACKUPODS, backup.backup_date) == 16);
static_assert(offsetof(DA_BACKUPODS, backup.backup_moddate) == 24);
static_assert(offsetof(DA_BACKUPODS, backup.backup_fulldate) == 32);
static_assert(offsetof(DA_BACKUPODS, backup.verbackup_seqno) == 40);
static_assert(offsetof(DA_BACKUPODS, backup.spare) == 44);

// Codec header (1036 bytes): the codec's per-table bag.
#define DA_XCBAGMAX 1024
struct DA_XCHEAD {
  DA_ODSHEAD head;
  int32_t baglen;
  char bagbuf[DA_XCBAGMAX];
};
static_assert(sizeof(DA_XCHEAD) == 1036);
static_assert(offsetof(DA_XCHEAD, baglen) == 8);
static_assert(offsetof(DA_XCHEAD, bagbuf) == 12);

extern "C" {
// Reads exactly n bytes at `offset`; 0x80000237 when fewer are there.
hs_int32_t dardfull(DA_FD* fd, void* buf, int32_t n, int64_t offset);
// Reads one record at `offset` into `buf` (`size` bytes): its 8-byte
// header first, then the whole record.  0x8000022f when the record's length
// is below 8 or above `size`; 0x80000237 when fewer bytes than the length
// can be read.  The version is not looked at.
hs_int32_t dardods(DA_FD* fd, void* buf, int32_t size, int64_t offset);
// The row header record: dardods with size 672, and its write (its
// `length` bytes, which must be 672).
hs_int32_t dardxoe(DA_FD* fd, DA_XOEODS* xoe, int64_t offset);
hs_int32_t dawrxoe(DA_FD* fd, DA_XOEODS* xoe, int64_t offset);
}
