// Whole files read into memory.
#pragma once

#include <string>

namespace testkit {

// The bytes of a file ("" when it cannot be read).
std::string FileText(const std::string& path);

}  // namespace testkit
