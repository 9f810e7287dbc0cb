// The process-global block, attached from System V shared memory as a
// worker attaches the parent's block, and its private copy.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "op.h"

namespace option_global_test {

// Plays the parent: makes a segment and builds the block in it.
class SharedBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = opgtgbl();
    id_ = shmget(IPC_PRIVATE, (size_t)optini1(), IPC_CREAT | 0600);
    ASSERT_GE(id_, 0);
    void* at = shmat(id_, nullptr, 0);
    ASSERT_NE(at, (void*)-1);
    seg_ = static_cast<char*>(at);
    ASSERT_EQ(optini2(seg_), 0);
    ASSERT_EQ(optini3(seg_), 0);
    const char* wp = "/parent/work";
    ASSERT_EQ(opsetop1(seg_, "WORKPATH", wp, 12, 1), 0);
  }
  void TearDown() override {
    opstgbl(saved_);
    if (seg_) shmdt(seg_);
    if (id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
  }
  int id_ = -1;
  char* seg_ = nullptr;
  char* saved_ = nullptr;
};

TEST_F(SharedBlock, CloneIsPrivate) {
  opstgbl(nullptr);
  EXPECT_EQ(opgtgbl(), nullptr);
  EXPECT_EQ(opclonegbl(), nullptr);  // nothing to copy

  // The worker's side: attach, make global, take a private copy.
  char* att = static_cast<char*>(shmat(id_, nullptr, 0));
  ASSERT_NE(att, (char*)-1);
  opstgbl(att);
  EXPECT_EQ(opgtgbl(), att);
  char* clone = opclonegbl();
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone, att);
  EXPECT_EQ(opgtgbl(), clone);

  char buf[1024];
  int32_t len = 0;
  ASSERT_EQ(opgetop(clone, "WORKPATH", buf, &len, sizeof buf), 0);
  EXPECT_EQ(std::string(buf, (size_t)len), "/parent/work");
  ASSERT_EQ(opsetop(clone, "WORKPATH", "/client/lib", 11), 0);
  int32_t ratio = 10;
  ASSERT_EQ(opsetop(clone, "MAXSEGRATIO", &ratio, 4), 0);

  // Another process attached to the segment sees the parent's values.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char* other = static_cast<char*>(shmat(id_, nullptr, SHM_RDONLY));
    if (other == (char*)-1) _exit(2);
    char b[1024];
    int32_t l = 0, r = 0;
    if (opgetop(other, "WORKPATH", b, &l, sizeof b) != 0) _exit(3);
    if (std::string(b, (size_t)l) != "/parent/work") _exit(4);
    if (opgetop(other, "MAXSEGRATIO", &r, nullptr) != 0 || r != 75) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // And so does this process through its own attachment.
  ASSERT_EQ(opgetop(att, "WORKPATH", buf, &len, sizeof buf), 0);
  EXPECT_EQ(std::string(buf, (size_t)len), "/parent/work");
  shmdt(att);
  free(clone);
}

}  // namespace option_global_test
