// YEAR(date): the full year.
#include "fncdate.h"

extern "C" rctype fncyear(FNCPAR* p, double* r) { return fncsub::DatePart(p, r, zyear); }
