// The message catalog: file format, lookups, status texts and MSGPATH.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hs.h"
#include "hstest.h"
#include "testkit.h"
#include "tkfile.h"

namespace hsmsg_test {

// The texts xkread gives along with -1: for a group number out of range, for a group whose file
// was not loaded, and for a number the group does not hold.
const std::string kBadGroup = "***BAD MESSAGE GROUP***";
const std::string kNotFound = "***MESSAGE NOT FOUND***";
const std::string kBadNumber = "***BAD MESSAGE NUMBER***";

// The expected fallback text of hsstrer. Decimal and hex show the same 32 bits, so -1 reads
// Code=-1(0xFFFFFFFF). The longest result is 44 characters, well within the buffer.
std::string NoText(hs_int32_t rc) {
  char buf[64];
  snprintf(buf, sizeof buf, "No error text. Code=%d(0x%X)\n", rc, (unsigned)rc);
  return buf;
}

// xkread of grp/no answers -1 and the marker text.
void ExpectMarker(int grp, int no, const std::string& marker) {
  Lookup l = Read(grp, no);
  EXPECT_EQ(l.rc, -1) << grp << "/" << no;
  EXPECT_EQ(l.text, marker) << grp << "/" << no;
}

// Takes over the stream: it is closed here, so callers must not use or close fp afterwards.
std::string ReadFile(FILE* fp) {
  std::string s;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
  fclose(fp);
  return s;
}

// ------------------------------------------------------------ file format

struct ParseCase {
  const char* what;
  std::string file;  // the text of wglobal.m (group 1, at most 100 messages)
  // The count the loaded group must show, which is the number of the file's last message and not
  // its highest.
  int msgmax;
  std::vector<std::pair<int, std::string>> found;  // number and text
  // Gaps, empty messages and numbers above msgmax, which must all give the bad-number marker.
  std::vector<int> bad;                           // numbers answered as bad
};

TEST(Catalog, ParsesTheLineFormat) {
  // A # without a number takes the previous number plus one, so after 7 comes 8. In the first case
  // the file ends with 3, so 10 is out of reach though it was read. A continuation replaces its
  // leading blanks by one, even when the text so far is empty. The length limit is met exactly
  // twice: 300 + 1 + 210 = 511 for joined text, and 3 + 508 = 511 for a whole line.
  const ParseCase cases[] = {
      {"explicit and implicit numbers", "#1 one\n# (two)\n#10 ten\n#3 three\n", 3,
       {{1, "one"}, {2, "(two)"}, {3, "three"}}, {4, 9, 10, 11}},
      {"a line with only a number", "#1 a\n#12\n", 12, {{1, "a"}}, {11, 12}},
      {"continuations join with one blank", "#1 first\n! second\n!\tthird\n#2 next\n", 2,
       {{1, "first second third"}, {2, "next"}}, {}},
      {"labels, tabs and blanks before the newline",
       "#MSGA 4 labelled\n#\t7\ttabbed  \n# LBL plain\n", 8,
       {{4, "labelled"}, {7, "tabbed  "}, {8, "plain"}}, {5, 6}},
      {"other lines are ignored", "; comment\n\n  #not a message\n#1 x\n", 1, {{1, "x"}}, {}},
      {"last line without a newline keeps its text", "#1 a\n#2 last", 2,
       {{1, "a"}, {2, "last"}}, {}},
      {"last line without a newline loses trailing blanks", "#1 tail   ", 1, {{1, "tail"}}, {}},
      {"number glued to its text", "#5abc\n", 5, {{5, "abc"}}, {1, 4}},
      {"a line of # alone is an empty message", "#1 a\n#\n#3 c\n", 3, {{1, "a"}, {3, "c"}},
       {2}},
      {"continuation of an empty message", "#1\n! more\n", 1, {{1, " more"}}, {}},
      {"an overlong comment line is ignored", "; " + std::string(600, 'x') + "\n#1 ok\n", 1,
       {{1, "ok"}}, {}},
      {"511 characters through continuations",
       "#1 " + std::string(300, 'a') + "\n!" + std::string(210, 'b') + "\n", 1,
       {{1, std::string(300, 'a') + " " + std::string(210, 'b')}}, {}},
      {"a final message line of 511 characters", "#1 " + std::string(508, 'c'), 1,
       {{1, std::string(508, 'c')}}, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    dir.Write("wglobal.m", c.file);
    // Declared after the directory, so it is destroyed first, while the files it points at still
    // exist.
    CatalogSwap swap(dir.path());
    YPMSG_GCB* gcb;
    std::string out = LoadCatalog(&gcb);
    ASSERT_NE(gcb, nullptr) << out;
    // Must be an ASSERT, since the lines below read through this pointer.
    ASSERT_NE(gcb->msggrp[1], nullptr);
    EXPECT_EQ(gcb->msgtbl, msgtbl);
    EXPECT_EQ(gcb->msggrp[1]->msgmax, c.msgmax);
    for (const auto& [no, text] : c.found) {
      Lookup l = Read(1, no);
      EXPECT_EQ(l.rc, 0) << no;
      EXPECT_EQ(l.text, text) << no;
    }
    for (int no : c.bad) ExpectMarker(1, no, kBadNumber);
  }
}

TEST(Catalog, GroupCountIsTheLastNumberOfTheFile) {
  testkit::TempDir dir;
  // The lower number comes last, so the count becomes 807 and message 1500 is hidden although it
  // is in the file.
  dir.Write("ryxomsg.m", "#1500 top\n#807 Out of memory.\n");
  CatalogSwap swap(dir.path());
  LoadCatalog();
  ASSERT_NE(YKGCB, nullptr);
  EXPECT_EQ(YKGCB->msggrp[0]->msgmax, 807);
  EXPECT_EQ(Read(0, 807).text, "Out of memory.");
  ExpectMarker(0, 1500, kBadNumber);
}

struct FailCase {
  const char* what;
  std::string file;  // wglobal.m; a sound ryxomsg.m is loaded before it
  std::string log;   // what the failure writes
};

TEST(Catalog, MalformedFileLeavesNoCatalog) {
  // Several cases sit one past a limit that ParsesTheLineFormat meets: 300 + 1 + 211 = 512
  // characters of joined text, a continuation line of 1 + 511, and number 101 in a group of 100,
  // given outright or reached by counting on from 100.
  const FailCase cases[] = {
      {"number above the group maximum", "#1 a\n#101 x\n", "Reached max number of msgs 100\n"},
      {"implicit number above the maximum", "#100 a\n# b\n", "Reached max number of msgs 100\n"},
      {"continued text over 511",
       "#1 " + std::string(300, 'a') + "\n!" + std::string(211, 'b') + "\n",
       "Reached max size of msg 512\n"},
      {"final # without a newline", "#1 a\n#", "Missing message #\n"},
      {"final # and blanks without a newline", "#1 a\n# \t", "Missing message # \t\n"},
      {"message number 0", "#1 a\n#0 zero\n", "Message number 0 below 1 in wglobal.m\n"},
      {"continuation before any message", "; head\n! orphan\n#1 a\n",
       "Continuation line before any message in wglobal.m\n"},
      {"message line longer than 511", "#1 " + std::string(600, 'x') + "\n#2 b\n",
       "Reached max size of msg 512\n"},
      {"continuation line longer than 511", "#1 a\n!" + std::string(511, 'x') + "\n",
       "Reached max size of msg 512\n"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    // A good file for group 0, so the checks below prove that one malformed file costs the whole
    // catalog and not just its own group.
    dir.Write("ryxomsg.m", "#807 Out of memory.\n");
    dir.Write("wglobal.m", c.file);
    CatalogSwap swap(dir.path());
    YPMSG_GCB* gcb;
    std::string out = LoadCatalog(&gcb);
    EXPECT_EQ(gcb, nullptr);
    EXPECT_EQ(YKGCB, nullptr);
    EXPECT_NE(out.find(c.log), std::string::npos) << out;
    // Values xkread could not produce itself, to show that it leaves both outputs alone when there
    // is no catalog.
    const char* buf = "untouched";
    int len = -7;
    testkit::CaptureStdout again;
    int rc = xkread(0, 807, &buf, &len);
    again.Finish();
    EXPECT_EQ(rc, HS_RC_NOCAT);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(len, -7);
    testkit::CaptureStdout cap;  // each lookup tries the load again
    std::string text = hsstrer(HS_RC_NOMEM);
    cap.Finish();
    // Message 807 is present in the good file, yet the fallback text must come back, because no
    // catalog was kept.
    EXPECT_EQ(text, NoText(HS_RC_NOMEM));
  }
}

TEST(Catalog, MissingFileLeavesOnlyItsGroupEmpty) {
  testkit::TempDir dir;
  // Group 6 is the only one with a file. Unlike a malformed file, an absent one is logged and the
  // load still succeeds.
  dir.Write("xffile.m", "#1 x\n");
  CatalogSwap swap(dir.path());
  YPMSG_GCB* gcb;
  std::string out = LoadCatalog(&gcb);
  ASSERT_NE(gcb, nullptr);
  // errno 2 is ENOENT, so the log names the cause as a file that does not exist.
  EXPECT_NE(out.find("- Message file wglobal.m open failed: errno=2\n"), std::string::npos)
      << out;
  ExpectMarker(1, 1, kNotFound);
  EXPECT_EQ(Read(6, 1).text, "x");
}

TEST(Catalog, MarkersForGroupsAndNumbersOutOfRange) {
  testkit::TempDir dir;
  dir.Write("xffile.m", "#1 x\n");
  CatalogSwap swap(dir.path());
  LoadCatalog();
  // Groups run from 0 to 10, so 11 is the first one past the end.
  const std::pair<int, int> badgroup[] = {{11, 1}, {255, 1}, {-1, 1}};
  for (auto [grp, no] : badgroup) ExpectMarker(grp, no, kBadGroup);
  // The group holds a single message: 0 and -3 lie below its range, 2 and 11 above.
  for (int no : {0, -3, 2, 11}) ExpectMarker(6, no, kBadNumber);
}

TEST(Catalog, FirstLoadRacedByThreadsLoadsOnce) {
  testkit::TempDir dir;
  dir.Write("xffile.m", "#1 x\n");
  CatalogSwap swap(dir.path());
  testkit::CaptureStdout cap;  // missing groups are logged
  std::vector<YPMSG_GCB*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element of a vector that is not resized, so the threads need no
  // lock here. The index is captured by value because the loop goes on changing it.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = xkinit(); });
  for (auto& t : threads) t.join();
  cap.Finish();
  ASSERT_NE(seen[0], nullptr);
  // A second load would show up as a different pointer in one of the slots.
  for (YPMSG_GCB* g : seen) EXPECT_EQ(g, seen[0]);
  EXPECT_EQ(YKGCB, seen[0]);
}

// ----------------------------------------------------------- status texts

TEST(StatusText, TextsOfCodes) {
  testkit::TempDir dir;
  dir.Write("ryxomsg.m", "#807 Out of memory.\n");
  // Three texts that begin with a percent sign: only the first holds a directive that hsstrer
  // takes off.
  dir.Write("wglobal.m", "#7 %2zWatch out\n#8 %z\n#9 %1x keep\n");
  CatalogSwap swap(dir.path());
  LoadCatalog();
  // Bits 16 and up, without the top bit, give the group: 0x00010007 and 0x80010008 both look in
  // group 1. Whatever finds no message ends in the fallback text, which shows the code as it was
  // passed.
  const std::pair<hs_int32_t, std::string> cases[] = {
      {0, "No error text. Code=0(0x0)\n"},
      {(hs_int32_t)0x800B0001, NoText((hs_int32_t)0x800B0001)},  // group 11
      {(hs_int32_t)0x80000407, "Out of memory."},
      {(hs_int32_t)0x00010007, "Watch out"},   // kind directive stripped
      {(hs_int32_t)0x80010008, "%z"},          // too short to be a directive
      {(hs_int32_t)0x80010009, "%1x keep"},    // not a kind directive
      {(hs_int32_t)0x80010000, NoText((hs_int32_t)0x80010000)},  // number 0
      {(hs_int32_t)0x80000000, NoText((hs_int32_t)0x80000000)},  // group 0, number 0
      {(hs_int32_t)0x80000007, NoText((hs_int32_t)0x80000007)},  // not in the file
      {(hs_int32_t)0x80020001, NoText((hs_int32_t)0x80020001)},  // group without file
      {-1, "No error text. Code=-1(0xFFFFFFFF)\n"},
  };
  for (const auto& [rc, text] : cases) EXPECT_EQ(hsstrer(rc), text) << std::hex << rc;
  // The catalog still holds the directive, so stripping is done by hsstrer and not at load time.
  EXPECT_EQ(Read(1, 7).text, "%2zWatch out");
}

TEST(StatusText, UnknownCodeBufferIsPerThread) {
  ASSERT_EQ(hsgblinit(), 0);
  const char* mine = UnknownError(111);
  std::string theirs;
  const char* theirptr = nullptr;
  std::thread t([&] {
    theirptr = UnknownError(222);
    // Copied inside the thread, because the buffer belongs to it and may be gone after the join.
    // The pointer itself is used later only for comparing addresses.
    theirs = theirptr;
  });
  t.join();
  EXPECT_NE(mine, theirptr);
  // Still the first text, although the other thread has formatted its own since. This has to be
  // checked before the next call, which reuses the buffer and overwrites it.
  EXPECT_STREQ(mine, "No error text. Code=111(0x6F)\n");
  EXPECT_EQ(theirs, "No error text. Code=222(0xDE)\n");
  EXPECT_EQ(UnknownError(333), mine);  // the thread keeps its buffer
}

// -------------------------------------------------------------- MSGPATH

class ScopedCwd {
 public:
  // The old directory is saved in the initializer, before the change. The working directory
  // belongs to the whole process, so other threads see the change too.
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  // Goes back even when an ASSERT ends the test early, so later tests find their relative paths
  // unchanged.
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// OpenMsgFile(msgpath, "f.m") opens a file holding want, or (want empty)
// finds none.
void ExpectOpens(const char* msgpath, const std::string& want) {
  // A null msgpath stands for an unset variable and cannot be printed as a string, hence the
  // substitute text.
  SCOPED_TRACE(msgpath ? msgpath : "(unset)");
  FILE* fp = OpenMsgFile(msgpath, "f.m");
  if (want.empty()) {
    EXPECT_EQ(fp, nullptr);
    // ENOENT is expected even when several directories were tried in vain.
    EXPECT_EQ(errno, ENOENT);
    if (fp) fclose(fp);
  } else {
    // An ASSERT, as ReadFile cannot take a null stream.
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(ReadFile(fp), want);
  }
}

TEST(MsgPath, DirectoriesAreTriedInOrderWithOneSlash) {
  testkit::TempDir dir;
  const std::string d = dir.path();
  dir.Write("d1/f.m", "one");
  dir.Write("d2/f.m", "two");
  dir.Write("af.m", "decoy");  // what "a" + "f.m" would open without the slash
  // Empty, so a search through it has to move on to the next element; joined without a slash, it
  // would find the decoy instead.
  std::filesystem::create_directories(d + "/a");
  // A directory that has the file's own name. On Linux, opening one for reading succeeds and only
  // the read fails, so a successful open alone does not prove that a file was found.
  std::filesystem::create_directories(d + "/dirnamed/f.m");

  // Elements appear with and without a trailing slash, and both d1 and d2 hold the file, so the
  // contents tell which was tried first.
  struct Case {
    std::string msgpath;
    std::string want;  // contents, or "" for no file
  } cases[] = {
      {d + "/d1:" + d + "/d2/", "one"},
      {d + "/d2/:" + d + "/d1", "two"},
      {d + "/none:" + d + "/d2/", "two"},
      {d + "/a:" + d + "/d2", "two"},
      {d + "/dirnamed:" + d + "/d1", "one"},  // a directory of that name is passed over
      {d + "/none", ""},
  };
  for (const Case& c : cases) ExpectOpens(c.msgpath.c_str(), c.want);
}

TEST(MsgPath, EmptyElementIsTheCurrentDirectoryButNotAtTheEnd) {
  testkit::TempDir dir;
  const std::string d = dir.path();
  dir.Write("cwd/f.m", "here");
  dir.Write("d2/f.m", "two");
  // Declared after the temporary directory, so the process leaves it again before it is removed.
  ScopedCwd cwd(d + "/cwd");
  const std::string d2 = d + "/d2", none = d + "/none";
  struct Case {
    // Kept apart from msgpath because unset is passed as a null pointer and not as an empty
    // string; both must mean the current directory.
    bool unset;
    std::string msgpath;
    std::string want;  // contents, or "" for no file
  } cases[] = {
      {true, "", "here"},
      {false, "", "here"},
      {false, ":" + d2, "here"},
      {false, none + "::" + d2, "here"},
      {false, none + ":", ""},  // the trailing empty element is not tried
      {false, none + ":" + d2 + ":", "two"},
  };
  for (const Case& c : cases) ExpectOpens(c.unset ? nullptr : c.msgpath.c_str(), c.want);
}

TEST(MsgPath, PathOfAtMost1023Characters) {
  testkit::TempDir dir;
  // A directory whose name plus "/" and "f.m" is exactly 1023 characters,
  // and one a character longer.
  std::string deep = dir.path();
  while (deep.size() < 1023 - 4 - 250) deep += "/" + std::string(200, 'p');
  // The loop above stops once the path has at least 769 characters, and as each round adds 201, at
  // most 969 if it began shorter. That leaves 49 to 249 for this last name, so it stays a legal
  // single name, even with one more character added below.
  std::string fit = deep + "/" + std::string(1023 - 4 - deep.size() - 1, 'q');
  // The 4 counts the slash and the three characters of the file name.
  ASSERT_EQ(fit.size() + 4, 1023u);
  std::string over = fit + "r";
  // The file exists in both directories, so a failure for the longer path can only come from its
  // length.
  for (const std::string& p : {fit, over}) {
    std::filesystem::create_directories(p);
    std::ofstream(p + "/f.m") << "deep";
  }
  // With the slash already there none is added, so both spellings come to 1023 characters.
  for (const std::string& mp : {fit, fit + "/"}) {
    FILE* fp = OpenMsgFile(mp.c_str(), "f.m");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(ReadFile(fp), "deep");
  }
  EXPECT_EQ(OpenMsgFile(over.c_str(), "f.m"), nullptr);
  // A different error from the ENOENT of a file that is not found, so the caller can tell the two
  // apart.
  EXPECT_EQ(errno, ENAMETOOLONG);
}

// ------------------------------------------------------- shipped catalog

TEST(ShippedCatalog, AllElevenFilesLoadCleanly) {
  CatalogSwap swap(testkit::SourceDir() + "/msg");
  YPMSG_GCB* gcb;
  std::string out = LoadCatalog(&gcb);
  ASSERT_NE(gcb, nullptr) << out;
  // A missing file would be logged here, so silence means that each group found its file.
  EXPECT_EQ(out, "");
  for (int g = 0; g < YK_NGROUPS; ++g) EXPECT_NE(gcb->msggrp[g], nullptr) << msgtbl[g].name;
  // Codes from groups 0, 1 and 4, with and without the top bit; 0x00000410 and 0x80000410 differ
  // in that bit alone, and both need a text.
  const hs_int32_t codes[] = {
      0x00000405, (hs_int32_t)0x80000406, (hs_int32_t)0x80000407, (hs_int32_t)0x80000408,
      (hs_int32_t)0x8000040E, (hs_int32_t)0x8000040F, (hs_int32_t)0x80000410, 0x00000410,
      (hs_int32_t)0x80000411, (hs_int32_t)0x80000413, (hs_int32_t)0x80000414,
      (hs_int32_t)0x80000415, (hs_int32_t)0x80000416, (hs_int32_t)0x8000041A,
      (hs_int32_t)0x8000041F, (hs_int32_t)0x80010003, (hs_int32_t)0x80010005,
      (hs_int32_t)0x80040001, (hs_int32_t)0x80040002, 0x00040031,
  };
  for (hs_int32_t rc : codes) {
    std::string text = hsstrer(rc);
    EXPECT_EQ(text.find("No error text."), std::string::npos) << std::hex << rc;
    // A percent sign left over would mean a directive that hsstrer did not strip.
    EXPECT_EQ(text.find('%'), std::string::npos) << std::hex << rc;
  }
  EXPECT_STREQ(hsstrer(HS_RC_NOMEM), "Out of memory.");
}

// A group's count is the number of its file's last message, so each shipped
// file must hold its messages in ascending order: a lower number appended
// at the end would hide every message above it.  (tools/msgsort mends it.)
TEST(ShippedCatalog, FilesHoldAscendingExplicitNumbers) {
  for (int g = 0; g < YK_NGROUPS; ++g) {
    std::istringstream in(testkit::FileText(testkit::SourceDir() + "/msg/" + msgtbl[g].name));
    // An empty file would pass the loop below without a single check.
    ASSERT_FALSE(in.str().empty()) << msgtbl[g].name;
    std::string line;
    long last = 0;
    while (std::getline(in, line)) {
      // Comments and continuation lines carry no number and are passed over.
      if (line.empty() || line[0] != '#') continue;
      size_t i = line.find_first_not_of(" \t", 1);
      // A bare # is turned down here, though the loader accepts it as an empty message.
      ASSERT_NE(i, std::string::npos) << msgtbl[g].name << ": " << line;
      // Also stricter than the loader, which allows labels and implied numbers. The cast is needed
      // because isdigit is undefined for negative values, which a plain char may hold.
      ASSERT_TRUE(isdigit((unsigned char)line[i])) << msgtbl[g].name << ": " << line;
      long n = strtol(line.c_str() + i, nullptr, 10);
      // Strictly greater, starting from 0, so duplicates and the number 0 fail as well as a step
      // backwards.
      EXPECT_GT(n, last) << msgtbl[g].name << ": " << line;
      // A number above the group's maximum would make the load fail and leave no catalog.
      EXPECT_LE(n, msgtbl[g].msgmax) << msgtbl[g].name << ": " << line;
      last = n;
    }
  }
}

}  // namespace hsmsg_test
