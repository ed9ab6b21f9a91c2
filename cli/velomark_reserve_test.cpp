// --reserve: the IDs of libraries built elsewhere, and what cannot be read of them.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "cli/cli_test.h"

namespace velomark::cli {
namespace {

TEST(VelomarkReserve, IdsOfALibraryBuiltElsewhereAreNotGivenAgain) {
  Project p;
  p.Write("lib/t.c", "__asm__(\".globl __TRACE_64\\n__TRACE_64:\\n.globl __LOG_0\\n__LOG_0:\");\n");
  p.Write("lib/a_rather_long_member_name.c", "__asm__(\".globl __TRACE_65\\n__TRACE_65:\");\n");
  const std::string lib = (p.scratch() / "libtrace.a").string();
  ASSERT_TRUE(Shell("cd '" + p.root().string() + "/lib' && gcc -m32 -c t.c a_rather_long_member_name.c && ar rcs '" +
                    lib + "' t.o a_rather_long_member_name.o && rm -rf ../lib"));
  p.Write("src/a.c", "__TRACE(0x40); __TRACE(); __LOG(0, x);\n");
  Result r = Velomark(p.root(), {"--reserve", lib});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string a = p.Read("src/a.c");
  EXPECT_TRUE(MatchesIds(a, "__TRACE(@T); __TRACE(@T); __LOG(@L, x);\n")) << a;
  for (const char* held : {"0x40)", "0x41)", "__LOG(0,"}) EXPECT_EQ(a.find(held), std::string::npos) << a;
  EXPECT_NE(r.out.find("is also held by " + lib), std::string::npos) << r.out;

  p.Write("notes.txt", "not an object\n");
  const auto before = Snapshot(p.root());
  for (const std::string& bad : {std::string("notes.txt"), std::string("missing.a")}) {
    Result refused = Velomark(p.root(), {"--reserve", bad});
    EXPECT_EQ(refused.status, 2) << bad;
    EXPECT_EQ(refused.out, "") << bad;
    EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << refused.err;
  }
  EXPECT_EQ(Snapshot(p.root()), before);
}

// A thin archive is read through its members' paths; a 64-bit object, alone or as a member, and
// a thin archive's member that cannot be read are each told in one line, and nothing is written.
TEST(VelomarkReserve, ThinArchivesAreReadAndWhatIsNotReadIsNamed) {
  Project p;
  p.Write("lib/t.c", "__asm__(\".globl __TRACE_64\\n__TRACE_64:\");\n");
  p.Write("lib/uart.c", "__asm__(\".globl __TRACE_65\\n__TRACE_65:\");\n");
  const std::string dir = p.scratch().string();
  ASSERT_TRUE(Shell("cd '" + p.root().string() + "/lib' && gcc -m32 -c t.c && gcc -m64 -c uart.c && mv t.o uart.o '" +
                    dir + "' && cd '" + dir + "' && ar rcT libthin.a t.o && ar rc libx.a t.o uart.o && " +
                    "ar rcT libgone.a t.o uart.o && rm -rf '" + p.root().string() + "/lib'"));
  p.Write("src/a.c", "__TRACE(0x40);\n");
  Result r = Velomark(p.root(), {"--reserve", dir + "/libthin.a", "--no-map"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("is also held by " + dir + "/libthin.a"), std::string::npos) << r.out;
  EXPECT_EQ(p.Read("src/a.c").find("0x40"), std::string::npos);

  p.Write("src/a.c", "__TRACE(0x40);\n");
  std::filesystem::rename(dir + "/t.o", dir + "/t.moved");
  const auto before = Snapshot(p.root());
  const std::pair<std::string, std::string> refusals[] = {
      {"libx.a", "libx.a holds a 64-bit object, uart.o; only 32-bit ELF and COFF objects hold IDs"},
      {"uart.o", "uart.o is a 64-bit object; only 32-bit ELF and COFF objects hold IDs"},
      {"libgone.a", "libgone.a is a thin archive whose member " + dir + "/t.o cannot be read"},
  };
  for (const auto& [file, message] : refusals) {
    Result refused = Velomark(p.root(), {"--reserve", dir + "/" + file});
    EXPECT_EQ(refused.status, 2) << file;
    EXPECT_EQ(refused.err, "velomark: " + dir + "/" + message + "\n");
  }
  EXPECT_EQ(Snapshot(p.root()), before);
}

}  // namespace
}  // namespace velomark::cli
