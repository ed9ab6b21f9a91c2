// Fuzzes velomark decode's reader of captures: any bytes, as words or as text, decode to the same
// lines and the same count of failures whether they come whole or in pieces of any size, and
// every line is whole.
#include <cstddef>
#include <cstdint>
#include <string>

#include "decode/capture_decoder.h"
#include "decode/decode_table.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace velomark;

const decode::DecodeTable& Table() {
  static const decode::DecodeTable table = [] {
    records::IdMap map;
    map.entries = {{SK_TRACE, 0x40, "a.c", 1, "__TRACE(0x40)"}, {SK_LOG, 2, "b\xE9.c", 2, "__LOG(2, \"\x01\")"}};
    map.retired = {{SK_TRACE, 0x41, "c.c", 3, "__TRACE(0x41)"}};
    return decode::DecodeTable(map);
  }();
  return table;
}

struct Decoded {
  std::string out;
  std::uint64_t failures;
};

Decoded Decode(const decode::Style& style, const std::uint8_t* data, std::size_t size, std::size_t piece) {
  std::string out;
  decode::CaptureDecoder decoder(
      style, "capture", false, Table(),
      [](std::uint32_t, std::string& said) -> const decode::DecodeTable& {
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
  decode::Style style;
  style.text = (data[0] & 1) != 0;
  style.json = (data[0] & 2) != 0;
  const std::size_t piece = 1 + (data[0] >> 2);
  const Decoded whole = Decode(style, data + 1, size - 1, size);
  const Decoded pieces = Decode(style, data + 1, size - 1, piece);
  FUZZ_CHECK(whole.out == pieces.out);
  FUZZ_CHECK(whole.failures == pieces.failures);
  FUZZ_CHECK(whole.out.empty() || whole.out.back() == '\n');
  return 0;
}
