// Test support: paths of the build and source trees, temporary directories
// and captured standard output.
#pragma once

#include <string>

namespace testkit {

// Directory of the build tree (programs, the msg/ copy).
std::string BuildDir();
// Directory of the source tree.
std::string SourceDir();

// A fresh directory under the temporary directory, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file below the directory and returns its full path.
  std::string Write(const std::string& name, const std::string& contents) const;

 private:
  std::string path_;
};

// Captures what the process writes on standard output (descriptor 1) while
// the object lives.
class CaptureStdout {
 public:
  CaptureStdout();
  ~CaptureStdout();
  // Stops the capture (once) and returns what was written.
  std::string Finish();

 private:
  int saved_ = -1;
  int file_ = -1;
  bool done_ = false;
  std::string text_;
};

}  // namespace testkit
