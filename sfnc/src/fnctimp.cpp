// TIMEPART(datetime): the time of day of a datetime.
#include "fncdate.h"

extern "C" rctype fnctimp(FNCPAR* p, double* r) { return fncsub::DatePart(p, r, ztimprt); }
