// SECOND(time or datetime): the second within the minute, with its fraction.
#include "fncdate.h"

extern "C" rctype fncsec(FNCPAR* p, double* r) { return fncsub::DatePart(p, r, zsecond); }
