/*
 * Walks UTF-8 text one code point at a time to check, escape, lower-case or trim it, and encodes
 * code points back. The loops over non-ASCII text rest on decode_utf8_at, which gives a length of
 * at least 1 even for a malformed byte, so they move forward on any input and end. ASCII is mostly
 * settled by shortcuts before the decoder is reached. utf8proc supplies the lower-case mapping and
 * the character categories outside ASCII.
 */
#include "engine/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace tarvel {

namespace {

// Stands for a malformed byte when it comes with length 1; a U+FFFD really written in the text
// takes three bytes.
constexpr char32_t kReplacement = 0xFFFD;

// Bytes 0x80 to 0xBF, whose top two bits are 10; no well-formed code point starts with one.
bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Names are mostly ASCII, and mostly characters JSON takes as they are, which a word at a time
// tells apart from the rest. No sum below carries into the next byte: every byte is below 0x80
// once the high bits are known to be clear.
constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x80 * kEveryByte;

// The caller makes sure that eight bytes remain from `at`. memcpy allows any alignment, and byte
// order does not matter, as the tests treat all eight bytes alike.
std::uint64_t word_at(std::string_view text, std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    return word;
}

bool is_ascii_word(std::uint64_t word) {
    return (word & kHighBits) == 0;
}

// ASCII, no control character or DEL, no quote or backslash.
bool is_plain_json_word(std::uint64_t word) {
    // Has to come first: a byte of 0x80 or above would carry out of the sums below and spoil its
    // neighbour's result.
    if (!is_ascii_word(word)) return false;
    const auto differs_from = [word](unsigned char c) {
        // The XOR is 0 just where the byte equals c, and adding 0x7F sets the high bit of anything
        // but 0. Against a quote (0x22), 'a' gives 0x43 + 0x7F = 0xC2, high bit set; a quote gives
        // 0x7F, high bit clear.
        return ((word ^ (c * kEveryByte)) + 0x7F * kEveryByte) & kHighBits;
    };
    const std::uint64_t printable = (word + 0x60 * kEveryByte) & kHighBits;  // 0x20 and above
    // A byte keeps its high bit through the ANDs when it passes all four tests, so the word is
    // plain when all eight bits are left.
    return (printable & differs_from('"') & differs_from('\\') & differs_from(0x7F)) == kHighBits;
}

// Code points that end a line or change the direction of the text around them: the C1
// controls (NEL among them), the line and paragraph separators, and the bidirectional marks,
// embeddings, overrides and isolates.
bool moves_text(char32_t c) {
    // The zero width joiner, 0x200D, lies just below the marks tested here and so does not count.
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
           c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

// Expects `at` to be inside the text. The lead byte settles the length, the first payload bits and
// the smallest code point that this length may carry.
std::pair<char32_t, std::size_t> decode_utf8_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    }
    // A length of 0 means a stray continuation byte or a lead of 0xF8 and above. The end is
    // checked here, before the loop reads the following bytes.
    bool valid = length != 0 && at + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
        const auto byte = static_cast<unsigned char>(text[at + k]);
        valid = is_continuation(byte);
        // Each continuation byte adds six bits: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
        c = (c << 6) | (byte & 0x3F);
    }
    // The minimum turns away overlong forms, such as C0 AF for a slash; surrogates and values
    // above U+10FFFF are not valid UTF-8 either.
    valid = valid && c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    // A failed sequence uses up one byte whatever length its lead announced, so a good character
    // right after it is still read.
    return valid ? std::pair{c, length} : std::pair{kReplacement, std::size_t{1}};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        while (i + sizeof(std::uint64_t) <= text.size() && is_ascii_word(word_at(text, i))) {
            i += sizeof(std::uint64_t);
        }
        // The word loop may have stopped exactly at the end, where text[i] must not be read.
        if (i == text.size()) break;
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto [c, length] = decode_utf8_at(text, i);
        if (c == kReplacement && length == 1) return false;
        i += length;
    }
    return true;
}

