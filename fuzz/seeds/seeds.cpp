// main of fuzz_seeds: writes the seed inputs of every fuzz target into
// <dir>/<target>/ (default: the source tree's fuzz/corpus).  Inputs of the
// same name are overwritten; regression inputs kept beside them stay.
#include "seeds.h"
#include "tkdirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzzseeds {

namespace {
std::string g_dir = std::string(tkdirs::Source()) + "/fuzz/corpus";
int g_count = 0;
}  // namespace

void Seed(const char* target, const std::string& name, const Bytes& data) {
  std::string dir = g_dir + "/" + target;
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, data.data(), data.size()) != (ssize_t)data.size()) {
    fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
    exit(1);
  }
  close(fd);
  g_count++;
}

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

void Put(Bytes* b, const void* v, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(v);
  b->insert(b->end(), p, p + n);
}

}  // namespace fuzzseeds

int main(int argc, char** argv) {
  using namespace fuzzseeds;
  if (argc > 1) g_dir = argv[1];
  mkdir(g_dir.c_str(), 0755);
  SeedsCodecs();
  SeedsReaders();
  SeedsMdf();
  SeedsDataConn();
  SeedsRequestTables();
  SeedsSql();
  SeedsSqwlin();
  SeedsSqlview();
  printf("fuzz_seeds: %d inputs in %s\n", g_count, g_dir.c_str());
  return 0;
}
