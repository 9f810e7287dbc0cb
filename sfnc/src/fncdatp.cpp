// DATEPART(datetime): the date of a datetime.
#include "fncdate.h"

extern "C" rctype fncdatp(FNCPAR* p, double* r) { return fncsub::DatePart(p, r, zdatprt); }
