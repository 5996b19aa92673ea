/*
 * Writes a digest as lower-case hex, two digits a byte, high half first: 0xA5 gives "a5".
 */
#include "engine/platform/platform.hpp"

namespace tarvel::platform {

std::string Sha1::hex_digest() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : digest()) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    return hex;
}

}  // namespace tarvel::platform
