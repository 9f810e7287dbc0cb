// The parts of `ryxoclient sql` that need no server: cutting the input into
// statements, telling a query from other statements, and showing result
// sets as an aligned table or as CSV with the columns' formats applied.
// Kept apart from the client program so that tests can drive them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sqlsh {

// One statement cut from the input: its text without the closing ';'
// (comments blanked, so that positions the server reports still count from
// its first byte), the input line it starts on, and whether it was ended by
// a ';' (false only for what Finish hands back).
struct Statement {
  std::string text;
  int line = 1;
  bool ended = true;
};

// Cuts input text into statements at ';' outside quoted texts ('...',
// "...", a doubled quote inside staying part of the text) and comments
// (/* ... */ and -- up to the end of the line).  Text may come in any
// pieces (lines from a terminal, a whole file).  Statements holding only
// blanks and comments are dropped.
class Splitter {
 public:
  // Takes more input; the statements it completes go to *out.
  void Feed(const std::string& text, std::vector<Statement>* out);
  // True while part of a statement is waiting for its ';'.
  bool Pending() const;
  // The input line being read (from 1).
  int Line() const { return line_; }
  // The waiting text as a statement that was not ended (its `ended`
  // false); false when nothing is waiting.  The splitter starts afresh.
  bool Finish(Statement* st);
  // Drops what is waiting (a person's Ctrl-C at the prompt).
  void Reset();
  // What the prompt says: "" outside anything, else the open quote or
  // "/*" of the text so far.
  std::string Open() const;

 private:
  enum class State { kText, kSingle, kDouble, kLineComment, kBlockComment };
  void Emit(std::vector<Statement>* out);
  State state_ = State::kText;
  std::string cur_;
  int line_ = 1;       // the input line being read
  int base_ = 1;       // the line that cur_ begins on
  bool star_ = false;  // the byte before was '*' inside a block comment
  bool dash_ = false;  // the byte before was '-' in text
  bool slash_ = false; // the byte before was '/' in text
};

// The first byte of `text` that is no SQL text (a control byte other than
// tab, line feed, carriage return and form feed; a NUL): its offset, or
// npos.
size_t BinaryByte(const std::string& text);

// True when the statement is a query, whose rows come through prepare,
// describe and fetch: its first word is SELECT (after opening
// parentheses), or it is a WITH.  Anything else goes to execute.
bool IsQuery(const std::string& text);

// The kind of a statement for the shell's lines about it: its first word
// in capitals ("SELECT", "INSERT"), with the object word after CREATE,
// DROP, ALTER and DESCRIBE ("CREATE TABLE", "CREATE UNIQUE INDEX", "DROP
// VIEW"); "statement" when it starts with no word.
std::string StatementKind(const std::string& text);

// The shell's own commands, taken only from a line that starts a
// statement and holds nothing else (a ';' after it allowed): "quit",
// "exit", "\q" leave; "help", "\?" print the help; "\d" lists the tables
// of the assigned libraries, "\d TABLE" describes one.
enum class Command { kNone, kQuit, kHelp, kTables, kDescribe };
// The command a line holds (the table of "\d TABLE" in *arg), or kNone.
Command ParseCommand(const std::string& line, std::string* arg);
// The help's lines.
const char* HelpText();

// ------------------------------------------------------------- results

// A column of a result as the server describes it.
struct Column {
  bool num = true;      // else character
  int32_t len = 8;      // bytes in a row
  std::string name;     // the name (blanks trimmed)
  std::string dbname;   // the display name
  std::string label;
  std::string fmt;      // format name (upper case, blanks trimmed)
  int fmtlen = 0;       // width, 0: the format's own
  int fmtdec = 0;       // decimals
  // The heading: the label, else the display name, else the name.
  std::string Heading() const;
};

// A numeric value of `len` bytes (1 to 8) as the engine holds it: the
// most significant bytes of a double in the host's order.  A missing value
// gives true with its code in *miss ('.', '_', 'A' to 'Z').
double NumValue(const char* p, int len, char* miss);

// The text of one value with the column's format applied, as the client
// can: numbers in a BEST-like form of the format's width (BEST, or no
// format: width 12), fixed decimals (w.d, F), COMMA and DOLLAR with their
// separators, DATE and YYMMDD on day numbers from 1960-01-01; character
// values cut to a $ or $CHAR width and without trailing blanks.  Missing
// numbers show as the server shows them: ".", "._", ".A" ... ".Z".  Other
// formats fall back to the BEST-like form.
std::string FormatValue(const Column& c, const char* p);

// BEST-like text of a number in at most `width` characters (1 to 32):
// an integer as such, else as many significant digits as fit, else
// exponent notation; "*" repeated when nothing fits.
std::string Best(double v, int width);

// A CSV field: quoted when it holds a comma, a quote or a line end.
std::string CsvQuote(const std::string& v);

// A result set ready to print: the columns and the rows of formatted
// values.
struct ResultSet {
  std::vector<Column> cols;
  std::vector<std::vector<std::string>> rows;
};

// The rows as CSV: a heading line, then one line per row; a line that
// would be empty (one empty value) is written "\"\"", so that an empty
// line can part result sets.
std::string Csv(const ResultSet& rs);

// The rows as an aligned table: headings, a rule, the rows; numbers to the
// right.  When the table is wider than `width` (0: no limit) its columns go
// in blocks that fit, each with its own headings, one after another; a
// value wider than `width` is never cut.
std::string Table(const ResultSet& rs, size_t width);

// "(1 row)", "(N rows)".
std::string RowCount(int64_t n);

}  // namespace sqlsh
