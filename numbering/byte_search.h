// Finding the next byte of interest quickly: the scanners pass over everything else in runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velomark {

// Index of the first byte in data[from, size) equal to a or b; size when there is none.
inline std::uint32_t FindEither(const unsigned char* data, std::uint32_t from, std::uint32_t size, unsigned char a,
                                unsigned char b) {
  std::uint32_t i = from;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(static_cast<char>(a));
  const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
  for (; i + 16 <= size; i += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)));
    if (mask) return i + static_cast<std::uint32_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < size; ++i) {
    if (data[i] == a || data[i] == b) return i;
  }
  return size;
}

// Index of the first "." in data[from, size) whose next byte is a or b in either case (both
// lower-case letters); size when there is none. A "." in the last byte is not looked at.
inline std::uint32_t FindDotBefore(const unsigned char* data, std::uint32_t from, std::uint32_t size, unsigned char a,
                                   unsigned char b) {
  std::uint32_t i = from;
#if defined(__SSE2__)
  const __m128i dot = _mm_set1_epi8('.');
  const __m128i lower = _mm_set1_epi8(0x20);
  const __m128i va = _mm_set1_epi8(static_cast<char>(a));
  const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
  for (; i + 17 <= size; i += 16) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i next = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1)), lower);
    __m128i hits =
        _mm_and_si128(_mm_cmpeq_epi8(here, dot), _mm_or_si128(_mm_cmpeq_epi8(next, va), _mm_cmpeq_epi8(next, vb)));
    int mask = _mm_movemask_epi8(hits);
    if (mask) return i + static_cast<std::uint32_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i + 1 < size; ++i) {
    const unsigned char next = data[i + 1] | 0x20;
    if (data[i] == '.' && (next == a || next == b)) return i;
  }
  return size;
}

// The letters of __TRACE and __LOG.
inline bool IsKeywordLetter(unsigned char c) {
  switch (c) {
    case 'T':
    case 'R':
    case 'A':
    case 'C':
    case 'E':
    case 'L':
    case 'O':
    case 'G': return true;
    default: return false;
  }
}

// Index of the first byte in data[from, size) that is one of the stops, or a keyword letter straight after two
// underscores (a match reaches the letters only after at least two); size when there is none.
inline std::uint32_t FindKeywordStop(const unsigned char* data, std::uint32_t from, std::uint32_t size,
                                     unsigned char stop, unsigned char stop2, unsigned char stop3) {
  auto hit = [&](std::uint32_t i) {
    return data[i] == stop || data[i] == stop2 || data[i] == stop3 ||
           (i >= 2 && data[i - 1] == '_' && data[i - 2] == '_' && IsKeywordLetter(data[i]));
  };
  std::uint32_t i = from;
  for (; i < 2 && i < size; ++i) {
    if (hit(i)) return i;
  }
#if defined(__SSE2__)
  const __m128i vstop = _mm_set1_epi8(static_cast<char>(stop));
  const __m128i vstop2 = _mm_set1_epi8(static_cast<char>(stop2));
  const __m128i vstop3 = _mm_set1_epi8(static_cast<char>(stop3));
  const __m128i vunder = _mm_set1_epi8('_');
  for (; i + 16 <= size; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i under1 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i - 1)), vunder);
    __m128i under2 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i - 2)), vunder);
    __m128i afterRun = _mm_and_si128(under1, under2);
    __m128i hits =
        _mm_or_si128(_mm_cmpeq_epi8(v, vstop), _mm_or_si128(_mm_cmpeq_epi8(v, vstop2), _mm_cmpeq_epi8(v, vstop3)));
    if (_mm_movemask_epi8(afterRun)) {
      __m128i letter = _mm_or_si128(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('T')), _mm_cmpeq_epi8(v, _mm_set1_epi8('R'))),
                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('A')), _mm_cmpeq_epi8(v, _mm_set1_epi8('C')))),
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('E')), _mm_cmpeq_epi8(v, _mm_set1_epi8('L'))),
                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('O')), _mm_cmpeq_epi8(v, _mm_set1_epi8('G')))));
      hits = _mm_or_si128(hits, _mm_and_si128(letter, afterRun));
    }
    int mask = _mm_movemask_epi8(hits);
    if (mask) return i + static_cast<std::uint32_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < size; ++i) {
    if (hit(i)) return i;
  }
  return size;
}

// Number of LF bytes in data[from, to).
inline std::uint64_t CountLineFeeds(const unsigned char* data, std::size_t from, std::size_t to) {
  std::uint64_t count = 0;
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  while (i + 16 <= to) {
    // Byte counters, summed before any can pass 255.
    __m128i counts = _mm_setzero_si128();
    const std::size_t end = i + std::min<std::size_t>((to - i) / 16, 255) * 16;
    for (; i < end; i += 16)
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), lf));
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    count += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < to; ++i) count += data[i] == '\n';
  return count;
}

}  // namespace velomark
