// The operator listener and the release of an operator thread's block.
//
// For now a stand-in (qvcoreinterim.cpp): qvdoper accepts operator
// connections and closes them; qvopexit frees nothing (no operator blocks
// are made).
#pragma once

extern "C" {

void* qvdoper(void* gcb);
void qvopexit(void* otcb);

}  // extern "C"
