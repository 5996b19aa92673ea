#include "engine/snapshots.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <system_error>
#include <unordered_set>

#include <spdlog/fmt/chrono.h>
#include <spdlog/fmt/fmt.h>
#include <zip.h>

#include "engine/atomic_file.hpp"
#include "engine/crates.hpp"
#include "engine/json_text.hpp"
#include "engine/log.hpp"
#include "engine/paths.hpp"
#include "engine/platform/durable_file.hpp"
#include "engine/platform/files.hpp"
#include "engine/platform/platform.hpp"
#include "engine/text.hpp"
#include "engine/zip_writer.hpp"

namespace tarvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArchiveName = "Subcrates.zip";
constexpr std::string_view kNoSnapshots = "no snapshots have been taken yet";
// A restore prepares its files in a folder of this prefix inside the staging folder; the
// journal in it, written once every file is there, says the restore is to be carried through.
constexpr std::string_view kRestorePrefix = "restore-";
constexpr std::string_view kJournalName = "restore.json";
constexpr std::string_view kPreparedFiles = "files";
constexpr auto kAbandonedAfter = std::chrono::hours(1);

std::shared_ptr<spdlog::logger> log() {
    return logger("tarvel.snapshots");
}

struct ZipDeleter {
    void operator()(zip_t* archive) const { zip_discard(archive); }
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDeleter>;
using ZipFile = std::unique_ptr<zip_file_t, ZipDeleter>;

// An archive, or one of its entries, that the zip library could not read; holds its reason.
class ArchiveError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What all members of one archive may inflate to together: a bomb of many members each below
// the crate limit is refused as surely as one large member.
constexpr zip_uint64_t kArchiveSizeLimit = 16 * kCrateSizeLimit;

struct ArchiveEntry {
    std::string name;  // the bytes stored, which need not be UTF-8
    std::string bytes;
    bool too_large = false;  // larger than any crate, so never inflated: `bytes` is empty
};

std::optional<std::int64_t> digits_value(std::string_view text) {
    std::int64_t value = 0;
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string local_stamp(std::time_t when = std::time(nullptr)) {
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(when));
}

// --- writing -------------------------------------------------------------------------------

// The entries directly in a folder, in listing order; none when it can't be listed.
std::vector<platform::FolderEntry> entries_if_any(const fs::path& folder) {
    return platform::list_folder(path_text(folder)).value_or(std::vector<platform::FolderEntry>{});
}

// The entries directly in a folder, in listing order, with the versions of the regular files
// whose names are wanted; a folder that can't be listed throws.
std::vector<platform::FolderEntry> entries_in(
    const fs::path& folder, const std::function<bool(std::string_view)>& wants_version = {}) {
    std::error_code error;
    std::optional<std::vector<platform::FolderEntry>> entries =
        platform::list_folder(path_text(folder), wants_version, &error);
    if (!entries) throw fs::filesystem_error("cannot list the folder", folder, error);
    return std::move(*entries);
}

// The regular files directly in a folder, in listing order. Links are never followed.
std::vector<fs::path> regular_files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const platform::FolderEntry& entry : entries_in(folder)) {
        if (entry.kind == platform::EntryKind::file) {
            files.push_back(folder / to_fs_path(entry.name));
        }
    }
    return files;
}

// Each member carries, in a private extra field of its headers, the version of the
// file it was made from. The next snapshot copies the compressed member of a file whose version
// is unchanged instead of compressing it again; readers of the archive skip the field.
constexpr std::uint16_t kVersionField = 0x7674;
constexpr std::size_t kVersionFieldSize = 32;
// A file changed again within its file system's time step could keep the version it had when
// archived (FAT counts modification times in two seconds), so only an older version counts.
constexpr std::int64_t kSettledNs = 2'000'000'000;

std::string encode_version(const platform::FileVersion& version) {
    std::string bytes;
    bytes.reserve(kVersionFieldSize);
    for (const std::uint64_t value :
         {version.size, static_cast<std::uint64_t>(version.modified_ns),
          static_cast<std::uint64_t>(version.changed_ns), version.file_number}) {
        for (int shift = 0; shift < 64; shift += 8) {
            bytes.push_back(static_cast<char>((value >> shift) & 0xff));
        }
    }
    return bytes;
}

std::optional<platform::FileVersion> decode_version(std::optional<std::string_view> data) {
    if (!data || data->size() != kVersionFieldSize) return std::nullopt;
    std::uint64_t values[4] = {};
    for (std::size_t i = 0; i < kVersionFieldSize; ++i) {
        values[i / 8] |= static_cast<std::uint64_t>(static_cast<unsigned char>((*data)[i]))
                         << (8 * (i % 8));
    }
    return platform::FileVersion{values[0], static_cast<std::int64_t>(values[1]),
                                 static_cast<std::int64_t>(values[2]), values[3]};
}

// A regular file of the Subcrates folder with the version it had before its bytes were read:
// a change after that shows as another version.
struct FolderFile {
    std::string_view name;  // as archived: the file name's bytes, held by the FolderFiles
    // Unless it changed so lately that a change within the same time step could keep it.
    std::optional<platform::FileVersion> version;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // the time stamp of its member
    // Taken from an earlier listing without a look since: it may have gone meanwhile.
    bool may_be_gone = false;
};

