// Log lines, the tag, status messages and the diagnostic line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "hs.h"
#include "hstest.h"
#include "testkit.h"

namespace hsprint_test {

// Puts the tag back to "RYXO" when the test ends.
struct TagReset {
  // hssetpl changes a global that later tests read, and a destructor restores it even when an
  // assertion leaves the test early.
  ~TagReset() { gPrintID = gDefaultID; }
};

// A catalog of group 1 only, loaded for the test's life.
struct FixtureCatalog {
  testkit::TempDir dir;
  // Must stay declared after dir: its initializer uses the directory's path, and reverse
  // destruction puts the old catalog back before the directory object goes.
  CatalogSwap swap{dir.path()};
  FixtureCatalog() {
    dir.Write("wglobal.m",
              "#20 Library %8b has %d members, 100%% %.2f\n#21 Disk full %s\n#22 Thread failed\n");
    // The file has to be written first, since the load reads it. What the load prints is captured
    // and dropped.
    LoadCatalog();
  }
};

TEST(LogLine, StampPidTagAndText) {
  TagReset reset;
  EXPECT_EQ(gPrintID, gDefaultID);
  testkit::CaptureStdout cap;
  hsprint("hello %d\n", 5);
  std::string out = cap.Finish();
  EXPECT_TRUE(IsLogLine(out, "RYXO", "hello 5\n")) << out;
}

TEST(LogLine, TagSetAndCutAt64) {
  TagReset reset;
  const std::string label70(70, 'T');
  struct Case {
    std::string label, printed;
  } cases[] = {{"SRV", "SRV"}, {label70, label70.substr(0, 64)}, {std::string(64, 'U'), std::string(64, 'U')}};
  for (const Case& c : cases) {
    EXPECT_EQ(hssetpl(c.label.c_str()), 0);
    testkit::CaptureStdout cap;
    hsprint("x\n");
    std::string out = cap.Finish();
    EXPECT_TRUE(IsLogLine(out, c.printed, "x\n")) << out;
  }
  // After hssetpl the current tag is gPrintTag and no longer gDefaultID, hence the TagReset above.
  EXPECT_EQ(gPrintID, gPrintTag);
}

// The catalog text is a format of the message formatter (%8b is its
// blank-delimited name), never a printf format.
TEST(LogLine, StatusMessageFormatsTheCatalogText) {
  FixtureCatalog cat;
  {
    testkit::CaptureStdout cap;
    // The code carries group 1 in its upper half and message 0x14, which is 20, in its lower half.
    // %8b drops the trailing blanks of the name and %% prints one percent sign.
    hsmprnt((hs_int32_t)0x80010014, "LIB1    ", 12, 2.5);
    std::string out = cap.Finish();
    EXPECT_TRUE(IsLogLine(out, "RYXO", "Library LIB1 has 12 members, 100% 2.50\n", true)) << out;
  }
  struct Case {
    hs_int32_t rc;
    std::string text;
  } cases[] = {
      {(hs_int32_t)0x80010016, "Thread failed"},
      {(hs_int32_t)0x80010015, "Disk full "},
      {(hs_int32_t)0x80010063, "No error text. Code=-2147418013(0x80010063)\n"},
  };
  for (const Case& c : cases) {
    testkit::CaptureStdout cap;
    hserror(c.rc);
    std::string out = cap.Finish();
    EXPECT_TRUE(IsLogLine(out, "RYXO", c.text + "\n", true)) << out;
  }
}

TEST(LogLine, StatusTextIntoABoundedBuffer) {
  FixtureCatalog cat;
  const hs_int32_t rc = (hs_int32_t)0x80010015;  // "Disk full %s"
  char buf[20];
  struct Case {
    size_t size;
    int written;
    std::string text;
  } cases[] = {{20, 16, "Disk full unused"}, {17, 16, "Disk full unused"}, {16, 15, "Disk full unuse"},
               {8, 7, "Disk fu"}, {1, 0, ""}};
  for (const Case& c : cases) {
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(hssprrc(buf, c.size, rc, "unused"), c.written) << c.size;
    EXPECT_EQ(std::string(buf), c.text) << c.size;
    // Bytes past the given size must still hold the filler.
    for (size_t i = c.size; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#') << c.size << " " << i;
  }
  memset(buf, '#', sizeof buf);
  // With size 0 there is no room even for the NUL, so the buffer stays untouched.
  EXPECT_EQ(hssprrc(buf, 0, rc), 0);
  EXPECT_EQ(buf[0], '#');
}

TEST(LogLine, TraceErrorLineReturnsItsCode) {
  FixtureCatalog cat;
  struct Case {
    hs_int32_t rc;
    std::string hex, text;
  } cases[] = {
      {(hs_int32_t)0x80010016, "80010016", "Thread failed\n"},
      {-1, "ffffffff", "No error text. Code=-1(0xFFFFFFFF)\n\n"},
      {0x0405, "00000405", "No error text. Code=1029(0x405)\n\n"},
  };
  for (const Case& c : cases) {
    testkit::CaptureStdout cap;
    // Set after the capture has started, so that the capture's own system calls cannot change the
    // value being logged.
    errno = 13;
    // The macro call must stay on the very next line, or the expected line number is wrong.
    int line = __LINE__ + 1;
    hs_int32_t got = HS_TRACE_ERROR(c.rc);
    std::string out = cap.Finish();
    EXPECT_EQ(got, c.rc);
    EXPECT_TRUE(IsLogLine(out, "RYXO",
                          "HS_TRACE: file=hsprint_test.cpp line=" + std::to_string(line) +
                              " errno=13 errc=0x" + c.hex + " text=" + c.text))
        << out;
  }
}

}  // namespace hsprint_test
