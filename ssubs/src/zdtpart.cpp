// Parts of dates, times and datetimes, and dates and times built from parts.
#include <cfenv>
#include <cmath>

#include "zcalint.h"
#include "zdate.h"

using namespace zcal;

namespace {

// The calendar field `which` (0 year, 1 month, 2 day) of a date.
double Field(double date, int which) {
  const double j = zjuldat(date);
  if (IsMiss(j)) return j;
  double f[3];
  zymdjul(&f[0], &f[1], &f[2], j);
  return f[which];
}

// A time of day counted from midnight for a negative value: 86400 - |r|.
double FromMidnight(double t) {
  const double r = std::fmod(t, 86400.0);
  return t < 0 ? 86400.0 - std::fabs(r) : r;
}

}  // namespace

extern "C" {

double zday(double date) { return Field(date, 2); }

double zmonth(double date) { return Field(date, 1); }

double zyear(double date) { return Field(date, 0); }

double zqtr(double date) {
  if (IsMiss(date)) return date;
  const double m = zmonth(date);
  if (IsMiss(m)) return m;
  return std::floor((m - 1.0) / 3.0) + 1.0;
}

double zwekday(double date) {
  if (!DateInRange(date)) return Dot();
  return (double)(FloorMod((int64_t)std::floor(date) + 131486, 7) + 1);
}

double zmdy(double month, double day, double year) { return zdatjul(zjulymd(year, month, day)); }

double zyyq(double year, double qtr) {
  // Quarters outside 0..5 give months outside 1..12, which zmdy refuses.
  if (NotFinite(qtr) || !(qtr >= 0.0 && qtr <= 5.0)) return Dot();
  return zmdy(3.0 * (qtr - 1.0) + 1.0, 1.0, year);
}

double zhms(double hour, double minute, double second) {
  if (NotFinite(hour) || NotFinite(minute) || NotFinite(second)) return Dot();
  const double big = 1e300;  // below this nothing can overflow
  if (std::fabs(hour) <= big && std::fabs(minute) <= big && std::fabs(second) <= big)
    return (hour * 60.0 + minute) * 60.0 + second;
  fenv_t env;
  feholdexcept(&env);
  const double r = (hour * 60.0 + minute) * 60.0 + second;
  fesetenv(&env);
  return NotFinite(r) ? Dot() : r;
}

double zdhms(double date, double hour, double minute, double second) {
  const double t = zhms(hour, minute, second);
  if (IsMiss(t)) return t;
  if (!DateInRange(date)) return Dot();
  return date * 86400.0 + t;
}

double zdatprt(double dttm) {
  if (!DttmInRange(dttm)) return Dot();
  return std::floor((dttm - Z_DTTM_MIN) / 86400.0) + (double)Z_DATE_MIN;
}

double ztimprt(double dttm) {
  if (!DttmInRange(dttm)) return Dot();
  const double v = dttm <= 0 ? dttm - Z_DTTM_MIN : dttm;
  return std::fmod(v, 86400.0);
}

double zhour(double t) {
  if (!DttmInRange(t)) return Dot();
  double r = std::fmod(t, 86400.0);
  if (r < 0) r += 86400.0;
  // A value just below a midnight rounds up to it: that is hour 0, as its
  // minute and second are 0.
  if (r >= 86400.0) r = 0;
  return std::floor(r / 3600.0);
}

double zminute(double t) {
  if (!DttmInRange(t)) return Dot();
  return std::floor(std::fmod(FromMidnight(t), 3600.0) / 60.0);
}

double zsecond(double t) {
  if (!DttmInRange(t)) return Dot();
  return std::fmod(FromMidnight(t), 60.0);
}

}  // extern "C"
