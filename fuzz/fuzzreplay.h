// The replay program's table of fuzz targets: each target's entry points
// under its own name (the file that lists them is written by CMake).
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzTarget {
  const char* name;
  int (*one)(const uint8_t* data, size_t size);
  int (*init)(int* argc, char*** argv);  // null: the target has none
};

// Ended by an entry with a null name.
extern const FuzzTarget kFuzzTargets[];
