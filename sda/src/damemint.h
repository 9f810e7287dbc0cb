// Helpers shared by the member source files only: opening a member's first
// component and reading the headers of its kinds.
#pragma once

#include <cstdint>

#include "dafio.h"
#include "damdf.h"
#include "dautl.h"

// Open flags of an information read and of a rename: shared with the
// process's other opens of the file (a member lock may hold it locked).
#define DA_MEM_READ (DA_FD_STRICTLEN | DA_FD_STRICTEOF | DA_FD_SHARE | DA_FD_RDONLY)
#define DA_MEM_WRITE (DA_FD_STRICTLEN | DA_FD_STRICTEOF | DA_FD_SHARE | DA_FD_RDWR)

// Opens the component of a kind of the member (name and type as they
// become file names) over the paths; 0x80000216 when no component name can
// be built.
hs_int32_t damemopen(int32_t kind, const char* name, int32_t nlen, const char* type, int32_t tlen,
                     int32_t npaths, DA_PATHINFO* paths, uint32_t flags, DA_FD** fd);
// The metadata file header (links not in the record read as -1) and a
// utility file's header (bytes not in the record read as 0), with their
// versions checked: 0x80000212 above 1024.
hs_int32_t damemdsf(DA_FD* fd, DA_DSFHEAD* hdr);
hs_int32_t damemutl(DA_FD* fd, DA_UTLHEAD* h);
