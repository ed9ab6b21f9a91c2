// velomark decode: reads captures as they arrive, through InputStream, and prints the statement of
// each record.
#include "cli/decode.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/inputs.h"
#include "decode/capture_decoder.h"
#include "decode/map_choice.h"
#include "platform/input_stream.h"
#include "project/command_error.h"
#include "records/id_map.h"

namespace velomark::cli {
namespace fs = std::filesystem;
using decode::CaptureDecoder;
using decode::DecodeTable;
using decode::MapChoice;
using project::CommandError;

namespace {

constexpr std::size_t kReadSize = 256 * 1024;

records::IdMap ReadMapToDecode(const fs::path& file) {
  std::optional<records::IdMap> map;
  try {
    map = records::ReadIdMap(file);
  } catch (const project::RunFailure& e) {
    throw CommandError(e.what());
  }
  if (!map) throw CommandError("there is no ID map " + file.string() + "; name one with --map");
  if (map->conflicted)
    std::fprintf(stderr, "velomark: warning: %s has merge conflicts; its records decode by both of its sides\n",
                 file.string().c_str());
  return std::move(*map);
}

// Decodes one capture; false when it cannot be read.
bool DecodeOne(const DecodeRequest& request, const std::string& name, bool named, MapChoice& maps,
               std::uint64_t& failures) {
  std::string problem;
  std::optional<InputStream> opened = name == "-" ? std::optional<InputStream>(InputStream())
                                                  : InputStream::Open(fs::path(name), problem);
  if (!opened) {
    std::fprintf(stderr, "velomark: cannot read the capture %s: %s\n", name.c_str(), problem.c_str());
    return false;
  }
  std::string out;
  CaptureDecoder decoder(
      request.style, name == "-" ? "standard input" : name, named, maps.current(),
      [&](std::uint32_t fingerprint, std::string& said) -> const DecodeTable& { return maps.For(fingerprint, said); },
      out);
  std::vector<unsigned char> buffer(kReadSize);
  // Output that cannot be written (a reader that went away) ends the decoding: a capture from a
  // serial port would otherwise be read for ever.
  auto flush = [&] {
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    out.clear();
    return std::ferror(stdout) == 0;
  };
  for (;;) {
    std::size_t got = 0;
    if (!opened->Read(buffer.data(), buffer.size(), got)) {
      decoder.End();
      flush();
      std::fprintf(stderr, "velomark: cannot read the capture %s any further\n", name.c_str());
      return false;
    }
    if (got == 0) break;
    decoder.Add(buffer.data(), got);
    // What arrived is printed at once: a capture streamed from a board shows as it comes.
    if (!flush()) return true;
  }
  decoder.End();
  flush();
  failures += decoder.failures();
  return true;
}

}  // namespace

int RunDecode(const DecodeRequest& request) {
  const fs::path file = request.map ? *request.map : *SettingsOf(Options()).map;
  const std::string name = request.map ? file.string() : file.filename().string();
  MapChoice maps(file, name, ReadMapToDecode(file),
                 [](const std::string& line) { std::fprintf(stderr, "velomark: %s\n", line.c_str()); });
  std::vector<std::string> captures = request.captures;
  if (captures.empty()) captures.push_back("-");
  std::uint64_t failures = 0;
  bool unreadable = false;
  for (const std::string& capture : captures) {
    if (!DecodeOne(request, capture, captures.size() > 1, maps, failures)) unreadable = true;
    if (std::ferror(stdout)) return 1;
  }
  return unreadable ? 2 : failures > 0 ? 1 : 0;
}

}  // namespace velomark::cli
