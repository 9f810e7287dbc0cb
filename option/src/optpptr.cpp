// The process-global option block and its private copy.
#include <cstdlib>
#include <cstring>

#include "op.h"

// Set once at start-up, before other threads read it.
static char* stored_pointer = nullptr;

extern "C" {

void opstgbl(char* tableptr) { stored_pointer = tableptr; }

char* opgtgbl(void) { return stored_pointer; }

char* opclonegbl(void) {
  if (!stored_pointer) return nullptr;
  char* copy = static_cast<char*>(malloc((size_t)optini1()));
  if (!copy) return nullptr;
  memcpy(copy, stored_pointer, (size_t)optini1());
  stored_pointer = copy;
  return copy;
}

}  // extern "C"