// `version` read after `read_ns`: one that changed within a time step before may change again
// without its version telling, and is not taken as settled.
FolderFile folder_file(std::string_view name, const platform::FileVersion& version,
                       std::int64_t read_ns) {
    const std::int64_t settled_before = read_ns - kSettledNs;
    const bool settled =
        version.modified_ns < settled_before && version.changed_ns < settled_before;
    return {name, settled ? std::optional(version) : std::nullopt, version.size,
            version.modified_ns};
}

// The folder's path as joined to a name, without making a path of every file's.
std::string path_prefix(const fs::path& folder) {
    std::string prefix = path_text(folder / "x");
    prefix.pop_back();
    return prefix;
}

// The regular files of a folder a snapshot takes, in listing order. Their names are views into
// the listing they came from (the one made here, or an earlier one the caller keeps) or into
// the names of the files about to change: a library's paths are not made for them.
struct FolderFiles {
    std::vector<platform::FolderEntry> listed;  // when listed here
    std::string prefix;                         // the folder's path as joined to a name
    std::vector<FolderFile> files;

    std::string path_of(std::string_view name) const { return std::string(prefix).append(name); }
};

// The regular files among the entries of a listing begun at `listed_ns`, in listing
// order. Links are never followed, and a file whose version couldn't be read is gone.
std::vector<FolderFile> folder_files(const std::vector<platform::FolderEntry>& entries,
                                     std::int64_t listed_ns) {
    std::vector<FolderFile> files;
    files.reserve(entries.size());
    for (const platform::FolderEntry& entry : entries) {
        if (entry.kind != platform::EntryKind::file || !entry.version) continue;
        files.push_back(folder_file(entry.name, *entry.version, listed_ns));
    }
    return files;
}

// The regular files directly in a folder as it is now; a folder that can't be listed throws.
FolderFiles files_with_versions_in(const fs::path& folder) {
    const std::int64_t now = platform::wall_clock_ns();
    FolderFiles found{
        entries_in(folder, [](std::string_view) { return true; }), path_prefix(folder), {}};
    found.files = folder_files(found.listed, now);
    return found;
}

// The files of `folder` by an earlier listing, those about to change looked at now.
FolderFiles files_since(const fs::path& folder, const EarlierListing& earlier) {
    FolderFiles found{{}, path_prefix(folder), {}};
    std::unordered_set<std::string_view> unseen(earlier.changing.begin(), earlier.changing.end());
    const std::int64_t now = platform::wall_clock_ns();
    // The file as it is now, if it is a regular file.
    const auto looked_at = [&](std::string_view name) -> std::optional<FolderFile> {
        const std::optional<platform::FileVersion> version =
            platform::file_version(found.path_of(name));
        if (!version) return std::nullopt;
        return folder_file(name, *version, now);
    };
    std::vector<FolderFile>& kept = found.files;
    kept.reserve(earlier.listing.entries.size());
    for (FolderFile& file : folder_files(earlier.listing.entries, earlier.listing.taken_ns)) {
        if (!unseen.erase(file.name)) {
            file.may_be_gone = true;
            kept.push_back(file);
        } else if (auto now_file = looked_at(file.name)) {
            kept.push_back(*now_file);
        }
    }
    for (const std::string& name : earlier.changing) {
        if (!unseen.erase(name)) continue;  // listed, or named twice
        if (auto file = looked_at(name)) kept.push_back(*file);
    }
    return found;
}

// The entry of the highest build, none when the state lists no snapshot.
const SnapshotEntry* newest_snapshot(const AppState& state) {
    const auto newest = std::max_element(
        state.snapshots.begin(), state.snapshots.end(),
        [](const SnapshotEntry& a, const SnapshotEntry& b) { return a.build < b.build; });
    return newest == state.snapshots.end() ? nullptr : &*newest;
}

// The newest snapshot listed in the state, read whole for copying members out of it; empty
// when there is none or it is no archive, which only means every file is compressed.
class PreviousArchive {
  public:
    explicit PreviousArchive(const AppState& state) {
        const SnapshotEntry* newest = newest_snapshot(state);
        if (!newest) return;
        std::string bytes;
        try {
            platform::read_file(to_fs_path(newest->path), bytes);
        } catch (const fs::filesystem_error&) {
            return;
        }
        zip_ = StoredZip::parse(std::move(bytes));
    }

    // For each file, the member of its name when that was made from exactly this version of
    // the file and can be copied as it is; null for the others.
    std::vector<const StoredZipMember*> unchanged_members(
        const std::vector<FolderFile>& files) const {
        std::vector<const StoredZipMember*> members(files.size(), nullptr);
        if (!zip_) return members;
        const StoredZipMember* previous = nullptr;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::optional<platform::FileVersion>& version = files[i].version;
            if (!version) continue;
            const StoredZipMember* member = zip_->find_next(files[i].name, previous);
            if (member) previous = member;
            if (member && member->size == version->size &&
                decode_version(StoredZip::extra_data(*member, kVersionField)) == version &&
                zip_->intact(*member)) {
                members[i] = member;
            }
        }
        return members;
    }

    const StoredZip* archive() const { return zip_ ? &*zip_ : nullptr; }
    // Gives its memory back once the new archive is written.
    void close() { zip_.reset(); }

  private:
    std::optional<StoredZip> zip_;
};

bool nothing_at(const std::string& path) {
    return platform::path_status(to_fs_path(path), platform::Links::kept).kind ==
           platform::PathKind::missing;
}

