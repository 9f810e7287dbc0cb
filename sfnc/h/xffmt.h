// Applying a format or informat by its handle.
//
// Locking: none here; user formats are guarded by the registry's lock.
#pragma once

struct XF_ENV;

// Default handles of the format categories.
#define XF_DEFAULT_NUMERIC 1    // zfmt
#define XF_DEFAULT_CHAR 2
#define XF_DEFAULT_NUMINFMT 4
#define XF_DEFAULT_CHARINFMT 5
#define XF_DEFAULT_BEST 99

extern "C" {

// Applies the format or informat `code` to the `inw`-byte value at `value`
// and writes a field of `width` characters with `ndec` decimals at
// `destptr`.  A null `xfenv` uses the process's format environment.  An
// unknown handle logs "xffmt(): Unrecognized format code %d" and gives 0.
// Returns the handler's status.
int xffmt(XF_ENV* xfenv, const void* value, int inw, int width, int ndec, char* destptr,
          int destlen, int code);

}  // extern "C"
