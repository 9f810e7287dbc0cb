// Access control: the start of its global state and the user-token readers
// that start-up uses.  For now the implementation is interim
// (ac/src/acinterim.cpp) and goes when access control is in.  A token is the 17-byte plain form {user name 8,
// group name 8, special byte} enciphered by the credential cipher into 28
// bytes.
#pragma once

#include <cstdint>

#include "vv.h"

#define AC_RC_BADTOKEN ((int32_t)0x8000000f)  // the token does not decipher

extern "C" {

// Starts the access-control global state (1 in record-level mode); the
// stand-in answers 0.
int32_t acginit(int record);
// The user name of a token, upper case, blank-padded, 8 characters without
// terminator: 0, or 0x8000000f (output unchanged).
int32_t acupdcr(const PSTOKEN* token, char* user);
// The group name, upper case: 0, or 0x8000000f (output 8 blanks).
int32_t acupdcg(const PSTOKEN* token, char* group);
// The special byte: 0, or 0x8000000f (output 0).
int32_t acupspc(const PSTOKEN* token, int* special);

}  // extern "C"
