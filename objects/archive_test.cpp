// `ar` archives in the GNU and BSD formats, built in code: the numbers of their object members,
// what is passed over, and one malformed case for each check of the member walk. Also the
// readers' window: an object inside a larger file is read only within its bounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "objects/archive.h"
#include "objects/harvest.h"
#include "base/error_code.h"
#include "testing/object_builder.h"
#include "testing/temp_dir.h"

namespace velomark::testing {
namespace {

// What ReadReservedIds gives for a file: an error, nothing, or the numbers in member order.
struct Found {
  // -1 stands for no error; PrintTo takes every value from 0 up as an ERROR_CODE.
  int error = -1;
  // Tells an object without IDs, which gives two empty lists, from a file that is no object and
  // gives nullopt.
  bool any = false;
  std::vector<std::int32_t> trace, log;

  // Compares the lists as sequences, so member order and repeated numbers matter.
  bool operator==(const Found&) const = default;
};

void PrintTo(const Found& f, std::ostream* os) {
  if (f.error >= 0) *os << "{error " << f.error << "}";
  if (f.error >= 0 || !f.any) {
    if (f.error < 0) *os << "{nothing}";
    return;
  }
  *os << "{trace";
  for (std::int32_t n : f.trace) *os << ' ' << n;
  *os << ", log";
  for (std::int32_t n : f.log) *os << ' ' << n;
  *os << "}";
}

Found Numbers(std::vector<std::int32_t> trace, std::vector<std::int32_t> log) { return {-1, true, trace, log}; }
const Found kNothing{};
Found Error(ERROR_CODE e) { return {e, false, {}, {}}; }

Found Of(const std::optional<objects::IdNumbers>& ids) {
  if (!ids) return kNothing;
  return Numbers(ids->trace(), ids->log());
}

Found ReadReserved(const std::string& path) {
  try {
    return Of(ReadReservedIds(path.c_str()));
  } catch (ERROR_CODE e) {
    return Error(e);
  }
}

// The directory lives as long as the process, and each call overwrites the same file. That works
// because the reader has closed it by the time it returns and the result holds numbers only.
Found ReadImage(const std::string& image) {
  static TempDir dir;
  const std::string path = dir.file("reserved");
  WriteFile(path, image);
  return ReadReserved(path);
}

std::string Elf(const std::vector<std::string>& names) {
  ElfBuilder b;
  for (const std::string& n : names) b.Symbol(n);
  return b.Build();
}

std::string Coff(int entrySize, const std::string& name) {
  CoffBuilder b(entrySize);
  return b.SymbolInTable(name, b.external_class()).Build();
}

// Would be taken for a COFF object by its first byte if it were not passed over by name.
const std::string kLooksLikeCoff = std::string("@\x00\x00\x00", 4) + "not a symbol table";

// The order of the calls fixes the indices that WithField and WithSize take: the symbol table is
// 0, start.o 1, the long-named COFF object 2 and the last object 4.
ArchiveBuilder Gnu() {
  ArchiveBuilder b(ArchiveBuilder::kGnu);
  b.SymbolTable(kLooksLikeCoff)
      .Member("start.o", Elf({"__TRACE_65", "__LOG_3"}))
      .Member("42_a_name_of_more_than_sixteen.o", Coff(18, "__TRACE_66"))  // its table entry begins with '4'
      .Member("notes.txt", "odd-sized text")
      .Member("another_long_member_name.obj", Coff(20, "__LOG_9"));
  return b;
}

// Keeps the indices of Gnu(). The last name has an inner blank, which must survive the trimming of
// the header's padding.
ArchiveBuilder Bsd() {
  ArchiveBuilder b(ArchiveBuilder::kBsd);
  b.SymbolTable(kLooksLikeCoff)
      .Member("start.o", Elf({"__TRACE_65", "__LOG_3"}))
      .Member("a_name_of_more_than_sixteen.o", Coff(18, "__TRACE_66"))
      .Member("notes.txt", "odd-sized text")
      .Member("with blank.obj", Coff(20, "__LOG_9"));
  return b;
}

// start.o gives 65 and 3, the next object 66 and the last one 9; the symbol table and the text add
// nothing.
const Found kAllFour = Numbers({65, 66}, {3, 9});

// Sets the blank-padded header field of member `index` to `text`.
std::string WithField(const ArchiveBuilder& b, std::size_t index, std::size_t at, std::size_t width,
                      const std::string& text) {
  std::string image = b.Build();
  std::string field = text;
  // Pads or cuts the text to the field's width, so that the image keeps its length and nothing
  // behind the field moves: "12a" as a size becomes "12a" and seven blanks.
  field.resize(width, ' ');
  image.replace(b.HeaderAt(index) + at, width, field);
  return image;
}

std::string WithSize(const ArchiveBuilder& b, std::size_t index, const std::string& size) {
  return WithField(b, index, ar::kSizeAt, ar::kSizeWidth, size);
}

// The image comes from a function, so it is built when its test runs. The name becomes part of the
// test's name: letters, digits and underscores only, and unique within its table.
struct ArchiveCase {
  const char* name;
  std::function<std::string()> build;
  Found expected;
};

class ArchiveCaseTest : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(ArchiveCaseTest, ReadsOrFails) { EXPECT_EQ(ReadImage(GetParam().build()), GetParam().expected); }

std::string CaseName(const ::testing::TestParamInfo<ArchiveCase>& info) { return info.param.name; }

// The table copies kAllFour and kNothing during static initialisation, which follows the order of
// definition, so both must be defined above it.
const ArchiveCase kReadCases[] = {
    {"GnuMembersAndLongNames", [] { return Gnu().Build(); }, kAllFour},
    {"BsdMembersAndLongNames", [] { return Bsd().Build(); }, kAllFour},
    {"GnuSymbolTable64",
     [] {
       // "/SYM64/" has to be recognised before names of the form "/<offset>" are: "SYM64/" read as
       // a decimal number would fail the whole archive.
       return ArchiveBuilder(ArchiveBuilder::kGnu)
           .RawMember("/SYM64/", kLooksLikeCoff)
           .Member("a.o", Elf({"__LOG_1"}))
           .Build();
     },
     Numbers({}, {1})},
    {"BsdSortedSymbolTableUnderLongName",
     [] {
       // Only the first nine bytes, "__.SYMDEF", are compared, so " SORTED" behind them does not
       // matter, in the header or in front of the data.
       return ArchiveBuilder(ArchiveBuilder::kBsd)
           .Member("__.SYMDEF SORTED", kLooksLikeCoff)
           .Member("a.o", Elf({"__LOG_1"}))
           .Build();
     },
     Numbers({}, {1})},
    {"SameNumberInTwoMembersKept",
     [] {
       return ArchiveBuilder(ArchiveBuilder::kGnu)
           .Member("a.o", Elf({"__LOG_1"}))
           .Member("b.o", Elf({"__LOG_1"}))
           .Build();
     },
     Numbers({}, {1, 1})},
    {"EmptyTablePastTheMember",
     [] {
       // Read alone, an ELF object's empty string table may lie anywhere; so it may in an archive.
       ElfBuilder b;
       // The offset is patched after Build, into the finished image. With a size of 0 there is
       // nothing to read at 0x7FFF, and the number from b.o shows that the walk went on.
       b.sections[ElfBuilder::kStrtab].contents.clear();
       std::string object = b.Build();
       Put32(object, b.SectionHeaderAt(ElfBuilder::kStrtab) + elf::kShOffset, 0x7FFF);
       return ArchiveBuilder(ArchiveBuilder::kGnu).Member("a.o", object).Member("b.o", Elf({"__LOG_1"})).Build();
     },
     Numbers({}, {1})},
    {"ObjectWithoutIdsCounts", [] { return ArchiveBuilder(ArchiveBuilder::kGnu).Member("a.o", Elf({"main"})).Build(); },
     Numbers({}, {})},
    {"EmptyArchive", [] { return std::string(ar::kMagic); }, kNothing},
    {"NoObjectMember",
     [] {
       // The two bytes of "b" are too few for a signature, so it is passed over rather than
       // reported as a damaged ELF object. The literal is split because "\x7FE" would be read as
       // one hex escape.
       return ArchiveBuilder(ArchiveBuilder::kBsd)
           .SymbolTable("")
           .Member("a.txt", "text")
           .Member("b",
                   "\x7F"
                   "E")
           .Build();
     },
     kNothing},
    {"PlainObject", [] { return Elf({"__TRACE_70"}); }, Numbers({70}, {})},
    {"PlainCoff", [] { return Coff(20, "__LOG_5"); }, Numbers({}, {5})},
    {"PlainText", [] { return std::string("not an object at all"); }, kNothing},
    {"ShortFile", [] { return std::string("!<"); }, kNothing},
    {"EmptyFile", [] { return std::string(); }, kNothing},
    {"ThinArchive", [] { return std::string("!<thin>\n"); }, kNothing},
};
INSTANTIATE_TEST_SUITE_P(Archives, ArchiveCaseTest, ::testing::ValuesIn(kReadCases), CaseName);

// One case for each check; member 1 is the ELF object, member 2 the COFF one with a long name.
const ArchiveCase kMalformedCases[] = {
    {"SizeNotANumber", [] { return WithSize(Gnu(), 1, "12a"); }, Error(ERR_OBJECT_READ)},
    {"SizeBlank", [] { return WithSize(Gnu(), 1, ""); }, Error(ERR_OBJECT_READ)},
    {"SizeAfterABlank", [] { return WithSize(Gnu(), 1, " 300"); }, Error(ERR_OBJECT_READ)},
    {"SizePastTheEnd", [] { return WithSize(Gnu(), 4, "99999"); }, Error(ERR_OBJECT_READ)},
    {"SizeOfTenDigits", [] { return WithSize(Gnu(), 1, "9999999999"); }, Error(ERR_OBJECT_READ)},
    {"HeaderEndWrong", [] { return WithField(Gnu(), 2, ar::kEndAt, 2, "`\r"); }, Error(ERR_OBJECT_READ)},
    {"HeaderCutShort", [] { return Gnu().Build() + "x.o/   "; }, Error(ERR_OBJECT_READ)},
    {"OddMemberWithoutItsPadding",
     [] {
       // "odd" has three bytes, so the walk expects the next header four bytes on. With the
       // padding gone that is one past the archive's end, which is not taken for the end: another
       // header is read for, and fails. The odd member must therefore be the last.
       std::string image =
           ArchiveBuilder(ArchiveBuilder::kGnu).Member("a.o", Elf({"__LOG_1"})).Member("n", "odd").Build();
       image.pop_back();
       return image;
     },
     Error(ERR_OBJECT_READ)},
    {"LongNameOffsetPastTheTable", [] { return WithField(Gnu(), 2, ar::kNameAt, ar::kNameWidth, "/9999"); },
     Error(ERR_OBJECT_READ)},
    {"LongNameWithoutATable",
     [] { return ArchiveBuilder(ArchiveBuilder::kGnu).RawMember("/0", Elf({"__LOG_1"})).Build(); },
     Error(ERR_OBJECT_READ)},
    {"LongNameOffsetNotANumber", [] { return WithField(Gnu(), 2, ar::kNameAt, ar::kNameWidth, "/0x"); },
     Error(ERR_OBJECT_READ)},
    {"BsdNameLongerThanTheMember",
     [] {
       // The length reaches exactly to the next member's object.
       return ArchiveBuilder(ArchiveBuilder::kBsd)
           .RawMember("#1/70", "abcdefghij")
           .Member("b.o", Elf({"__LOG_1"}))
           .Build();
     },
     Error(ERR_OBJECT_READ)},
    {"BsdNameLengthNotANumber", [] { return WithField(Bsd(), 2, ar::kNameAt, ar::kNameWidth, "#1/"); },
     Error(ERR_OBJECT_READ)},
    {"ObjectMemberMalformed",
     [] {
       // Four bytes are enough to be recognised as ELF but not to hold its header. The failure
       // discards what a.o had already given.
       return ArchiveBuilder(ArchiveBuilder::kGnu)
           .Member("a.o", Elf({"__LOG_1"}))
           .Member("b.o",
                   "\x7F"
                   "ELF")
           .Build();
     },
     Error(ERR_OBJECT_READ)},
    {"ElfMemberWithoutSymbols",
     [] {
       // With its type changed, the symbol table's section no longer counts as one. The reader's
       // own code must come through the walk unchanged, not as ERR_OBJECT_READ.
       ElfBuilder b;
       b.sections[ElfBuilder::kSymtab].type = elf::kShtProgbits;
       return ArchiveBuilder(ArchiveBuilder::kBsd).Member("a.o", b.Build()).Build();
     },
     Error(ERR_NO_SYMBOL_TABLE)},
};
// Among these, " 300" fails because a size must begin with a digit and blanks may only follow.
// "9999999999" is compared with the space left as a 64-bit value; cut to 32 bits first, it would
// be 1410065407.
INSTANTIATE_TEST_SUITE_P(Malformed, ArchiveCaseTest, ::testing::ValuesIn(kMalformedCases), CaseName);

TEST(ReadReservedIdsTest, MissingFileFailsToOpen) {
  TempDir dir;
  EXPECT_EQ(ReadReserved(dir.file("absent.a")), Error(ERR_OPEN));
}

// A 64-bit ELF object, in either byte order.
std::string Elf64(const std::vector<std::string>& names, objects::ByteOrder order = objects::ByteOrder::kLittle) {
  ElfBuilder b(/*wide=*/true, order);
  for (const std::string& n : names) b.Symbol(n);
  return b.Build();
}

// The command reads every ELF object, alone or as a member; the 32-bit little-endian ones are
// read as the IDE's step reads them.
TEST(ReadReservedIdsTest, ReadsEveryClassAndByteOrder) {
  const std::string wide = Elf64({"__TRACE_65", "__LOG_3"});
  const std::string wideBig = Elf64({"__TRACE_66"}, objects::ByteOrder::kBig);
  const std::string big = [] {
    ElfBuilder b(/*wide=*/false, objects::ByteOrder::kBig);
    return b.Symbol("__LOG_9").Build();
  }();
  EXPECT_EQ(ReadImage(wide), Numbers({65}, {3}));
  EXPECT_EQ(ReadImage(wideBig), Numbers({66}, {}));
  EXPECT_EQ(ReadImage(big), Numbers({}, {9}));
  for (ArchiveBuilder::Format format : {ArchiveBuilder::kGnu, ArchiveBuilder::kBsd}) {
    ArchiveBuilder b(format);
    // Here a.o comes first, so its 1 leads the LOG numbers; the mix shows that class and byte
    // order are settled for each member, not once for the archive.
    b.Member("a.o", Elf({"__LOG_1"})).Member("a_name_of_more_than_sixteen.o", wide).Member("b.o", wideBig);
    EXPECT_EQ(ReadImage(b.Member("c.o", big).Build()), Numbers({65, 66}, {1, 3, 9})) << format;
  }
}

// What a failed read tells: its ERROR_CODE and the member.
struct Told {
  int error = -1;
  std::string member;
  bool operator==(const Told&) const = default;
};

void PrintTo(const Told& t, std::ostream* os) { *os << "{error " << t.error << ", member \"" << t.member << "\"}"; }

Told TellFailure(const std::string& path) {
  // Stands outside the try block so that the handler can still read what was filled in before the
  // throw.
  objects::ReserveFailure failure;
  try {
    ReadReservedIds(path.c_str(), &failure);
  } catch (ERROR_CODE e) {
    return {e, failure.member};
  }
  // A read that succeeds gives error -1, which no expected value holds, so it shows as a mismatch.
  return {};
}

TEST(ReserveFailureTest, NamesTheDamagedMember) {
  // Cut inside its section headers, where its 32-bit reading would have ended long before.
  const std::string wide = Elf64({"__TRACE_65"}).substr(0, 200);
  // Names are expected without their archive dress: no '/' behind a GNU name, no "#1/<length>" and
  // no NUL padding for a BSD one. The bare object has an empty member, since only the archive walk
  // fills that in.
  const std::pair<std::string, Told> cases[] = {
      {ArchiveBuilder(ArchiveBuilder::kGnu).Member("a.o", Elf({"__LOG_1"})).Member("uart.o", wide).Build(),
       {ERR_OBJECT_READ, "uart.o"}},
      {ArchiveBuilder(ArchiveBuilder::kGnu).Member("a_name_of_more_than_sixteen.o", wide).Build(),
       {ERR_OBJECT_READ, "a_name_of_more_than_sixteen.o"}},
      {ArchiveBuilder(ArchiveBuilder::kBsd).Member("uart.o", wide).Build(), {ERR_OBJECT_READ, "uart.o"}},
      {ArchiveBuilder(ArchiveBuilder::kBsd).Member("a name with blanks.o", wide).Build(),
       {ERR_OBJECT_READ, "a name with blanks.o"}},
      {wide, {ERR_OBJECT_READ, ""}},
      {ArchiveBuilder(ArchiveBuilder::kGnu).Member("b.o", Elf({"__LOG_1"}).substr(0, 60)).Build(),
       {ERR_OBJECT_READ, "b.o"}},
      {ArchiveBuilder(ArchiveBuilder::kGnu)
           .Member("b.o",
                   "\x7F"
                   "ELF")
           .Build(),
       {ERR_OBJECT_READ, "b.o"}},
  };
  TempDir dir;
  const std::string path = dir.file("reserved");
  for (const auto& [image, told] : cases) {
    WriteFile(path, image);
    EXPECT_EQ(TellFailure(path), told);
    // The readers' own answer is the same as before.
    EXPECT_EQ(ReadReserved(path), Error(ERR_OBJECT_READ));
  }
}

// A thin archive in lib/, its members around it: each object member's numbers in member order,
// whatever is no object passed over, and each file read once.
class ThinArchiveTest : public ::testing::Test {
 protected:
  // The members lie beside the archive, in a sibling folder and at a full path, so that each way
  // of resolving a path is used. broken.a and cut.o are damaged and named only by the failure
  // test.
  ThinArchiveTest() {
    std::filesystem::create_directories(dir_.path() / "lib");
    std::filesystem::create_directories(dir_.path() / "obj");
    WriteFile(dir_.file("obj/a.o"), Elf({"__TRACE_65", "__LOG_3"}));
    WriteFile(dir_.file("lib/c.o"), Coff(18, "__TRACE_66"));
    WriteFile(dir_.file("lib/n.txt"), "odd");
    WriteFile(dir_.file("abs.obj"), Coff(20, "__LOG_9"));
    WriteFile(dir_.file("lib/inner.a"),
              ArchiveBuilder(ArchiveBuilder::kGnu).Member("x.o", Elf({"__TRACE_67"})).Build());
    WriteFile(dir_.file("lib/wide.o"), Elf64({"__TRACE_68"}));
    WriteFile(dir_.file("lib/broken.a"),
              ArchiveBuilder(ArchiveBuilder::kGnu).Member("b.o", Elf({"__LOG_1"}).substr(0, 60)).Build());
    WriteFile(dir_.file("lib/cut.o"), Elf64({"__TRACE_68"}).substr(0, 200));
    WriteFile(dir_.file("lib/inner64.a"),
              ArchiveBuilder(ArchiveBuilder::kGnu).Member("w.o", Elf64({"__LOG_4"}, objects::ByteOrder::kBig)).Build());
  }

