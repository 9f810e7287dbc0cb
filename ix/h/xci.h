// Temporary key trees: a B-tree of fixed-length byte keys, each with a
// fixed-length data record, kept in a partitioned file of its own and
// driven through a substitute index component (the handle's DA_IDX), so
// that the engine needs no index record of a table.
//
// A temporary tree (xciopen) lives in a work file "ryxoxcix_<pid>.<n>" in
// the directories of option WORKPATH (the temporary directory when it is
// unset), created exclusively and owner-only, never an existing file: a
// name that exists is skipped for the next n.  The file goes when the tree
// is closed.  A library tree (xcicre, xciopen2) lives in the directories
// of an assigned libref under the caller's file name and stays.
//
// The handle is given to callers as an opaque token.  Status codes: group
// 1 (XCI_RC_*), 0x8004000e for a key already present, the file layer's
// codes, and 0x80000220 for a file name that may not become a file name.
// An engine failure stores a text naming the function, the engine call,
// the file and the engine's answer as the status's substitution string.
//
// Locking: none.  A handle belongs to one thread at a time.  A leaf entry
// handed out by xcigetnforupdt stays valid until xciendupdt; meanwhile
// every other call on the handle but xciclos is refused (0x8001000b), as
// it could move or drop the page the entry lies on.
#pragma once

#include <cstdint>

#include "dafio.h"
#include "daidx.h"
#include "ixbt.h"
#include "skb.h"

// Status codes.
#define XCI_RC_NOTFOUND ((hs_int32_t)0x00010001)  // no more keys, or key not found (note)
#define XCI_RC_NOMEM ((hs_int32_t)0x80010003)     // memory short
#define XCI_RC_ENGINE ((hs_int32_t)0x80010005)    // engine failure (substitution text stored)
#define XCI_RC_INVALID ((hs_int32_t)0x8001000b)   // argument not accepted
#define XCI_RC_NOHANDLE ((hs_int32_t)0x8001000e)  // no handle or no out-pointer
#define XCI_RC_DUPKEY ((hs_int32_t)0x8004000e)    // key already present

// Longest file name of a library tree, and the name buffer.
#define XCI_NAMEMAX 79
// Compare code of an exact position (the letter E).
#define XCI_CMP_EQ 69
// Temporary file name prefix and the most names tried before giving up.
#define XCI_TMPPREFIX "ryxoxcix"
#define XCI_MAXTRIES 100000

// The positioning key.
struct XCI_CURSOR {
  char* key;       // the positioning key (key length bytes, zero padded)
  int32_t keylen;  // its length as given
};

struct XCI_HANDLE {
  DA_IDX idx_h;          // the component the engine reads and writes
  SKB_KEY skb;           // raw bytes of the key length
  int32_t kflags;        // the caller's key flags
  DA_FDSTR fstr_idx;     // the file request (its paths are the handle's)
  DA_FD* idxfd;          // the open file
  int64_t metaoff;       // offset of the tree's byte 0 in the file
  DB* db_h;              // the engine's handle; null after a failed reopen
  uint32_t datalen;      // length of every data record
  XCI_CURSOR cursor;
  int32_t nvar;          // 1
  DA_KEYSTR keystr;      // minval, maxval and the cursor key share one buffer
  bool is_seq;           // sequential read from the first key
  bool is_partial_seq;   // sequential read from the first key not below the cursor key
  bool did_first_seq;    // the first sequential read was done
  void* updpage;         // page held by xcigetnforupdt until xciendupdt
  char idxname[XCI_NAMEMAX + 1];
  BTREEINFO bti;         // engine open parameters
  IX_HEADER_D bth;       // component header given to the engine
  int64_t filesize;      // logical size of the tree's bytes
  // The handle's own fields.
  char* keybuf;          // 4 x key length: minimum, maximum, cursor key, aligned key
  int32_t keylen;        // key length
  int32_t library;       // 1: a library tree (type 4, translation table)
};

extern "C" {

// A temporary tree.  keytype must be DA_KEYCOMP, kflags must hold 0x2 and
// not 0x4; *pagesz (when given) receives the engine's page size.
hs_int32_t xciopen(int32_t* pagesz, int32_t keytype, int32_t keylen, int32_t kflags,
                   int32_t datalen, void** token);
// A tree in a library (libref of 8 characters, blank padded), under a file
// name of at most 79 characters (NUL-terminated): created new, or opened.
hs_int32_t xcicre(const char* libref, const char* fname, int32_t* pagesz, int32_t keytype,
                  int32_t keylen, int32_t kflags, int32_t datalen, void** token);
hs_int32_t xciopen2(const char* libref, const char* fname, int32_t* pagesz, int32_t keytype,
                    int32_t keylen, int32_t kflags, int32_t datalen, void** token);
// Closes; a temporary tree vanishes with its file.
hs_int32_t xciclos(void* token);
// Empties the tree; the file keeps its bytes.
hs_int32_t xcitrnc(void* token);
// Positions: both keys (equal, compare codes 69) for an exact lookup, the
// low key alone for a read from the first key not below it, no key for a
// read from the first key.  The last argument is not read.
hs_int32_t xcipnt(void* token, const void* lokey, int32_t lolen, int32_t locomp,
                  const void* hikey, int32_t hilen, int32_t hicomp, int32_t unused);
hs_int32_t xcirpnt(void* token);
// The next pair: data (data length bytes), the key (key length bytes) and
// the cursor key's length when asked.
hs_int32_t xcigetn(void* token, void* key, int32_t* keylen, void* data);
// The leaf entry of the cursor key (data, then key) for a change in place:
// 0 found, 1 not found, -1 refused.
hs_int32_t xcigetnforupdt(void* token, void** entry);
// Gives the page back marked changed: 0, or -1 when no page is held.
hs_int32_t xciendupdt(void* token);
hs_int32_t xciinsv(void* token, const void* key, int32_t keylen, const void* data);
// A put with the caller's engine mode, without the presence test; the
// engine's answer.
hs_int32_t xciinsv2(void* token, uint32_t flags, const void* key, int32_t keylen,
                    const void* data);
hs_int32_t xcidltv(void* token, const void* key, int32_t keylen, const void* data);
hs_int32_t xcisync(void* token);

// The substitute component I/O (slots of the handle's DA_IDX).
hs_int32_t xcireadx(DA_IDX* idx, void* buf, int32_t size, int64_t offset, int32_t* nread);
hs_int32_t xciwritex(DA_IDX* idx, const void* buf, int32_t size, int64_t offset,
                     int32_t* nwritten);
hs_int32_t xcireadstub(DA_IDX* idx, void* buf, int32_t size, int64_t offset, int32_t* nread);
hs_int32_t xciwritestub(DA_IDX* idx, const void* buf, int32_t size, int64_t offset,
                        int32_t* nwritten);

}  // extern "C"
