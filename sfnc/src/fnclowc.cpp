// LOWCASE(s): s in lower case.
#include "fnccase.h"

extern "C" rctype fnclowc(FNCPAR* p, W_STRING* r) { return fncsub::ChangeCase(p, r, false); }
