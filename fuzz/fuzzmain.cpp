// main of the replay program: "replay_fuzz TARGET PATH..." runs the fuzz
// target named TARGET once over every file named on the command line, and
// every file of every directory named there (sorted by name), then says how
// many inputs it ran.  A sanitizer report
// or a crash ends the program with a failure, so a checked-in input that
// brings back a mended fault fails the test.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzreplay.h"

namespace {

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    out->insert(out->end(), buf, buf + n);
  }
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const FuzzTarget* target = nullptr;
  for (const FuzzTarget* t = kFuzzTargets; argc > 1 && t->name; ++t)
    if (strcmp(t->name, argv[1]) == 0) target = t;
  if (target == nullptr) {
    fprintf(stderr, "replay: %s%s is not a fuzz target; usage: replay_fuzz TARGET PATH...\n",
            argc > 1 ? "" : "(none)", argc > 1 ? argv[1] : "");
    return 2;
  }
  if (target->init) target->init(&argc, &argv);
  std::vector<std::string> files;
  for (int i = 2; i < argc; i++) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      return 2;
    }
    if (!S_ISDIR(st.st_mode)) {
      files.push_back(argv[i]);
      continue;
    }
    DIR* d = opendir(argv[i]);
    if (d == nullptr) {
      fprintf(stderr, "replay: cannot list %s\n", argv[i]);
      return 2;
    }
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(std::string(argv[i]) + "/" + e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    files.insert(files.end(), names.begin(), names.end());
  }
  if (files.empty()) {
    fprintf(stderr, "replay: no inputs\n");
    return 2;
  }
  std::vector<uint8_t> data;
  for (const std::string& f : files) {
    if (!ReadFile(f, &data)) {
      fprintf(stderr, "replay: cannot read %s\n", f.c_str());
      return 2;
    }
    // An exact-size heap copy, so that a read past the end is caught.
    uint8_t* copy = static_cast<uint8_t*>(malloc(data.size() ? data.size() : 1));
    std::copy(data.begin(), data.end(), copy);
    target->one(copy, data.size());
    free(copy);
  }
  printf("replay: %zu inputs\n", files.size());
  return 0;
}
