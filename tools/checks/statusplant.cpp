// A planted fault for tools/statuscheck (tools/checks/selftest): statuses of
// message group 0, one with a message in the self-test's catalog and one
// without.  Constants in comments (0x80000777) and masks (0x80000000u) are
// not statuses.
#include <cstdint>

constexpr int32_t kRcWorded = (int32_t)0x80000203;    // message 403
constexpr int32_t kRcPlanted = (int32_t)0x80000305;   // the planted status: message 605
constexpr uint32_t kMask = 0x80000000u;

int32_t Answer(uint32_t bits) { return (bits & kMask) ? kRcPlanted : kRcWorded; }
