// The counted string through which character values pass to and from the
// function handlers.
//
// Locking: none; a record belongs to its caller.
#pragma once

#include <cstddef>

// `data` holds `maxlen` bytes of room, of which the first `curlen` are in
// use.  Both lengths are signed 16-bit: a negative length holds nothing.
struct W_STRING {
  short maxlen;
  short curlen;
  char* data;
};
static_assert(sizeof(W_STRING) == 16);
static_assert(offsetof(W_STRING, curlen) == 2);
static_assert(offsetof(W_STRING, data) == 8);
