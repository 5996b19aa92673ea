// The byte format of a crate file: a flat run of (tag, length, payload) records whose texts are
// UTF-16 big-endian. Bytes are held in std::string; texts are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvel {

// A text in a crate file that is not valid UTF-16 (odd byte count, unpaired surrogate).
class DecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A crate file larger than kCrateSizeLimit: far more than a crate of 100,000 tracks takes, so it
// is no crate written for people and is never read into memory.
class CrateTooLarge : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uintmax_t kCrateSizeLimit = std::uintmax_t{64} << 20;

// Whether the file at `file` (a link followed) is larger than kCrateSizeLimit. Such a file is
// never archived, so neither a restore nor a clean rebuild deletes or replaces it.
bool too_large_for_a_crate(const std::filesystem::path& file);

// Widths of a record's tag and of its big-endian length.
inline constexpr std::size_t TAG = 4;
inline constexpr std::size_t LEN = 4;

inline constexpr std::string_view CRATE_VERSION = "1.0/Serato ScratchLive Crate";

struct CrateColumn {
    std::string name;
    std::string width;  // decimal digits, stored as text
    friend bool operator==(const CrateColumn&, const CrateColumn&) = default;
};

// The display columns of every crate this system writes.
extern const std::vector<CrateColumn> DEFAULT_COLUMNS;

struct CrateRecord {
    std::string tag;      // ASCII; bytes above 0x7F read as U+FFFD, so they match no known tag
    std::string payload;  // raw bytes
    friend bool operator==(const CrateRecord&, const CrateRecord&) = default;
};

std::string encode_text(std::string_view text);
// Throws DecodeError on an odd number of bytes or an unpaired surrogate.
std::string decode_text(std::string_view bytes);

// `tag` must be exactly four ASCII characters.
std::string make_record(std::string_view tag, std::string_view payload);
std::string make_text(std::string_view tag, std::string_view text);

// The records at one level, in order. Never fails: a record cut short by the end of the data
// keeps the bytes that are present, and fewer than eight trailing bytes are dropped.
std::vector<CrateRecord> parse_records(std::string_view bytes);

// A whole crate file: version, columns (DEFAULT_COLUMNS when `columns` is empty), then one
// track record per path in the given order.
std::string build_crate(const std::vector<std::string>& paths,
                        const std::vector<CrateColumn>& columns = {});
std::string build_crate_bytes(const std::vector<std::string>& paths);

// The track paths in file order, duplicates kept; every record other than a track is ignored.
// Throws DecodeError when a path text is malformed.
std::vector<std::string> read_crate_paths_from_bytes(std::string_view bytes);
// Also throws std::filesystem::filesystem_error when the file can't be read, and CrateTooLarge
// when it is larger than kCrateSizeLimit.
std::vector<std::string> read_crate_paths(const std::filesystem::path& file);

std::string crate_file_name(std::string_view crate_name);
// The same, made in `out`: a loop over many crates allocates only while `out` grows.
void make_crate_file_name(std::string& out, std::string_view crate_name);
// The crate name that crate_file_name() turns into `file_name`; nothing for any other name.
std::optional<std::string_view> crate_name_of(std::string_view file_name);
// Whether a bare file name ends in ".crate", in any case.
bool is_crate_file_name(std::string_view file_name);

}  // namespace tarvel
