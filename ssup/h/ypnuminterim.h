// INTERIM number fields placed on the formatter's current line, until the
// number-field routines land; replaced, with ypnuminterim.cpp, by them.
#pragma once

#include <cstdint>

extern "C" {
int fmtint(int64_t ival, int pos, int fw, int code);
int fmtll(int64_t ival, int pos, int fw, int code);
int fmtdbl(double dval, int fw, int dec);
int xpd(const void* what, int iw, int pos);
int xpp(const void* what, int iw, int pos);
}
