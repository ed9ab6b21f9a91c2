// Recognition of object files and the ELF and COFF symbol readers, driven through a read and a reservation as the IDE's step does them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/file.h"
#include "testing/harvest_testing.h"
#include "testing/object_builder.h"

namespace velomark::testing {
namespace {

using namespace elf;

// The image is a function rather than a string, so that it is built when its test runs; a table
// used by two suites builds it afresh for each.
struct ObjectCase {
  const char* name;
  std::function<std::string()> build;
  HarvestResult expected;
};

// GoogleTest makes this part of the test's name, so names must be unique within a table and hold
// only letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<ObjectCase>& info) { return info.param.name; }

class ObjectCaseTest : public ::testing::TestWithParam<ObjectCase> {};

TEST_P(ObjectCaseTest, ReservesOrFails) { EXPECT_EQ(Harvest(GetParam().build()), GetParam().expected); }

// ---- recognition by the first four bytes ----

std::string Coff18WithMagic(std::uint16_t magic) {
  // Class 2 is the external class of the 18-byte dialect, so the symbol counts whenever the image
  // is taken for that dialect. An empty result below therefore comes from the magic number, not
  // from the symbol.
  CoffBuilder b(18);
  b.magic = magic;
  return b.SymbolInTable("__TRACE_65", 2).Build();
}

std::string WithFirstBytes(std::string image, const std::string& bytes) {
  image.replace(0, bytes.size(), bytes);
  return image;
}

// The low byte of a COFF magic number comes first in the file, so 0xFF34 starts with 0x34 and is
// read like 0x0034. The range 0x34 to 0x3F is tried at both ends, and 0x33 and 0x41 lie just
// outside the bytes taken for COFF. An unknown format reserves nothing and is no error, while a
// file too short for four bytes is one. ID 65 shows as 0x41.
const ObjectCase kSignatureCases[] = {
    {"Empty", [] { return std::string(); }, Fails(ERR_OBJECT_READ)},
    {"ThreeBytes",
     [] {
       // The literal is split because E is a hexadecimal digit and would otherwise be read as part
       // of the escape.
       return std::string(
           "\x7F"
           "EL");
     },
     Fails(ERR_OBJECT_READ)},
    {"ElfMagicOnlyGoesToElfReader",
     [] {
       // Four bytes are enough for recognition, so it is the ELF reader that fails here, for want
       // of a header.
       return std::string(
           "\x7F"
           "ELF");
     },
     Fails(ERR_OBJECT_READ)},
    {"ElfMagicWithAnyClass",
     [] {
       // Bytes 4 and 5 now claim 64-bit and big-endian over a 32-bit little-endian body, which the
       // IDE's step reads regardless of them.
       return WithFirstBytes(ElfBuilder().Symbol("__TRACE_65").Build(),
                             "\x7F"
                             "ELF\x02\x02");
     },
     Reserved({0x41}, {})},
    {"NotQuiteElf",
     [] {
       return WithFirstBytes(ElfBuilder().Symbol("__TRACE_65").Build(),
                             "\x7F"
                             "ELG");
     },
     Reserved({}, {})},
    {"Coff18Low", [] { return Coff18WithMagic(0x0034); }, Reserved({0x41}, {})},
    {"Coff18High", [] { return Coff18WithMagic(0x003F); }, Reserved({0x41}, {})},
    {"Coff18SecondByteIgnored", [] { return Coff18WithMagic(0xFF34); }, Reserved({0x41}, {})},
    {"Coff20", [] { return CoffBuilder(20).SymbolInTable("__TRACE_65", 6).Build(); }, Reserved({0x41}, {})},
    {"Byte33", [] { return Coff18WithMagic(0x0033); }, Reserved({}, {})},
    {"Byte41", [] { return Coff18WithMagic(0x0041); }, Reserved({}, {})},
    {"Byte4C", [] { return Coff18WithMagic(0x014C); }, Reserved({}, {})},
    {"Byte4D", [] { return Coff18WithMagic(0x004D); }, Reserved({}, {})},
    {"UnrecognisedGarbage", [] { return std::string(100, '\xFF'); }, Reserved({}, {})},
};
INSTANTIATE_TEST_SUITE_P(Signature, ObjectCaseTest, ::testing::ValuesIn(kSignatureCases), CaseName);

TEST(HarvestObjectIdsTest, MissingFileFailsToOpen) {
  TempDir dir;
  EXPECT_EQ(HarvestPath(dir.file("absent.o")), Fails(ERR_OPEN));
}

TEST(HarvestObjectIdsTest, ObjectHeldOpenForWritingFailsToOpen) {
#ifndef _WIN32
  GTEST_SKIP() << "share modes exist only on Windows";
#else
  TempDir dir;
  const std::string path = dir.file("busy.o");
  const std::string image = ElfBuilder().Symbol("__TRACE_65").Build();
  ScopedFile writer(Files().CreateForWrite(path.c_str()));
  ASSERT_TRUE(writer.is_open());
  std::uint32_t done = 0;
  ASSERT_TRUE(Files().Write(writer.get(), image.data(), static_cast<std::uint32_t>(image.size()), &done));
  EXPECT_EQ(HarvestPath(path), Fails(ERR_OPEN));
  writer.Close();
  // The same file can be read once the writer has let go, so the open handle alone caused the
  // failure above.
  EXPECT_EQ(HarvestPath(path), Reserved({0x41}, {}));
#endif
}

// ---- ELF ----

std::string ElfWith(std::function<void(ElfBuilder&)> change) {
  // The change comes before Build, so the image is laid out from the changed sections.
  // ElfWithSectionField patches the finished image instead, for headers that contradict the
  // contents.
  ElfBuilder b;
  change(b);
  return b.Build();
}

// Sets a 32-bit field of section header `index` after building.
std::string ElfWithSectionField(ElfBuilder b, int index, std::size_t field, std::uint32_t value) {
  std::string image = b.Build();
  Put32(image, b.SectionHeaderAt(index) + field, value);
  return image;
}

std::string ElfWithHeader16(std::size_t field, std::uint16_t value) {
  std::string image = ElfBuilder().Symbol("__TRACE_65").Build();
  Put16(image, field, value);
  return image;
}

// The symbol table comes to 32 bytes, a null entry and __TRACE_65; the entry size cases below
// count on that.
ElfBuilder TraceElf() {
  ElfBuilder b;
  b.Symbol("__TRACE_65");
  return b;
}

// Both ObjectCaseTest and CommandElfTest run this table, so each case must hold for either reach.
// A number ends at its first non-digit: __TRACE_0x41 gives 0, which is no trace ID, though 0 is a
// valid log ID. The low eight bits make the ID, so 321 (0x141) reserves 0x41 and 256 reserves 0.
const ObjectCase kElfCases[] = {
    {"GlobalNotypeSymbols", [] { return ElfBuilder().Symbol("__TRACE_65").Symbol("__LOG_0").Build(); },
     Reserved({0x41}, {0x00})},
    {"OtherBindingsAndTypesPassedOver",
     [] {
       return ElfBuilder()
           .Symbol("__TRACE_65", kStbLocal)
           .Symbol("__TRACE_66", kStbWeak)
           .Symbol("__TRACE_67", kStbGlobal, kSttObject)
           .Symbol("__TRACE_68", kStbGlobal, kSttFunc)
           .Symbol("__TRACE_69", kStbGlobal, kSttSection)
           .Symbol("__LOG_1", kStbGlobal, kSttFile)
           .Symbol("__LOG_2", kStbLocal)
           .Build();
     },
     Reserved({}, {})},
    // Names of symbols that are passed over are never looked up, even when they point nowhere.
    {"PassedOverSymbolWithBadName", [] { return ElfBuilder().SymbolAt(0xFFFFFF, kStbLocal).Build(); },
     Reserved({}, {})},
    {"NumberFollowedByText", [] { return ElfBuilder().Symbol("__TRACE_65abc").Build(); }, Reserved({0x41}, {})},
    {"BlankBeforeNumber", [] { return ElfBuilder().Symbol("__TRACE_ 65").Build(); }, Reserved({0x41}, {})},
    {"PlusSign", [] { return ElfBuilder().Symbol("__TRACE_+65").Build(); }, Reserved({0x41}, {})},
    {"HexTraceConvertsZero", [] { return ElfBuilder().Symbol("__TRACE_0x41").Build(); }, Fails(ERR_TRACE_LIMIT)},
    {"HexLogConvertsZero", [] { return ElfBuilder().Symbol("__LOG_0x41").Build(); }, Reserved({}, {0x00})},
    {"MinusOneIsInNoPool", [] { return ElfBuilder().Symbol("__LOG_-1").Build(); }, Fails(ERR_LOG_LIMIT)},
    {"LowEightBitsAreTheId", [] { return ElfBuilder().Symbol("__TRACE_321").Symbol("__LOG_256").Build(); },
     Reserved({0x41}, {0x00})},
    {"NearMissesMatchNothing",
     [] {
       // Prefixes match with case and from the first character, and a digit must follow, at most
       // after blanks and a sign. __TRACE_ and __LOG_x1 have none where it is due, so they are
       // ignored and not reported.
       return ElfBuilder()
           .Symbol("__trace_65")
           .Symbol("__TRACE_")
           .Symbol("x__TRACE_65")
           .Symbol("__TRACE65")
           .Symbol("__LOG_")
           .Symbol("__LOG_x1")
           .Symbol("")
           .Build();
     },
     Reserved({}, {})},
    {"NoSymbolTable",
     [] { return ElfWith([](ElfBuilder& b) { b.sections[ElfBuilder::kSymtab].type = kShtProgbits; }); },
     Fails(ERR_NO_SYMBOL_TABLE)},
    {"EmptySymbolTable",
     [] { return ElfWith([](ElfBuilder& b) { b.sections[ElfBuilder::kSymtab].contents.clear(); }); }, Reserved({}, {})},
    {"LaterSymbolTableReplacesEarlier",
     [] {
       ElfBuilder b;
       b.Symbol("__TRACE_65");
       // Copied while the table holds just the null entry and __TRACE_65. If the first table were
       // used, 66 would be reserved too; if both were read, 65 would come twice and fail with
       // ERR_TRACE_LIMIT.
       b.AddSection(kShtSymtab, b.sections[ElfBuilder::kSymtab].contents.substr(0, 32), 16);
       b.Symbol("__TRACE_66");  // only in the first table
       return b.Build();
     },
     Reserved({0x41}, {})},
    {"LastStringTableGivesTheNames",
     [] {
       ElfBuilder b;
       b.Symbol("__TRACE_65");  // st_name 1 in .strtab
       // The length is given because the leading NUL would end the literal at once: 1 + 10 + 1 =
       // 12 bytes. Offset 1 holds a different name in each of the three tables, so the reserved ID
       // tells which one was used.
       b.AddSection(kShtStrtab, std::string("\0__TRACE_70\0", 12));
       b.AddSection(kShtStrtab, std::string("\0__LOG_9\0", 9));
       return b.Build();
     },
     Reserved({}, {9})},
    {"SectionNameTableNeverGivesNames",
     [] {
       ElfBuilder b;
       // With .strtab turned into plain data, .shstrtab is the one string table left. It has a
       // matching name at offset 1, yet the lookup fails, since the table that e_shstrndx points
       // to is set aside.
       b.sections[ElfBuilder::kStrtab].type = kShtProgbits;
       b.sections[ElfBuilder::kShstrtab].contents = std::string("\0__TRACE_65\0", 12);
       b.SymbolAt(1);
       return b.Build();
     },
     Fails(ERR_OBJECT_READ)},
    {"SectionNameTableIndexElsewhere",
     [] {
       ElfBuilder b = TraceElf();
       b.shstrndx = ElfBuilder::kStrtab;  // so .shstrtab gives the names: offset 1 is ".text"
       return b.Build();
     },
     Reserved({}, {})},
    {"NoStringTableButNoExaminedSymbol",
     [] {
       ElfBuilder b;
       // A missing string table matters only once a name has to be looked up, and a local symbol's
       // name is not.
       b.sections[ElfBuilder::kStrtab].type = kShtProgbits;
       b.SymbolAt(1, kStbLocal);
       return b.Build();
     },
     Reserved({}, {})},
    {"NameAtEndOfStringTable",
     [] { return ElfBuilder().Symbol("__LOG_1").SymbolAt(9).Build(); },  // .strtab is "\0__LOG_1\0", 9 bytes
     Fails(ERR_OBJECT_READ)},
    {"NameLastByteIsItsNul", [] { return ElfBuilder().Symbol("__LOG_1").SymbolAt(8).Build(); }, Reserved({}, {1})},
    {"NameWithoutNul",
     [] {
       ElfBuilder b;
       b.Symbol("__LOG_1");
       // The name at offset 1 now runs to the table's last byte. Whatever follows the table in the
       // file must not be taken for its end.
       b.sections[ElfBuilder::kStrtab].contents.pop_back();
       return b.Build();
     },
     Fails(ERR_OBJECT_READ)},
    {"TraceTwice", [] { return ElfBuilder().Symbol("__TRACE_65").Symbol("__LOG_3").Symbol("__TRACE_65").Build(); },
     Fails(ERR_TRACE_LIMIT)},
    {"TraceFailureWinsOverLog", [] { return ElfBuilder().Symbol("__LOG_200").Symbol("__TRACE_1").Build(); },
     Fails(ERR_TRACE_LIMIT)},
    {"HeaderSizeNot52", [] { return ElfWithHeader16(kEEhsize, 64); }, Fails(ERR_OBJECT_READ)},
    {"SectionHeaderSizeNot40", [] { return ElfWithHeader16(kEShentsize, 64); }, Fails(ERR_OBJECT_READ)},
    {"NoSections", [] { return ElfWithHeader16(kEShnum, 0); }, Fails(ERR_OBJECT_READ)},
    {"BigEndianHeader",
     [] {
       std::string image = ElfBuilder().Symbol("__TRACE_65").Build();
       // Stored low byte first, 52 << 8 becomes the bytes 00 34, which is 52 in big-endian order
       // but 13312 as read here. The command refuses it too, because e_ident still says
       // little-endian and the order is not inferred from the sizes.
       Put16(image, kEEhsize, 52 << 8);
       Put16(image, kEShentsize, 40 << 8);
       return image;
     },
     Fails(ERR_OBJECT_READ)},
    {"SectionTableBeyondEnd", [] { return ElfWithHeader16(kEShnum, 6); }, Fails(ERR_OBJECT_READ)},
    {"SymbolEntrySizeZero", [] { return ElfWithSectionField(TraceElf(), ElfBuilder::kSymtab, kShEntsize, 0); },
     Fails(ERR_OBJECT_READ)},
    {"SymbolEntriesSmallerThan16", [] { return ElfWithSectionField(TraceElf(), ElfBuilder::kSymtab, kShEntsize, 8); },
     Fails(ERR_OBJECT_READ)},
    // Entries are read 16 bytes apart whatever sh_entsize says; it only counts them (32 / 24 = 1).
    {"EntrySizeOnlyCounts", [] { return ElfWithSectionField(TraceElf(), ElfBuilder::kSymtab, kShEntsize, 24); },
     Reserved({}, {})},
    {"SymbolTableBeyondEnd", [] { return ElfWithSectionField(TraceElf(), ElfBuilder::kSymtab, kShOffset, 0x10000); },
     Fails(ERR_OBJECT_READ)},
    {"StringTableBeyondEnd", [] { return ElfWithSectionField(TraceElf(), ElfBuilder::kStrtab, kShSize, 0x10000); },
     Fails(ERR_OBJECT_READ)},
    {"ReplacedStringTableStillRead",
     [] {
       ElfBuilder b = TraceElf();
       // This table gives the names, so none is looked up in the first one. The first one's offset
       // outside the file fails the object all the same, unlike that of the section name table in
       // the next case.
       b.AddSection(kShtStrtab, std::string("\0__TRACE_65\0", 12));
       return ElfWithSectionField(b, ElfBuilder::kStrtab, kShOffset, 0xFFFFFF00);
     },
     Fails(ERR_OBJECT_READ)},
    {"SectionNameTableNotRead",
     [] { return ElfWithSectionField(TraceElf(), ElfBuilder::kShstrtab, kShOffset, 0xFFFFFF00); },
     Reserved({0x41}, {})},
};
INSTANTIATE_TEST_SUITE_P(Elf, ObjectCaseTest, ::testing::ValuesIn(kElfCases), CaseName);

// ---- ELF as the command reads it ----

// The command reads a 32-bit little-endian object exactly as the IDE's step does.
class CommandElfTest : public ::testing::TestWithParam<ObjectCase> {};
TEST_P(CommandElfTest, ReadsThirtyTwoBitLittleEndianAsTheIdeStep) {
  EXPECT_EQ(Harvest(GetParam().build(), objects::ElfReach::kEveryElf), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Elf, CommandElfTest, ::testing::ValuesIn(kElfCases), CaseName);

// Objects of the other class or byte order: what the IDE's step and what the command make of them.
struct ReachCase {
  const char* name;
  std::function<std::string()> build;
  HarvestResult ide, command;
};

std::string ReachCaseName(const ::testing::TestParamInfo<ReachCase>& info) { return info.param.name; }

class ReachCaseTest : public ::testing::TestWithParam<ReachCase> {};

TEST_P(ReachCaseTest, IdeStepAndCommand) {
  EXPECT_EQ(Harvest(GetParam().build()), GetParam().ide);
  EXPECT_EQ(Harvest(GetParam().build(), objects::ElfReach::kEveryElf), GetParam().command);
}

// Two symbols count and two must be passed over, one for its binding and one for its type. The
// byte holding both is at offset 4 of a 64-bit entry but at 12 of a 32-bit one, so the result also
// shows that the right layout was used.
ElfBuilder Held(bool wide, objects::ByteOrder order) {
  ElfBuilder b(wide, order);
  b.Symbol("__TRACE_65").Symbol("__LOG_0").Symbol("__LOG_5", kStbLocal).Symbol("__LOG_6", kStbGlobal, kSttFunc);
  return b;
}

std::string Wide64WithHeader16(std::size_t field, std::uint16_t value) {
  std::string image = Held(true, objects::ByteOrder::kLittle).Build();
  Put16(image, field, value);
  return image;
}

// The IDE's step refuses the first three images, in which the command must find the same IDs. The
// header sizes 52 and 40 that fail further down are those of a 32-bit file: the class byte decides
// which sizes are expected.
const ReachCase kReachCases[] = {
    {"Elf64LittleEndian", [] { return Held(true, objects::ByteOrder::kLittle).Build(); }, Fails(ERR_OBJECT_READ),
     Reserved({0x41}, {0})},
    {"Elf64BigEndian", [] { return Held(true, objects::ByteOrder::kBig).Build(); }, Fails(ERR_OBJECT_READ),
     Reserved({0x41}, {0})},
    {"Elf32BigEndian", [] { return Held(false, objects::ByteOrder::kBig).Build(); }, Fails(ERR_OBJECT_READ),
     Reserved({0x41}, {0})},
    {"Elf64NoSymbolTable",
     [] {
       ElfBuilder b = Held(true, objects::ByteOrder::kBig);
       // The command gets through the section headers before it misses the symbol table, while the
       // IDE's step cannot read such an object at all, hence the two different errors.
       b.sections[ElfBuilder::kSymtab].type = kShtProgbits;
       return b.Build();
     },
     Fails(ERR_OBJECT_READ), Fails(ERR_NO_SYMBOL_TABLE)},
    {"Elf64HeaderSizeNot64", [] { return Wide64WithHeader16(elf::kElf64.eEhsize, 52); }, Fails(ERR_OBJECT_READ),
     Fails(ERR_OBJECT_READ)},
    {"Elf64SectionHeaderSizeNot64", [] { return Wide64WithHeader16(elf::kElf64.eShentsize, 40); },
     Fails(ERR_OBJECT_READ), Fails(ERR_OBJECT_READ)},
    // 24-byte entries counted as 16-byte ones would run past the table.
    {"Elf64EntriesSmallerThan24",
     [] {
       ElfBuilder b = Held(true, objects::ByteOrder::kLittle);
       b.sections[ElfBuilder::kSymtab].entsize = 16;
       return b.Build();
     },
     Fails(ERR_OBJECT_READ), Fails(ERR_OBJECT_READ)},
    // The command takes the class from e_ident: a 32-bit body behind a 64-bit class byte is damaged.
    {"Elf32BodyUnderA64BitClass",
     [] {
       std::string image = Held(false, objects::ByteOrder::kLittle).Build();
       // The IDE's step does not look at this byte and still finds both IDs.
       image[kEiClass] = static_cast<char>(kElfClass64);
       return image;
     },
     Reserved({0x41}, {0}), Fails(ERR_OBJECT_READ)},
};
INSTANTIATE_TEST_SUITE_P(Reach, ReachCaseTest, ::testing::ValuesIn(kReachCases), ReachCaseName);

// ---- COFF, both dialects ----

class CoffTest : public ::testing::TestWithParam<int> {
 protected:
  CoffBuilder Builder() const { return CoffBuilder(GetParam()); }
  // The parameter is the size of a symbol entry in bytes; the external class is 2 for 18-byte
  // entries and 6 for 20-byte ones.
  std::uint8_t External() const { return Builder().external_class(); }
};

std::string DialectName(const ::testing::TestParamInfo<int>& info) { return "Entry" + std::to_string(info.param); }

TEST_P(CoffTest, OnlyTheDialectsClassIsExamined) {
  // This is the external class of the other dialect, which must not count here; neither must class
  // 3.
  const std::uint8_t other = GetParam() == 18 ? 6 : 2;
  EXPECT_EQ(Harvest(Builder().SymbolInTable("__TRACE_65", External()).Build()), Reserved({0x41}, {}));
  EXPECT_EQ(Harvest(Builder().SymbolInTable("__TRACE_65", other).SymbolInTable("__LOG_1", 3).Build()),
            Reserved({}, {}));
  // Names of entries of other classes are not looked at, however bad.
  EXPECT_EQ(Harvest(Builder().SymbolAt(0xFFFFFF, other).Build()), Reserved({}, {}));
}

TEST_P(CoffTest, InlineNames) {
  const std::uint8_t ext = External();
  // __LOG_12 fills the eight bytes of the inline field and so has no NUL after it, unlike __LOG_7.
  EXPECT_EQ(Harvest(Builder().Symbol("__LOG_12", ext).Symbol("__LOG_7", ext).Build()), Reserved({}, {7, 12}));
  // The prefix alone takes up the whole field, so a trace name with its number never fits inline;
  // the other tests put such names into the string table.
  EXPECT_EQ(Harvest(Builder().Symbol("__TRACE_", ext).Build()), Reserved({}, {}));
  // An inline name that starts with NUL but is not all zero in its first four bytes is empty.
  EXPECT_EQ(Harvest(Builder().Symbol(std::string("\0\0\0x__LOG_", 10).substr(0, 8), ext).Build()), Reserved({}, {}));
}

TEST_P(CoffTest, AuxiliaryEntriesAreSteppedOver) {
  const std::uint8_t ext = External();
  std::string aux = "__LOG_5";  // would match if it were read as an entry
  // Shapes the auxiliary entry like a symbol: name in front, class in the last byte but one,
  // auxiliary count in the last. With 18-byte entries these two are at index 16 and 17. Reading it
  // as a symbol would add log ID 5.
  aux.resize(static_cast<std::size_t>(GetParam()) - 2, '\0');
  aux += static_cast<char>(ext);
  aux += '\0';
  EXPECT_EQ(Harvest(Builder().Symbol("__LOG_1", ext, 2).Aux(aux).Aux(aux).Symbol("__LOG_2", ext).Build()),
            Reserved({}, {1, 2}));
  // A count past the end of the table ends the walk.
  EXPECT_EQ(Harvest(Builder().Symbol("__LOG_1", ext).Symbol("__LOG_2", ext, 255).Build()), Reserved({}, {1, 2}));
}

TEST_P(CoffTest, StringTableSizes) {
  const std::uint8_t ext = External();
  // The symbol's name is inline, so the string table is nothing but its own 4-byte size field,
  // which `size` overrides.
  auto withSize = [&](std::uint32_t size) {
    CoffBuilder b = Builder();
    b.Symbol("__LOG_7", ext);
    b.string_table_size = size;
    return Harvest(b.Build());
  };
  // A size of 0 means no table and 4 an empty one, as the size counts its own four bytes.
  EXPECT_EQ(withSize(0), Reserved({}, {7}));
  EXPECT_EQ(withSize(4), Reserved({}, {7}));
  // Sizes 1 to 3 are smaller than the size field itself; 5 and 0xFFFFFFFF claim bytes past the end
  // of the file.
  for (std::uint32_t size : {1u, 2u, 3u, 5u, 0xFFFFFFFFu}) EXPECT_EQ(withSize(size), Fails(ERR_OBJECT_READ)) << size;

  CoffBuilder ends = Builder();
  // Even with no name to look up, the size field must be there in full: leaving it out fails, and
  // so do three of its four bytes.
  ends.Symbol("__LOG_7", ext).omit_string_table = true;
  EXPECT_EQ(Harvest(ends.Build()), Fails(ERR_OBJECT_READ));
  std::string partial = ends.Build() + std::string(3, '\0');
  EXPECT_EQ(Harvest(partial), Fails(ERR_OBJECT_READ));
}

TEST_P(CoffTest, StringTableNameBounds) {
  const std::uint8_t ext = External();
  // The table holds "__LOG_1\0" at offset 4: 12 bytes.
  auto at = [&](std::uint32_t offset) {
    // The class 3 symbol puts the name into the table without being examined, so the second
    // symbol's offset alone decides the result.
    return Harvest(Builder().SymbolInTable("__LOG_1", 3).SymbolAt(offset, ext).Build());
  };
  EXPECT_EQ(at(4), Reserved({}, {1}));
  EXPECT_EQ(at(8), Reserved({}, {}));   // "1"
  EXPECT_EQ(at(11), Reserved({}, {}));  // the final NUL
  // Offsets 0 and 3 point into the size field, and 12 is the first byte past the table.
  for (std::uint32_t offset : {0u, 3u, 12u, 0xFFFFFFFFu}) EXPECT_EQ(at(offset), Fails(ERR_OBJECT_READ)) << offset;

  CoffBuilder noNul = Builder();
  noNul.SymbolInTable("__LOG_1", ext).string_table_size = 11;  // cuts the NUL off
  std::string image = noNul.Build();
  image.pop_back();
  EXPECT_EQ(Harvest(image), Fails(ERR_OBJECT_READ));

  CoffBuilder noTable = Builder();
  // Size 0 passes in StringTableSizes, where the name is inline, but fails once a name has to come
  // from the table.
  noTable.SymbolInTable("__LOG_1", ext).string_table_size = 0;
  EXPECT_EQ(Harvest(noTable.Build()), Fails(ERR_OBJECT_READ));
}

TEST_P(CoffTest, NumbersAndLimits) {
  const std::uint8_t ext = External();
  EXPECT_EQ(Harvest(Builder().SymbolInTable("__TRACE_65abc", ext).Build()), Reserved({0x41}, {}));
  EXPECT_EQ(Harvest(Builder().SymbolInTable("__TRACE_0x41", ext).Build()), Fails(ERR_TRACE_LIMIT));
  EXPECT_EQ(Harvest(Builder().Symbol("__LOG_-1", ext).Build()), Fails(ERR_LOG_LIMIT));
  // 64 is a valid trace ID, so the failure comes from reserving log ID 9 twice.
  EXPECT_EQ(Harvest(Builder().Symbol("__LOG_9", ext).SymbolInTable("__TRACE_64", ext).Symbol("__LOG_9", ext).Build()),
            Fails(ERR_LOG_LIMIT));
}

TEST_P(CoffTest, HeaderChecks) {
  const std::uint8_t ext = External();
  auto patched = [&](std::size_t field, std::uint32_t value) {
    std::string image = Builder().SymbolInTable("__TRACE_65", ext).Build();
    Put32(image, field, value);
    return Harvest(image);
  };
  EXPECT_EQ(patched(coff::kFSymptr, 0), Fails(ERR_OBJECT_READ));
  // Zero symbols are an error here, whereas an ELF object with an empty symbol table just reserves
  // nothing.
  EXPECT_EQ(patched(coff::kFNsyms, 0), Fails(ERR_OBJECT_READ));
  EXPECT_EQ(patched(coff::kFNsyms, 0xFFFFFFFF), Fails(ERR_OBJECT_READ));  // beyond 32 bits
  // With 20-byte entries this is 214748364 * 20 = 4294967280, just below 2^32, so the
  // multiplication passes and the bounds of the file must refuse it.
  EXPECT_EQ(patched(coff::kFNsyms, 0x0CCCCCCC), Fails(ERR_OBJECT_READ));  // fits, but not in the file
  EXPECT_EQ(patched(coff::kFSymptr, 0xFFFFFFF0), Fails(ERR_OBJECT_READ));
  // Nineteen bytes are enough for recognition but end inside the file header.
  EXPECT_EQ(Harvest(Builder().SymbolInTable("__TRACE_65", ext).Build().substr(0, 19)), Fails(ERR_OBJECT_READ));
}

INSTANTIATE_TEST_SUITE_P(Dialects, CoffTest, ::testing::Values(18, 20), DialectName);

}  // namespace
}  // namespace velomark::testing