std::string escaped_for_display(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = decode_utf8_at(text, i);
        // The raw byte is kept because a malformed one decodes to U+FFFD and its own value would
        // be lost to the \x escape.
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool malformed = c == kReplacement && length == 1;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (malformed || c < 0x20 || c == 0x7F) {
            out.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xF]);
        } else if (moves_text(c)) {
            out += "\\u";
            // Four digits are enough, as moves_text accepts nothing above 0x2069; U+202E comes out
            // as 2, 0, 2, E.
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

bool append_json_string(std::string& out, std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Where to cut `out` back to if the text proves malformed halfway, so that what the caller had
    // in it stays.
    const std::size_t size_before = out.size();
    // Takes one UTF-16 unit, at most 0xFFFF; anything larger has to be split into two before it
    // comes here.
    const auto append_escape = [&out](char32_t unit) {
        const char escape[] = {'\\',
                               'u',
                               kDigits[(unit >> 12) & 0xF],
                               kDigits[(unit >> 8) & 0xF],
                               kDigits[(unit >> 4) & 0xF],
                               kDigits[unit & 0xF]};
        // Appended by its size, as the array has no terminating zero.
        out.append(escape, sizeof escape);
    };
    out.push_back('"');
    const auto plain = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
    };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (plain(c)) {
            // A run of plain characters goes in at once: most names are nothing else.
            std::size_t end = i + 1;
            while (end + sizeof(std::uint64_t) <= text.size() &&
                   is_plain_json_word(word_at(text, end))) {
                // Whole words first; the byte loop after it finishes the run, up to the first
                // character that needs an escape or to the end.
                end += sizeof(std::uint64_t);
            }
            while (end < text.size() && plain(text[end])) ++end;
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        if (byte < 0x80) {
            ++i;
            switch (c) {
                case '"': out.append("\\\""); break;
                case '\\': out.append("\\\\"); break;
                case '\b': out.append("\\b"); break;
                case '\f': out.append("\\f"); break;
                case '\n': out.append("\\n"); break;
                case '\r': out.append("\\r"); break;
                case '\t': out.append("\\t"); break;
                default: append_escape(byte);  // the other control characters and DEL
            }
            continue;
        }
        const auto [code_point, length] = decode_utf8_at(text, i);
        if (code_point == kReplacement && length == 1) {
            out.resize(size_before);
            return false;
        }
        i += length;
        if (code_point < 0x10000) {
            append_escape(code_point);
        } else {
            append_escape(0xD800 + ((code_point - 0x10000) >> 10));
            append_escape(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        }
    }
    out.push_back('"');
    return true;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so this room is enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = decode_utf8_at(text, i);
        out.push_back(c);
        i += length;
    }
    return out;
}

// The reverse of decode_utf8_at: 0xE9 becomes C3 A9. It does not check c, so a surrogate would
// give bytes that decode_utf8_at rejects.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points) append_utf8(out, c);
    return out;
}

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_lower(out, text);
    return out;
}

// `text` must not be a view into `out`, whose buffer may move as it grows. A malformed byte comes
// out as the three bytes of U+FFFD.
void append_lower(std::string& out, std::string_view text) {
    // File names are mostly ASCII, which needs neither decoding nor the Unicode tables: a run
    // of it is lowered in one pass into room made for it, as lowering keeps its length.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t ascii_end = i;
        while (ascii_end < text.size() && static_cast<unsigned char>(text[ascii_end]) < 0x80) {
            ++ascii_end;
        }
        if (ascii_end > i) {
            const std::size_t from = out.size();
            out.resize(from + (ascii_end - i));
            std::transform(text.begin() + i, text.begin() + ascii_end, out.begin() + from,
                           [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
            i = ascii_end;
            continue;
        }
        const auto [c, length] = decode_utf8_at(text, i);
        append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
        i += length;
    }
}

bool is_white_space(char32_t c) {
    // U+0085 is named here because its Unicode category is control, which the category test below
    // would not take as white space.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85) return true;
    if (c < 0x80) return false;
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
           category == UTF8PROC_CATEGORY_ZP;
}

bool is_decimal_digit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    // Takes the decimal digits of other scripts, but not superscripts or fractions, which are in
    // another category.
    return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

std::string trim_white_space(std::string_view text) {
    // ASCII text decodes to itself, so it can be trimmed where it stands.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        const auto white = [](char c) { return is_white_space(static_cast<unsigned char>(c)); };
        const auto begin = std::find_if_not(text.begin(), text.end(), white);
        // The backward search stops at `begin`, so text of nothing but white space gives an empty
        // string.
        const auto end = std::find_if_not(text.rbegin(), std::make_reverse_iterator(begin), white);
        return std::string(begin, end.base());
    }
    const std::u32string code_points = decode_utf8(text);
    std::size_t begin = 0;
    std::size_t end = code_points.size();
    while (begin < end && is_white_space(code_points[begin])) ++begin;
    while (end > begin && is_white_space(code_points[end - 1])) --end;
    return encode_utf8(std::u32string_view(code_points).substr(begin, end - begin));
}

}  // namespace tarvel