// The new archive: each unchanged file's member (PreviousArchive::unchanged_members) copied
// from the previous archive, which it refers to, the others read and compressed now.
ZipBytes archive_bytes(const FolderFiles& files, const PreviousArchive& previous,
                       const std::vector<const StoredZipMember*>& unchanged,
                       const fs::path& archive) {
    ZipWriter writer;
    std::string contents;
    for (std::size_t i = 0; i < files.files.size(); ++i) {
        const FolderFile& file = files.files[i];
        if (unchanged[i]) {
            writer.copy(*previous.archive(), *unchanged[i]);
            continue;
        }
        const std::string path = files.path_of(file.name);
        try {
            platform::read_file(to_fs_path(path), contents);
        } catch (const fs::filesystem_error& error) {
            if (file.may_be_gone && nothing_at(path)) continue;
            throw fs::filesystem_error("cannot read a file for the snapshot", error.path1(),
                                       archive, error.code());
        }
        const std::string extra =
            file.version ? zip_extra_field(kVersionField, encode_version(*file.version)) : "";
        writer.add({file.name, contents, extra, file.modified_ns});
    }
    return std::move(writer).finish();
}

// --- reading -------------------------------------------------------------------------------

ZipArchive open_archive(const fs::path& archive, int flags) {
    int code = 0;
    zip_t* zip = zip_open(platform::library_path_text(path_text(archive)).c_str(),
                          ZIP_RDONLY | flags, &code);
    if (zip == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ArchiveError(reason);
    }
    return ZipArchive(zip);
}

// The name as stored: the archives written here hold file names, UTF-8 or not, byte for byte.
std::string entry_name(zip_t* zip, zip_uint64_t index) {
    const char* name = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
    if (name == nullptr) throw ArchiveError(zip_strerror(zip));
    return name;
}

// The size the archive gives for the entry inflated.
zip_uint64_t declared_size(zip_t* zip, zip_uint64_t index) {
    zip_stat_t stat;
    if (zip_stat_index(zip, index, 0, &stat) != 0) throw ArchiveError(zip_strerror(zip));
    return (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
}

// Reads the entry to its end, which is where the zip library checks its CRC; nothing when it
// is larger than any crate, by its declared size or, should that lie, by what it inflates to.
std::optional<std::string> read_entry(zip_t* zip, zip_uint64_t index) {
    if (declared_size(zip, index) > kCrateSizeLimit) return std::nullopt;
    const ZipFile file(zip_fopen_index(zip, index, 0));
    if (!file) throw ArchiveError(entry_name(zip, index) + ": " + zip_strerror(zip));
    std::string bytes;
    char chunk[1 << 14];
    for (;;) {
        const zip_int64_t read = zip_fread(file.get(), chunk, sizeof chunk);
        if (read < 0) {
            throw ArchiveError(entry_name(zip, index) + ": " + zip_file_strerror(file.get()));
        }
        if (read == 0) return bytes;
        bytes.append(chunk, static_cast<std::size_t>(read));
        if (bytes.size() > kCrateSizeLimit) return std::nullopt;
    }
}

std::string too_large_text(zip_uint64_t limit) {
    return fmt::format("inflates to more than {} MiB", limit >> 20);
}

// Every entry, read into memory; refused before anything is inflated when the entries together
// claim more than kArchiveSizeLimit.
std::vector<ArchiveEntry> read_whole_archive(const fs::path& archive) {
    const ZipArchive zip = open_archive(archive, ZIP_CHECKCONS);
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    zip_uint64_t claimed = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const zip_uint64_t size = declared_size(zip.get(), static_cast<zip_uint64_t>(i));
        if (size <= kCrateSizeLimit) claimed += size;  // larger ones are never inflated
        if (claimed > kArchiveSizeLimit) throw ArchiveError(too_large_text(kArchiveSizeLimit));
    }
    std::vector<ArchiveEntry> entries;
    std::size_t inflated = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        std::optional<std::string> bytes = read_entry(zip.get(), index);
        inflated += bytes ? bytes->size() : 0;
        if (inflated > kArchiveSizeLimit) throw ArchiveError(too_large_text(kArchiveSizeLimit));
        entries.push_back(
            {entry_name(zip.get(), index), bytes ? std::move(*bytes) : std::string(), !bytes});
    }
    return entries;
}

// --- restoring -----------------------------------------------------------------------------

void require_snapshots(const AppState& state) {
    if (state.snapshots.empty()) throw RestoreError(std::string(kNoSnapshots));
}

SnapshotEntry find_snapshot(const AppState& state, std::optional<std::int64_t> build) {
    require_snapshots(state);
    if (!build) return state.snapshots.back();
    const auto found = std::find_if(state.snapshots.begin(), state.snapshots.end(),
                                    [&](const SnapshotEntry& e) { return e.build == *build; });
    if (found == state.snapshots.end()) {
        throw RestoreError(fmt::format("no snapshot found for build {:04d}", *build));
    }
    return *found;
}

