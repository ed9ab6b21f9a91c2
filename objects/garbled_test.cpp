// Truncated, garbled and unreadable objects: the readers fail cleanly, reserve nothing, close the
// file, and never allocate more than the file holds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "objects/archive.h"
#include "objects/harvest.h"
#include "testing/faulty_file_system.h"
#include "testing/harvest_testing.h"
#include "testing/object_builder.h"

// The largest single allocation made while a measurement is on.
namespace {
std::atomic<bool> g_measuring{false};
std::atomic<std::size_t> g_largest{0};
}  // namespace

// GCC takes malloc and free in replacement operators for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (g_measuring && size > g_largest) g_largest = size;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velomark::testing {
namespace {

// What the readers make of an object: its numbers, in order, or the error.
template <class Source>
std::string Outcome(Source&& source, objects::ElfReach reach) {
  try {
    const std::optional<objects::IdNumbers> ids = ReadObjectIds(source, reach);
    if (!ids) return "no object";
    std::string told = "trace";
    for (std::int32_t n : ids->trace()) told += " " + std::to_string(n);
    told += ", log";
    for (std::int32_t n : ids->log()) told += " " + std::to_string(n);
    return told;
  } catch (ERROR_CODE e) {
    return "error " + std::to_string(e);
  }
}

// Harvests `image` and checks that no allocation exceeded the file (with room for small fixed ones),
// and that the readers find in the image in memory what they find in the file.
HarvestResult HarvestMeasured(const std::string& image, objects::ElfReach reach = objects::ElfReach::kIdeStep) {
  WriteFile(ScratchObjectPath(), image);
  g_largest = 0;
  g_measuring = true;
  HarvestResult result = HarvestPath(ScratchObjectPath(), reach);
  const std::string fromMemory =
      Outcome(objects::InMemory(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()), reach);
  g_measuring = false;
  EXPECT_LE(g_largest.load(), std::max<std::size_t>(image.size(), 512)) << "allocated beyond the file's size";
  EXPECT_EQ(fromMemory, Outcome(ScratchObjectPath().c_str(), reach));
  return result;
}

// An object and the read that takes it: the ELF objects that only the command reads, with its reach.
struct ValidObject {
  std::string image;
  objects::ElfReach reach = objects::ElfReach::kIdeStep;
};

std::string ElfOf(bool wide, objects::ByteOrder order) {
  return ElfBuilder(wide, order)
      .Symbol("__TRACE_65")
      .Symbol("__LOG_3")
      .Symbol("main", elf::kStbGlobal, elf::kSttFunc)
      .Build();
}

std::vector<ValidObject> ValidObjects() {
  constexpr objects::ElfReach kEvery = objects::ElfReach::kEveryElf;
  return {
      {ElfOf(false, objects::ByteOrder::kLittle)},
      {CoffBuilder(18).SymbolInTable("__TRACE_65", 2).Symbol("__LOG_3", 2, 1).Aux("x").Build()},
      {CoffBuilder(20).SymbolInTable("__TRACE_65", 6).Symbol("__LOG_3", 6).Build()},
      {ElfOf(true, objects::ByteOrder::kLittle), kEvery},
      {ElfOf(true, objects::ByteOrder::kBig), kEvery},
      {ElfOf(false, objects::ByteOrder::kBig), kEvery},
  };
}

TEST(GarbledObjectTest, EveryTruncationFailsWithObjectRead) {
  for (const auto& [image, reach] : ValidObjects()) {
    ASSERT_EQ(HarvestMeasured(image, reach), Reserved({0x41}, {0x03}));
    ASSERT_GE(g_largest.load(), 32u) << "allocations are not being measured";  // each has a table that big
    for (std::size_t length = 0; length < image.size(); ++length) {
      EXPECT_EQ(HarvestMeasured(image.substr(0, length), reach), Fails(ERR_OBJECT_READ)) << "length " << length;
    }
  }
}

TEST(GarbledObjectTest, HugeFieldValuesNeverCrashOrLeak) {
  const std::uint32_t values[] = {
      0xFFFFFFFFu, 0xFFFFFFF0u, 0x80000000u, 0x7FFFFFFFu, 0x10000u, 0xFFFFu, 0x100u, 0x41u, 0};
  for (const auto& [image, reach] : ValidObjects()) {
    for (std::size_t at = 0; at + 1 < image.size(); ++at) {
      for (std::uint32_t value : values) {
        std::string bad = image;
        if (at + 4 <= bad.size()) {
          Put32(bad, at, value);
        } else {
          Put16(bad, at, static_cast<std::uint16_t>(value));
        }
        const HarvestResult r = HarvestMeasured(bad, reach);  // checks the pools on failure
        if (r.error == kNoError) {
          for (int id : r.trace) EXPECT_TRUE(id >= 0x40 && id <= 0x7F);
        }
      }
    }
  }
}

TEST(GarbledObjectTest, FlippedBytesNeverCrashOrLeak) {
  for (const auto& [image, reach] : ValidObjects()) {
    for (std::size_t at = 0; at < image.size(); ++at) {
      for (unsigned mask : {0x01u, 0x80u, 0xFFu}) {
        std::string bad = image;
        bad[at] = static_cast<char>(bad[at] ^ mask);
        HarvestMeasured(bad, reach);
      }
    }
  }
}

TEST(GarbledObjectTest, TablesLargerThanTheFileFailBeforeAllocating) {
  // 0xFFFF section headers: 2.6 MB claimed by a file of a few hundred bytes.
  std::string elf = ElfBuilder().Symbol("__TRACE_65").Build();
  Put16(elf, elf::kEShnum, 0xFFFF);
  EXPECT_EQ(HarvestMeasured(elf), Fails(ERR_OBJECT_READ));

  // A 4 GiB symbol table and string table in an ELF of about 300 bytes.
  for (int section : {ElfBuilder::kSymtab, ElfBuilder::kStrtab}) {
    ElfBuilder b;
    b.Symbol("__TRACE_65");
    std::string image = b.Build();
    Put32(image, b.SectionHeaderAt(section) + elf::kShSize, 0xFFFFFFF0u);
    EXPECT_EQ(HarvestMeasured(image), Fails(ERR_OBJECT_READ));
  }

  // The same in a 64-bit object, and offsets and sizes past 32 bits.
  for (int section : {ElfBuilder::kSymtab, ElfBuilder::kStrtab}) {
    for (std::size_t field : {elf::kElf64.shSize, elf::kElf64.shOffset}) {
      for (std::uint64_t value : {std::uint64_t{0xFFFFFFF0u}, std::uint64_t{1} << 32 | 0x40}) {
        ElfBuilder b(/*wide=*/true);
        b.Symbol("__TRACE_65");
        std::string image = b.Build();
        Put32(image, b.SectionHeaderAt(section) + field, static_cast<std::uint32_t>(value));
        Put32(image, b.SectionHeaderAt(section) + field + 4, static_cast<std::uint32_t>(value >> 32));
        EXPECT_EQ(HarvestMeasured(image, objects::ElfReach::kEveryElf), Fails(ERR_OBJECT_READ));
      }
    }
  }

  for (int entrySize : {18, 20}) {
    CoffBuilder b(entrySize);
    b.SymbolInTable("__TRACE_65", b.external_class());
    std::string symbols = b.Build();
    Put32(symbols, coff::kFNsyms, 0xFFFFFFFFu / static_cast<std::uint32_t>(entrySize));
    EXPECT_EQ(HarvestMeasured(symbols), Fails(ERR_OBJECT_READ));
    b.string_table_size = 0xFFFFFFFFu;
    EXPECT_EQ(HarvestMeasured(b.Build()), Fails(ERR_OBJECT_READ));
  }
}

// Every cut and every flipped byte of an archive: it is read or fails with an ERROR_CODE, never
// with an allocation beyond the file's size.
TEST(GarbledObjectTest, GarbledArchivesStayWithinTheFile) {
  for (ArchiveBuilder::Format format : {ArchiveBuilder::kGnu, ArchiveBuilder::kBsd}) {
    ArchiveBuilder b(format);
    b.SymbolTable("@symbols");
    std::string name = "a_name_of_more_than_sixteen_0.o";
    for (const ValidObject& object : ValidObjects()) {
      b.Member(name, object.image).Member("odd.txt", "odd");
      ++name[28];
    }
    const std::string whole = b.Build();
    auto read = [](const std::string& image) {
      WriteFile(ScratchObjectPath(), image);
      g_largest = 0;
      g_measuring = true;
      try {
        ReadReservedIds(ScratchObjectPath().c_str());
      } catch (ERROR_CODE) {
      }
      g_measuring = false;
      EXPECT_LE(g_largest.load(), std::max<std::size_t>(image.size(), 512)) << "allocated beyond the file's size";
    };
    for (std::size_t length = 0; length <= whole.size(); ++length) read(whole.substr(0, length));
    for (std::size_t at = 0; at < whole.size(); ++at) {
      std::string bad = whole;
      bad[at] = static_cast<char>(bad[at] ^ 0xFF);
      read(bad);
    }
  }
}

// Fails each file call in turn: every failure is an ERROR_CODE, nothing is reserved, and every
// file that was opened is closed.
TEST(GarbledObjectTest, EachFailedFileCallFailsCleanly) {
  for (const auto& [image, reach] : ValidObjects()) {
    WriteFile(ScratchObjectPath(), image);
    for (int n = 1;; ++n) {
      FaultyFileSystem faulty;
      faulty.fail_at = n;
      HarvestResult r;
      {
        ScopedFileSystem scope(&faulty);
        r = HarvestPath(ScratchObjectPath(), reach);
      }
      int opens = 0, closes = 0;
      for (FileOp op : faulty.log) {
        opens += op == FileOp::kOpenForRead;
        closes += op == FileOp::kClose;
      }
      EXPECT_EQ(closes, opens - (faulty.failed_op == FileOp::kOpenForRead && faulty.failed)) << "call " << n;
      if (!faulty.failed) {
        EXPECT_EQ(r, Reserved({0x41}, {0x03}));
        break;
      }
      if (faulty.failed_op == FileOp::kClose) {
        EXPECT_EQ(r, Reserved({0x41}, {0x03})) << "a failed close after reading changes nothing";
      } else {
        EXPECT_EQ(r, Fails(faulty.failed_op == FileOp::kOpenForRead ? ERR_OPEN : ERR_OBJECT_READ))
            << "call " << n << " (" << FileOpName(faulty.failed_op) << ")";
      }
    }
  }
}

}  // namespace
}  // namespace velomark::testing
