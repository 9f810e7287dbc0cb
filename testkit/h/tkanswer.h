// Result rows compared under the SQL dialect's rules (tests/e2e/sqlpeer.h
// states them): a missing number is "." and the lowest value, equal to
// another missing one; text compares without its trailing blanks; numbers
// are equal within a relative 1e-9; a row set is a multiset.  Compiled
// here, optimized, rather than in each test file: the tests compare row
// sets of thousands of rows, and the sorting spent much of their time
// unoptimized under the sanitizers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testkit {

using AnswerRow = std::vector<std::string>;

// Whether two values of a column are equal (`num`: a number column).
bool AnswerSameValue(const std::string& a, const std::string& b, bool num);
// Their order: -1, 0 or 1 (missing lowest, numbers by value, text by its
// bytes without trailing blanks).
int AnswerCompareValue(const std::string& a, const std::string& b, bool num);
// Two rows in the order of their values, column by column (`kinds[k]`: a
// number column; columns past `kinds` are text), the shorter row first on
// a tie.
int AnswerCompareRow(const AnswerRow& a, const AnswerRow& b, const std::vector<bool>& kinds);
// Whether the row sets are the same: as many rows, each as wide as
// `kinds`, the columns `keys` equal row by row in their order, and the
// rows equal as multisets (both sorted in AnswerCompareRow's order and
// compared row by row).
bool AnswerSameRows(const std::vector<AnswerRow>& ours, const std::vector<AnswerRow>& lite,
                    const std::vector<bool>& kinds, const std::vector<size_t>& keys);
// One line of CSV split into its values (quoted values may hold commas
// and doubled quotes).
AnswerRow AnswerSplitCsv(const std::string& line);

}  // namespace testkit
