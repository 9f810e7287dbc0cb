// Interim entry points of neighbouring table-storage code that the table
// control block uses and that is not here yet.  Each group lives in a file
// of its own so that the real code replaces it whole:
// - dagcbint.cpp: the storage options the store's global block will hold;
// - dalibint.cpp: the library (its private block is the libraries' own);
// - dacolint.cpp: the column records (tables with columns are refused);
// - dabcbint.cpp: the block controls of codec-block tables (none built);
// - daidxint.cpp: index records (tables with indexes are refused);
// - dadmpint.cpp: delete maps (tables with a delete map are refused).
// The refusals answer 0x8000022e (not supported).
//
// Locking: as the real code: the library's lists are guarded by the
// library lock its callers hold.
#pragma once

#include <cstdint>

#include "dafcb.h"
#include "dafio.h"
#include "dapath.h"
#include "hs.h"

extern "C" {

// ----------------------------------------------------------- options
// DEFCOMPRESS and DEFENCRYPT, each taken when at most 8 characters and
// blank padded to 8 (defaults "RYXORLC2" and "RYXOCRYP").
void dagcbdefxc(char* defcompress, char* defencrypt);
// NLSTRANSCODE and DPFDIRECTIO (default 0).
int32_t dagcbnlstc(void);
int32_t dagcbdirectio(void);

// ----------------------------------------------------------- library
// A library over a directory, with metadata and data path lists given as
// path-list texts (null or empty: the directory alone).
hs_int32_t dalibmk(const char* dir, const char* metapaths, const char* datapaths, DA_LIBP** out);
void dalibfree(DA_LIBP* lib);
// The library directory (one path entry), its path text, its metadata and
// data path lists, and its list of control blocks.
DA_PATHINFO* dalibdir(DA_LIBP* lib);
char* dalibpath(DA_LIBP* lib);
void dalibmeta(DA_LIBP* lib, int32_t* n, DA_PATHINFO** v);
void dalibdata(DA_LIBP* lib, int32_t* n, DA_PATHINFO** v);
DA_LIST* dalibfcbs(DA_LIBP* lib);
// A path number from 0 to n - 1 drawn from the library's random stream.
int32_t dalibranpath(DA_LIBP* lib, int32_t n);
// Every open of the library using the block loses it and is switched to
// the methods of invalidated opens.
void dalibinval(DA_LIBP* lib, DA_FCB* fcb);

// ----------------------------------------------------------- columns
// Loads the string pool (link 9) and the column records (links 1, 11).
hs_int32_t daldv7ns(DA_FCB* fcb);
// Frees the column descriptors and per-column key tables.
void dafrvars(DA_FCB* fcb);

// ----------------------------------------------------------- block controls
hs_int32_t dalvbcb(DA_FCB* fcb);
hs_int32_t dalfbcb(DA_FCB* fcb);
hs_int32_t daivbcb(DA_FCB* fcb);
hs_int32_t daifbcb(DA_FCB* fcb);
hs_int32_t darfvbcb(DA_FCB* fcb);
hs_int32_t darffbcb(DA_FCB* fcb);
hs_int32_t dafvbcb(DA_FCB* fcb);
hs_int32_t daffbcb(DA_FCB* fcb);

// ----------------------------------------------------------- indexes
// Loads the index records of link 2; checks the index components.
hs_int32_t daldidx(DA_FCB* fcb);
hs_int32_t dackidx(DA_FCB* fcb);
// Over every index control block of the block: flush (daflicb), close the
// component files (daclicb), free (dafricb), raise the revisions of the
// components (first failure returned), reopen the component files.
hs_int32_t daidxflush(DA_FCB* fcb);
hs_int32_t daidxclose(DA_FCB* fcb);
hs_int32_t daidxfree(DA_FCB* fcb);
hs_int32_t daidxrev(DA_FCB* fcb);
hs_int32_t daidxreopen(DA_FCB* fcb, DA_FDROB* rob);
// Rereads the index records of the open's index handles after another
// process changed the table, and calls their refresh callbacks.
hs_int32_t daidxrefresh(DA_FIDP* fp);

// ----------------------------------------------------------- delete maps
hs_int32_t dalddmp(DA_FCB* fcb);
hs_int32_t daldamp(DA_FCB* fcb, int32_t timeout);
hs_int32_t dafrdmp(DA_FCB* fcb);
hs_int32_t daframp(DA_FCB* fcb);

}  // extern "C"
