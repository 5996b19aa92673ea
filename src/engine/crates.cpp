/*
 * Converts lists of track paths into the bytes of a crate file and back. Writing appends to a
 * single string: begin_record leaves room for a length, the payload follows, and end_record fills
 * the length in, so a record can hold others without intermediate copies. Reading goes through
 * for_each_record, which hands out views of the input, first over the file's records and then over
 * the fields inside a track. The text functions between them turn UTF-8 into big-endian UTF-16 and
 * back, and the functions at the end map crate names to file names.
 */
#include "engine/crates.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <system_error>

#include "engine/platform/files.hpp"
#include "engine/text.hpp"

namespace tarvel {

const std::vector<CrateColumn> DEFAULT_COLUMNS{
    {"song", "250"},  {"artist", "250"}, {"bpm", "30"},      {"key", "30"},
    {"album", "250"}, {"length", "250"}, {"comment", "250"},
};

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

char32_t unit_at(std::string_view bytes, std::size_t offset) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[offset]) << 8 |
                                 static_cast<unsigned char>(bytes[offset + 1]));
}

std::uint32_t read_length(std::string_view bytes, std::size_t offset) {
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < LEN; ++i) {
        length = length << 8 | static_cast<unsigned char>(bytes[offset + i]);
    }
    return length;
}

std::string tag_text(std::string_view raw) {
    std::string tag;
    for (char byte : raw) {
        if (static_cast<unsigned char>(byte) > 0x7F) {
            append_utf8(tag, kReplacement);
        } else {
            tag.push_back(byte);
        }
    }
    return tag;
}

// Calls visit(raw tag, payload) for each record at one level, split as parse_records splits
// them, without copying any bytes.
template <typename Visit>
void for_each_record(std::string_view bytes, Visit visit) {
    std::size_t position = 0;
    // `position` never passes the end, so the unsigned subtraction can't wrap round.
    while (bytes.size() - position >= TAG + LEN) {
        const std::uint32_t length = read_length(bytes, position + TAG);
        const std::size_t start = position + TAG + LEN;
        visit(bytes.substr(position, TAG), bytes.substr(start, length));
        // Advance by the declared length, so a record that runs past the end is the last one.
        if (length > bytes.size() - start) break;
        position = start + length;
    }
}

// Written into room made for the longest outcome, two bytes per input byte (a four-byte
// sequence gives a surrogate pair, a bad byte one replacement unit), and cut to size after:
// crate encoding runs over every track path of a library.
void append_text(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out.resize(start + 2 * text.size());
    // Taken after the resize, which may move the buffer; `out` must not grow again while `unit` is
    // in use.
    char* unit = out.data() + start;
    const auto put = [&unit](char32_t value) {
        *unit++ = static_cast<char>(value >> 8);
        *unit++ = static_cast<char>(value & 0xFF);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            put(byte);
            ++i;
            continue;
        }
        const auto [c, length] = decode_utf8_at(text, i);
        i += length;
        if (c > 0xFFFF) {
            // U+1F3B5 leaves the offset 0xF3B5, whose upper ten bits give D83C and lower ten DFB5.
            const char32_t offset = c - 0x10000;
            put(0xD800 + (offset >> 10));
            put(0xDC00 + (offset & 0x3FF));
        } else {
            put(c);
        }
    }
    // `unit` is one past the last byte written: "café" is 5 bytes, gets room for 10 and keeps 8.
    out.resize(static_cast<std::size_t>(unit - out.data()));
}

// A record is written in place: its tag and room for the length, then the payload, then the
// length filled in by end_record. Gives where the payload starts.
std::size_t begin_record(std::string& out, std::string_view tag) {
    out.append(tag);
    out.append(LEN, '\0');
    return out.size();
}

// `payload_start` is an offset, not a pointer, so it stays valid when the payload makes `out`
// grow. Call this once the whole payload, nested records included, has been appended, as the size
// is whatever lies between that offset and the end of `out`.
void end_record(std::string& out, std::size_t payload_start) {
    const std::size_t size = out.size() - payload_start;
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("record payload too long");
    }
    const auto length = static_cast<std::uint32_t>(size);
    for (std::size_t i = 0; i < LEN; ++i) {
        out[payload_start - LEN + i] = static_cast<char>(length >> (8 * (LEN - 1 - i)) & 0xFF);
    }
}

void append_text_record(std::string& out, std::string_view tag, std::string_view text) {
    const std::size_t payload = begin_record(out, tag);
    append_text(out, text);
    end_record(out, payload);
}

std::string read_whole_file(const std::filesystem::path& file) {
    try {
        return platform::read_file(file, kCrateSizeLimit);
    } catch (const std::filesystem::filesystem_error& error) {
        // Only the size refusal becomes CrateTooLarge; other read errors go on to the caller as
        // the same exception. The shift by 20 turns bytes into MiB, here 64.
        if (error.code() != std::errc::file_too_large) throw;
        throw CrateTooLarge("larger than " + std::to_string(kCrateSizeLimit >> 20) +
                            " MiB, more than any crate holds");
    }
}

}  // namespace

bool too_large_for_a_crate(const std::filesystem::path& file) {
    const platform::PathStatus status = platform::path_status(file, platform::Links::followed);
    return status.kind == platform::PathKind::file && status.size > kCrateSizeLimit;
}

std::string encode_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    append_text(out, text);
    return out;
}

