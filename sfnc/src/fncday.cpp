// DAY(date): the day of the month.
#include "fncdate.h"

extern "C" rctype fncday(FNCPAR* p, double* r) { return fncsub::DatePart(p, r, zday); }
