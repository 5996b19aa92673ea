#include "engine/crc32.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace tarvel {
namespace {

// The definition, a bit at a time.
std::uint32_t crc_by_bits(std::string_view bytes, std::uint32_t crc) {
    crc = ~crc;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

TEST(Crc32Test, IsTheZipChecksum) {
    EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);  // the polynomial's check value
    EXPECT_EQ(crc32_of(""), 0u);
}

// Every length around the folded blocks (64 bytes, then 16 at a time, then the rest), at every
// alignment, going on from another checksum, and one long run in pieces.
TEST(Crc32Test, AgreesWithTheDefinitionAtEveryLengthAndAlignment) {
    std::mt19937 random(7);
    std::string bytes(1 << 20, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t size = 0; size <= 300; ++size) {
            const std::string_view run = std::string_view(bytes).substr(offset, size);
            const auto before = static_cast<std::uint32_t>(random());
            ASSERT_EQ(crc32_of(run, before), crc_by_bits(run, before))
                << "offset " << offset << ", size " << size;
        }
    }
    const std::uint32_t whole = crc32_of(bytes);
    EXPECT_EQ(whole, crc_by_bits(bytes, 0));
    const std::string_view all(bytes);
    EXPECT_EQ(crc32_of(all.substr(100'003), crc32_of(all.substr(0, 100'003))), whole);
}

}  // namespace
}  // namespace tarvel
