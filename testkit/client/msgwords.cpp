// The words of a status from the server's message catalog (see msgwords.h).
#include "msgwords.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace sqlsh {

namespace {

// Turns a status code into words. CatalogText splits the code into a group and a message number,
// finds the catalog file whose first line names that group and reads the message from it. When the
// message has conversions, StatusWords searches the log for a line that fits the fixed pieces
// around them, so that the real arguments show; without one, the gaps become dots. CatalogDirs
// supplies the directories to search.
bool Blank(char c) { return c == ' ' || c == '\t'; }

// The group a catalog file says it holds (its first line "; Message group
// N."), or -1.
int FileGroup(const std::string& path) {
  std::ifstream in(path);
  std::string first;
  if (!std::getline(in, first)) return -1;
  static const char kHead[] = "; Message group ";
  if (first.compare(0, sizeof kHead - 1, kHead) != 0) return -1;
  const char* p = first.c_str() + sizeof kHead - 1;
  // strtol would also take leading blanks or a sign, so a digit is demanded first.
  if (!isdigit((unsigned char)*p)) return -1;
  long g = strtol(p, nullptr, 10);
  return g >= 0 && g <= 255 ? (int)g : -1;
}

// Message `number` of one catalog file; false when it has none.
bool FindMessage(const std::string& path, int number, std::string* text) {
  std::ifstream in(path);
  std::string line;
  // A message line without a number counts on from the one before: "# A 5 x", "# B y" and "# C 10
  // z" are messages 5, 6 and 10.
  int current = 0;
  bool found = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '!') {
      // A line starting with "!" continues the message above it; it is joined with one blank, and
      // skipped while the wanted message is not yet found.
      if (!found) continue;
      size_t p = 1;
      while (p < line.size() && Blank(line[p])) ++p;
      *text += " " + line.substr(p);
      continue;
    }
    // Empty lines were skipped above and do not end a message; another line that does not start
    // with "!" does.
    if (found) break;  // the message ended
    if (line[0] != '#') continue;
    size_t p = 1;
    while (p < line.size() && Blank(line[p])) ++p;
    if (p < line.size() && isalpha((unsigned char)line[p])) {  // a label
      while (p < line.size() && !Blank(line[p])) ++p;
      while (p < line.size() && Blank(line[p])) ++p;
    }
    if (p < line.size() && isdigit((unsigned char)line[p])) {
      long n = 0;
      for (; p < line.size() && isdigit((unsigned char)line[p]); ++p)
        if (n <= INT_MAX / 10) n = n * 10 + (line[p] - '0');
      while (p < line.size() && Blank(line[p])) ++p;
      current = (int)n;
    } else {
      ++current;
    }
    if (current == number) {
      *text = line.substr(p);
      found = true;
    }
  }
  while (found && !text->empty() && Blank(text->back())) text->pop_back();
  return found;
}

// The pieces of a message text between its conversions (%s, %.*s, %ld
// ...; "%%" is a percent sign).
std::vector<std::string> Pieces(const std::string& t) {
  // Starts with one empty piece, so the result is never empty, which Matches and StatusWords rely
  // on. "File %s has %d rows" gives "File ", " has " and " rows".
  std::vector<std::string> out(1);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%') {
      out.back() += t[i];
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '%') {
      out.back() += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < t.size() && strchr("-+ #0123456789.*hlLqjzt", t[j])) ++j;
    if (j < t.size()) {
      i = j;  // the conversion letter
      out.emplace_back();
    }
  }
  return out;
}

// True when `line` is the text `pieces` with something in each gap.
bool Matches(const std::string& line, const std::vector<std::string>& pieces) {
  if (line.compare(0, pieces[0].size(), pieces[0]) != 0) return false;
  size_t at = pieces[0].size();
  for (size_t k = 1; k < pieces.size(); ++k) {
    const std::string& p = pieces[k];
    // The last piece must end the line. The size test keeps it from overlapping the text already
    // matched: pieces "a" and "a" do not match the line "a". A gap may be empty.
    if (k + 1 == pieces.size()) return line.size() >= at + p.size() && line.compare(line.size() - p.size(), p.size(), p) == 0;
    size_t f = line.find(p, at);
    if (f == std::string::npos) return false;
    at = f + p.size();
  }
  // Reached only with a single piece, where the whole line must equal it.
  return at == line.size();
}

}  // namespace

