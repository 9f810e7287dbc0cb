// The option block: the server's table of named settings in System V shared
// memory (a per-client process works on a private copy), looked up by exact,
// case-sensitive name; a yes/no option also by its name with a "NO" prefix,
// which reads inverted.
//
// Results: 0 done, -1 unknown name, -2 never set, -3 out of range, -11 too
// long, -12 table check failed, -24 no block.  A reader applies its own
// default on -1 or -2.
#pragma once

#include <cstdint>

#define OP_OK 0
#define OP_UNKNOWN (-1)
#define OP_NOTSET (-2)
#define OP_RANGE (-3)
#define OP_TOOLONG (-11)
#define OP_BADTABLE (-12)
#define OP_NOBLOCK (-24)

struct OPTITEM;

extern "C" {
int32_t opt_find(char* optptr, const char* spell, OPTITEM** found, int* negop);
int32_t opgetop(char* optptr, const char* spell, void* value, int32_t* vallen);
int32_t opbingt(char* optptr, const char* spell);
int32_t opqopt(char* optptr, const char* spell);
int32_t opsetop(char* optptr, const char* spell, const void* value, int32_t vallen);
int32_t opsetop1(char* optptr, const char* spell, const void* value, int32_t vallen, int is_parm);
int32_t opbinst(char* optptr, const char* spell);
int32_t opbinst1(char* optptr, const char* spell, int is_parm);
void opstgbl(char* tableptr);
char* opgtgbl(void);
char* opclonegbl(void);
}
