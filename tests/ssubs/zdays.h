// Day numbers from an independent calendar: the standard library's
// proleptic Gregorian calendar, with the leap days of the years divisible
// by 4000 taken out.
#pragma once

#include <chrono>

inline long Days(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  long n = (sys_days(year{y} / m / d) - sys_days(year{1960} / 1 / 1)).count();
  for (int y4 = 4000; y4 <= y; y4 += 4000)
    if (y4 < y || m > 2) --n;
  return n;
}
