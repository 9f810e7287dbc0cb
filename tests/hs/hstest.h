// Test support of host support: a catalog loaded afresh from a directory
// of the test's own, and log lines matched with their time stamp.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "hs.h"
#include "testkit.h"

class CatalogSwap {
 public:
  // The catalog is loaded from msgpath on the next lookup.
  explicit CatalogSwap(const std::string& msgpath) : saved_(YKGCB) {
    const char* old = getenv("MSGPATH");
    hadpath_ = old != nullptr;
    if (old) oldpath_ = old;
    setenv("MSGPATH", msgpath.c_str(), 1);
    YKGCB = nullptr;
  }
  ~CatalogSwap() {
    FreeTable(YKGCB);
    YKGCB = saved_;
    if (hadpath_)
      setenv("MSGPATH", oldpath_.c_str(), 1);
    else
      unsetenv("MSGPATH");
  }
  CatalogSwap(const CatalogSwap&) = delete;
  CatalogSwap& operator=(const CatalogSwap&) = delete;

 private:
  YPMSG_GCB* saved_;
  bool hadpath_ = false;
  std::string oldpath_;
};

// The text of xkread as a string, or the status when it is not 0 or -1.
struct Lookup {
  int rc;
  std::string text;
};

inline Lookup Read(int grp, int no) {
  const char* buf = nullptr;
  int len = -7;
  int rc = xkread(grp, no, &buf, &len);
  if (rc != 0 && rc != -1) return {rc, ""};
  return {rc, std::string(buf, (size_t)len)};
}

// Loads the catalog (xkinit) with standard output captured; answers what
// the load wrote and stores the block (or null) through gcb.
inline std::string LoadCatalog(YPMSG_GCB** gcb = nullptr) {
  testkit::CaptureStdout cap;
  YPMSG_GCB* g = xkinit();
  if (gcb) *gcb = g;
  return cap.Finish();
}

// Whether out is one log line: a stamp of the C locale ("%x %X:", with a
// blank after it when blank is set), "(pid) tag- " and text.
inline bool IsLogLine(std::string_view out, const std::string& tag, const std::string& text,
                      bool blank = false) {
  const std::string_view pattern = blank ? "dd/dd/dd dd:dd:dd: " : "dd/dd/dd dd:dd:dd:";
  if (out.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    bool digit = out[i] >= '0' && out[i] <= '9';
    if (pattern[i] == 'd' ? !digit : out[i] != pattern[i]) return false;
  }
  out.remove_prefix(pattern.size());
  return out == "(" + std::to_string(getpid()) + ") " + tag + "- " + text;
}
