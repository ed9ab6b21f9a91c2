// --reserve: the IDs of libraries built elsewhere, and what cannot be read of them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

// A thin archive is read through its members' paths, a 64-bit object as a 32-bit one, alone or as
// a member; a thin archive's member that cannot be read is told in one line, and nothing is written.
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

  for (const std::string file : {"libx.a", "uart.o"}) {
    p.Write("src/a.c", "__TRACE(0x41);\n");
    r = Velomark(p.root(), {"--reserve", dir + "/" + file, "--no-map"});
    EXPECT_EQ(r.status, 0) << file << r.err;
    EXPECT_NE(r.out.find("is also held by " + dir + "/" + file), std::string::npos) << r.out;
    EXPECT_EQ(p.Read("src/a.c").find("0x41"), std::string::npos) << file;
  }

  p.Write("src/a.c", "__TRACE(0x40);\n");
  std::filesystem::rename(dir + "/t.o", dir + "/t.moved");
  const auto before = Snapshot(p.root());
  Result refused = Velomark(p.root(), {"--reserve", dir + "/libgone.a"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "velomark: " + dir + "/libgone.a is a thin archive whose member " + dir + "/t.o cannot be read\n");
  EXPECT_EQ(Snapshot(p.root()), before);
}

// A trace header that leaves a symbol for each statement, and vendor code that holds __TRACE 0x40.
void WriteVendorPort(Project& p) {
  p.Write("include/trace.h",
          "#define __TRACE(id) __asm__ volatile(\".globl __TRACE_%c0\\n__TRACE_%c0:\" :: \"i\"(id))\n");
  p.Write("vendor/port.c", "#include \"trace.h\"\nvoid Port(void) { __TRACE(0x40); }\n");
}

