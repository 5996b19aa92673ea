#include "engine/crc32.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARVEL_FOLDED_CRC 1
#endif

namespace tarvel {

namespace {

std::uint32_t zlib_crc(std::string_view bytes, std::uint32_t crc) {
    // zlib counts in uInt; the loop keeps that its own concern.
    while (!bytes.empty()) {
        const auto part = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
        crc = static_cast<std::uint32_t>(
            crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), part));
        bytes.remove_prefix(part);
    }
    return crc;
}

#ifdef TARVEL_FOLDED_CRC

#define TARVEL_CLMUL __attribute__((target("pclmul,sse4.1")))

TARVEL_CLMUL __m128i load(const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// A lane carried forward by the distance the constants stand for, added to the bytes there.
TARVEL_CLMUL __m128i fold_onto(__m128i lane, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Folding by carry-less multiplication, after Intel's "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction": four 16-byte lanes are folded 64 bytes ahead, then
// into one lane, which is folded on 16 bytes at a time and reduced to 32 bits (Barrett). The
// constants are powers of x modulo the bit-reflected polynomial. `size` is at least 64 and a
// multiple of 16; `state` is the CRC register, not the CRC (no inversion here).
TARVEL_CLMUL std::uint32_t fold(const unsigned char* data, std::size_t size, std::uint32_t state) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);

    __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x2 = load(data + 16);
    __m128i x3 = load(data + 32);
    __m128i x4 = load(data + 48);
    data += 64;
    size -= 64;
    for (; size >= 64; data += 64, size -= 64) {
        x1 = fold_onto(x1, k1k2, load(data));
        x2 = fold_onto(x2, k1k2, load(data + 16));
        x3 = fold_onto(x3, k1k2, load(data + 32));
        x4 = fold_onto(x4, k1k2, load(data + 48));
    }
    x1 = fold_onto(x1, k3k4, x2);
    x1 = fold_onto(x1, k3k4, x3);
    x1 = fold_onto(x1, k3k4, x4);
    for (; size >= 16; data += 16, size -= 16) x1 = fold_onto(x1, k3k4, load(data));

    // 128 bits to 64, then to 32 by Barrett reduction.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00),
                       _mm_srli_si128(x1, 4));
    __m128i quotient = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    quotient = _mm_clmulepi64_si128(_mm_and_si128(quotient, low32), barrett, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, quotient), 1));
}

bool can_fold() {
    static const bool supported =
        __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
}

#endif

}  // namespace

std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc) {
#ifdef TARVEL_FOLDED_CRC
    constexpr std::size_t kShortest = 64;
    if (bytes.size() >= kShortest && can_fold()) {
        const std::size_t folded = bytes.size() & ~std::size_t{15};
        crc = ~fold(reinterpret_cast<const unsigned char*>(bytes.data()), folded, ~crc);
        bytes.remove_prefix(folded);
    }
#endif
    return zlib_crc(bytes, crc);
}

}  // namespace tarvel
