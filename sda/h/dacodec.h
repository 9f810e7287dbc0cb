// Row-block codecs: named sets of six entry points that compress or
// encipher blocks of rows on their way to disk, kept in a process-wide
// registry.  Five codecs are built in; any other name is a plug-in, a
// shared object "<name in lower case>.so" in the directory named by
// RYXO_LIBRARY_PATH, loaded at its first use and never unloaded.
//
// Plug-ins: a name is accepted only when made of letters, digits and
// "$#@_." (no "..", cut at its first blank); the object is loaded only
// from the real path of the RYXO_LIBRARY_PATH directory (its own real path
// must lie inside it), never through the system's library search; with the
// variable unset no plug-in is loaded.  Every load is logged.
//
// Kept keys: a table may keep its key in the row header (zulpw).  The key
// is stored enciphered under the server's key, a setting (daxcsetkey) whose
// default is built into the program; it is never kept in clear.
//
// The registry is the list xcbs of the store's global block (dagcb.h): the
// store's start-up fills it (daxcini) and its end empties it (daxcterm);
// without a started store nothing is registered or loaded.
//
// Locking: the registry mutex of this module guards the list of codecs,
// their reference counts and handles, and is held across a codec's init
// and term.  Each table has its own table handle, used under its table's
// serialisation; the LZW codec serialises convert and unconvert on one
// table handle with the handle's mutex.  The server key is an atomic
// setting.
#pragma once

#include <cstdint>

#include "dalist.h"
#include "damdf.h"
#include "hs.h"

// Capability flags returned by init.
#define DA_XC_FIXED 0x1     // a stored block has the size of its raw block
#define DA_XC_RECORD 0x2    // the codec keeps a per-table bag in the metadata
#define DA_XC_COMPRESS 0x4  // may be named for compression
#define DA_XC_ENCRYPT 0x8   // may be named for encryption

// Modes of open_hook.
#define DA_XCM_INPUT 1
#define DA_XCM_CREATE 2
#define DA_XCM_WRITE 4
#define DA_XCM_KEPTKEY 8  // the key passed is the one kept with the table

// Entry points.
typedef int (*xc_init)(unsigned* flags, void** xchdl);
typedef void (*xc_term)(void* xchdl);
typedef int (*xc_open_hook)(void* xchdl, char* libpath, char* table, int mode, double cretime,
                            int keylen, char* keybuf, int* baglen, void* bagbuf, int rawmaxbuf,
                            int* iomaxbuf, void** xcthdl);
typedef void (*xc_close_hook)(void* xcthdl, int* baglen, void* bagbuf);
typedef int (*xc_convert)(void* xcthdl, int blockno, void* rawbuf, int rawlen, void* iobuf,
                          int* iolen);
typedef int (*xc_unconvert)(void* xcthdl, int blockno, void* iobuf, int iolen, void* rawbuf,
                            int* rawlen);

struct DA_XCBMT {
  xc_init init;
  xc_term term;
  xc_open_hook open_hook;
  xc_close_hook close_hook;
  xc_convert convert;
  xc_unconvert unconvert;
};

#define DA_XCNAMELEN 8

// A registered codec.
struct DA_XCB {
  DA_LIST list;
  DA_XCBMT mt;
  char name[DA_XCNAMELEN + 1];  // blank padded, NUL-terminated
  void* dlhdl;                  // null for a built-in codec
  void* xchdl;                  // from init; null before init and after term
  int32_t refCount;             // open tables using the codec
  uint32_t xcflags;             // capabilities from init
};
typedef DA_XCB da_xcb_t;

// Largest table key an open request may carry.
#define DA_KEYMAX 40
// Bytes of the key the codecs use and the table keeps.
#define DA_XCKEYLEN 12

// Codec state of one table.
struct DA_XCEXT {
  DA_XCB* xcb;
  void* xcthdl;      // from open_hook
  int32_t xcmode;    // the mode given to open_hook
  int32_t iomaxbuf;  // largest stored block
  int32_t keylen;
  char keybuf[DA_KEYMAX];
  int32_t hooked;    // open_hook succeeded and close_hook is owed
  DA_XCHEAD xchdr;   // the codec record
};

