// velomark decode: its options, then each capture read as it arrives, through InputStream, and the
// statement of each record printed.
#include "cli/decode.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/inputs.h"
#include "cli/runs.h"
#include "decode/capture_decoder.h"
#include "decode/map_choice.h"
#include "platform/input_stream.h"
#include "platform/process.h"
#include "base/command_error.h"
#include "records/map_format.h"
#include "records/map_lines.h"

namespace velomark::cli {
namespace fs = std::filesystem;
using decode::CaptureDecoder;
using decode::DecodeTable;
using decode::MapChoice;

namespace {

constexpr std::size_t kReadSize = 256 * 1024;

records::IdMap ReadMapToDecode(const fs::path& file) {
  std::optional<records::IdMap> map;
  try {
    map = records::ReadIdMap(file);
  } catch (const RunFailure& e) {
    throw CommandError(e.what());
  }
  if (!map) throw CommandError("there is no ID map " + file.string() + "; name one with --map");
  if (map->conflicted)
    std::fprintf(stderr, "velomark: warning: %s has merge conflicts; its records decode by both of its sides\n",
                 file.string().c_str());
  // The map names its files relative to its folder, whose sources give the lines it does not store.
  records::LocateLines(map->entries, records::ProjectSources(fs::absolute(file).parent_path()));
  return std::move(*map);
}

// Decodes one capture; false when it cannot be read.
bool DecodeOne(const DecodeRequest& request, const std::string& name, bool named, MapChoice& maps,
               std::uint64_t& failures, std::uint64_t& foreign) {
  std::string problem;
  std::optional<InputStream> opened =
      name == "-" ? std::optional<InputStream>(InputStream()) : InputStream::Open(fs::path(name), problem);
  if (!opened) {
    if (StopSignal() == 0)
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
      if (StopSignal() == 0) std::fprintf(stderr, "velomark: cannot read the capture %s any further\n", name.c_str());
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
  foreign += decoder.foreign();
  return true;
}

}  // namespace

// decode's options, each also as --name=value; "-" is standard input, "--" ends the options.
Options ParseDecode(int argc, char** argv) {
  Options options;
  DecodeRequest& request = options.decode.emplace();
  bool filesOnly = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t equals = arg.find('=');
    const std::string name = arg.compare(0, 2, "--") == 0 ? arg.substr(0, equals) : arg;
    auto value = [&]() -> std::string {
      if (equals != std::string::npos && name != arg) return arg.substr(equals + 1);
      if (i + 1 == argc) throw CommandError("option " + name + " needs an argument");
      return argv[++i];
    };
    if (filesOnly || arg == "-" || arg.empty() || arg[0] != '-') {
      request.captures.push_back(arg);
    } else if (arg == "--") {
      filesOnly = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (name == "--map") {
      request.map = value();
      if (request.map->empty()) throw CommandError("--map needs a file name, not an empty one");
    } else if (name == "--format") {
      const std::string format = value();
      if (format != "words" && format != "text") throw CommandError("--format is words or text, not " + format);
      request.style.text = format == "text";
    } else if (arg == "--json") {
      request.style.json = true;
    } else if (arg == "--trust-map") {
      request.trustMap = true;
    } else {
      throw CommandError("unknown option " + name + " for decode (see velomark --help)");
    }
  }
  return options;
}

int RunDecode(const DecodeRequest& request) {
  const fs::path file = request.map ? *request.map : *SettingsOf(Options()).map;
  const std::string name = request.map ? file.string() : file.filename().string();
  MapChoice maps(file, name, ReadMapToDecode(file),
                 [](const std::string& line) { std::fprintf(stderr, "velomark: %s\n", line.c_str()); });
  std::vector<std::string> captures = request.captures;
  if (captures.empty()) captures.push_back("-");
  std::uint64_t failures = 0, foreign = 0;
  bool unreadable = false;
  // Decoding writes no file: a stop ends it at once, also while it waits for input, with what
  // arrived printed.
  StopSignalsInterruptWaits();
  for (const std::string& capture : captures) {
    if (!DecodeOne(request, capture, captures.size() > 1, maps, failures, foreign)) unreadable = true;
    if (const int stop = StopSignal()) return 128 + stop;
    if (std::ferror(stdout)) return 1;
  }
  // Records decoded by another map than the capture's may name the wrong statements.
  if (!request.trustMap) failures += foreign;
  return unreadable ? 2 : failures > 0 ? 1 : 0;
}

}  // namespace velomark::cli
