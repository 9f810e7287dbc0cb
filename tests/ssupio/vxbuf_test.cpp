// Record buffers: lines (the last without a new line, exactly rclen, longer
// than rclen, empty; also with a buffer of one record), stream portions,
// print lines read and written with the carriage-control table, the switch
// from writing to reading, sizes beyond 32 bits, and the file-type map.
#include <sys/stat.h>

#include <vector>

#include "hxkit.h"

namespace vxbuf_test {

using hxkit::HxEnv;
using testkit::FileText;

class VxBuf : public HxEnv {
 protected:
  void TearDown() override {
    if (fcb_.fh >= HX_FIRSTFH) hxclose(fcb_.fh);
    HxEnv::TearDown();
  }
  // Opens a file (written first when contents are given) for its records.
  void OpenFile(const std::string& name, int32_t mode, int32_t rclen, int32_t bufsiz,
                const std::string* contents = nullptr) {
    if (contents) dir_.Write(name, *contents);
    memset(&fcb_, 0, sizeof fcb_);
    memcpy(fcb_.tag, "VX_FCB  ", 8);
    ASSERT_EQ(hxopen(&fcb_.fh, Path(name).c_str(), hxmode(mode), HX_DEV_DISK, nullptr), 0);
    storage_.assign((size_t)bufsiz, '\0');
    fcb_.rclen = rclen;
    fcb_.bufsiz = bufsiz;
    fcb_.buf = fcb_.cur = fcb_.eobuf = storage_.data();
  }
  void OpenText(const std::string& text, int32_t rclen, int32_t bufsiz) {
    OpenFile("text", 1, rclen, bufsiz, &text);
  }
  // The next line and its status.
  std::pair<std::string, int32_t> Line() {
    char* p = nullptr;
    int32_t n = -1;
    int32_t rc = vxgetv(&fcb_, &p, &n);
    return {rc == 0 || rc == HX_RC_SHORT ? std::string(p, (size_t)n) : std::string(), rc};
  }
  std::vector<std::pair<std::string, int32_t>> AllLines() {
    std::vector<std::pair<std::string, int32_t>> out;
    for (int guard = 0; guard < 100; guard++) {
      auto l = Line();
      out.push_back(l);
      if (l.second != 0 && l.second != HX_RC_SHORT) break;
    }
    return out;
  }

