// UPCASE(s): s in upper case.
#include "fnccase.h"

extern "C" rctype fncupc(FNCPAR* p, W_STRING* r) { return fncsub::ChangeCase(p, r, true); }