std::vector<std::string> CatalogDirs() {
  std::vector<std::string> dirs;
  // A MSGPATH that is set and not empty replaces the built-in directories altogether; empty parts
  // between colons are dropped.
  if (const char* mp = getenv("MSGPATH"); mp && *mp) {
    std::string all = mp;
    size_t at = 0;
    for (;;) {
      size_t c = all.find(':', at);
      std::string d = all.substr(at, c == std::string::npos ? std::string::npos : c - at);
      if (!d.empty()) dirs.push_back(d);
      if (c == std::string::npos) break;
      at = c + 1;
    }
    return dirs;
  }
  char exe[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length. On failure the
  // list stays empty.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string d(exe, (size_t)n);
    d = d.substr(0, d.rfind('/'));
    dirs.push_back(d + "/msg");
    dirs.push_back(d + "/../share/ryxobase/msg");
  }
  return dirs;
}

std::string CatalogText(const std::vector<std::string>& dirs, int32_t rc) {
  // The unsigned cast keeps the shifts well defined for negative codes, and the top byte is
  // ignored. 0x0005020A gives group 5 and number 10 + 200 * 2 = 410.
  const int group = (int)(((uint32_t)rc >> 16) & 0xFF);
  const int number = (int)((uint32_t)rc & 0xFF) + 200 * (int)(((uint32_t)rc >> 8) & 0xFF);
  if (number < 1) return "";
  for (const std::string& d : dirs) {
    DIR* dir = opendir(d.c_str());
    if (!dir) continue;
    std::string file;
    while (struct dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.size() > 2 && name.compare(name.size() - 2, 2, ".m") == 0 && FileGroup(d + "/" + name) == group) {
        file = d + "/" + name;
        break;
      }
    }
    closedir(dir);
    std::string text;
    // When this directory has no file for the group, or the file lacks the message, the search
    // goes on in the next directory.
    if (!file.empty() && FindMessage(file, number, &text)) {
      // "%1z" and its kind: the server's mark of an error, warning or note.
      if (text.size() >= 3 && text[0] == '%' && isdigit((unsigned char)text[1]) && text[2] == 'z') text.erase(0, 3);
      return text;
    }
  }
  return "";
}

std::string StatusWords(const std::vector<std::string>& dirs, int32_t rc, const std::string& log) {
  std::string text = CatalogText(dirs, rc);
  std::vector<std::string> pieces = Pieces(text);
  // Without conversions there are no arguments to look for, so the log is not read; this also
  // covers a message that was not found, which gives an empty string.
  if (pieces.size() == 1) return pieces[0];
  // The server's own line of this message, with its arguments.
  size_t at = 0;
  std::string found;
  while (at < log.size()) {
    size_t e = log.find('\n', at);
    std::string line = log.substr(at, e == std::string::npos ? std::string::npos : e - at);
    while (!line.empty() && (line.back() == '\r' || Blank(line.back()))) line.pop_back();
    // The log's lines may carry a kind before the text ("ERROR: ...").
    std::vector<size_t> starts = {0};
    // Each position after ": " is tried as the start of the message, the line's own start first:
    // "ERROR: File x" gives 0 and 7.
    for (size_t f = line.find(": "); f != std::string::npos; f = line.find(": ", f + 1)) starts.push_back(f + 2);
    for (size_t s : starts)
      if (Matches(line.substr(s), pieces)) {
        found = line.substr(s);
        break;
      }
    if (!found.empty()) break;
    if (e == std::string::npos) break;
    at = e + 1;
  }
  if (!found.empty()) return found;
  std::string plain;
  // No log line fitted: "File %s has %d rows" becomes "File ... has ... rows".
  for (size_t k = 0; k < pieces.size(); ++k) plain += (k ? "..." : "") + pieces[k];
  return plain;
}

}  // namespace sqlsh
