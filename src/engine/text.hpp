// Unicode helpers over UTF-8 text: code points, lower-casing and character classes.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tarvel {

// Decodes UTF-8; every malformed byte becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);
// The code point that starts at byte `at` and its length in bytes; a malformed byte reads as
// U+FFFD of length 1, as in decode_utf8.
std::pair<char32_t, std::size_t> decode_utf8_at(std::string_view text, std::size_t at);
std::string encode_utf8(std::u32string_view code_points);
// Whether every byte belongs to a well-formed code point: only such a name can be written
// into a crate or a record and read back as it is.
bool is_valid_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t code_point);

// The text as one printable line: control characters and bytes that are not UTF-8 are
// written as escapes ("\n", "\xE9"), so a name can never start a line of its own; line and
// paragraph separators and the marks that reorder text right to left ("\u202E") too, so a name
// can never break a line or disguise itself and what follows it. Printable text, accents and
// emoji with their joiners among them, stays as it is.
std::string escaped_for_display(std::string_view text);

// Appends UTF-8 `text` as a quoted JSON string in ASCII: quotes, backslashes and control
// characters escaped as JSON does, DEL and every code point outside ASCII as an escape in
// lower-case hex ("\u00e9", one above U+FFFF as the two escapes of its surrogate pair). Text
// that is not UTF-8 appends nothing and gives false: it is told apart on the way, with no pass
// of its own.
[[nodiscard]] bool append_json_string(std::string& out, std::string_view text);

// Simple per-code-point lower-casing (not case folding), so "CAFÉ" becomes "café".
std::string to_lower(std::string_view text);
// to_lower's result appended to `out`, for callers that keep many keys in one buffer.
void append_lower(std::string& out, std::string_view text);

bool is_white_space(char32_t c);
bool is_decimal_digit(char32_t c);

// Removes white space, in the Unicode sense, from both ends.
std::string trim_white_space(std::string_view text);

}  // namespace tarvel
