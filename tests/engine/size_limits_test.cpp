// Crate files and snapshot archive members far larger than any crate: skipped with a warning
// naming them, and never read or inflated into memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/crates.hpp"
#include "engine/snapshots.hpp"
#include "engine/sync/apply.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A file of `size` zero bytes that takes no room on disk.
void write_sparse_file(const fs::path& file, std::uintmax_t size) {
    write_file(file, "");
    fs::resize_file(file, size);
}

std::uint32_t read_le(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

void write_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// The archive with the inflated size that the central directory and the local header give for
// the entries `chosen` picks by name set to `size`; the data stays as it is.
std::string with_declared_size(std::string zip, std::uint32_t size,
                               bool (*chosen)(const std::string& name)) {
    const std::size_t end = zip.size() - 22;  // no archive comment
    EXPECT_EQ(zip.substr(end, 4), std::string("PK\x05\x06", 4));
    const std::uint32_t entries = read_le(zip, end + 10, 2);
    std::size_t at = read_le(zip, end + 16, 4);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint32_t name_length = read_le(zip, at + 28, 2);
        const std::string name = zip.substr(at + 46, name_length);
        if (chosen(name)) {
            write_le32(zip, at + 24, size);
            write_le32(zip, read_le(zip, at + 42, 4) + 22, size);
        }
        at += 46 + name_length + read_le(zip, at + 30, 2) + read_le(zip, at + 32, 2);
    }
    return zip;
}

class SizeLimits : public ::testing::Test {
  protected:
    SizeLimits() {
        cfg.serato_subcrates = subcrates.string();
        cfg.extras["snapshots_dir"] = (dir / "builds").string();
    }

    TempDir dir;
    fs::path subcrates = dir / "Subcrates";
    Config cfg = default_config();
    AppState state;
    const std::string house = build_crate_bytes({"Music/House/a.mp3"});
};

TEST_F(SizeLimits, ACrateFileLargerThanAnyCrateIsSkippedUnreadWithAWarning) {
    write_file(subcrates / "House.crate", house);
    write_sparse_file(subcrates / "x.crate", std::uintmax_t{1} << 30);
    const LogCapture log;
    const CrateTracks crates = crate_tracks(subcrates.string());
    EXPECT_EQ(*crates.find("House.crate"), std::vector<std::string>{"Music/House/a.mp3"});
    ASSERT_NE(crates.find("x.crate"), nullptr);
    EXPECT_TRUE(crates.find("x.crate")->empty());
    EXPECT_NE(log.text().find("crate x.crate cannot be read: larger than 64 MiB"),
              std::string::npos)
        << log.text();
}

// A file of zeros just over the limit costs a snapshot nothing, and as no snapshot holds it,
// neither a clean rebuild nor a restore takes it away.
TEST_F(SizeLimits, AFileLargerThanAnyCrateIsNeitherArchivedNorDeletedNorReplaced) {
    write_file(subcrates / "House.crate", house);
    write_sparse_file(subcrates / "Big.crate", kCrateSizeLimit + 1);
    const LogCapture log;
    const auto archive = snapshot_subcrates(cfg, state);
    ASSERT_TRUE(archive);
    EXPECT_EQ(snapshot_counts(*archive), (SnapshotCounts{1, 1}));
    EXPECT_NE(log.text().find("Big.crate left out of the snapshot: larger than 64 MiB"),
              std::string::npos)
        << log.text();

    apply_plan(cfg, CratePlan{}, state, true);
    EXPECT_FALSE(fs::exists(subcrates / "House.crate"));
    EXPECT_EQ(fs::file_size(subcrates / "Big.crate"), kCrateSizeLimit + 1);

    restore_snapshot(cfg, state, std::int64_t{1});
    EXPECT_EQ(read_file(subcrates / "House.crate"), house);
    EXPECT_EQ(fs::file_size(subcrates / "Big.crate"), kCrateSizeLimit + 1);
}

// An archive of 64 KiB whose Big.crate inflates to just over the limit.
TEST_F(SizeLimits, AnArchiveEntryTooLargeForACrateIsNotRestoredAndItsFileStays) {
    const fs::path archive = dir / "builds" / "0001" / "Subcrates.zip";
    fs::create_directories(archive.parent_path());
    fs::copy_file(fs::path(TARVEL_TEST_DATA) / "snapshot-inflates-past-crate-limit.zip", archive);
    state.snapshots = {{1, "2024-01-01 00:00:00", archive.string()}};
    EXPECT_EQ(snapshot_counts(archive), (SnapshotCounts{2, 0}));

    write_file(subcrates / "Big.crate", "the file there now");
    const LogCapture log;
    restore_snapshot(cfg, state, std::int64_t{1});
    EXPECT_EQ(read_file(subcrates / "House.crate"), std::string("vrsn\0\0\0\0", 8));
    EXPECT_EQ(read_file(subcrates / "Big.crate"), "the file there now");
    EXPECT_NE(log.text().find("archive entry Big.crate not restored: it inflates to more than "
                              "64 MiB"),
              std::string::npos)
        << log.text();
}

// Archives whose entries claim sizes that their data never reaches: refused by what they
// claim, before anything is inflated.
TEST_F(SizeLimits, ArchivesClaimingHugeSizesAreRefusedBeforeInflating) {
    for (int i = 0; i < 17; ++i) {
        write_file(subcrates / ("Crate" + std::to_string(i) + ".crate"), house);
    }
    const auto archive = snapshot_subcrates(cfg, state);
    ASSERT_TRUE(archive);
    const std::string sound = read_file(*archive);

    // One entry claims 3.75 GiB: left out, the file of its name kept.
    write_file(*archive, with_declared_size(sound, 0xF0000000, [](const std::string& name) {
        return name == "Crate3.crate";
    }));
    write_file(subcrates / "Crate3.crate", "kept");
    fs::remove(subcrates / "Crate4.crate");
    restore_snapshot(cfg, state, std::int64_t{1});
    EXPECT_EQ(read_file(subcrates / "Crate3.crate"), "kept");
    EXPECT_EQ(read_file(subcrates / "Crate4.crate"), house);
    EXPECT_EQ(snapshot_counts(*archive), (SnapshotCounts{17, 16}));

    // Each entry claims just the limit: together more than a restore ever reads.
    write_file(*archive, with_declared_size(sound, static_cast<std::uint32_t>(kCrateSizeLimit),
                                            [](const std::string&) { return true; }));
    fs::remove(subcrates / "Crate4.crate");
    try {
        restore_snapshot(cfg, state, std::int64_t{1});
        ADD_FAILURE() << "restored";
    } catch (const RestoreError& error) {
        EXPECT_NE(std::string(error.what()).find("inflates to more than 1024 MiB"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(fs::exists(subcrates / "Crate4.crate"));
}

}  // namespace
}  // namespace tarvel
