// The date, time and interval functions through the registry: results and
// the statuses 0 (success), 1 (a missing argument) and 256 (an invalid
// argument or a result that cannot be given, always with ".").
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "fnc.h"
#include "fnctest.h"

namespace fncdate_test {

// Gives the day number of a calendar date counted from 1 January 1960, which is day 0; 1 January
// 2000 is 40 * 365 + 10 leap days = 14610. The expected dates come from std::chrono, so the table
// does not lean on the functions it tests. Pass a date that exists.
double D(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return (double)(sys_days(year{y} / m / d) - sys_days(year{1960} / 1 / 1)).count();
}

// One row of the table: the function's name in the registry, its arguments in order and what the
// call must give. A row with a nonzero rc leaves value at 0, which is not compared; the result
// must then be the bits of ".".
struct Case {
  const char* fn;
  std::vector<Arg> args;
  int rc;
  double value;  // when rc is 0
};

// Seconds from midnight to noon, 12 * 3600. Added to D(...) * 86400 it makes a datetime, which
// counts seconds from the start of 1960.
const double kNoon = 43200;

// Values before 1960 are floored, not cut toward zero: datetime -1 is 23:59:59 on 31 December
// 1959, so DATEPART gives -1 and TIMEPART 86399. Day 0 was a Friday, hence WEEKDAY 6 with Sunday
// as 1. Day -138061 is 1 January 1582, the earliest date YEAR takes; the day before it is refused.
// DATEJUL reads 60001 as day 1 of 1960 and refuses 61366, as 1961 has no day 366. HMS refuses a
// negative total, while DHMS gives -3600 for minus one hour.
const Case kCases[] = {
    // One date, time or datetime.
    {"DATEPART", {N(-1)}, 0, -1},
    {"DATEPART", {N(D(2000, 2, 29) * 86400 + kNoon)}, 0, D(2000, 2, 29)},
    {"DATEPART", {N(1e300)}, 256, 0},
    {"TIMEPART", {N(-1)}, 0, 86399},
    {"TIMEPART", {N(D(2000, 2, 29) * 86400 + kNoon)}, 0, kNoon},
    {"DAY", {N(D(2000, 2, 29))}, 0, 29},
    {"DAY", {N(1e9)}, 256, 0},
    {"MONTH", {N(D(2000, 2, 29) + 0.9)}, 0, 2},
    {"QTR", {N(D(2000, 12, 31))}, 0, 4},
    {"YEAR", {N(-138061)}, 0, 1582},
    {"YEAR", {N(-138062)}, 256, 0},
    {"WEEKDAY", {N(0)}, 0, 6},
    {"WEEKDAY", {N(D(2000, 1, 2))}, 0, 1},
    {"WEEKDAY", {N(MissLetter('A'))}, 1, 0},
    {"WEEKDAY", {N(Dot())}, 1, 0},
    {"WEEKDAY", {N(NAN)}, 256, 0},
    {"HOUR", {N(-1)}, 0, 23},
    {"HOUR", {N(90061)}, 0, 1},
    {"HOUR", {N(INFINITY)}, 256, 0},
    {"MINUTE", {N(-1)}, 0, 59},
    {"SECOND", {N(-0.5)}, 0, 59.5},
    {"SECOND", {Out()}, 1, 0},
    // Julian values.
    {"DATEJUL", {N(60001)}, 0, 0},
    {"DATEJUL", {N(99365)}, 0, D(1999, 12, 31)},
    {"DATEJUL", {N(20000365)}, 0, 6589335},
    {"DATEJUL", {N(0)}, 256, 0},
    {"DATEJUL", {N(-1)}, 256, 0},
    {"DATEJUL", {N(61366)}, 256, 0},
    {"DATEJUL", {N(20000366)}, 256, 0},
    {"DATEJUL", {N(1e300)}, 256, 0},
    {"DATEJUL", {N(NAN)}, 256, 0},
    {"DATEJUL", {N(Dot())}, 1, 0},
    // Built from parts.
    {"HMS", {N(-1), N(0), N(0)}, 256, 0},
    {"HMS", {N(25), N(0), N(0)}, 0, 90000},
    {"HMS", {N(1), N(2), N(3.5)}, 0, 3723.5},
    {"HMS", {N(0), N(-1), N(60)}, 0, 0},
    {"HMS", {N(1), N(MissLetter('Z')), N(0)}, 1, 0},
    {"HMS", {N(1e306), N(1e306), N(0)}, 256, 0},
    {"DHMS", {N(0), N(-1), N(0), N(0)}, 0, -3600},
    {"DHMS", {N(D(2000, 1, 1)), N(12), N(30), N(0)}, 0, D(2000, 1, 1) * 86400 + 45000},
    {"DHMS", {N(6589336), N(0), N(0), N(0)}, 256, 0},
    {"DHMS", {N(0), N(0), N(0), N(Dot())}, 1, 0},
    {"MDY", {N(2), N(29), N(1900)}, 256, 0},
    {"MDY", {N(1), N(1), N(40000)}, 256, 0},
    {"MDY", {N(1), N(1), N(60)}, 0, 0},
    {"MDY", {N(2), N(29), N(2000)}, 0, D(2000, 2, 29)},
    {"MDY", {N(13), N(1), N(2000)}, 256, 0},
    {"MDY", {N(1e9), N(1), N(2000)}, 256, 0},
    {"MDY", {N(1), N(Dot()), N(2000)}, 1, 0},
    // Intervals.
    {"INTCK", {S("WEEK"), N(D(2000, 1, 1)), N(D(2000, 1, 2))}, 0, 1},
    {"INTCK", {S("WEEK.2"), N(D(2000, 1, 1)), N(D(2000, 1, 2))}, 0, 0},
    {"INTCK", {S("WEEKDAY"), N(D(2000, 1, 7)), N(D(2000, 1, 10))}, 0, 1},
    {"INTCK", {S("month   "), N(D(2000, 1, 31)), N(D(2000, 2, 1))}, 0, 1},
    {"INTCK", {S("5"), N(3), N(12)}, 0, 2},
    {"INTCK", {S("MONTH"), N(Dot()), N(0)}, 1, 0},
    {"INTCK", {S("BAD"), N(Dot()), N(0)}, 1, 0},
    {"INTCK", {S("MONTH"), N(0), N(1e9)}, 256, 0},
    {"INTCK", {S("FORTNIGHT"), N(0), N(1)}, 256, 0},
    {"INTCK", {S(""), N(0), N(1)}, 256, 0},
    {"INTCK", {S("   "), N(0), N(1)}, 256, 0},
    {"INTCK", {S("MONTH00000000000000001"), N(0), N(1)}, 256, 0},
    {"INTCK", {S("MONTH0000000000000001 "), N(0), N(1)}, 0, 0},
    {"INTNX", {S("MONTH"), N(D(2000, 3, 15)), N(1)}, 0, D(2000, 4, 1)},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 31)), N(1), S("e")}, 0, D(2000, 2, 29)},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 31)), N(1), S("END")}, 0, D(2000, 2, 29)},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 31)), N(1), S("Ending  ")}, 0, D(2000, 2, 29)},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 31)), N(1), S("S")}, 0, D(2000, 2, 29)},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 31)), N(1), S("sameday")}, 0, D(2000, 2, 29)},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 31)), N(1), S("SAME")}, 0, D(2000, 2, 29)},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 10)), N(0), S("M")}, 0, D(2000, 1, 16)},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 10)), N(0), S("middle")}, 0, D(2000, 1, 16)},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 10)), N(0), S("MID")}, 0, D(2000, 1, 16)},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 10)), N(1), S("b")}, 0, D(2000, 2, 1)},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 10)), N(1), S("BEGINNING")}, 0, D(2000, 2, 1)},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 10)), N(1), S("BEGIN")}, 0, D(2000, 2, 1)},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 10)), N(1), S("BEG")}, 0, D(2000, 2, 1)},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 10)), N(1), S("BEGINNINGS")}, 256, 0},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 10)), N(1), S("")}, 256, 0},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 10)), N(1), S("BEGINNINGBEG")}, 256, 0},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 10)), N(1), S("BEGINNINGBEGI")}, 256, 0},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 10)), N(1), S("X")}, 256, 0},
    {"INTNX", {S("YEAR"), N(D(2000, 2, 29)), N(1), S("S")}, 0, D(2001, 2, 28)},
    {"INTNX", {S("DTYEAR"), N(D(2000, 2, 29) * 86400 + kNoon), N(1), S("S")}, 0, D(2001, 2, 28) * 86400 + 86399},
    {"INTNX", {S("WEEKDAY"), N(D(2000, 1, 7)), N(1)}, 0, D(2000, 1, 10)},
    {"INTNX", {S("HOUR"), N(3700), N(1)}, 0, 7200},
    {"INTNX", {S("5"), N(12), N(1)}, 0, 15},
    {"INTNX", {S("MONTH"), N(D(2000, 1, 1)), N(-22812)}, 256, 0},
    {"INTNX", {S("MONTH"), N(Dot()), N(1)}, 1, 0},
    {"INTNX", {S("MONTH"), N(0), N(Dot())}, 1, 0},
    {"INTNX", {S("MONTH2.3"), N(0), N(1)}, 256, 0},
    {"INTNX", {S("MONTH"), N(0), N(1e300)}, 256, 0},
};