extern "C" {

// Registers the five built-in codecs ("RYXORLC2", "RYXORLLC", "RYXOCRYP",
// ".RYXOCR6", "RYXOLZWC", in that order) once; 0x80000227 when memory is
// short, 0x80000220 before the store's block exists.  Called by the
// store's start-up.
hs_int32_t daxcini(void);
// Calls term of every started codec and empties the registry.  Called by
// the store's end.
hs_int32_t daxcterm(void);

// Resolves the codec name of a table being created into resname (8
// characters, upper case): flags 1 compression, 2 encryption asked; the
// name "DEFAULT " becomes the store's defcompress (with 1) or defencrypt
// (with 2 only), the built-in defaults before the store is started.
void daxcname(uint32_t flags, const char* xcname, char* resname);
// Finds or loads the codec of that 8-character name, calls its init when
// it has no user, and takes a reference; 0x80000242 when it cannot be
// loaded or started (a failed load leaves nothing registered), 0x80000220
// before the store is started.
hs_int32_t daldxcb(const char* algname, da_xcb_t** rxcb);
// Drops a reference; the last one calls term.  Returns 0.
hs_int32_t dafrxcb(da_xcb_t* xcb);

// The server key under which kept table keys are enciphered (12 bytes; a
// null key or length 0 restores the built-in default; a key of twelve zero
// bytes is refused with 0x80000220).  A secret: never logged.
hs_int32_t daxcsetkey(const unsigned char* key, int32_t len);
// Enciphers a table key (cut or blank padded to 12 bytes) for zulpw, with
// the table's creation time as tweak; and back.  0 or the cipher's status.
hs_int32_t daxckeep(const char* key, int32_t keylen, double credate, unsigned char* zulpw);
hs_int32_t daxcunkeep(const unsigned char* zulpw, double credate, char* key);

// Built-in codecs.
int darl2in(unsigned* flags, void** xchdl);
void darl2tm(void* xchdl);
int darl2oh(void* xchdl, char* libpath, char* table, int mode, double cretime, int keylen,
            char* keybuf, int* baglen, void* bagbuf, int rawmaxbuf, int* iomaxbuf, void** xcthdl);
void darl2ch(void* xcthdl, int* baglen, void* bagbuf);
int darl2cv(void* xcthdl, int blockno, void* rawbuf, int rawlen, void* iobuf, int* iolen);
int darl2uc(void* xcthdl, int blockno, void* iobuf, int iolen, void* rawbuf, int* rawlen);

int darllin(unsigned* flags, void** xchdl);
void darlltm(void* xchdl);
int darlloh(void* xchdl, char* libpath, char* table, int mode, double cretime, int keylen,
            char* keybuf, int* baglen, void* bagbuf, int rawmaxbuf, int* iomaxbuf, void** xcthdl);
void darllch(void* xcthdl, int* baglen, void* bagbuf);
int darllcv(void* xcthdl, int blockno, void* rawbuf, int rawlen, void* iobuf, int* iolen);
int darlluc(void* xcthdl, int blockno, void* iobuf, int iolen, void* rawbuf, int* rawlen);

int dacryin(unsigned* flags, void** xchdl);
int dacry6in(unsigned* flags, void** xchdl);
void dacrytm(void* xchdl);
int dacryoh(void* xchdl, char* libpath, char* table, int mode, double cretime, int keylen,
            char* keybuf, int* baglen, void* bagbuf, int rawmaxbuf, int* iomaxbuf, void** xcthdl);
void dacrych(void* xcthdl, int* baglen, void* bagbuf);
int dacrycv(void* xcthdl, int blockno, void* rawbuf, int rawlen, void* iobuf, int* iolen);
int dacryuc(void* xcthdl, int blockno, void* iobuf, int iolen, void* rawbuf, int* rawlen);

int dalzwin(unsigned* flags, void** xchdl);
void dalzwtm(void* xchdl);
int dalzwoh(void* xchdl, char* libpath, char* table, int mode, double cretime, int keylen,
            char* keybuf, int* baglen, void* bagbuf, int rawmaxbuf, int* iomaxbuf, void** xcthdl);
void dalzwch(void* xcthdl, int* baglen, void* bagbuf);
int dalzwcv(void* xcthdl, int blockno, void* rawbuf, int rawlen, void* iobuf, int* iolen);
int dalzwuc(void* xcthdl, int blockno, void* iobuf, int iolen, void* rawbuf, int* rawlen);

}  // extern "C"
