#include "engine/zip_writer.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "engine/config.hpp"
#include "engine/paths.hpp"
#include "engine/snapshots.hpp"
#include "engine/text.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr std::uint16_t kVersionField = 0x7674;  // the snapshots' own field

// A member as the zip library reads it back: every byte inflated, so its CRC-32 checked.
struct ReadMember {
    std::string name;  // raw bytes
    std::string contents;
    std::string local_field;  // the data of kVersionField in each header
    std::string central_field;
    friend bool operator==(const ReadMember&, const ReadMember&) = default;
};

std::ostream& operator<<(std::ostream& out, const ReadMember& member) {
    return out << member.name << " (" << member.contents.size() << " bytes)";
}

std::vector<ReadMember> read_with_libzip(const fs::path& archive) {
    int code = 0;
    zip_t* zip = zip_open(path_text(archive).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (zip == nullptr) {
        ADD_FAILURE() << "the zip library cannot open the archive, error " << code;
        return {};
    }
    std::vector<ReadMember> members;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        ReadMember member{zip_get_name(zip, i, ZIP_FL_ENC_RAW), "", "", ""};
        zip_file_t* file = zip_fopen_index(zip, i, 0);
        char chunk[4096];
        zip_int64_t read = 0;
        while (file != nullptr && (read = zip_fread(file, chunk, sizeof chunk)) > 0) {
            member.contents.append(chunk, static_cast<std::size_t>(read));
        }
        EXPECT_TRUE(file != nullptr && read == 0) << member.name << ": " << zip_strerror(zip);
        if (file != nullptr) zip_fclose(file);
        for (const auto& [flag, field] : {std::pair{ZIP_FL_LOCAL, &member.local_field},
                                          std::pair{ZIP_FL_CENTRAL, &member.central_field}}) {
            zip_uint16_t size = 0;
            const zip_uint8_t* data =
                zip_file_extra_field_get_by_id(zip, i, kVersionField, 0, &size, flag);
            if (data != nullptr) field->assign(reinterpret_cast<const char*>(data), size);
        }
        members.push_back(std::move(member));
    }
    zip_discard(zip);
    return members;
}

// Writes an archive the way earlier versions of this program did, through the zip library.
void write_with_libzip(const fs::path& archive, const std::vector<ReadMember>& members) {
    int code = 0;
    zip_t* zip = zip_open(path_text(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(zip, nullptr) << code;
    for (const ReadMember& member : members) {
        zip_source_t* source =
            zip_source_buffer(zip, member.contents.data(), member.contents.size(), 0);
        const zip_int64_t index =
            zip_file_add(zip, member.name.c_str(), source,
                         is_valid_utf8(member.name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437);
        ASSERT_GE(index, 0) << zip_strerror(zip);
        const auto at = static_cast<zip_uint64_t>(index);
        ASSERT_EQ(zip_set_file_compression(zip, at, ZIP_CM_DEFLATE, 0), 0);
        if (!member.central_field.empty()) {
            ASSERT_EQ(zip_file_extra_field_set(
                          zip, at, kVersionField, ZIP_EXTRA_FIELD_NEW,
                          reinterpret_cast<const zip_uint8_t*>(member.central_field.data()),
                          static_cast<zip_uint16_t>(member.central_field.size()),
                          ZIP_FL_LOCAL | ZIP_FL_CENTRAL),
                      0);
        }
    }
    ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
}

// A program on the PATH, for the zip tools that check archives here; empty when there is none.
std::string program_on_path(const std::string& name) {
#ifdef _WIN32
    (void)name;
    return "";
#else
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(path, folder, ':');) {
        const fs::path candidate = fs::path(folder) / name;
        std::error_code error;
        if (!folder.empty() && fs::is_regular_file(candidate, error)) return candidate.string();
    }
    return "";
#endif
}

// What Python's zipfile makes of an archive: "ok N" once every member's CRC-32 matched, then
// per member its raw name in hex, whether it is flagged UTF-8, and its method. Nothing when
// there is no Python here.
std::optional<std::string> python_reading(const fs::path& archive) {
    const std::string python = program_on_path("python3");
    if (python.empty()) return std::nullopt;
    const testing::ProcessResult result = testing::run_process(
        python, {"-c",
                 "import sys, zipfile\n"
                 "z = zipfile.ZipFile(sys.argv[1])\n"
                 "print('bad' if z.testzip() else 'ok', len(z.infolist()))\n"
                 "for i in z.infolist():\n"
                 "    utf8 = i.flag_bits & 0x800\n"
                 "    raw = i.orig_filename.encode('utf-8' if utf8 else 'cp437')\n"
                 "    print(raw.hex(), 'utf8' if utf8 else 'raw', i.compress_type)\n",
                 path_text(archive)});
    return result.status == 0 ? result.out : "failed: " + result.err;
}

// Whether Info-ZIP's unzip tests the archive as sound; nothing when it is not here.
std::optional<bool> unzip_tests_sound(const fs::path& archive) {
    const std::string unzip = program_on_path("unzip");
    if (unzip.empty()) return std::nullopt;
    return testing::run_process(unzip, {"-tq", path_text(archive)}).status == 0;
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(digits[static_cast<unsigned char>(c) & 15]);
    }
    return out;
}

std::string version_like(char seed) {
    return std::string(32, seed);
}

// Bytes that deflate hardly shrinks, so that the compressed ones are about as many.
std::string noise(std::size_t size, unsigned seed) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(seed >> 16));
    }
    return bytes;
}

