// Scanning against plain 4096-byte reads of the same files, on a warm page cache.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "numbering/scanner.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uintmax_t kSize = 64u << 20;

fs::path Scratch() {
  const char* dir = std::getenv("VELOMARK_BENCH_DIR");
  // An empty variable counts as unset, so the files then go to the system's temporary directory.
  fs::path p = dir && *dir ? fs::path(dir) : fs::temp_directory_path() / "velomark-bench";
  fs::create_directories(p);
  return p;
}

// Real C text: the machine's own headers, concatenated until the file is 64 MiB.
const std::string& CFile() {
  // The lambda runs once per process, at the first call. Its stream closes as it returns, so the
  // text is flushed before a caller can open the path.
  static const std::string path = [] {
    fs::path out = Scratch() / "headers.c";
    // Only the size is compared: a file of exactly 64 MiB is reused unread, and one left short by
    // an interrupted run is truncated and built again.
    if (fs::exists(out) && fs::file_size(out) == kSize) return out.string();
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    std::uintmax_t written = 0;
    while (written < kSize) {
      for (const auto& e :
           fs::recursive_directory_iterator("/usr/include", fs::directory_options::skip_permission_denied)) {
        // Leaves the directory walk only; the outer loop then ends on the same condition. If one
        // walk yields too little text, the walk starts over.
        if (written >= kSize) break;
        if (!e.is_regular_file() || e.path().extension() != ".h") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Keep the file free of statements, so only scanning is measured.
        if (text.find("__TRACE") != std::string::npos || text.find("__LOG") != std::string::npos) continue;
        // The last header is cut to fit: with 1000 bytes to go, a 5000-byte header gives its first
        // 1000. The reuse check needs that exact size.
        std::uintmax_t n = std::min<std::uintmax_t>(text.size(), kSize - written);
        o.write(text.data(), static_cast<std::streamsize>(n));
        written += n;
      }
    }
    return out.string();
  }();
  return path;
}

const std::string& AsmFile() {
  static const std::string path = [] {
    fs::path out = Scratch() / "firmware.s";
    if (fs::exists(out) && fs::file_size(out) == kSize) return out.string();
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    // Labels with a leading underscore and ";" comments, but no statement.
    const std::string chunk =
        "_reset_handler:\n"
        "\tldr r0, =_stack_top      ; set up the stack\n"
        "\tmov sp, r0\n"
        "\tbl  _init_clocks\n"
        "_loop_1:\n"
        "\tsubs r1, r1, #1 ; count down\n"
        "\tbne _loop_1\n"
        "\t.word 0x12345678, _vector_table\n";
    std::uintmax_t written = 0;
    while (written < kSize) {
      std::uintmax_t n = std::min<std::uintmax_t>(chunk.size(), kSize - written);
      o.write(chunk.data(), static_cast<std::streamsize>(n));
      written += n;
    }
    return out.string();
  }();
  return path;
}

// Opening and closing are timed here as in Scan, so the two differ only in what is done with the
// file.
void PlainRead(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    velomark::ScopedFile f(velomark::Files().OpenForRead(path.c_str(), true));
    unsigned char block[velomark::kBlockSize];
    std::uint32_t got = 0;
    std::uint64_t total = 0;
    while (velomark::Files().Read(f.get(), block, sizeof block, &got) && got > 0) total += got;
    benchmark::DoNotOptimize(total);
  }
  // Counts the full size for each pass: 10 iterations report 671,088,640 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

template <bool kAssembly>
void Scan(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    velomark::ScopedFile f(velomark::Files().OpenForRead(path.c_str(), true));
    // A new list for each pass, so nothing found in one carries over to the next.
    velomark::StatementList statements;
    bool found = kAssembly ? velomark::ScanAsmSource(f.get(), statements) : velomark::ScanCSource(f.get(), statements);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// The path is an argument, so building the file ends before the timed loop starts.
void BM_ReadC(benchmark::State& s) { PlainRead(s, CFile()); }
void BM_ScanC(benchmark::State& s) { Scan<false>(s, CFile()); }
void BM_ReadAsm(benchmark::State& s) { PlainRead(s, AsmFile()); }
void BM_ScanAsm(benchmark::State& s) { Scan<true>(s, AsmFile()); }

BENCHMARK(BM_ReadC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAsm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanAsm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
