// MONTH(date): the month 1 to 12.
#include "fncdate.h"

extern "C" rctype fncmon(FNCPAR* p, double* r) { return fncsub::DatePart(p, r, zmonth); }
