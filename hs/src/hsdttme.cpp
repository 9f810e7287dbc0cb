// The current date-time in the system's epoch, a case-blind compare and the
// system's own fmin and fmax.
#include <cctype>
#include <ctime>

#include "hsutil.h"

extern "C" {

double hsdttmeat(time_t sec, long usec) {
  struct tm local;
  long gmtoff = 0;
  // The zone's offset east of UTC at that moment, daylight saving included.
  if (localtime_r(&sec, &local)) gmtoff = local.tm_gmtoff;
  return (double)((long long)sec + gmtoff) + HS_EPOCH1960 + (double)usec / 1000000.0;
}

double hsdttme(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return hsdttmeat(now.tv_sec, now.tv_nsec / 1000);
}

int hscasecmp(const char* a, const char* b, long len) {
  for (long i = 0; i < len; ++i) {
    int ua = toupper((unsigned char)a[i]), ub = toupper((unsigned char)b[i]);
    if (ua != ub) return ua - ub;
  }
  return 0;
}

double hsfmin(double a, double b) { return a <= b ? a : b; }

double hsfmax(double a, double b) { return a > b ? a : b; }

}  // extern "C"
