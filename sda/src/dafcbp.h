// Helpers shared by the source files of the table control block.
#pragma once

#include "dafcb.h"

// The row header of a new table or cluster: its record head and the
// attributes a creation request gives (label to server_sysname, blockgrow);
// 0x80000220 for a label longer than its field.
hs_int32_t dacrxoe(DA_XOEODS* r, const DA_OPNSTR* req);
// The index segment size a table gets when its creator gave none: the
// open request's default.
constexpr int64_t kDaDefSegSize = 4096;
// Segment size `seg` fitted to the table: on a codec table a multiple of
// dalcm32(blockfactor), rounded down, at least that multiple.
int64_t dafcbfitseg(const DA_XOEHEAD* x, int64_t seg);
// Sets iname (lower case, at most 32 characters) from a name.
void dafcbsetname(DA_FCB* fcb, const char* name, int32_t len);
// Calls the codec's open hook in `mode` with the extension's key and bag;
// 0x80000240 for a wrong key on open, 0x80000243 for another failure.
hs_int32_t dafcbhook(DA_FCB* fcb, int32_t mode);
// The counts and row lengths of row header x of the table of fcb are ones
// a table can have: no negative count of columns, indexes or rows, and
// row lengths that agree with each other.  The first open and a header
// read again (darfmdf) check it so; 0x8000025f (logged) otherwise.
hs_int32_t dafcbckxoe(DA_FCB* fcb, const DA_XOEHEAD* x);
// Opens or creates (as r's flags say) the component of that kind of the
// member `name`: the component name is formed with dadsnam (0x80000216
// when it cannot be) and lent to r for the open only.
hs_int32_t dafcbopcomp(int32_t kind, const char* name, int32_t len, DA_FDSTR* r, DA_FD** out);
