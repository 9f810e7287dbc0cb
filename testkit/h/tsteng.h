// The test table engine (testkit/engine/tsteng.cpp): the global block its
// entry point hands back, which the tests read through the loaded engine's
// eng_id.  The engine implements only the library slots the libref layer
// calls:
//   yhelasg   takes the physical name; "FAIL" is refused with
//             TSTENG_RC_ASSIGN, an empty one becomes "/tsteng/default";
//             the option runs parsed for it are kept in last_options;
//   yheldas   answers fail_deassign (0: success);
//   yhelpar   reads one option: NAME=VALUE (3 tokens) or a bare word (1);
//             names are ROOT, USER, PASSWORD, TRACE; any other name is
//             refused with 0x80040065, a PASSWORD value beginning with
//             "bad" and a TRACE with a value with 0x80040066;
//   yhelpfr   frees the option bag;
//   yhedlasg  derives a library "<source physical name>/<new libref>".
// Builds: tsteng, tstengx (its
// entry point sets the status TSTENG_RC_ENTRY), tstnoent (no entry point).
// Counters are atomic: the parser runs without the engine-list lock.
#pragma once

#include <atomic>
#include <cstdint>

#define TSTENG_RC_ENTRY ((int32_t)0x80077701)
#define TSTENG_RC_ASSIGN ((int32_t)0x80077702)

struct TSTENG_BLOCK {
  char tag[8];                     // "TSTENG"
  std::atomic<int32_t> entries;    // entry point calls
  std::atomic<int32_t> assigns;    // yhelasg calls that succeeded
  std::atomic<int32_t> deassigns;  // yheldas calls
  std::atomic<int32_t> parses;     // yhelpar calls
  std::atomic<int32_t> bagfrees;   // yhelpfr calls
  std::atomic<int32_t> derives;    // yhedlasg calls
  std::atomic<int32_t> fail_deassign;  // yheldas answers this
  void* vec[10];                   // the vector the entry point was given
  char last_options[256];          // "NAME=VALUE;" runs of the last assignment
  char last_libref[9];
  int32_t usertok;                 // its address is the user token
};
