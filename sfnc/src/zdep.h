// Private routines of the depreciation functions.  The routines of the
// declining-balance, straight-line and sum-of-years'-digits methods take
// (per, value, years[, rate], rc) and give the accumulated depreciation at
// the end of period per (zdc*) or the depreciation within it (zdp*); *rc is
// 0, -k when argument k is missing or out of range, or the positive status
// of zpower; any non-zero *rc comes with ".".  Callers mask the traps.
#pragma once

#include "zfin.h"

extern "C" {

double zdcdb(double per, double value, double years, double rate, int* rc);
double zdpdb(double per, double value, double years, double rate, int* rc);
double zdcdbsl(double per, double value, double years, double rate, int* rc);
double zdpdbsl(double per, double value, double years, double rate, int* rc);
double zdcsl(double per, double value, double years, int* rc);
double zdpsl(double per, double value, double years, int* rc);
double zdcsyd(double per, double value, double years, int* rc);
double zdpsyd(double per, double value, double years, int* rc);
// The rate-table forms over the n rates f(0, d) .. f(n - 1, d): 1 in *rc
// when there are none, a rate is outside [0, 1] or the rates up to period
// per sum to more than 1.
double zdptab(double per, double value, int n, zcashflow_t f, void* d, int* rc);
double zdctab(double per, double value, int n, zcashflow_t f, void* d, int* rc);

}  // extern "C"
