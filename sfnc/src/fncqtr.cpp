// QTR(date): the quarter 1 to 4.
#include "fncdate.h"

extern "C" rctype fncqtr(FNCPAR* p, double* r) { return fncsub::DatePart(p, r, zqtr); }
