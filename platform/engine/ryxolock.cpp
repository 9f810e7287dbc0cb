// A refused member names its holder (ryxolock.h).
#include "ryxolock.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hs.h"
#include "qverr.h"
#include "yp.h"

namespace ryxolock {

int32_t Named(int32_t rc, char* errbuf, const char* member, int32_t memlen) {
  const bool held = rc == QV_RC_LOCKED || rc == QV_RC_LOCKCONN;
  std::string holder = errbuf ? errbuf : "";
  free(errbuf);
  if (!held || holder.empty()) return rc;
  bool digits = true;
  for (char c : holder) digits = digits && isdigit((unsigned char)c);
  // Another process: the lock told its process id; another connection of
  // this server: its users and connection id, as the server words them.
  const std::string who = digits ? "worker process " + holder : holder;
  std::string text = hsstrer(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (memlen > 32) memlen = 32;
  while (memlen > 0 && member[memlen - 1] == ' ') --memlen;
  text += " The member ";
  if (memlen > 0) text += std::string(member, (size_t)memlen) + " ";
  text += "is held by " + who + ".";
  if (xrmksub(1, text.data(), (int)text.size()) != 0) return rc;
  return (int32_t)((uint32_t)rc | HS_RC_SUBBIT);
}

}  // namespace ryxolock
