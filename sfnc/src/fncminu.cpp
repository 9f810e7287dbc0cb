// MINUTE(time or datetime): the minute 0 to 59.
#include "fncdate.h"

extern "C" rctype fncminu(FNCPAR* p, double* r) { return fncsub::DatePart(p, r, zminute); }
