// What the open, record, column and key halves of open data sets share:
// the validity test, the "_NULL_" test, the pool blocks with a length
// header, and the data set's name as substitution string.
#pragma once

#include <cstdint>
#include <cstring>

#include "xdsint.h"
#include "xm.h"
#include "xo.h"

constexpr int32_t XO_UPDATES = XO_UPDATE | XO_UPDATE2;
// sup_flags: the engine's grouped read was asked for a record since the
// last rewind (such gets leave io_cnt alone), so a rewind must reach it.
constexpr int32_t XO_SUP_GRPREAD = 0x1000000;

inline bool xovalid(const XO_FID* f) { return f && memcmp(f->eye, "OFID", 4) == 0 && f->entries; }

// A block of the thread's pool with a length header (zeroed); xogive frees it.
inline void* xotake(int64_t len) { return xmalloc(XM_THREAD_POOL, len < 1 ? 1 : len, XM_ZERO | XM_LENHDR); }
inline void xogive(void* p) {
  if (p) xmfree(XM_THREAD_POOL, p, -1);
}

// The data set was opened as "_NULL_": what is written to it goes nowhere.
bool xoisnull(const XO_FID* f);
// Sets `first` (blank padded to 32 characters) and the data set's
// three-level name as the substitution strings.
void xosubcol(const XO_FID* f, const char* first, int32_t firstl);
// Frees the name and label copies the layer made for the data set.
void xvncfree(XO_FID* f);
