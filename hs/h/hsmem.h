// Page memory (large buffers as private anonymous mappings, or from the heap
// when HIMEMENABLE is 0) and executable memory for generated code.
//
// Locking: mlock serialises the first reading of the mode; afterwards the
// mode is only read.  Mappings need no lock.
#pragma once

#include <cstddef>
#include <pthread.h>

struct hsmemgcb_t {
  int inited;
  int himemenable;  // -1 not read yet, 0 heap, 1 mappings, 2 mappings + log
  long pagesize;    // system page size minus one: a rounding mask
  pthread_mutex_t mlock;
};

extern "C" {
extern hsmemgcb_t HSMEMGCB;

hsmemgcb_t* hsmeminit(void);
void hsmemterm(hsmemgcb_t* gcb);
int hshimemenabled(void);
void* hshimalloc(size_t size);
void hshifree(void* maddr, size_t size);
void* hscgmalloc(size_t size, int* zeroed);
void hscgfree(void* addr, size_t size);
}
