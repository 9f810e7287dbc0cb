// The stem of a source file's name, as assertion lines print it.
#pragma once

extern "C" {

// The stem of `file` (its name without directories and extension): the
// start of the name, with its length in *len.
const char* hsfilestem(const char* file, int* len);

}  // extern "C"
