// Fuzzes velomark decode's reader of captures: any bytes, as words or as text, decode to the same
// lines and the same count of failures whether they come whole or in pieces of any size, and
// every line is whole.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/decode.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace velomark;

const cli::DecodeTable& Table() {
  static const cli::DecodeTable table = [] {
    records::IdMap map;
    map.entries = {{SK_TRACE, 0x40, "a.c", 1, "__TRACE(0x40)"}, {SK_LOG, 2, "b\xE9.c", 2, "__LOG(2, \"\x01\")"}};
    map.retired = {{SK_TRACE, 0x41, "c.c", 3, "__TRACE(0x41)"}};
    return cli::DecodeTable(map);
  }();
  return table;
}

struct Decoded {
  std::string out;
  std::uint64_t failures;
};

Decoded Decode(const cli::DecodeRequest& request, const std::uint8_t* data, std::size_t size, std::size_t piece) {
  std::string out;
  cli::CaptureDecoder decoder(
      request, "capture", false, Table(),
      [](std::uint32_t, std::string& said) -> const cli::DecodeTable& {
        said = " (m)";
        return Table();
      },
      out);
  for (std::size_t at = 0; at < size; at += piece) decoder.Add(data + at, size - at < piece ? size - at : piece);
  decoder.End();
  return {out, decoder.failures()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  cli::DecodeRequest request;
  request.text = (data[0] & 1) != 0;
  request.json = (data[0] & 2) != 0;
  const std::size_t piece = 1 + (data[0] >> 2);
  const Decoded whole = Decode(request, data + 1, size - 1, size);
  const Decoded pieces = Decode(request, data + 1, size - 1, piece);
  FUZZ_CHECK(whole.out == pieces.out);
  FUZZ_CHECK(whole.failures == pieces.failures);
  FUZZ_CHECK(whole.out.empty() || whole.out.back() == '\n');
  return 0;
}
