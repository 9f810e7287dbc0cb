// HOUR(time or datetime): the hour 0 to 23.
#include "fncdate.h"

extern "C" rctype fnchour(FNCPAR* p, double* r) { return fncsub::DatePart(p, r, zhour); }