  // Returns the path so that a call can stand inside a read; each call replaces the archive
  // written before.
  std::string Write(const ArchiveBuilder& b) {
    WriteFile(archive_, b.Build());
    return archive_;
  }

  TempDir dir_;
  // Initialised from dir_, so it must be declared after it.
  const std::string archive_ = dir_.file("lib/libthin.a");
};

TEST_F(ThinArchiveTest, ReadsTheMembersThroughTheirPaths) {
  // inner.a is named three times under one long name but read once, so 67 is expected once. The
  // number behind the colon must be decimal and is otherwise unused: no header is sought at 8 or
  // 76.
  ArchiveBuilder b(ArchiveBuilder::kThin);
  // The table's first name: a regular archive, named whole and for each of its members.
  b.SymbolTable(kLooksLikeCoff).Member("../lib/inner.a", "").RawMember("/0:8", "").RawMember("/0:76", "");
  // The sizes given here must not move the walk: in a thin archive the next header follows
  // directly, and a member's length is that of its own file.
  b.Member("../obj/a.o", "12345").Member("c.o", "1").Member("n.txt", "odd").Member(dir_.file("abs.obj"), "");
  b.Member("wide.o", "").Member("inner64.a", "");
  // The archive names itself. Members are read with thin archives not allowed, so its magic is
  // just an unknown signature, and the walk cannot recurse without end.
  b.Member("libthin.a", "");  // a thin archive is not followed
  // Looks at the bytes first: a header straight after the last one's end mark shows that no member
  // data is stored, and that the short name and "/0:76" are in the header as meant.
  const std::string image = ReadFile(Write(b));
  ASSERT_NE(image.find("`\nc.o/ "), std::string::npos) << "c.o in its header";
  ASSERT_NE(image.find("`\n/0:76 "), std::string::npos) << image;
  // In member order: 67 from inner.a, 65 and 3 from a.o, 66 from c.o, 9 from abs.obj, 68 from
  // wide.o and 4 from inner64.a.
  EXPECT_EQ(ReadReserved(archive_), Numbers({67, 65, 66, 68}, {3, 9, 4}));

  EXPECT_EQ(ReadReserved(Write(ArchiveBuilder(ArchiveBuilder::kThin).Member("n.txt", "odd"))), kNothing);
}

TEST_F(ThinArchiveTest, NamesTheMemberThatFails) {
  // Paths are reported as they were opened, with "lib/../obj" not simplified. For broken.a the
  // inner walk reports "b.o" and the outer one puts the path in front. In the last two cases the
  // name itself cannot be resolved, which fails before there is a path, so the member stays empty.
  const std::pair<ArchiveBuilder, Told> cases[] = {
      {ArchiveBuilder(ArchiveBuilder::kThin).Member("c.o", "").Member("../obj/gone.o", ""),
       {ERR_OPEN, dir_.file("lib/../obj/gone.o")}},
      {ArchiveBuilder(ArchiveBuilder::kThin).Member("cut.o", ""), {ERR_OBJECT_READ, dir_.file("lib/cut.o")}},
      {ArchiveBuilder(ArchiveBuilder::kThin).Member("inner.a", "").Member("broken.a", ""),
       {ERR_OBJECT_READ, dir_.file("lib/broken.a") + "(b.o)"}},
      {ArchiveBuilder(ArchiveBuilder::kThin).Member("c.o", "").RawMember("/99", ""), {ERR_OBJECT_READ, ""}},
      {ArchiveBuilder(ArchiveBuilder::kThin).Member("c.o", "").RawMember("/0:x", ""), {ERR_OBJECT_READ, ""}},
  };
  for (const auto& [b, told] : cases) EXPECT_EQ(TellFailure(Write(b)), told);
}

// An object in the middle of a file, followed by a second copy of itself: whatever the window cuts
// off must fail, even where the bytes after the window would have let the read succeed.
TEST(ObjectWindowTest, ReadsOnlyInsideTheWindow) {
  using Reader = objects::IdNumbers (*)(FileHandle, const objects::Window&);
  const std::pair<Reader, std::string> objects[] = {
      {&ReadElfIds, Elf({"__TRACE_65", "__LOG_3"})},
      {&ReadEveryElfIds, Elf64({"__TRACE_65", "__LOG_3"}, objects::ByteOrder::kBig)},
      {&ReadCoff18Ids, Coff(18, "__TRACE_65")},
      {&ReadCoff20Ids, Coff(20, "__TRACE_65")},
  };
  TempDir dir;
  const std::string path = dir.file("windowed");
  // Moves the object off the file's start, so a reader that took its offsets from there instead of
  // from the window would land on the wrong bytes.
  const std::string lead(37, 'x');
  for (const auto& [reader, image] : objects) {
    WriteFile(path, lead + image + image);
    ScopedFile file(Files().OpenForRead(path.c_str(), false));
    ASSERT_TRUE(file.is_open());
    const auto base = static_cast<std::uint32_t>(lead.size());
    // The full window must work first; otherwise the failures below would prove nothing about the
    // bounds.
    EXPECT_FALSE(reader(file.get(), {base, static_cast<std::uint32_t>(image.size())}).trace().empty());
    // Every shorter window must fail, even one byte short, so each built image has to end in bytes
    // that its reader needs. The handle is shared by all the reads, so none may rely on the file
    // position.
    for (std::uint32_t size = 0; size < image.size(); ++size) {
      try {
        reader(file.get(), {base, size});
        // Does not end the test, so every size that wrongly succeeds is listed.
        ADD_FAILURE() << "read past a window of " << size << " bytes";
      } catch (ERROR_CODE e) {
        EXPECT_EQ(e, ERR_OBJECT_READ) << "window of " << size << " bytes";
      }
    }
  }
}

}  // namespace
}  // namespace velomark::testing