class ZipWriterTest : public ::testing::Test {
  protected:
    fs::path save(const std::string& name, const std::string& bytes) {
        write_file(dir / name, bytes);
        return dir / name;
    }
    testing::TempDir dir;
};

TEST_F(ZipWriterTest, ArchivesReadAsWrittenAndCopiesAreTheSameBytes) {
    std::string large;
    for (int i = 0; i < 20000; ++i) large += "Music/House/Track " + std::to_string(i) + ".mp3\n";
    const std::vector<ReadMember> members = {
        {"House.crate", large, version_like('a'), version_like('a')},
        {"Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.crate", "utf-8", "", ""},
        {"caf\xe9.crate", "a name that is not UTF-8", version_like('b'), version_like('b')},
        {"empty.crate", "", "", ""},
    };
    ZipWriter writer;
    for (const ReadMember& member : members) {
        writer.add({member.name, member.contents,
                    member.central_field.empty()
                        ? ""
                        : zip_extra_field(kVersionField, member.central_field),
                    1'700'000'000'000'000'000});
    }
    const std::string bytes = std::move(writer).finish().joined();
    EXPECT_LT(bytes.size(), large.size() / 10);  // deflated
    const fs::path archive = save("ours.zip", bytes);
    EXPECT_EQ(read_with_libzip(archive), members);
    if (const auto reading = python_reading(archive)) {
        EXPECT_EQ(*reading, "ok 4\n" + hex(members[0].name) + " raw 8\n" + hex(members[1].name) +
                                " utf8 8\n" + hex(members[2].name) + " raw 8\n" +
                                hex(members[3].name) + " raw 8\n");
    }
    EXPECT_NE(unzip_tests_sound(archive), std::optional<bool>(false));

    // Copied member by member, from this archive and from one the zip library wrote.
    write_with_libzip(dir / "libzip.zip", members);
    for (const std::string& original : {bytes, read_file(dir / "libzip.zip")}) {
        const std::optional<StoredZip> stored = StoredZip::parse(original);
        ASSERT_TRUE(stored);
        ZipWriter copier;
        for (const ReadMember& member : members) {
            const StoredZipMember* found = stored->find(member.name);
            ASSERT_TRUE(found && stored->intact(*found)) << member;
            copier.copy(*stored, *found);
        }
        const std::string copy = std::move(copier).finish().joined();
        if (original == bytes) {
            EXPECT_EQ(copy, bytes);
        }
        EXPECT_EQ(read_with_libzip(save("copy.zip", copy)), members);
        EXPECT_NE(unzip_tests_sound(dir / "copy.zip"), std::optional<bool>(false));
    }

    // An archive without members is the end record alone, and still an archive.
    const fs::path empty = save("empty.zip", ZipWriter().finish().joined());
    EXPECT_EQ(fs::file_size(empty), 22u);
    EXPECT_TRUE(read_with_libzip(empty).empty());
    if (const auto reading = python_reading(empty)) {
        EXPECT_EQ(*reading, "ok 0\n");
    }
}

// A library of about 67,000 crates is more members than the classic end record counts: the
// archive then has zip64 end records, and is read and copied from as any other.
TEST_F(ZipWriterTest, MoreThan65535Members) {
    constexpr int kMembers = 70'000;
    const auto name_of = [](int i) { return std::to_string(i) + ".crate"; };
    ZipWriter writer;
    for (int i = 0; i < kMembers; ++i) {
        const std::string name = name_of(i);
        writer.add({name, name, "", 0});
    }
    const std::string bytes = std::move(writer).finish().joined();
    const fs::path archive = save("many.zip", bytes);

    const std::vector<ReadMember> read = read_with_libzip(archive);
    ASSERT_EQ(read.size(), std::size_t{kMembers});
    for (const int i : {0, 65'534, 65'535, 65'536, kMembers - 1}) {
        EXPECT_EQ(read[i].name, name_of(i));
        EXPECT_EQ(read[i].contents, name_of(i));
    }
    if (const auto reading = python_reading(archive)) {
        EXPECT_EQ(reading->substr(0, reading->find('\n')), "ok " + std::to_string(kMembers));
    }
    EXPECT_NE(unzip_tests_sound(archive), std::optional<bool>(false));

    const std::optional<StoredZip> stored = StoredZip::parse(bytes);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), std::size_t{kMembers});
    ZipWriter copier;
    for (int i = 0; i < kMembers; ++i) {
        const StoredZipMember* member = stored->find(name_of(i));
        ASSERT_TRUE(member && stored->intact(*member)) << i;
        copier.copy(*stored, *member);
    }
    EXPECT_EQ(std::move(copier).finish().joined(), bytes);
}