std::string decode_text(std::string_view bytes) {
    if (bytes.size() % 2 != 0) {
        throw DecodeError("UTF-16 text has an odd number of bytes (" +
                          std::to_string(bytes.size()) + ")");
    }
    std::string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char32_t unit = unit_at(bytes, i);
        // The size is even, so i + 2 < size means that both bytes of the next unit are present.
        if (is_high_surrogate(unit) && i + 2 < bytes.size() &&
            is_low_surrogate(unit_at(bytes, i + 2))) {
            const char32_t low = unit_at(bytes, i + 2);
            // D83C DFB5 gives 0x10000 + 0xF000 + 0x3B5, which is U+1F3B5. The extra step of 2 then
            // skips the low half, which would otherwise be met alone and refused.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            throw DecodeError("UTF-16 text has an unpaired surrogate at byte " + std::to_string(i));
        } else if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));  // most paths are mostly ASCII
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::string make_record(std::string_view tag, std::string_view payload) {
    if (tag.size() != TAG) throw std::invalid_argument("a record tag has four characters");
    if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("record payload too long");
    }
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string record(tag);
    for (int shift = 24; shift >= 0; shift -= 8) {
        record.push_back(static_cast<char>(length >> shift & 0xFF));
    }
    record += payload;
    return record;
}

std::string make_text(std::string_view tag, std::string_view text) {
    return make_record(tag, encode_text(text));
}

std::vector<CrateRecord> parse_records(std::string_view bytes) {
    std::vector<CrateRecord> records;
    for_each_record(bytes, [&](std::string_view tag, std::string_view payload) {
        // Copied, so the records can outlive `bytes`. Nested records stay packed in the payload:
        // getting at a track's path takes a second call on it.
        records.push_back({tag_text(tag), std::string(payload)});
    });
    return records;
}

std::string build_crate(const std::vector<std::string>& paths,
                        const std::vector<CrateColumn>& columns) {
    std::string bytes;
    std::size_t room = 1024;  // the version and the columns
    // Each track has two headers of 8 bytes and at most two bytes per byte of path, so a 20-byte
    // path counts 56. This only reserves space: columns that need more than the 1024 bytes just
    // make the string grow.
    for (const std::string& path : paths) room += 2 * (TAG + LEN) + 2 * path.size();
    bytes.reserve(room);
    append_text_record(bytes, "vrsn", CRATE_VERSION);
    for (const CrateColumn& column : columns.empty() ? DEFAULT_COLUMNS : columns) {
        // Both texts sit inside the column's record: "bpm" and "30" take 14 and 12 bytes with
        // their headers, so the length filled in here is 26.
        const std::size_t payload = begin_record(bytes, "ovct");
        append_text_record(bytes, "tvcn", column.name);
        append_text_record(bytes, "tvcw", column.width);
        end_record(bytes, payload);
    }
    for (const std::string& path : paths) {
        const std::size_t payload = begin_record(bytes, "otrk");
        append_text_record(bytes, "ptrk", path);
        end_record(bytes, payload);
    }
    return bytes;
}

std::string build_crate_bytes(const std::vector<std::string>& paths) {
    return build_crate(paths);
}

// A tag with bytes above 0x7F reads as U+FFFD and matches no known tag, so the raw bytes can
// be compared directly.
std::vector<std::string> read_crate_paths_from_bytes(std::string_view bytes) {
    std::vector<std::string> paths;
    for_each_record(bytes, [&](std::string_view tag, std::string_view track) {
        if (tag != "otrk") return;
        // A track with several path fields gives several paths, and one with none gives nothing. A
        // malformed path throws out of both loops, so no partial list is returned.
        for_each_record(track, [&](std::string_view field_tag, std::string_view field) {
            if (field_tag == "ptrk") paths.push_back(decode_text(field));
        });
    });
    return paths;
}

std::vector<std::string> read_crate_paths(const std::filesystem::path& file) {
    return read_crate_paths_from_bytes(read_whole_file(file));
}

namespace {
constexpr std::string_view kCrateSuffix = ".crate";
}  // namespace

std::string crate_file_name(std::string_view crate_name) {
    std::string fname;
    make_crate_file_name(fname, crate_name);
    return fname;
}

// Reserving the full length first spares a second growth in the append. `crate_name` must not
// point into `out`, whose buffer the reserve may move.
void make_crate_file_name(std::string& out, std::string_view crate_name) {
    out.reserve(crate_name.size() + kCrateSuffix.size());
    out.assign(crate_name).append(kCrateSuffix);
}

// Matches the lower-case suffix only, unlike is_crate_file_name: "House.crate" gives "House",
// "House.CRATE" nothing. The result is a view into `file_name` and is valid no longer than that
// text.
std::optional<std::string_view> crate_name_of(std::string_view file_name) {
    if (!file_name.ends_with(kCrateSuffix)) return std::nullopt;
    return file_name.substr(0, file_name.size() - kCrateSuffix.size());
}

bool is_crate_file_name(std::string_view file_name) {
    constexpr std::string_view suffix = ".crate";
    if (file_name.size() < suffix.size()) return false;
    const std::string_view end = file_name.substr(file_name.size() - suffix.size());
    return std::equal(end.begin(), end.end(), suffix.begin(), [](char a, char b) {
        // Only the name's side is lowered, so `suffix` has to stay lower case. The cast is needed
        // because tolower is undefined for negative values other than EOF.
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace tarvel