// The bare file name an entry is restored under: the part after its last "/" or "\", so
// nothing can land outside the folder. Nothing for folder entries and for names like "..".
std::optional<fs::path> restored_file_name(std::string_view entry_name) {
    if (entry_name.empty() || entry_name.back() == '/') return std::nullopt;
    const std::size_t cut = entry_name.find_last_of("/\\");
    const std::string_view leaf =
        cut == std::string_view::npos ? entry_name : entry_name.substr(cut + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return std::nullopt;
    fs::path name = to_fs_path(leaf);
    // A drive-relative name such as "C:x" on Windows is no bare name either.
    if (name.has_root_path() || name.has_parent_path()) return std::nullopt;
    return name;
}

bool is_refused_name(const std::error_code& code) {
    return code == std::errc::filename_too_long || code == std::errc::invalid_argument ||
           code == std::errc::illegal_byte_sequence;
}

// The files a restore puts into the folder, by bare name; a later entry of one name replaces
// an earlier one, and an entry whose name is taken by a folder there is left out. An entry too
// large to be a crate is listed but never written: the folder's file of its name stays.
std::map<std::string, const ArchiveEntry*> files_to_restore(
    const fs::path& subcrates, const std::vector<ArchiveEntry>& contents) {
    std::map<std::string, const ArchiveEntry*> files;
    for (const ArchiveEntry& entry : contents) {
        const std::optional<fs::path> name = restored_file_name(entry.name);
        if (!name) continue;
        if (platform::path_status(subcrates / *name, platform::Links::kept).kind ==
            platform::PathKind::folder) {
            log()->warn("archive entry {} not restored: a folder of that name exists", entry.name);
            continue;
        }
        if (too_large_for_a_crate(subcrates / *name)) {
            log()->warn(
                "archive entry {} not restored: the file of that name in the Subcrates "
                "folder is larger than any crate and is kept",
                entry.name);
            continue;
        }
        if (entry.too_large) {
            log()->warn(
                "archive entry {} not restored: it {}, more than any crate holds; the "
                "file of that name in the Subcrates folder is kept",
                entry.name, too_large_text(kCrateSizeLimit));
        }
        files[path_text(*name)] = &entry;
    }
    return files;
}

// What a prepared restore is to become; the journal file holds it.
struct RestoreJournal {
    std::int64_t build = 0;
    std::vector<std::string> files;     // bare names, all prepared
    std::vector<std::string> manifest;  // the crates the system owns afterwards
    std::vector<std::string> kept;      // bare names left as they are in the folder
    // The tracks left out of the system's crates afterwards; none in journals written before
    // they were kept, whose restore leaves them as they are.
    std::optional<TrackExclusions> exclusions;
};

// A file name in the journal: a text when it is UTF-8, else its bytes as a list of numbers.
Json name_json(const std::string& name) {
    if (is_valid_utf8(name)) return name;
    return Json(std::vector<unsigned char>(name.begin(), name.end()));
}

std::vector<std::string> names_from_json(const Json& list) {
    std::vector<std::string> names;
    for (const Json& name : list) {
        if (name.is_string()) {
            names.push_back(name.get<std::string>());
        } else {
            const auto bytes = name.get<std::vector<unsigned char>>();
            names.emplace_back(bytes.begin(), bytes.end());
        }
    }
    return names;
}

Json names_json(const std::vector<std::string>& names) {
    Json list = Json::array();
    for (const std::string& name : names) list.push_back(name_json(name));
    return list;
}

std::optional<RestoreJournal> read_journal(const fs::path& folder) {
    const fs::path file = folder / to_fs_path(kJournalName);
    try {
        const Json json = Json::parse(platform::read_file(file));
        std::optional<TrackExclusions> exclusions;
        if (json.contains("exclusions")) {
            exclusions = exclusions_from_json(json.at("exclusions"), path_text(file));
        }
        return RestoreJournal{
            json.at("build").get<std::int64_t>(), names_from_json(json.at("files")),
            json.at("manifest").get<std::vector<std::string>>(),
            names_from_json(json.value("kept", Json::array())), std::move(exclusions)};
    } catch (const Json::exception&) {
        return std::nullopt;
    } catch (const ConfigError&) {
        return std::nullopt;
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
}

void write_journal(const fs::path& folder, const RestoreJournal& journal) {
    Json json{{"build", journal.build},
              {"files", names_json(journal.files)},
              {"manifest", journal.manifest},
              {"kept", names_json(journal.kept)}};
    if (journal.exclusions) json["exclusions"] = exclusions_to_json(*journal.exclusions);
    write_file_atomically(folder / to_fs_path(kJournalName), json.dump());
}

std::string random_suffix() {
    std::random_device random;
    return fmt::format("{:08x}{:08x}", random(), random());
}

// A folder in the staging folder holding every file of a restore, durable, before anything in
// the Subcrates folder changes. It goes again unless the restore was carried through.
class PreparedRestore {
  public:
    PreparedRestore(const fs::path& subcrates, const std::vector<ArchiveEntry>& contents)
        : folder_(staging_folder(subcrates) /
                  to_fs_path(std::string(kRestorePrefix) + random_suffix())) {
        platform::create_folders(folder_ / to_fs_path(kPreparedFiles));
        try {
            const fs::path files = folder_ / to_fs_path(kPreparedFiles);
            AtomicFileBatch batch;
            restored_ = files_to_restore(subcrates, contents);
            std::erase_if(restored_, [&](const auto& file) {
                if (file.second->too_large) kept_.push_back(file.first);
                return file.second->too_large;
            });
            for (const auto& [name, entry] : restored_) {
                batch.stage(files / to_fs_path(name), entry->bytes);
                names_.push_back(name);
            }
            batch.flush();
            for (const auto& [name, entry] : restored_) {
                try {
                    batch.commit(files / to_fs_path(name));
                } catch (const fs::filesystem_error& error) {
                    if (!is_refused_name(error.code())) throw;
                    throw RestoreError(
                        "snapshot archive holds a file that can't be written here: " + entry->name);
                }
            }
        } catch (...) {
            discard();
            throw;
        }
    }
    ~PreparedRestore() {
        if (!carried_through_) discard();
    }
    PreparedRestore(const PreparedRestore&) = delete;
    PreparedRestore& operator=(const PreparedRestore&) = delete;

    const fs::path& folder() const { return folder_; }
    const std::vector<std::string>& names() const { return names_; }
    const std::vector<std::string>& kept() const { return kept_; }
    // The archive's entry that becomes the file of this bare name, if any.
    const ArchiveEntry* file(const std::string& name) const {
        const auto found = restored_.find(name);
        return found == restored_.end() ? nullptr : found->second;
    }
    void carried_through() { carried_through_ = true; }

  private:
    void discard() const {
        platform::remove_tree(path_text(folder_));
        platform::remove_empty_folder(folder_.parent_path());
    }

    fs::path folder_;
    std::map<std::string, const ArchiveEntry*> restored_;  // into the contents it was made of
    std::vector<std::string> names_;
    std::vector<std::string> kept_;
    bool carried_through_ = false;
};

// Moves the prepared files in, each over the file of its name, then deletes the rest of the old
// set. Every step can be taken again, so a run cut short is finished by the next one.
void move_prepared_files_in(const fs::path& subcrates, const fs::path& folder,
                            const RestoreJournal& journal) {
    const fs::path files = folder / to_fs_path(kPreparedFiles);
    for (const std::string& name : journal.files) {
        const fs::path prepared = files / to_fs_path(name);
        if (platform::path_taken(prepared)) {
            platform::replace_file(prepared, subcrates / to_fs_path(name));
        }
    }
    std::set<std::string> spared(journal.files.begin(), journal.files.end());
    spared.insert(journal.kept.begin(), journal.kept.end());
    for (const fs::path& file : regular_files_in(subcrates)) {
        const std::string name = path_text(file.filename());
        if (spared.count(name) || too_large_for_a_crate(file)) continue;
        const std::error_code error = platform::remove_file(file);
        if (error) log()->warn("restore: cannot delete {}: {}", name, error.message());
    }
}

void carry_through(const fs::path& subcrates, const fs::path& folder, const RestoreJournal& journal,
                   AppState& state, const StateSaver& save) {
    move_prepared_files_in(subcrates, folder, journal);
    state.manifest = journal.manifest;
    if (journal.exclusions) state.exclusions = journal.exclusions;
    state.paused = true;
    if (save) save(state);
    platform::remove_tree(path_text(folder));
    platform::remove_empty_folder(folder.parent_path());
}

// --- the record of owned crates --------------------------------------------------------------

// Each build folder holds, beside its archive, the crate files the system owned when the
// snapshot was taken: kept in the state, they would make every sync read and write them for
// every snapshot.
constexpr std::string_view kOwnedRecordName = "owned.json";
// As many names as the state's own list of crates may hold.
constexpr std::uintmax_t kOwnedRecordLimit = 256u << 20;

// Whether the path is that of an archive Tarvel writes: "Subcrates.zip" in a numbered folder.
// Only in such a folder are files written or deleted beside it, whatever a hand-edited state
// file says.
bool is_build_archive(const fs::path& archive) {
    return archive.filename() == kArchiveName &&
           digits_value(path_text(archive.parent_path().filename())).has_value();
}

fs::path owned_record_beside(const fs::path& archive) {
    return archive.parent_path() / to_fs_path(kOwnedRecordName);
}

void write_owned_record(const fs::path& archive, const std::vector<std::string>& owned) {
    // Written name by name rather than as a document: a library owns tens of thousands.
    JsonText text;
    text.begin_object();
    text.key("owned");
    text.begin_array();
    for (const std::string& name : owned) {
        if (!text.value_if_utf8(name)) text.document(name_json(name));
    }
    text.end_array();
    text.end_object();
    write_file_atomically(owned_record_beside(archive), text.take());
}

// The record of `owned` beside `archive`: the last one written linked where it holds these very
// names as it was written (a library owns tens of thousands), else written; `last` then names it.
void record_owned(const fs::path& archive, const SharedValue<std::vector<std::string>>& owned,
                  std::optional<WrittenOwnedRecord>* last) {
    const fs::path record = owned_record_beside(archive);
    bool linked = false;
    if (last && *last && (*last)->owned.shares_value_with(owned) &&
        platform::file_version(path_text((*last)->path)) == (*last)->version) {
        std::error_code error;
        fs::create_hard_link((*last)->path, record, error);
        linked = !error;  // not where the file system has no links
    }
    if (!linked) write_owned_record(archive, *owned);
    if (!last) return;
    // A link changes the times of the file it adds a name to.
    const std::optional<platform::FileVersion> version = platform::file_version(path_text(record));
    if (version) {
        *last = WrittenOwnedRecord{owned, record, *version};
    } else {
        last->reset();
    }
}

// The crate files the system owned when the snapshot was taken: in the entry itself, else in its
// record. Nothing for a snapshot that kept none, nor for one whose record is missing or damaged,
// which is said.
std::optional<std::vector<std::string>> owned_when_taken(const SnapshotEntry& entry) {
    if (entry.manifest) return entry.manifest;
    if (!entry.owned_in_record) return std::nullopt;
    const fs::path record = owned_record_beside(to_fs_path(entry.path));
    std::string problem;
    try {
        if (!platform::path_taken(record)) {
            problem = path_text(record) + ": is missing";
        } else if (const Json json = read_json_file(record, kOwnedRecordLimit);
                   json.contains("owned") && json["owned"].is_array()) {
            return names_from_json(json["owned"]);
        } else {
            problem = path_text(record) + ": holds no list of owned crates";
        }
    } catch (const ConfigError& error) {
        problem = error.what();
    } catch (const Json::exception&) {
        problem = path_text(record) + ": holds a name that is neither a text nor bytes";
    }
    log()->warn(
        "build {:04d}: the crates owned when it was taken are unknown ({}); those owned "
        "now stay owned",
        entry.build, problem);
    return std::nullopt;
}

// Entries of older state files hold their owned crates themselves; a snapshot moves them into
// records, so that the state sheds them at the first change.
void move_owned_crates_into_records(AppState& state) {
    for (SnapshotEntry& entry : state.snapshots) {
        const fs::path archive = to_fs_path(entry.path);
        if (!entry.manifest || !is_build_archive(archive) || !platform::is_file(archive)) {
            continue;
        }
        try {
            write_owned_record(archive, *entry.manifest);
        } catch (const fs::filesystem_error& failure) {
            log()->warn("build {:04d} keeps its owned crates in the state: {}", entry.build,
                        failure.what());
            continue;
        }
        entry.manifest.reset();
        entry.owned_in_record = true;
    }
}

// Who owns the restored crates: those the system owned when the snapshot was taken (`then`); for
// a snapshot that did not record them, those it owns now, so that a user's crate never becomes
// the system's by a restore.
std::vector<std::string> restored_manifest(const std::optional<std::vector<std::string>>& then,
                                           const std::vector<std::string>& owned_now,
                                           const std::vector<std::string>& restored) {
    const std::vector<std::string>& owners = then ? *then : owned_now;
    const std::set<std::string> owned(owners.begin(), owners.end());
    std::vector<std::string> manifest;
    for (const std::string& name : restored) {
        if (is_crate_file_name(name) && owned.count(name)) manifest.push_back(name);
    }
    std::sort(manifest.begin(), manifest.end());  // by character code: UTF-8 bytes compare unsigned
    return manifest;
}

// The tracks left out of the system's crates after a restore: those left out when the
// snapshot was taken. A snapshot that did not record them keeps those left out now, but for the
// tracks a restored crate of that name holds, which were taken out only after the snapshot.
std::optional<TrackExclusions> restored_exclusions(const SnapshotEntry& entry,
                                                   const std::optional<TrackExclusions>& now,
                                                   const PreparedRestore& prepared) {
    if (entry.exclusions) return entry.exclusions;
    if (!now) return std::nullopt;
    TrackExclusions kept;
    for (const auto& [crate, tracks] : *now) {
        std::vector<std::string> still_out = tracks;
        if (const ArchiveEntry* restored = prepared.file(crate_file_name(crate))) {
            try {
                const std::vector<std::string> held = read_crate_paths_from_bytes(restored->bytes);
                const std::set<std::string> in_crate(held.begin(), held.end());
                std::erase_if(still_out,
                              [&](const std::string& track) { return in_crate.count(track) > 0; });
            } catch (const DecodeError&) {
                // Its tracks are unknown; the exclusions stand.
            }
        }
        if (!still_out.empty()) kept.set(crate, std::move(still_out));
    }
    return kept;
}

bool archive_opens(const fs::path& archive) {
    try {
        open_archive(archive, ZIP_CHECKCONS);
        return true;
    } catch (const ArchiveError&) {
        return false;
    }
}

std::string stamp_of(const fs::path& file) {
    const platform::PathStatus status = platform::path_status(file, platform::Links::followed);
    if (status.kind != platform::PathKind::file) return "";
    return local_stamp(static_cast<std::time_t>(status.modified_ns / 1'000'000'000));
}

void delete_snapshot_files(const SnapshotEntry& entry) {
    const fs::path archive = to_fs_path(entry.path);
    if (!is_build_archive(archive)) return;
    platform::remove_file(archive);
    platform::remove_file(owned_record_beside(archive));
    platform::remove_empty_folder(archive.parent_path());
}

}  // namespace

fs::path builds_dir(const Config& cfg) {
    const std::string configured = cfg.snapshots_dir();
    return configured.empty() ? app_dir() / "builds" : to_fs_path(configured);
}

fs::path build_path(const Config& cfg, std::int64_t number) {
    return builds_dir(cfg) / fmt::format("{:04d}", number);
}

std::int64_t next_build_number(const Config& cfg) {
    std::int64_t highest = 0;
    for (const platform::FolderEntry& entry : entries_if_any(builds_dir(cfg))) {
        highest = std::max(highest, digits_value(entry.name).value_or(0));
    }
    return highest + 1;
}

// Whether the newest snapshot holds exactly these files, byte for byte: taking it again would
// only push an older one out of the limit. A member made from the same version of its file
// holds it without a look at the bytes (`unchanged`, by PreviousArchive::unchanged_members), so
// one changed crate is found without reading the rest.
bool newest_snapshot_holds(const PreviousArchive& newest, const FolderFiles& files,
                           const std::vector<const StoredZipMember*>& unchanged) {
    const StoredZip* zip = newest.archive();
    if (zip == nullptr || zip->size() != files.files.size()) return false;
    try {
        std::string bytes;
        for (std::size_t i = 0; i < files.files.size(); ++i) {
            if (unchanged[i]) continue;
            const FolderFile& file = files.files[i];
            const StoredZipMember* member = zip->find(file.name);
            if (member == nullptr) return false;
            // One larger than any crate is not compared, so not known to be the same.
            const std::optional<std::string> archived = zip->contents(*member, kCrateSizeLimit);
            if (!archived) return false;
            platform::read_file(to_fs_path(files.path_of(file.name)), bytes);
            if (*archived != bytes) return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;  // an unread file is no match
    }
}

// Whether the newest snapshot recorded the tracks left out of the crates as they are now, or
// recorded none: a restore of it gives them back.
bool newest_snapshot_leaves_out(const AppState& state) {
    const SnapshotEntry* newest = newest_snapshot(state);
    return !newest || !newest->exclusions ||
           *newest->exclusions == state.exclusions.value_or(TrackExclusions{});
}

std::optional<SubcratesListing> list_subcrates(const std::string& subcrates_dir) {
    const std::int64_t now = platform::wall_clock_ns();
    std::optional<std::vector<platform::FolderEntry>> entries =
        platform::list_folder(subcrates_dir, [](std::string_view) { return true; });
    if (!entries) return std::nullopt;
    return SubcratesListing{std::move(*entries), now};
}

std::optional<fs::path> snapshot_subcrates(const Config& cfg, AppState& state,
                                           const std::string& keep_path,
                                           const EarlierListing* earlier,
                                           std::optional<WrittenOwnedRecord>* last_record) {
    const fs::path subcrates = to_fs_path(cfg.serato_subcrates);
    if (cfg.serato_subcrates.empty() || !platform::is_folder(subcrates)) return std::nullopt;
    FolderFiles files =
        earlier ? files_since(subcrates, *earlier) : files_with_versions_in(subcrates);
    std::erase_if(files.files, [](const FolderFile& file) {
        if (file.size <= kCrateSizeLimit) return false;
        log()->warn("{} left out of the snapshot: larger than {} MiB, more than any crate holds",
                    file.name, kCrateSizeLimit >> 20);
        return true;
    });
    PreviousArchive newest(state);
    const std::vector<const StoredZipMember*> unchanged = newest.unchanged_members(files.files);
    if (newest_snapshot_holds(newest, files, unchanged) && newest_snapshot_leaves_out(state)) {
        log()->info("the Subcrates folder is as the newest snapshot holds it; no new snapshot");
        return std::nullopt;
    }

    const std::int64_t number = next_build_number(cfg);
    const fs::path folder = build_path(cfg, number);
    const fs::path archive = folder / kArchiveName;
    platform::create_folders(folder);
    try {
        write_file_atomically(archive, archive_bytes(files, newest, unchanged, archive).pieces());
        // Before the state lists the snapshot. A build that a kill leaves unlisted is found by
        // recover_lost_snapshots with this record; one killed before it has none, and its
        // restore takes the crates owned in the state saved last, as they were when it was taken.
        record_owned(archive, state.manifest, last_record);
    } catch (...) {
        platform::remove_file(archive);
        platform::remove_empty_folder(folder);  // an empty one would only waste the number
        throw;
    }
    newest.close();
    state.snapshots.push_back({number, local_stamp(), path_text(archive), std::nullopt,
                               state.exclusions.value_or(TrackExclusions{}), true});
    prune_snapshots(cfg, state, keep_path);
    move_owned_crates_into_records(state);
    log()->info("snapshot saved as build {:04d}: {}", number, path_text(archive));
    return archive;
}

void prune_snapshots(const Config& cfg, AppState& state, const std::string& keep_path) {
    std::vector<SnapshotEntry> kept;
    std::vector<SnapshotEntry> others;
    for (SnapshotEntry& entry : state.snapshots) {
        (!keep_path.empty() && entry.path == keep_path ? kept : others).push_back(std::move(entry));
    }
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(cfg.snapshot_limit, 0));
    const std::size_t excess = others.size() > limit ? others.size() - limit : 0;
    std::for_each(others.begin(), others.begin() + excess, delete_snapshot_files);
    kept.insert(kept.end(), std::make_move_iterator(others.begin() + excess),
                std::make_move_iterator(others.end()));
    std::stable_sort(kept.begin(), kept.end(), [](const SnapshotEntry& a, const SnapshotEntry& b) {
        return a.build < b.build;
    });
    state.snapshots = std::move(kept);
}

void recover_lost_snapshots(const Config& cfg, AppState& state) {
    std::set<fs::path> listed;
    for (const SnapshotEntry& entry : state.snapshots) {
        listed.insert(to_fs_path(entry.path).lexically_normal());
    }
    bool recovered = false;
    const fs::path builds = builds_dir(cfg);
    for (const platform::FolderEntry& entry : entries_if_any(builds)) {
        const std::optional<std::int64_t> number = digits_value(entry.name);
        const fs::path archive = builds / to_fs_path(entry.name) / kArchiveName;
        if (!number || listed.count(archive.lexically_normal()) || !platform::is_file(archive) ||
            !archive_opens(archive)) {
            continue;
        }
        const bool owned_in_record = platform::is_file(owned_record_beside(archive));
        state.snapshots.push_back({*number, stamp_of(archive), path_text(archive), std::nullopt,
                                   std::nullopt, owned_in_record});
        log()->info("snapshot build {:04d} found on disk: {}", *number, path_text(archive));
        recovered = true;
    }
    if (recovered) {
        std::stable_sort(
            state.snapshots.begin(), state.snapshots.end(),
            [](const SnapshotEntry& a, const SnapshotEntry& b) { return a.build < b.build; });
    }
}

bool finish_interrupted_restore(const Config& cfg, AppState& state, const StateSaver& save) {
    if (cfg.serato_subcrates.empty()) return false;
    const fs::path subcrates = to_fs_path(cfg.serato_subcrates);
    std::vector<fs::path> folders;
    const fs::path staging = staging_folder(subcrates);
    for (const platform::FolderEntry& entry : entries_if_any(staging)) {
        if (entry.name.starts_with(kRestorePrefix) && entry.kind == platform::EntryKind::folder) {
            folders.push_back(staging / to_fs_path(entry.name));
        }
    }
    bool finished = false;
    for (const fs::path& folder : folders) {
        if (const std::optional<RestoreJournal> journal = read_journal(folder)) {
            carry_through(subcrates, folder, *journal, state, save);
            log()->info("finished the restore of build {:04d} that was cut short", journal->build);
            finished = true;
            continue;
        }
        // Cut short while its files were prepared: nothing had changed yet. A younger one may
        // be another process's restore under way.
        const platform::PathStatus status = platform::path_status(folder, platform::Links::kept);
        if (status.kind == platform::PathKind::folder &&
            platform::wall_clock_ns() - status.modified_ns >
                std::chrono::nanoseconds(kAbandonedAfter).count()) {
            platform::remove_tree(path_text(folder));
        }
    }
    return finished;
}

std::vector<SnapshotEntry> list_snapshots(const AppState& state) {
    std::vector<SnapshotEntry> entries = state.snapshots;
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const SnapshotEntry& a, const SnapshotEntry& b) { return a.build > b.build; });
    return entries;
}

SnapshotCounts snapshot_counts(const fs::path& archive) {
    if (archive.empty() || !platform::is_file(archive)) return {};
    SnapshotCounts counts;
    try {
        const ZipArchive zip = open_archive(archive, 0);
        const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
        for (zip_int64_t i = 0; i < entries; ++i) {
            const auto index = static_cast<zip_uint64_t>(i);
            if (!is_crate_file_name(entry_name(zip.get(), index))) continue;
            ++counts.crates;
            try {
                if (const auto bytes = read_entry(zip.get(), index)) {
                    counts.tracks +=
                        static_cast<std::int64_t>(read_crate_paths_from_bytes(*bytes).size());
                }
            } catch (const ArchiveError&) {
            } catch (const DecodeError&) {
            }
        }
    } catch (const ArchiveError&) {
        return {};
    }
    return counts;
}

std::int64_t parse_build_number(std::string_view text) {
    std::string digits = trim_white_space(text);
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.erase(0, 1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        throw RestoreError("invalid build number: '" + std::string(text) + "'");
    }
    return value;
}

SnapshotEntry restore_snapshot(const Config& cfg, AppState& state, std::string_view build_text,
                               const StateSaver& save) {
    require_snapshots(state);
    return restore_snapshot(cfg, state, parse_build_number(build_text), save);
}

SnapshotEntry restore_snapshot(const Config& cfg, AppState& state,
                               std::optional<std::int64_t> build, const StateSaver& save) {
    finish_interrupted_restore(cfg, state, save);
    recover_lost_snapshots(cfg, state);
    const SnapshotEntry entry = find_snapshot(state, build);
    const fs::path archive = to_fs_path(entry.path);
    if (!platform::is_file(archive)) {
        throw RestoreError("snapshot zip missing: " + entry.path);
    }
    if (cfg.serato_subcrates.empty()) throw RestoreError("no Subcrates folder is set");
    // Read and check everything before the first change, so a damaged archive costs nothing.
    std::vector<ArchiveEntry> contents;
    try {
        contents = read_whole_archive(archive);
    } catch (const ArchiveError& damage) {
        throw RestoreError("snapshot archive is damaged: " + entry.path + " (" + damage.what() +
                           ")");
    }

    const fs::path subcrates = to_fs_path(cfg.serato_subcrates);
    PreparedRestore prepared(subcrates, contents);
    const RestoreJournal journal{
        entry.build, prepared.names(),
        restored_manifest(owned_when_taken(entry), *state.manifest, prepared.names()),
        prepared.kept(), restored_exclusions(entry, state.exclusions, prepared)};
    // The safety snapshot is on record before the first current file goes.
    snapshot_subcrates(cfg, state, entry.path);
    if (save) save(state);
    write_journal(prepared.folder(), journal);
    prepared.carried_through();
    carry_through(subcrates, prepared.folder(), journal, state, save);
    log()->info("subcrates restored from build {:04d} ({})", entry.build, entry.path);
    return entry;
}

}  // namespace tarvel
