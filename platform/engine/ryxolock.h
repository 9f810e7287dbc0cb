// A member the engine could not take because someone else holds it: the
// refusal names the holder, as the table requests' error replies do.
// Private to the engine.
#pragma once

#include <cstdint>

namespace ryxolock {

// The status of a server call that took a member (`rc`) with the error
// text it left in `errbuf` (freed here; may be null).  A member held by
// another worker process or by another connection of this server answers
// its status with the substitution bit set and, as the first substitution
// string, the status's text followed by its holder ("... The member T is
// held by worker process 1234."), so that a statement's message says who
// holds it; every other status is answered as it came.
int32_t Named(int32_t rc, char* errbuf, const char* member, int32_t memlen);

}  // namespace ryxolock
