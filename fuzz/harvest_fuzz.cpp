// Fuzzes the object dispatch, the ELF and COFF readers and the archive walk on arbitrary files held
// in memory: a failure leaves the pools as they were, a success only removes IDs, every file is
// closed, no allocation is larger than the file, and an object reads the same alone as inside an
// archive (AddressSanitizer and LeakSanitizer do the rest).
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "buildstep/step.h"
#include "fuzz/fuzz_check.h"
#include "numbering/id_pools.h"
#include "objects/archive.h"
#include "objects/harvest.h"
#include "base/error_code.h"
#include "testing/memory_file_system.h"

namespace velomark {
namespace {

// Room for the fixed small allocations: a thrown exception, a pool's tree node, a short list.
constexpr std::size_t kSmallAllocation = 256;

std::atomic<bool> g_measuring{false};
std::atomic<std::size_t> g_largest{0};

void OnMalloc(const volatile void*, std::size_t size) {
  if (g_measuring && size > g_largest) g_largest = size;
}
void OnFree(const volatile void*) {}

const char kPath[] = "/obj/f.o";

using Reader = objects::IdNumbers (*)(FileHandle, const objects::Window&);

// One harvest, by the IDE's HarvestObjectIds or by one reader directly and then reserved; a reader's
// file is opened and closed outside the measured part.
std::optional<ERROR_CODE> Harvest(Reader reader, IdPools& pools) {
  ScopedFile file(reader ? Files().OpenForRead(kPath, false) : kNoFile);
  FUZZ_CHECK(!reader || file.is_open());
  std::optional<ERROR_CODE> error;
  g_largest = 0;
  g_measuring = true;
  try {
    if (reader) {
      const objects::IdNumbers ids = reader(file.get(), {});
      pools.ReserveIds(ids.trace(), ids.log());
    } else {
      HarvestObjectIds(kPath, pools);
    }
  } catch (ERROR_CODE e) {
    error = e;
  }
  g_measuring = false;
  return error;
}

// Harvests on full or gapped pools and checks what that did to them. Only the ELF reader knows a
// missing symbol table.
void HarvestOnce(testing::MemoryFileSystem& fs, std::size_t fileSize, Reader reader, bool elf, const IdPools& before) {
  IdPools pools = before;
  const std::optional<ERROR_CODE> error = Harvest(reader, pools);
  FUZZ_CHECK(g_largest <= std::max(fileSize, kSmallAllocation));
  FUZZ_CHECK(fs.OpenCount() == 0);
  if (error) {
    FUZZ_CHECK(*error == ERR_OBJECT_READ || (elf && *error == ERR_NO_SYMBOL_TABLE) || *error == ERR_TRACE_LIMIT ||
               *error == ERR_LOG_LIMIT);
    FUZZ_CHECK(pools.TraceIdPool == before.TraceIdPool);
    FUZZ_CHECK(pools.LogIdPool == before.LogIdPool);
    return;
  }
  // A reader that succeeds has held a table of one entry at least: the hook does see allocations.
  FUZZ_CHECK(!reader || g_largest >= 18);
  FUZZ_CHECK(std::includes(before.TraceIdPool.begin(), before.TraceIdPool.end(), pools.TraceIdPool.begin(),
                           pools.TraceIdPool.end()));
  FUZZ_CHECK(
      std::includes(before.LogIdPool.begin(), before.LogIdPool.end(), pools.LogIdPool.begin(), pools.LogIdPool.end()));

  // The same object again finds its IDs taken: all or nothing, __TRACE first.
  const bool tookTrace = pools.TraceIdPool != before.TraceIdPool;
  const bool tookLog = pools.LogIdPool != before.LogIdPool;
  IdPools again = pools;
  const std::optional<ERROR_CODE> second = Harvest(reader, again);
  if (tookTrace) {
    FUZZ_CHECK(second == ERR_TRACE_LIMIT);
  } else if (tookLog) {
    FUZZ_CHECK(second == ERR_LOG_LIMIT);
  } else {
    FUZZ_CHECK(!second);
  }
  FUZZ_CHECK(again.TraceIdPool == pools.TraceIdPool && again.LogIdPool == pools.LogIdPool);
}

// What a read of numbers gave: an error, nothing, or the numbers.
struct Outcome {
  std::optional<ERROR_CODE> error;
  bool found = false;
  std::vector<std::int32_t> trace, log;
  bool operator==(const Outcome&) const = default;
};

// Runs `read` with allocations measured against `bound` bytes; every file is closed after it.
// Only a thin archive's member may fail to be opened.
template <typename Read>
Outcome Measured(testing::MemoryFileSystem& fs, std::size_t bound, Read read, bool thin = false) {
  Outcome outcome;
  g_largest = 0;
  g_measuring = true;
  try {
    if (std::optional<objects::IdNumbers> ids = read()) {
      outcome.found = true;
      outcome.trace = ids->trace();
      outcome.log = ids->log();
    }
  } catch (ERROR_CODE e) {
    outcome.error = e;
  }
  g_measuring = false;
  FUZZ_CHECK(g_largest <= std::max(bound, kSmallAllocation));
  FUZZ_CHECK(fs.OpenCount() == 0);
  FUZZ_CHECK(!outcome.error || *outcome.error == ERR_OBJECT_READ || *outcome.error == ERR_NO_SYMBOL_TABLE ||
             (thin && *outcome.error == ERR_OPEN));
  return outcome;
}

std::string MemberHeader(const std::string& name, std::size_t size) {
  std::string header = name;
  header.resize(48, ' ');
  header += std::to_string(size);
  header.resize(58, ' ');
  return header + "`\n";
}

const char kArchivePath[] = "/obj/lib.a";

// The file as ReadReservedIds reads it, which is as the command reads an object; and then as the one
// object member of an archive, behind a member that is none and before one that starts with the
// file's own bytes, so that a read past the member's end would find plausible data. The member reads
// as the file alone does. An ELF file whose e_ident claims neither 64 bits nor big-endian fields
// reads for the command as for the IDE's step.
void ReserveOnce(testing::MemoryFileSystem& fs, const std::string& bytes) {
  const bool thin = bytes.starts_with("!<thin>\n");
  const Outcome reserved = Measured(
      fs, bytes.size(), [] { return ReadReservedIds(kPath); }, thin);
  const Outcome alone = Measured(fs, bytes.size(), [] { return ReadObjectIds(kPath, objects::ElfReach::kEveryElf); });
  if (bytes.size() > 5 && bytes[4] != 2 && bytes[5] != 2)
    FUZZ_CHECK(alone == Measured(fs, bytes.size(), [] { return ReadObjectIds(kPath); }));
  const bool archive = thin || bytes.starts_with("!<arch>\n");
  if (!archive && bytes.size() >= 4) FUZZ_CHECK(reserved == alone);
  if (bytes.size() < 4) return;

  std::string lib = "!<arch>\n" + MemberHeader("lead.txt/", 3) + "abc\n" + MemberHeader("f.o/", bytes.size()) + bytes;
  if (bytes.size() % 2) lib += '\n';
  lib += MemberHeader("tail/", bytes.size()) + "Z" + bytes.substr(1);
  if (bytes.size() % 2) lib += '\n';
  fs.Put(kArchivePath, lib);
  const Outcome member = Measured(fs, bytes.size(), [] { return ReadReservedIds(kArchivePath); });
  FUZZ_CHECK(member == alone);
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  FUZZ_CHECK(hooked);

  testing::MemoryFileSystem fs;
  FileSystem* previous = SetFileSystem(&fs);
  fs.Put(kPath, std::string(reinterpret_cast<const char*>(data), size));

  // Odd sizes start from pools with gaps, so that reservations also meet taken IDs.
  IdPools before;
  before.Fill();
  if (size % 2) {
    std::erase_if(before.TraceIdPool, [](std::uint8_t id) { return id % 3 == 0; });
    std::erase_if(before.LogIdPool, [](std::uint8_t id) { return id % 3 == 0; });
  }

  const bool elfSignature = size >= 4 && data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F';
  HarvestOnce(fs, size, nullptr, elfSignature, before);
  // Each reader also on every file, whatever its first bytes, so no input is wasted on dispatch.
  HarvestOnce(fs, size, &ReadElfIds, true, before);
  HarvestOnce(fs, size, &ReadEveryElfIds, true, before);
  HarvestOnce(fs, size, &ReadCoff18Ids, false, before);
  HarvestOnce(fs, size, &ReadCoff20Ids, false, before);
  ReserveOnce(fs, std::string(reinterpret_cast<const char*>(data), size));

  SetFileSystem(previous);
}

}  // namespace
}  // namespace velomark

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velomark::FuzzOne(data, size);
  return 0;
}
