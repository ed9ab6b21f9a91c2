// How a capture is read and how its records are printed: what the decoder takes from whoever runs it.
#pragma once

namespace velomark::decode {

struct Style {
  bool text = false;  // numbers as text, rather than 32-bit words
  bool json = false;  // a JSON object per record, rather than a line
};

}  // namespace velomark::decode
