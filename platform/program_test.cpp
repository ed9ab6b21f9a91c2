// Other programs run within their time: one that does not end is stopped, even one that ignores
// SIGTERM, and what it said until then is kept.
#include "platform/program.h"

#include <gtest/gtest.h>

#include <string>

namespace velomark {
namespace {

TEST(Program, OneThatTakesTooLongIsStoppedWithWhatItSaid) {
  const ProgramRun quick = RunProgram({"sh", "-c", "echo said; echo told >&2"}, {}, {}, 60);
  if (!quick.started) GTEST_SKIP() << "no other program runs here";
  EXPECT_EQ(quick.status, 0);
  EXPECT_FALSE(quick.timedOut);
  EXPECT_EQ(quick.out, "said\n");
  EXPECT_EQ(quick.err, "told\n");

  const ProgramRun slow = RunProgram({"sh", "-c", "trap '' TERM; echo begun; exec sleep 60"}, {}, {}, 1);
  EXPECT_TRUE(slow.timedOut);
  EXPECT_EQ(slow.status, -1);
  EXPECT_EQ(slow.out, "begun\n");
}

TEST(Program, ASessionWhoseAnswerTakesTooLongIsStopped) {
  ProgramSession session({"cat"}, {}, {}, 1);
  if (!session.started()) GTEST_SKIP() << "no other program runs here";
  std::string line;
  ASSERT_TRUE(session.Write("asked\n"));
  ASSERT_TRUE(session.ReadLine(line));
  EXPECT_EQ(line, "asked");
  EXPECT_FALSE(session.timedOut());
  EXPECT_FALSE(session.ReadLine(line));
  EXPECT_TRUE(session.timedOut());
  EXPECT_FALSE(session.Write("again\n"));
}

}  // namespace
}  // namespace velomark
