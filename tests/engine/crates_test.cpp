/*
 * Checks the binary crate format in both directions: track paths to bytes, and bytes or files back
 * to paths. A record is a four-byte tag, a four-byte big-endian length and that many bytes of
 * payload, which is either big-endian UTF-16 text or further records. The builder is held against
 * bytes spelled out in hex, so builder and reader cannot simply share a mistake. Later tests feed
 * the reader truncated, stray and foreign data and a crate file that Serato wrote.
 */
#include "engine/crates.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace tarvel {
namespace {

// "76 72 ..." to bytes; blanks are ignored.
std::string hex(std::string_view text) {
    // Digits are collected in pairs and each pair becomes one byte, so "D8 3C" gives the two bytes
    // 0xD8 and 0x3C. Blanks are skipped wherever they stand, which lets adjacent literals join
    // without one between them. A single digit left at the end is dropped.
    std::string bytes;
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        digits.push_back(c);
        if (digits.size() == 2) {
            bytes.push_back(static_cast<char>(std::stoi(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return bytes;
}

// Lengths count payload bytes. The version has 28 characters of two bytes each, 56 or 0x38. The
// first column holds 8 + 8 bytes for its name and 8 + 6 for its width, 30 or 0x1E.
const std::string kEmptyCrate = hex(
    // "vrsn", 56, "1.0/Serato ScratchLive Crate"
    "76 72 73 6E 00 00 00 38"
    "00 31 00 2E 00 30 00 2F 00 53 00 65 00 72 00 61 00 74 00 6F 00 20 00 53"
    "00 63 00 72 00 61 00 74 00 63 00 68 00 4C 00 69 00 76 00 65 00 20 00 43 00 72 00 61 00 74 00 "
    "65"
    // "ovct" (tvcn "song", tvcw "250")
    "6F 76 63 74 00 00 00 1E"
    "74 76 63 6E 00 00 00 08 00 73 00 6F 00 6E 00 67"
    "74 76 63 77 00 00 00 06 00 32 00 35 00 30"
    // "artist" 250
    "6F 76 63 74 00 00 00 22"
    "74 76 63 6E 00 00 00 0C 00 61 00 72 00 74 00 69 00 73 00 74"
    "74 76 63 77 00 00 00 06 00 32 00 35 00 30"
    // "bpm" 30
    "6F 76 63 74 00 00 00 1A"
    "74 76 63 6E 00 00 00 06 00 62 00 70 00 6D"
    "74 76 63 77 00 00 00 04 00 33 00 30"
    // "key" 30
    "6F 76 63 74 00 00 00 1A"
    "74 76 63 6E 00 00 00 06 00 6B 00 65 00 79"
    "74 76 63 77 00 00 00 04 00 33 00 30"
    // "album" 250
    "6F 76 63 74 00 00 00 20"
    "74 76 63 6E 00 00 00 0A 00 61 00 6C 00 62 00 75 00 6D"
    "74 76 63 77 00 00 00 06 00 32 00 35 00 30"
    // "length" 250
    "6F 76 63 74 00 00 00 22"
    "74 76 63 6E 00 00 00 0C 00 6C 00 65 00 6E 00 67 00 74 00 68"
    "74 76 63 77 00 00 00 06 00 32 00 35 00 30"
    // "comment" 250
    "6F 76 63 74 00 00 00 24"
    "74 76 63 6E 00 00 00 0E 00 63 00 6F 00 6D 00 6D 00 65 00 6E 00 74"
    "74 76 63 77 00 00 00 06 00 32 00 35 00 30");

// The path has 11 characters, so ptrk holds 22 bytes (0x16), and otrk holds those plus the inner
// header of 8, which makes 30 (0x1E).
const std::string kHouseTrack =
    hex("6F 74 72 6B 00 00 00 1E"
        "70 74 72 6B 00 00 00 16"
        "00 48 00 6F 00 75 00 73 00 65 00 2F 00 61 00 2E 00 6D 00 70 00 33");

TEST(CrateBytes, EmptyCrateIsTheVersionAndTheSevenDefaultColumns) {
    const std::string bytes = build_crate_bytes({});
    // 64 bytes for the version record, then 38, 42, 34, 34, 40, 42 and 44 for the columns, each
    // with its header of 8.
    EXPECT_EQ(bytes.size(), 338u);
    EXPECT_EQ(bytes, kEmptyCrate);
    EXPECT_TRUE(read_crate_paths_from_bytes(bytes).empty());
}

TEST(CrateBytes, OneTrackAppendsItsTrackRecord) {
    // Plain concatenation is expected: tracks come after the columns, and no earlier byte changes
    // when one is added.
    EXPECT_EQ(build_crate_bytes({"House/a.mp3"}), kEmptyCrate + kHouseTrack);
}

TEST(CrateBytes, ColumnsCanBeGivenAndEmptyColumnsMeanTheDefault) {
    EXPECT_EQ(build_crate({}, {}), kEmptyCrate);
    // A given list replaces all seven default columns instead of adding to them.
    EXPECT_EQ(build_crate({"x"}, {{"bpm", "7"}}),
              make_text("vrsn", CRATE_VERSION) +
                  make_record("ovct", make_text("tvcn", "bpm") + make_text("tvcw", "7")) +
                  make_record("otrk", make_text("ptrk", "x")));
}

TEST(CrateText, CharacterAboveBmpIsASurrogatePairOfFourBytes) {
    // U+1F3B5 less 0x10000 is 0xF3B5. Its upper ten bits, 0x3C, give D83C and its lower ten,
    // 0x3B5, give DFB5.
    EXPECT_EQ(encode_text("a\U0001F3B5"), hex("00 61 D8 3C DF B5"));
    EXPECT_EQ(decode_text(hex("00 61 D8 3C DF B5")), "a\U0001F3B5");
    // The length is 4 because it counts bytes, not characters.
    EXPECT_EQ(make_text("ptrk", "\U0001F3B5"), "ptrk" + hex("00 00 00 04 D8 3C DF B5"));
    EXPECT_EQ(encode_text("Ü/ß"), hex("00 DC 00 2F 00 DF"));
}

TEST(CrateText, MalformedUtf16IsADecodeError) {
    // In order: two texts with an odd number of bytes, a high surrogate at the end, a high
    // surrogate before an ordinary character, a low surrogate at the start, and a low surrogate
    // after an ordinary character.
    for (const char* bad :
         {"00", "00 61 00", "D8 3C", "D8 3C 00 61", "DF B5 00 61", "00 61 DC 00"}) {
        EXPECT_THROW(decode_text(hex(bad)), DecodeError) << bad;
    }
}

TEST(CrateRecords, ParseHandlesTruncationStrayBytesAndForeignTags) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<CrateRecord> expected;
    };
    // The declared 0x64 asks for 100 bytes where 2 remain, and those 2 are kept. The 0x0A covers
    // the 8-byte header and 2-byte payload of the next record, which becomes plain payload. C3 A9
    // would be one character in UTF-8, but a tag is read byte by byte, so it turns into two
    // replacement characters.
    const std::vector<Case> cases{
        {"two records",
         make_record("abcd", "xy") + make_record("efgh", ""),
         {{"abcd", "xy"}, {"efgh", ""}}},
        {"1 to 7 stray bytes dropped", make_record("abcd", "xy") + "1234567", {{"abcd", "xy"}}},
        {"declared length past the end keeps what is there",
         "abcd" + hex("00 00 00 64") + "xy",
         {{"abcd", "xy"}}},
        {"a long record swallows the records it covers",
         "abcd" + hex("00 00 00 0A") + make_record("efgh", "xy"),
         {{"abcd", make_record("efgh", "xy")}}},
        {"byte above 0x7F in a tag", "ab\xC3\xA9" + hex("00 00 00 00"), {{"ab\uFFFD\uFFFD", ""}}},
        {"fewer than eight bytes", "abcd", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_records(c.bytes), c.expected) << c.what;
}

TEST(CrateRead, RoundTripKeepsOrderAndDuplicates) {
    // The list is unsorted and has b.mp3 twice, so a reader or builder that sorted or removed
    // duplicates would fail.
    const std::vector<std::string> paths{"b.mp3", "a.mp3", "b.mp3", "Ünï/ß \U0001F3B5.flac",
                                         "D:/Other/x.mp3"};
    EXPECT_EQ(read_crate_paths_from_bytes(build_crate_bytes(paths)), paths);
}

TEST(CrateRead, CutInsideTheLastPathShortensItOnlyAtAnEvenByte) {
    const std::string bytes = build_crate_bytes({"A/one.mp3", "House/a.mp3"});
    // The last record ends with "a.mp3": cut off ".mp3" (8 bytes) or one byte more.
    EXPECT_EQ(read_crate_paths_from_bytes(bytes.substr(0, bytes.size() - 8)),
              (std::vector<std::string>{"A/one.mp3", "House/a"}));
    // The last path has 22 bytes; without 9 of them 13 are left, half a character too many.
    // Cutting 8 leaves 14, the seven characters of "House/a". The declared lengths still name the
    // old sizes in both cases.
    EXPECT_THROW(read_crate_paths_from_bytes(bytes.substr(0, bytes.size() - 9)), DecodeError);
    EXPECT_EQ(read_crate_paths_from_bytes(bytes + "\x01\x02\x03"),
              (std::vector<std::string>{"A/one.mp3", "House/a.mp3"}));
}

TEST(CrateRead, OnlyTrackRecordsAtTheTopLevelCount) {
    // Decoys surround the real tracks: a ptrk inside a column and one at the top level do not
    // count. Within an otrk, other records are passed over, a missing ptrk adds nothing, and two
    // of them give two paths.
    const std::string bytes =
        make_text("vrsn", CRATE_VERSION) +
        make_record("osrt", make_text("tvcn", "bpm") + make_record("brev", "\x01")) +
        make_record("ovct", make_text("ptrk", "column, not a track")) +
        make_text("ptrk", "top level, not a track") +
        make_record("otrk", make_text("xtra", "?") + make_text("ptrk", "one")) +
        make_record("otrk", make_text("tvcn", "no path")) +
        make_record("otrk", make_text("ptrk", "two") + make_text("ptrk", "three"));
    EXPECT_EQ(read_crate_paths_from_bytes(bytes),
              (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(read_crate_paths_from_bytes(build_crate({}, {{"a", "1"}})).empty());
}

TEST(CrateRead, FileWrittenBySeratoGivesItsSixTracks) {
    const std::string file = std::string(TARVEL_TEST_DATA) + "/serato-demo-tracks.crate";
    const std::string prefix = "Users/bcollazo/Music/_Serato_/Imported/Serato Demo Tracks/";
    const std::vector<std::string> expected{
        prefix + "01 - House Track Serato House Starter Pack.mp3",
        prefix + "02 - House Track Serato House Starter Pack.mp3",
        prefix + "03 - House Track Serato House Starter Pack.mp3",
        prefix + "04 - Hip Hop Track Serato Hip Hop Starter Pack.mp3",
        prefix + "05 - Hip Hop Track Serato Hip Hop Starter Pack.mp3",
        prefix + "06 - Hip Hop Track Serato Hip Hop Starter Pack.mp3",
    };
    const std::vector<std::string> paths = read_crate_paths(file);
    EXPECT_EQ(paths, expected);

    // Ours has other columns and no sort record, yet lists the same tracks.
    const std::string ours = build_crate_bytes(paths);
    EXPECT_NE(ours, testing::read_file(file));
    EXPECT_EQ(read_crate_paths_from_bytes(ours), expected);
}

TEST(CrateRead, UnreadableFileIsAFileSystemError) {
    const testing::TempDir dir;
    EXPECT_THROW(read_crate_paths(dir / "missing.crate"), std::filesystem::filesystem_error);
    // A folder can be opened for reading on some systems and fails only at the read, so this has
    // to end in an error and not in an empty track list.
    EXPECT_THROW(read_crate_paths(dir.path()), std::filesystem::filesystem_error);
    testing::write_file(dir / "Deep.crate", build_crate_bytes({"x.mp3"}));
    EXPECT_EQ(read_crate_paths(dir / "Deep.crate"), std::vector<std::string>{"x.mp3"});
}

TEST(CrateFileName, KeepsTheSubCrateSeparators) {
    EXPECT_EQ(crate_file_name("House%%Deep"), "House%%Deep.crate");
}

}  // namespace
}  // namespace tarvel