// A simulator's build on this x86-64 machine: its 64-bit objects hold their IDs for an excluded
// source, and its image is checked against the map.
TEST(VelomarkReserve, SixtyFourBitObjectsAndImagesHoldTheirIds) {
  Project p;
  WriteVendorPort(p);
  p.Write("src/a.c", "#include \"trace.h\"\nvoid A(void) { __TRACE(0x40); }\nint main(void) { return 0; }\n");
  const std::string root = p.root().string();
  p.Write("build/compile_commands.json",
          "[{\"directory\": \"" + root +
              "\", \"file\": \"vendor/port.c\", \"arguments\": [\"gcc\", \"-c\", \"vendor/port.c\", \"-o\", "
              "\"build/port.o\"]}]");
  ASSERT_TRUE(Shell("cd '" + root + "' && gcc -m64 -Iinclude -c vendor/port.c -o build/port.o"));
  Result r = Velomark(p.root(), {"-p", "build", "--exclude", "vendor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("is also held by build/port.o"), std::string::npos) << r.out;
  EXPECT_EQ(p.Read("src/a.c").find("0x40"), std::string::npos) << p.Read("src/a.c");

  // The image of the sources as they are passes; one of the sources as they were does not.
  ASSERT_TRUE(Shell("cd '" + root + "' && gcc -m64 -Iinclude src/a.c -o build/sim && " +
                    "gcc -m64 -Iinclude -c -x c - -o build/old.o <<'EOF'\n#include \"trace.h\"\n"
                    "void A(void) { __TRACE(0x40); }\nEOF"));
  r = Velomark(p.root(), {"-p", "build", "--exclude", "vendor", "--check", "--image", "build/sim"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = Velomark(p.root(), {"-p", "build", "--exclude", "vendor", "--check", "--image", "build/old.o"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("build/old.o holds __TRACE 0x40, which no statement holds"), std::string::npos) << r.out;
}

// The map gave 0x50 to g() before the excluded vendor source's object was built holding 0x50: the
// object, built from its source as it is, holds it against the map's claim, and g() moves, saying
// why. An object older than its source may show IDs that have moved since: there the map's claim
// stands.
TEST(VelomarkReserve, AnUpToDateObjectHoldsItsIdsAgainstTheMapsClaim) {
  for (const bool upToDate : {true, false}) {
    SCOPED_TRACE(upToDate ? "up to date" : "older than its source");
    Project p;
    WriteVendorPort(p);
    p.Write("vendor/port.c", "#include \"trace.h\"\nvoid Port(void) { __TRACE(0x50); }\n");
    p.Write("src/g.c", "void g(void) { __TRACE(0x50); }\n");
    const std::string root = p.root().string();
    p.Write("build/compile_commands.json",
            "[{\"directory\": \"" + root +
                "\", \"file\": \"vendor/port.c\", \"arguments\": [\"gcc\", \"-c\", \"vendor/port.c\", \"-o\", "
                "\"build/port.o\"]}]");
    // The map's claim comes first, while the object is not yet built.
    Result r = Velomark(p.root(), {"-p", "build", "--exclude", "vendor"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(p.Read("src/g.c"), "void g(void) { __TRACE(0x50); }\n");
    ASSERT_TRUE(Shell("cd '" + root + "' && gcc -Iinclude -c vendor/port.c -o build/port.o"));
    const auto built = fs::last_write_time(p / "build/port.o");
    fs::last_write_time(p / "vendor/port.c",
                        upToDate ? built - std::chrono::seconds(10) : built + std::chrono::seconds(10));
    r = Velomark(p.root(), {"-p", "build", "--exclude", "vendor", "--check"});
    EXPECT_EQ(r.status, upToDate ? 1 : 0) << r.out << r.err;
    r = Velomark(p.root(), {"-p", "build", "--exclude", "vendor"});
    EXPECT_EQ(r.status, 0) << r.err;
    if (upToDate) {
      EXPECT_NE(r.out.find("src/g.c:1: __TRACE 0x50 is also held by build/port.o; this one gets"), std::string::npos)
          << r.out;
      EXPECT_EQ(p.Read("src/g.c").find("0x50"), std::string::npos);
      EXPECT_EQ(Velomark(p.root(), {"-p", "build", "--exclude", "vendor", "--check"}).status, 0);
    } else {
      EXPECT_EQ(p.Read("src/g.c"), "void g(void) { __TRACE(0x50); }\n");
    }
  }
}

// A cl build's database names its objects with /Fo alone: an excluded source's object holds its
// IDs, whatever toolchain made it.
TEST(VelomarkReserve, TheObjectsThatClNamesHoldTheirIds) {
  Project p;
  WriteVendorPort(p);
  p.Write("vendor/uart.c", "#include \"trace.h\"\nvoid Uart(void) { __TRACE(0x41); }\n");
  p.Write("src/a.c", "__TRACE(0x40); __TRACE(0x41);\n");
  const std::string root = p.root().string();
  p.Write("build/compile_commands.json",
          "[{\"directory\": \"" + root +
              "\", \"file\": \"vendor/port.c\", \"command\": \"\\\"C:/Program Files/VS/cl.exe\\\" /nologo /c "
              "/Fobuild/ vendor/port.c\"},"
              " {\"directory\": \"" +
              root + "\", \"file\": \"vendor/uart.c\", \"arguments\": [\"clang-cl\", \"/Fo:\", \"build/u.obj\"]}]");
  Compile(p, "vendor/port.c", "build/port.obj");
  Compile(p, "vendor/uart.c", "build/u.obj");
  const Result r = Velomark(p.root(), {"-p", "build", "--exclude", "vendor"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* object : {"build/port.obj", "build/u.obj"})
    EXPECT_NE(r.out.find("is also held by " + std::string(object)), std::string::npos) << r.out;
  const std::string a = p.Read("src/a.c");
  EXPECT_TRUE(MatchesIds(a, "__TRACE(@T); __TRACE(@T);\n")) << a;
  for (const char* held : {"0x40)", "0x41)"}) EXPECT_EQ(a.find(held), std::string::npos) << a;
}

// A host's COFF object or PE image is named for what it is, not taken for something unknown.
TEST(VelomarkReserve, AHostsCoffObjectOrImageIsNamed) {
  if (!Shell("i686-w64-mingw32-gcc --version >/dev/null 2>&1")) GTEST_SKIP() << "no mingw-w64 compiler";
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  p.Write("lib/t.c", "int main(void) { return 0; }\n");
  const std::string lib = p.root().string() + "/lib";
  ASSERT_TRUE(Shell("cd '" + lib + "' && i686-w64-mingw32-gcc -c t.c -o t.obj && i686-w64-mingw32-gcc t.c -o t.exe"));
  const std::string tail = "; only ELF and the two COFF dialects of the target toolchains hold IDs";
  ExpectRefused(p, {"--reserve", "lib/t.obj"}, "an object");
  EXPECT_EQ(Velomark(p.root(), {"--reserve", "lib/t.obj"}).err,
            "velomark: lib/t.obj is an i386 COFF object" + tail + "\n");
  EXPECT_EQ(Velomark(p.root(), {"--check", "--image", "lib/t.exe"}).err,
            "velomark: lib/t.exe is an i386 COFF image" + tail + "\n");
  p.Write("lib/notes.txt", "MZ, but no image\n");
  EXPECT_EQ(Velomark(p.root(), {"--reserve", "lib/notes.txt"}).err,
            "velomark: lib/notes.txt holds no ELF or COFF object\n");
}

}  // namespace
}  // namespace velomark::cli
