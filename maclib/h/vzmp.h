// Move-pad and all-equal helpers for blank-padded fields.
//
// Locking: none; the routines touch only the memory they are given.
#pragma once

extern "C" {

// Moves `from` into the field `to` and returns the number of bytes moved.
// A negative `flen` takes the NUL-terminated length of `from` (a null `from`
// then has length 0).  A non-negative `tlen` is a field of `tlen` bytes,
// blank-padded behind the bytes moved; a negative `tlen` is a NUL-terminated
// field with room for -tlen - 1 bytes, which gets a NUL behind the bytes
// moved.  The areas may overlap.
int vzMP(const char* from, int flen, char* to, int tlen);

// 1 when all `len` bytes at `str` equal the byte `c` (also for `len` <= 0),
// else 0.
int vzAL(int c, const char* str, int len);

}  // extern "C"
