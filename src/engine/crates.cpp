#include "engine/crates.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <limits>
#include <system_error>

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

void append_unit(std::string& out, char32_t unit) {
    out.push_back(static_cast<char>(unit >> 8));
    out.push_back(static_cast<char>(unit & 0xFF));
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

std::string read_whole_file(const std::filesystem::path& file) {
    std::string bytes(std::filesystem::file_size(file), '\0');
    std::ifstream in(file, std::ios::binary);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        const int error = errno != 0 ? errno : EIO;
        throw std::filesystem::filesystem_error("cannot read crate file", file,
                                                std::error_code(error, std::generic_category()));
    }
    return bytes;
}

}  // namespace

std::string encode_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char32_t c : decode_utf8(text)) {
        if (c > 0xFFFF) {
            const char32_t offset = c - 0x10000;
            append_unit(out, 0xD800 + (offset >> 10));
            append_unit(out, 0xDC00 + (offset & 0x3FF));
        } else {
            append_unit(out, c);
        }
    }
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
        if (is_high_surrogate(unit) && i + 2 < bytes.size() &&
            is_low_surrogate(unit_at(bytes, i + 2))) {
            const char32_t low = unit_at(bytes, i + 2);
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            throw DecodeError("UTF-16 text has an unpaired surrogate at byte " + std::to_string(i));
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
    std::size_t position = 0;
    while (bytes.size() - position >= TAG + LEN) {
        const std::uint32_t length = read_length(bytes, position + TAG);
        const std::size_t start = position + TAG + LEN;
        records.push_back(
            {tag_text(bytes.substr(position, TAG)), std::string(bytes.substr(start, length))});
        // Advance by the declared length, so a record that runs past the end is the last one.
        if (length > bytes.size() - start) break;
        position = start + length;
    }
    return records;
}

std::string build_crate(const std::vector<std::string>& paths,
                        const std::vector<CrateColumn>& columns) {
    std::string bytes = make_text("vrsn", CRATE_VERSION);
    for (const CrateColumn& column : columns.empty() ? DEFAULT_COLUMNS : columns) {
        bytes +=
            make_record("ovct", make_text("tvcn", column.name) + make_text("tvcw", column.width));
    }
    for (const std::string& path : paths) bytes += make_record("otrk", make_text("ptrk", path));
    return bytes;
}

std::string build_crate_bytes(const std::vector<std::string>& paths) {
    return build_crate(paths);
}

std::vector<std::string> read_crate_paths_from_bytes(std::string_view bytes) {
    std::vector<std::string> paths;
    for (const CrateRecord& track : parse_records(bytes)) {
        if (track.tag != "otrk") continue;
        for (const CrateRecord& field : parse_records(track.payload)) {
            if (field.tag == "ptrk") paths.push_back(decode_text(field.payload));
        }
    }
    return paths;
}

std::vector<std::string> read_crate_paths(const std::filesystem::path& file) {
    return read_crate_paths_from_bytes(read_whole_file(file));
}

std::string crate_file_name(std::string_view crate_name) {
    return std::string(crate_name) + ".crate";
}

bool is_crate_file_name(std::string_view file_name) {
    constexpr std::string_view suffix = ".crate";
    if (file_name.size() < suffix.size()) return false;
    const std::string_view end = file_name.substr(file_name.size() - suffix.size());
    return std::equal(end.begin(), end.end(), suffix.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace tarvel
