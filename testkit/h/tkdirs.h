// The build directory and the source tree of the programs that test or
// measure the server (the test support, the fuzz seeds, the benchmarks).
// The paths are compiled into one small file that CMake writes into the
// build directory (library ryxo_dirs), never into compile commands: a
// path in a command line would keep the compiler cache from serving a
// clone of the tree in another folder.
#pragma once

namespace tkdirs {
const char* Build();
const char* Source();
}  // namespace tkdirs