  VX_FCB fcb_{};
  std::vector<char> storage_;
};

using Lines = std::vector<std::pair<std::string, int32_t>>;

TEST_F(VxBuf, LineReads) {
  struct Case {
    const char* text;
    int32_t rclen, bufsiz;
    Lines want;
  } cases[] = {
      // The last line without a new line: 0, then end of file.
      {"ab\ncd", 8, 64, {{"ab", 0}, {"cd", 0}, {"", HX_RC_EOF}}},
      // A line of exactly rclen is whole; one longer is cut and skipped.
      {"abcd\nabcde\nx\n", 4, 64, {{"abcd", 0}, {"abcd", 501}, {"x", 0}, {"", HX_RC_EOF}}},
      // Empty lines.
      {"\n\nz\n", 4, 64, {{"", 0}, {"", 0}, {"z", 0}, {"", HX_RC_EOF}}},
      // A buffer of one record: the new line after a full record lies past it.
      {"abcd\nabcdefgh\nxy", 4, 4, {{"abcd", 0}, {"abcd", 501}, {"xy", 0}, {"", HX_RC_EOF}}},
      {"abcd", 4, 4, {{"abcd", 0}, {"", HX_RC_EOF}}},
      // Lines that cross buffer refills.
      {"0123\n4567\n89\nab\n", 5, 7,
       {{"0123", 0}, {"4567", 0}, {"89", 0}, {"ab", 0}, {"", HX_RC_EOF}}},
      {"", 4, 8, {{"", HX_RC_EOF}}},
  };
  int k = 0;
  for (const Case& c : cases) {
    std::string text = c.text;
    OpenFile("t" + std::to_string(k++), 1, c.rclen, c.bufsiz, &text);
    EXPECT_EQ(AllLines(), c.want) << c.text;
    hxclose(fcb_.fh);
    fcb_.fh = -1;
  }
}

TEST_F(VxBuf, StreamReads) {
  OpenText("0123456789", 4, 8);
  char* p;
  int32_t n;
  std::string got;
  EXPECT_EQ(vxgetb(&fcb_, &p, 4, &n), 0);
  got.append(p, (size_t)n);
  EXPECT_EQ(vxgetb(&fcb_, &p, 4, &n), 0);
  got.append(p, (size_t)n);
  EXPECT_EQ(vxgetb(&fcb_, &p, 4, &n), HX_RC_SHORT);
  got.append(p, (size_t)n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(got, "0123456789");
  EXPECT_EQ(fcb_.fpos, 10);
  EXPECT_EQ(vxgetb(&fcb_, &p, 4, &n), HX_RC_EOF);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(vxgetb(&fcb_, &p, 5, &n), EINVAL);  // longer than a record
}

TEST_F(VxBuf, PrintLineWrites) {
  OpenFile("p", 2, 16, 32);
  int32_t len;
  EXPECT_EQ(vxputcc(&fcb_, "first", 5, ' ', &len), 0);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(vxputcc(&fcb_, "second", 6, ' ', &len), 0);
  EXPECT_EQ(vxputcc(&fcb_, "over", 4, '+', &len), 0);
  EXPECT_EQ(vxputcc(&fcb_, "page", 4, '1', &len), 0);
  EXPECT_EQ(vxputcc(&fcb_, "two", 3, '0', &len), 0);
  EXPECT_EQ(vxputcc(&fcb_, "three", 5, '-', &len), 0);
  EXPECT_EQ(vxputcc(&fcb_, "", 0, ' ', &len), 0);  // the close completes the last line
  int32_t n;
  ASSERT_EQ(vx_write_buffer(&fcb_, &n), 0);
  EXPECT_EQ(FileText(Path("p")), "first\nsecond\rover\n\fpage\n\ntwo\n\n\nthree\n");
  EXPECT_EQ(fcb_.fsize, (int64_t)FileText(Path("p")).size());

  // The first line of a file: only a page or spacing control writes a
  // separator.
  struct Case {
    char cc;
    const char* want;
  } firsts[] = {{' ', "x"}, {'1', "\fx"}, {'0', "\n\nx"}, {'-', "\n\n\nx"}, {'P', "\rx"}, {'z', "x"}};
  int k = 0;
  for (const Case& c : firsts) {
    hxclose(fcb_.fh);
    OpenFile("q" + std::to_string(k++), 2, 8, 16);
    ASSERT_EQ(vxputcc(&fcb_, "x", 1, c.cc, &len), 0);
    ASSERT_EQ(vx_write_buffer(&fcb_, &n), 0);
    EXPECT_EQ(FileText(Path("q" + std::to_string(k - 1))), c.want) << c.cc;
  }
}

TEST_F(VxBuf, PrintLineReads) {
  OpenText("a\rb\n\fc\nabcdefg\n", 4, 64);
  char* p;
  int32_t n;
  char cc = 0;
  std::vector<std::string> got;
  for (int i = 0; i < 6; i++) {
    int32_t rc = vxgetcc(&fcb_, &p, 4, &cc, &n);
    if (rc == HX_RC_EOF) {
      got.push_back("EOF");
      break;
    }
    got.push_back(std::string(1, cc) + std::string(p, (size_t)n) + ":" + std::to_string(rc));
  }
  EXPECT_EQ(got, (std::vector<std::string>{" a:0", "+b:0", "1c:0", " abcd:501", " fg:0", "EOF"}));
  EXPECT_EQ(vxgetcc(&fcb_, &p, 4, nullptr, &n), HX_RC_EOF);
}

TEST_F(VxBuf, WriteThenReadBack) {
  OpenFile("w", 3, 8, 32);
  int32_t len;
  for (const char* s : {"one\n", "two\n", "three\n"}) ASSERT_EQ(vxputb(&fcb_, s, (int32_t)strlen(s), &len), 0);
  EXPECT_EQ(fcb_.fsize, 14);
  // Back to the start, as a note and point would; the pending bytes are
  // written before the read and the read does not see stale buffer bytes.
  fcb_.fpos = 0;
  auto lines = AllLines();
  EXPECT_EQ(lines, (Lines{{"one", 0}, {"two", 0}, {"three", 0}, {"", HX_RC_EOF}}));
  EXPECT_EQ(FileText(Path("w")), "one\ntwo\nthree\n");
  // Writing after reading starts the buffer at the current position.
  fcb_.fpos = 4;
  ASSERT_EQ(vxputb(&fcb_, "TWO\n", 4, &len), 0);
  int32_t n;
  ASSERT_EQ(vx_write_buffer(&fcb_, &n), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(FileText(Path("w")), "one\nTWO\nthree\n");
}

TEST_F(VxBuf, SizeBeyondThirtyTwoBits) {
  OpenFile("big", 8, 8, 16);
  const int64_t at = (int64_t)3 << 30;  // 3 GiB, a sparse file
  fcb_.fpos = at;
  int32_t len;
  ASSERT_EQ(vxputb(&fcb_, "tail", 4, &len), 0);
  EXPECT_EQ(fcb_.fsize, at + 4);
  int32_t n;
  ASSERT_EQ(vx_write_buffer(&fcb_, &n), 0);
  EXPECT_EQ(hxfsize(fcb_.fh), at + 4);
  EXPECT_EQ(hxftrun(fcb_.fh, 0), 0);
}

TEST_F(VxBuf, FileTypes) {
  char type[9] = "listing ";
  char ext[4] = "";
  EXPECT_EQ(vxftype(type, ext), 0);
  EXPECT_STREQ(ext, "LST");
  char blank[9] = "        ";
  char e2[4] = "msg";
  EXPECT_EQ(vxftype(blank, e2), 0);
  EXPECT_EQ(std::string(blank, 8), "MESSAGE ");
  char t3[9] = "PICTURE ";
  EXPECT_EQ(vxftype(t3, ext), -1);
  char t4[9] = "";
  EXPECT_EQ(vxext_to_ftype("dbf", t4), 0);
  EXPECT_EQ(std::string(t4, 8), "DBF     ");
  EXPECT_EQ(vxext_to_ftype("", t4), 0);
  EXPECT_EQ(std::string(t4, 8), "        ");
  EXPECT_EQ(vxftype_to_ext("Zul     ", ext), 0);
  EXPECT_STREQ(ext, "ZUL");

  char name[] = "file.dat.lst";
  EXPECT_EQ(vxextq(name, "lst"), name + 8);
  EXPECT_EQ(vxextq(name, "LST"), nullptr);
  char padded[] = "  ab  ";
  char* t = vxtrim(padded);
  EXPECT_STREQ(t, "ab");
  EXPECT_EQ(vx_rcfmt(0x3FF), 0x2F);
  EXPECT_EQ(vx_rcfmt_mod(0x3FF), 0x3D4);
  EXPECT_EQ(vxvalft(1, "x"), 0);
}

}  // namespace vxbuf_test
