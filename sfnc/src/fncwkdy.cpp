// WEEKDAY(date): the day of the week, 1 Sunday to 7 Saturday.
#include "fncdate.h"

extern "C" rctype fncwkdy(FNCPAR* p, double* r) { return fncsub::DatePart(p, r, zwekday); }