// A name finds its first member, the same before and after enough lookups to index the names;
// looked for after a member, the one that follows it where it has that name.
TEST_F(ZipWriterTest, MembersAreFoundByName) {
    const std::vector<std::string> names{"a.crate", "b.crate", "a.crate", "c.crate"};
    ZipWriter writer;
    for (std::size_t i = 0; i < names.size(); ++i) writer.add({names[i], std::to_string(i), "", 0});
    const std::optional<StoredZip> stored = StoredZip::parse(std::move(writer).finish().joined());
    ASSERT_TRUE(stored);
    const auto number_of = [&](const StoredZipMember* member) {
        return member ? stored->contents(*member, 10).value_or("damaged") : "none";
    };
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(number_of(stored->find("a.crate")), "0");
        EXPECT_EQ(number_of(stored->find("c.crate")), "3");
        EXPECT_EQ(number_of(stored->find("d.crate")), "none");
    }
    const StoredZipMember* b = stored->find("b.crate");
    EXPECT_EQ(number_of(stored->find_next("a.crate", b)), "2");
    EXPECT_EQ(number_of(stored->find_next("b.crate", stored->find_next("a.crate", b))), "1");
    EXPECT_EQ(number_of(stored->find_next("a.crate", nullptr)), "0");
    EXPECT_EQ(number_of(stored->find_next("d.crate", b)), "none");
}

// A damaged member is never copied, and never read as sound; the members around it are.
TEST_F(ZipWriterTest, DamagedMembersAreNeitherCopiedNorRead) {
    const std::vector<ReadMember> members = {
        {"a.crate", noise(3000, 1), version_like('a'), version_like('a')},
        {"b.crate", noise(3000, 2), version_like('b'), version_like('b')},
        {"c.crate", noise(3000, 3), version_like('c'), version_like('c')},
    };
    ZipWriter writer;
    for (const ReadMember& member : members) {
        writer.add({member.name, member.contents,
                    zip_extra_field(kVersionField, member.central_field), 0});
    }
    write_with_libzip(dir / "libzip.zip", members);
    const std::map<std::string, std::string> sound = {{"ours", std::move(writer).finish().joined()},
                                                      {"libzip", read_file(dir / "libzip.zip")}};

    // Offsets into b.crate's local header: 14 CRC-32, 18 compressed size, 30 its name; its
    // version field follows the name, its compressed bytes the field.
    struct Damage {
        std::string what;
        std::size_t at;     // from b.crate's local header
        bool data = false;  // damage to compressed bytes: caught by a check of the bytes
    };
    const std::vector<Damage> damages = {
        {"CRC-32 in the local header", 14},
        {"compressed size in the local header", 18},
        {"name in the local header", 30},
        {"version field in the local header", 30 + 7 + 4 + 5},
        {"compressed bytes", 30 + 7 + 36 + 40, true},
    };
    for (const auto& [writer_name, original] : sound) {
        const std::optional<StoredZip> intact = StoredZip::parse(original);
        ASSERT_TRUE(intact);
        const std::size_t b_offset = intact->find("b.crate")->local_offset;
        for (const Damage& damage : damages) {
            SCOPED_TRACE(writer_name + ", " + damage.what);
            std::string bytes = original;
            bytes[b_offset + damage.at] ^= 0x20;
            const std::optional<StoredZip> stored = StoredZip::parse(bytes);
            ASSERT_TRUE(stored);  // the central directory is whole
            const StoredZipMember& b = *stored->find("b.crate");
            EXPECT_FALSE(stored->intact(b));
            EXPECT_EQ(stored->contents(b, 1 << 20), std::nullopt);
            EXPECT_THROW(ZipWriter().copy(*stored, b), std::invalid_argument);
            for (const std::string name : {"a.crate", "c.crate"}) {
                const StoredZipMember& other = *stored->find(name);
                EXPECT_TRUE(stored->intact(other)) << name;
                EXPECT_TRUE(stored->contents(other, 1 << 20)) << name;
            }
        }
        // An archive cut short, or whose end record points elsewhere, is no archive at all.
        for (const std::size_t cut : {std::size_t{1}, std::size_t{30}, original.size() / 2}) {
            EXPECT_FALSE(StoredZip::parse(original.substr(0, original.size() - cut))) << cut;
        }
        std::string moved = original;
        moved[moved.size() - 6] ^= 0x01;  // the central directory's offset
        EXPECT_FALSE(StoredZip::parse(moved));
    }
}

