// The request table of a connection and the protocol state qvinit makes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "qvmeth.h"
#include "qvtest.h"

namespace qvinit_test {

// The served identifiers and their handlers, by the handlers' exported names
// (so the check does not go through the table's own source).
const std::map<int, std::string> kServed = {
    {0, "qvhelas"},   {1, "qvhelda"},   {2, "qvdexis"},   {3, "qvdedop"},    {4, "qvdedrd"},
    {5, "qvdecls"},   {6, "qvdedel"},   {7, "qvdernm"},   {8, "qvoeopn"},    {9, "qvvedef"},
    {10, "qvoeloa"},  {12, "qvoecls"},  {13, "qvoefor"},  {14, "qvoests"},   {16, "qvoegtr"},
    {17, "qvoegst"},  {18, "qviedef"},  {19, "qviests"},  {20, "qvieobt"},   {21, "qviedro"},
    {22, "qvoeord"},  {23, "qvoewse"},  {25, "qvoerop"},  {29, "qviepnt"},   {32, "qvvenmu"},
    {33, "qvoeupd"},  {34, "qvoedel"},  {35, "qvoeast"},  {36, "qvoepnt"},   {37, "qvoeger"},
    {50, "qvoefix"},  {51, "qvceopn"},  {52, "qvcerop"},  {53, "qvceclo"},   {54, "qvcered"},
    {55, "qvcewrt"},  {56, "qvcefor"},  {57, "qvcetrc"},  {66, "qvcelok"},   {67, "qvhermd"},
    {68, "qvhernm"},  {69, "qvhedex"},  {70, "qvsqcon"},  {71, "qvsqdis"},   {72, "qvsqpre"},
    {73, "qvsqdes"},  {74, "qvsqfet"},  {75, "qvsqdst"},  {76, "qvsqexe"},   {79, "qvoegrp"},
    {81, "qvoesgs"},  {82, "qvoeulk"},  {83, "qvhelok"},  {87, "qvvekeep"},  {88, "qvoesort"},
    {92, "qvoernge"}, {94, "qvundocl"}, {95, "qvaddcl"},  {97, "qvhetrunc"}, {100, "qvcrtcl"},
    {101, "qvmodcl"}, {102, "qvlistcl"},
};

std::string HandlerName(qv_method_t m) {
  Dl_info info;
  if (!m || dladdr(reinterpret_cast<void*>(m), &info) == 0 || !info.dli_sname) return "";
  return info.dli_sname;
}

class QvInit : public qvtest::GcbTest {};

TEST_F(QvInit, TableHoldsTheSixtyTwoHandlersAndOnlyThem) {
  QVDGCB* g = Master();
  ASSERT_EQ(kServed.size(), 62u);
  int served = 0;
  for (int id = 0; id < QV_NMTE; ++id) {
    auto it = kServed.find(id);
    if (it == kServed.end()) {
      EXPECT_EQ(g->mte[id].method, nullptr) << "id " << id;
    } else {
      ++served;
      EXPECT_EQ(HandlerName(g->mte[id].method), it->second) << "id " << id;
    }
    int32_t want = (id == YIEDEF_DS_ID || id == YIEDEF_STATUS_DS_ID) ? QV_MTE_ASYNC : 0;
    EXPECT_EQ(g->mte[id].flags, want) << "id " << id;
  }
  EXPECT_EQ(served, 62);
}

TEST_F(QvInit, OperatorCommandsAndUnservedIdsAreEmpty) {
  QVDGCB* g = Master();
  for (int id : {11, 15, 24, 40, 41, 42, 43, 44, 46, 47, 64, 65, 84, 85, 86, 96, 98, 99})
    EXPECT_EQ(g->mte[id].method, nullptr) << "id " << id;
  EXPECT_EQ(g->mte[102].method, &qvlistcl);
}

TEST_F(QvInit, BuffersListsAndObjectMapOfAFreshBlock) {
  QVDGCB* g = Master();
  EXPECT_EQ(g->insize, 4096);
  EXPECT_EQ(g->outsize, 4096);
  EXPECT_EQ(g->bufsize, 4096);
  ASSERT_NE(g->inbuf, nullptr);
  ASSERT_NE(g->outbuf, nullptr);
  g->inbuf[4095] = g->outbuf[4095] = 1;  // the whole buffers are ours
  EXPECT_TRUE(hslempty(&g->yhelist));
  EXPECT_TRUE(hslempty(&g->sqlmod));
  ASSERT_NE(g->osm, nullptr);
  int id = 0;
  EXPECT_EQ(osmadd(g->osm, g, QV_OSM_YHE, &id), 0);
  EXPECT_EQ(id, 1);
}

// Until their families are in, every handler answers "not served" and
// touches nothing else of the request.
TEST_F(QvInit, StandInHandlersAnswerNotServed) {
  QVDGCB* g = Master();
  for (const auto& [id, name] : kServed) {
    DS_HDR_METHOD hdr = {id, 12, {' ', ' ', ' ', ' '}};
    QV_METPB pb = {g, &hdr, 0, 0, nullptr};
    EXPECT_EQ(g->mte[id].method(&pb), &pb) << name;
    // The requests that are in refuse an empty body before they read.
    bool real = (id >= 0 && id <= 10) || (id >= 12 && id <= 14) || id == 25 || id == 32 ||
                (id >= 51 && id <= 57) || (id >= 18 && id <= 23) || id == 29 ||
                id == 66 || id == 67 || id == 68 || id == 69 || id == 83 || id == 87 || id == 88 || id == 92 || id == 97 ||
                id == 94 || id == 95 || id == 100 || id == 101 || id == 102;
    real = real || id == 16 || id == 17;  // get term and get start
    real = real || id == 33 || id == 34 || id == 36 || id == 37 || id == 82;  // row requests
    real = real || id == 50 || id == 79 || id == 81;  // repair, grouped select
    real = real || id == 35;  // append start
    real = real || (id >= 70 && id <= 76);  // SQL connections, statements and fetch
    EXPECT_EQ(pb.rc, real ? QV_RC_NOBODY : QV_RC_NOTSERVED) << name;
    EXPECT_EQ(pb.auxrc, 0) << name;
    EXPECT_EQ(pb.errbuf, nullptr) << name;
  }
}

TEST_F(QvInit, BufferShortageAnswersOutOfMemoryAndKeepsTheOtherBuffer) {
  QVDGCB* g = qvalgcb();
  ASSERT_NE(g, nullptr);
  Own(g);
  {
    qvtest::FailingAlloc fail(2);  // inbuf is had, outbuf is not
    testing::internal::CaptureStderr();
    EXPECT_EQ(qvinit(g), QV_RC_NOMEM);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ZUL comm buffer allocation failed"), std::string::npos);
  }
  EXPECT_NE(g->inbuf, nullptr);  // freed with the block
  EXPECT_EQ(g->outbuf, nullptr);
  EXPECT_EQ(g->osm, nullptr);
}

}  // namespace qvinit_test