// The interval rows show the two rules in use. INTCK counts the boundaries crossed: from Saturday
// 1 to Sunday 2 January 2000 one WEEK begins, but no WEEK.2, which begins on Monday. INTNX moves
// to the start of an interval unless its fourth argument says otherwise; "S" keeps the day but
// cuts it to the month's length, so 31 January plus one month is 29 February. A missing date gives
// status 1 even beside an unknown interval name.
TEST(DateFunctions, Table) {
  // The loop must take the rows by reference, because the label below finds the row's index from
  // its address.
  for (const Case& c : kCases) {
    Site site(c.args);
    const int rc = site.Call(c.fn);
    // The index tells apart rows that share a function; it counts from 0 over the whole table.
    std::string where = std::string(c.fn) + " case " + std::to_string(&c - kCases);
    EXPECT_EQ(rc, c.rc) << where;
    // Exact comparison is meant: the expected results are whole numbers or halves, which a double
    // holds without rounding. The other branch compares bits, since "." is a NaN and would not
    // equal itself.
    if (c.rc == 0)
      EXPECT_EQ(*site.num(), c.value) << where;
    else
      EXPECT_EQ(BitsOf(*site.num()), BitsOf(Dot())) << where;
    // No argument is marked.
    for (size_t k = 1; k <= c.args.size(); ++k) EXPECT_EQ(site.Flags((int)k), 0) << where;
  }
}

