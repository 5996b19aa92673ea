// The CRC-32 of zip members and archives (the polynomial of zlib and PKZIP).
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvel {

// The CRC-32 of the bytes, going on from `crc`, that of the bytes before them. On x86-64
// processors with carry-less multiplication, long runs are folded 64 bytes at a time: a
// snapshot checks and copies every byte of the one before it, tens of megabytes in a large
// library.
std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc = 0);

}  // namespace tarvel
