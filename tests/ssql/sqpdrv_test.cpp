// The driver records: the layouts shared with driver modules (field order,
// the sizes the text fixes) and the statement kinds kept for auditing.
#include <gtest/gtest.h>

#include <cstddef>

#include "sqpdrv.h"
#include "sqlstr.h"

namespace sqpdrv_test {

// The slots of the driver table, in order, each one pointer wide.
TEST(SqpDrvLayout, DriverTableSlotsInOrder) {
  const size_t p = sizeof(void*);
  EXPECT_EQ(offsetof(SQPFUNCTIONS, connect), 0 * p);
  EXPECT_EQ(offsetof(SQPFUNCTIONS, disconnect), 1 * p);
  EXPECT_EQ(offsetof(SQPFUNCTIONS, terminate), 2 * p);
  EXPECT_EQ(offsetof(SQPFUNCTIONS, prepare), 3 * p);
  EXPECT_EQ(offsetof(SQPFUNCTIONS, describe), 4 * p);
  EXPECT_EQ(offsetof(SQPFUNCTIONS, fetch), 5 * p);
  EXPECT_EQ(offsetof(SQPFUNCTIONS, destroy), 6 * p);
  EXPECT_EQ(offsetof(SQPFUNCTIONS, execute), 7 * p);
  EXPECT_EQ(offsetof(SQPFUNCTIONS, isselect), 8 * p);
  EXPECT_EQ(offsetof(SQPFUNCTIONS, isexecute), 9 * p);
  EXPECT_EQ(offsetof(SQPFUNCTIONS, interrupt), 10 * p);
  EXPECT_EQ(offsetof(SQPFUNCTIONS, spare1), 11 * p);
  EXPECT_EQ(offsetof(SQPFUNCTIONS, spare2), 12 * p);
  EXPECT_EQ(offsetof(SQPFUNCTIONS, spare3), 13 * p);
  EXPECT_EQ(sizeof(SQPFUNCTIONS), 14 * p);
}

TEST(SqpDrvLayout, ModuleFields) {
  EXPECT_EQ(offsetof(SQPMODULE, tag), 0u);
  EXPECT_EQ(offsetof(SQPMODULE, name), 8u);
  EXPECT_EQ(offsetof(SQPMODULE, loadtoken), 16u);
  EXPECT_EQ(offsetof(SQPMODULE, pxhet), 24u);
  EXPECT_EQ(offsetof(SQPMODULE, next), 32u);
  EXPECT_EQ(offsetof(SQPMODULE, prev), 40u);
  EXPECT_EQ(offsetof(SQPMODULE, con), 48u);
  EXPECT_EQ(offsetof(SQPMODULE, engine), 56u);
  EXPECT_EQ(offsetof(SQPMODULE, fnc), 64u);
  EXPECT_EQ(offsetof(SQPMODULE, flags), 64u + sizeof(SQPFUNCTIONS));
}

// The connection record's fields come in the documented order; a module
// built against it relies on that order.
TEST(SqpDrvLayout, ConnectionFieldsInOrder) {
  const size_t off[] = {
      offsetof(SQPCONNECT, tag),          offsetof(SQPCONNECT, next),
      offsetof(SQPCONNECT, prev),         offsetof(SQPCONNECT, mod),
      offsetof(SQPCONNECT, engine),       offsetof(SQPCONNECT, dbms),
      offsetof(SQPCONNECT, alias),        offsetof(SQPCONNECT, options),
      offsetof(SQPCONNECT, sqlxrc),       offsetof(SQPCONNECT, sqlxmsg),
      offsetof(SQPCONNECT, sqlxok),       offsetof(SQPCONNECT, flags),
      offsetof(SQPCONNECT, defeng),       offsetof(SQPCONNECT, deflibopts),
      offsetof(SQPCONNECT, liblist),      offsetof(SQPCONNECT, maxthreads),
      offsetof(SQPCONNECT, stlock),       offsetof(SQPCONNECT, parallel),
      offsetof(SQPCONNECT, dbq_phsname),  offsetof(SQPCONNECT, dbq_phslen),
      offsetof(SQPCONNECT, grammar),      offsetof(SQPCONNECT, sqluser),
      offsetof(SQPCONNECT, acldir),       offsetof(SQPCONNECT, log),
      offsetof(SQPCONNECT, encoding_cei), offsetof(SQPCONNECT, locale),
      offsetof(SQPCONNECT, mvrefreshtime), offsetof(SQPCONNECT, stime),
      offsetof(SQPCONNECT, stmttype),     offsetof(SQPCONNECT, nrows),
      offsetof(SQPCONNECT, free_space)};
  for (size_t i = 1; i < sizeof off / sizeof off[0]; i++) EXPECT_LT(off[i - 1], off[i]) << "field " << i;
  EXPECT_EQ(offsetof(SQPCONNECT, tag), 0u);
  EXPECT_EQ(sizeof(((SQPCONNECT*)nullptr)->tag), 8u);
  EXPECT_EQ(sizeof(((SQPCONNECT*)nullptr)->locale), 32u);
  EXPECT_EQ(sizeof(((SQPCONNECT*)nullptr)->free_space), 24u);
  EXPECT_EQ(sizeof(((SQPCONNECT*)nullptr)->flags), 8u);
}

// The status and message texts of the native connection hold the longest
// signed 64-bit decimal and a 1024-character message, each with its NUL.
TEST(SqpDrvLayout, NativeRecords) {
  EXPECT_EQ(sizeof(((ESPCON*)nullptr)->crc), 21u);
  EXPECT_EQ(sizeof(((ESPCON*)nullptr)->cmsg), 1025u);
  EXPECT_LT(offsetof(ESPCON, keep), offsetof(ESPCON, sqpstr));
  EXPECT_LT(offsetof(ESPCON, sqpstr), offsetof(ESPCON, conenv));
  EXPECT_LT(offsetof(ESPCON, conenv), offsetof(ESPCON, lrc));
  EXPECT_LT(offsetof(ESPCON, lrc), offsetof(ESPCON, crc));
  EXPECT_LT(offsetof(ESPCON, crc), offsetof(ESPCON, lmsg));
  EXPECT_LT(offsetof(ESPCON, lmsg), offsetof(ESPCON, cmsg));
  // A statement is its control block.
  EXPECT_EQ(offsetof(ESPSTMT, gcb), 0u);
  EXPECT_EQ(sizeof(((ESPSTMT*)nullptr)->safe.msg), 1025u);
  EXPECT_EQ(sizeof(((ESPSTMT*)nullptr)->safe.ike), 8u);
  EXPECT_EQ(sizeof(((SQPLIBREF*)nullptr)->libref), 8u);
  EXPECT_EQ(sizeof(((SQPNAME*)nullptr)->format.name), 32u);
  EXPECT_EQ(sizeof(((SQPNAME*)nullptr)->label.text), 256u);
}

TEST(SqpDrv, StatementKinds) {
  struct Case {
    int32_t code;
    int32_t kind;
  } cases[] = {
      {SQL_SSEL, 1}, {601, 2}, {602, 3}, {603, 4}, {604, 5}, {605, 6}, {SQL_SDEL, 7},
      {SQL_SOPT, 18}, {618, 19}, {SQL_EPAR, 20},
      // Everything else, the neighbours of both ranges included.
      {599, 0}, {607, 0}, {616, 0}, {620, 0}, {0, 0}, {-600, 0}, {624, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(sqpstmttype(c.code), c.kind) << c.code;
}

}  // namespace sqpdrv_test
