// vzrftrc: a number kept in its len most significant bytes widened back to
// a double (the truncated-number reader of host support, hsrftrc, under
// the name the storage code uses).  No state, no locks.
#pragma once

extern "C" {

// Sets *number to 0.0 and fills its len (1 to 8) most significant bytes
// from p_value.  Returns 0.
int vzrftrc(const void* p_value, int len, double* number);

}  // extern "C"
