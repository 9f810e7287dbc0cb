// vzrftrc: the same routine as hsrftrc under its second name.
#include "vzrftrc.h"

#include "hsnum.h"

extern "C" int vzrftrc(const void* p_value, int len, double* number) {
  return hsrftrc(p_value, len, number);
}
