/*
 * Turns machine code bytes into text for test comparisons, either as plain hex pairs or as
 * instructions listed by the external objdump. The listing path writes the bytes to a temporary
 * directory, runs objdump with its output going to a second file there, and parses that file line
 * by line. A failed run adds a test failure and yields an empty list.
 */
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "testkit.h"
#include "tkfile.h"
#include "wgtest.h"

namespace wgtestutil {

// Leading and trailing blanks vanish as well, because a space is written just before the next
// other character and not before the first.
std::string Collapse(const std::string& s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  // Room for a separating space, two digits and the terminating null.
  char b[4];
  for (uint8_t v : bytes) {
    snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : " ", v);
    s += b;
  }
  return s;
}

std::vector<DisLine> Objdump(const std::vector<uint8_t>& bytes) {
  std::vector<DisLine> lines;
  testkit::TempDir dir;
  std::string file = dir.Write("code.bin", std::string(bytes.begin(), bytes.end()));
  // Spawned rather than forked: the test process is large under the
  // sanitizers.
  std::string outfile = dir.path() + "/dis.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the open of descriptor 1: stderr then lands in the same file, and objdump's own
  // message becomes part of the failure text.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // An x86 instruction has at most 15 bytes, so a width of 16 keeps it on one line; bytes spilling
  // onto a second line would be parsed as an extra instruction.
  const char* argv[] = {"objdump", "-D", "-b", "binary", "-m", "i386:x86-64", "-M", "intel",
                        "--insn-width=16", "-w", file.c_str(), nullptr};
  pid_t pid = -1;
  int e = posix_spawnp(&pid, "objdump", &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  int st = -1;
  if (e == 0) waitpid(pid, &st, 0);
  std::string out = testkit::FileText(outfile);
  if (e != 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    ADD_FAILURE() << "objdump cannot be run (tools/dev installs binutils): " << out;
    return lines;
  }
  std::istringstream in(out);
  std::string l;
  while (std::getline(in, l)) {
    // "   offset:\tb1 b2 ... \ttext"
    size_t colon = l.find(":\t");
    if (colon == std::string::npos) continue;
    size_t first = l.find_first_not_of(' ');
    if (first >= colon || l.substr(first, colon - first).find_first_not_of("0123456789abcdef") !=
                              std::string::npos)
      continue;
    size_t tab = l.find('\t', colon + 2);
    std::string hex = l.substr(colon + 2, tab == std::string::npos ? std::string::npos : tab - colon - 2);
    DisLine d;
    d.off = (int)strtol(l.substr(first, colon - first).c_str(), nullptr, 16);
    d.len = 0;
    for (size_t i = 0; i + 1 < hex.size(); ++i)
      if (isxdigit((unsigned char)hex[i]) && isxdigit((unsigned char)hex[i + 1])) ++d.len, ++i;
    d.text = tab == std::string::npos ? "" : wgtestutil::Collapse(l.substr(tab + 1));
    // Markers of REX bits the instruction does not use.
    if (d.text.compare(0, 3, "rex") == 0) {
      size_t sp = d.text.find(' ');
      if (sp != std::string::npos) d.text = d.text.substr(sp + 1);
    }
    lines.push_back(d);
  }
  return lines;
}