// Snapshots copy what they may from the newest archive, written by this version or an earlier
// one, and compress the rest, whatever shape that archive is in.
class SnapshotCopies : public ::testing::Test {
  protected:
    SnapshotCopies() {
        cfg.serato_subcrates = path_text(subcrates);
        cfg.extras["snapshots_dir"] = path_text(dir / "builds");
        for (const char* name : {"a", "b", "c"}) {
            write_file(subcrates / (std::string(name) + ".crate"), std::string(500, *name));
        }
        // Only files older than the file system's time step count as unchanged.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }

    // Lists an archive as the newest snapshot.
    void list_as_newest(const fs::path& archive) {
        const std::int64_t build = next_build_number(cfg);
        const fs::path listed = build_path(cfg, build) / "Subcrates.zip";
        fs::create_directories(listed.parent_path());
        fs::copy_file(archive, listed, fs::copy_options::overwrite_existing);
        state.snapshots.push_back({build, "2024-01-02 03:04:05", path_text(listed)});
    }

    // Takes a snapshot after b.crate changed and gives what it holds, checked by the zip
    // library and unzip.
    std::map<std::string, std::string> snapshot_after_a_change() {
        write_file(subcrates / "b.crate", "changed");
        const std::optional<fs::path> archive = snapshot_subcrates(cfg, state);
        EXPECT_TRUE(archive);
        if (!archive) return {};
        EXPECT_NE(unzip_tests_sound(*archive), std::optional<bool>(false));
        std::map<std::string, std::string> held;
        for (const ReadMember& member : read_with_libzip(*archive)) {
            held[member.name] = member.contents;
        }
        return held;
    }

    testing::TempDir dir;
    fs::path subcrates = dir / "Subcrates";
    Config cfg;
    AppState state;
};

TEST_F(SnapshotCopies, UnchangedFilesAreCopiedFromOldAndNewArchives) {
    // Members that carry the files' versions but other bytes: a copy shows as those bytes.
    const fs::path first = snapshot_subcrates(cfg, state).value();
    std::vector<ReadMember> stand_ins = read_with_libzip(first);
    ASSERT_EQ(stand_ins.size(), 3u);
    for (ReadMember& member : stand_ins) {
        ASSERT_EQ(member.central_field.size(), 32u) << member;
        member.contents = std::string(member.contents.size(), 'S');  // a copy keeps the size
    }
    ZipWriter writer;
    for (const ReadMember& member : stand_ins) {
        writer.add({member.name, member.contents,
                    zip_extra_field(kVersionField, member.central_field), 0});
    }
    write_file(dir / "ours.zip", std::move(writer).finish().joined());
    write_with_libzip(dir / "libzip.zip", stand_ins);

    for (const char* previous : {"ours.zip", "libzip.zip"}) {
        SCOPED_TRACE(previous);
        list_as_newest(dir / previous);
        EXPECT_EQ(snapshot_after_a_change(),
                  (std::map<std::string, std::string>{{"a.crate", std::string(500, 'S')},
                                                      {"b.crate", "changed"},
                                                      {"c.crate", std::string(500, 'S')}}));
    }
}

TEST_F(SnapshotCopies, ADamagedNewestArchiveNeverMakesADamagedOne) {
    const fs::path first = snapshot_subcrates(cfg, state).value();
    const std::string sound = read_file(first);
    const std::optional<StoredZip> stored = StoredZip::parse(sound);
    ASSERT_TRUE(stored);
    const std::size_t c_data = stored->find("c.crate")->local_offset + 30 + 7 + 36 + 3;
    const std::vector<std::pair<std::string, std::function<void(std::string&)>>> damages = {
        {"a flipped bit in c.crate's compressed bytes", [&](std::string& b) { b[c_data] ^= 4; }},
        {"cut short", [](std::string& b) { b.resize(b.size() - 40); }},
        {"cut in the middle", [](std::string& b) { b.resize(b.size() / 2); }},
        {"empty", [](std::string& b) { b.clear(); }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        std::string bytes = sound;
        damage(bytes);
        write_file(dir / "damaged.zip", bytes);
        list_as_newest(dir / "damaged.zip");
        EXPECT_EQ(snapshot_after_a_change(),
                  (std::map<std::string, std::string>{{"a.crate", std::string(500, 'a')},
                                                      {"b.crate", "changed"},
                                                      {"c.crate", std::string(500, 'c')}}));
        write_file(subcrates / "b.crate", std::string(500, 'b'));
    }
}

}  // namespace
}  // namespace tarvel