// The clock functions, read until no midnight falls between the calls.
TEST(DateFunctions, Clock) {
  // DATE is read first and TODAY last, so when the two agree the DATETIME and TIME read between
  // them belong to the same day.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Site date({}), today({}), dttm({}), time({});
    ASSERT_EQ(date.Call("DATE"), 0);
    ASSERT_EQ(dttm.Call("DATETIME"), 0);
    ASSERT_EQ(time.Call("TIME"), 0);
    ASSERT_EQ(today.Call("TODAY"), 0);
    // Midnight passed during this attempt, so its values cannot be compared; read all four again.
    if (*date.num() != *today.num()) continue;
    // A datetime holds seconds, so dividing by 86400 and flooring must give back the day number.
    EXPECT_EQ(*date.num(), std::floor(*dttm.num() / 86400));
    // What is left of the datetime after its whole days is the time of day, from 0 up to but not
    // including 86400.
    const double t = *dttm.num() - 86400 * *date.num();
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 86400);
    // TIME was read after DATETIME, within a few seconds.
    EXPECT_GE(*time.num(), t);
    // The minute of slack covers a slow machine between the two calls.
    EXPECT_LT(*time.num() - t, 60);
    // Guards against a wrong starting point: 1 January 2020 is day 21915 here, and a count from
    // 1970 would come out 3653 days lower.
    EXPECT_GT(*date.num(), D(2020, 1, 1));
    return;
  }
  // Reached when DATE and TODAY differed on all five attempts, which a passing midnight cannot
  // explain.
  FAIL() << "the date kept changing";
}

}  // namespace fncdate_test
