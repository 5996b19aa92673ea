// Writing zip archives whose members are either deflated here or copied, as the bytes they
// are, from an archive written before: a member that has not changed costs a copy of its
// compressed bytes, not another compression. The archives are plain deflate zips (zip64 end
// records once there are more members than the classic ones count), read by any zip reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvel {

// One extra field (`id`, then the length of `data`, then `data`), in the form a header holds
// it; a header's extra block is such fields one after the other.
std::string zip_extra_field(std::uint16_t id, std::string_view data);

// A member as an archive's central directory describes it. The views point into the bytes of
// the StoredZip that found it.
struct StoredZipMember {
    std::string_view name;  // the bytes stored, which need not be UTF-8
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0;
    std::string_view extra;  // the central header's extra fields
};

// An archive read whole into memory, whose members can be looked up, checked, inflated and
// copied into a new archive.
class StoredZip {
  public:
    // Nothing when the bytes are not an archive whose central directory is whole and in order
    // (truncated, damaged, spanning several disks, ...).
    static std::optional<StoredZip> parse(std::string bytes);

    StoredZip(StoredZip&&) = default;
    StoredZip& operator=(StoredZip&&) = default;
    StoredZip(const StoredZip&) = delete;
    StoredZip& operator=(const StoredZip&) = delete;

    std::size_t size() const { return members_.size(); }
    // The first member of that name; nullptr when there is none.
    const StoredZipMember* find(std::string_view name) const;
    // The member after `previous` (the first member, without it) where it has that name, else
    // the first of that name: an archive of a folder archived before lists its files mostly in
    // the order they had, and then its members are found without an index of their names.
    const StoredZipMember* find_next(std::string_view name, const StoredZipMember* previous) const;
    // The data of the extra field `id` in the member's central header.
    static std::optional<std::string_view> extra_data(const StoredZipMember& member,
                                                      std::uint16_t id);

    // Whether the member can be copied as it is: a deflated member without encryption or a
    // trailing descriptor, whose local header agrees with its central one and whose compressed
    // bytes are whole. They are checked against the checksum of all members this writer
    // records, computed once, or where it is missing or disagrees, by inflating the member
    // against its CRC-32. Checked once per member; `member` is one that find() gave.
    bool intact(const StoredZipMember& member) const;
    // The member inflated and checked against its size and CRC-32; nothing when it is damaged,
    // not deflated, or larger than `limit`.
    std::optional<std::string> contents(const StoredZipMember& member, std::uint64_t limit) const;

  private:
    friend class ZipWriter;
    explicit StoredZip(std::string bytes)
        : bytes_(std::make_unique<const std::string>(std::move(bytes))) {}
    std::size_t index_of(const StoredZipMember& member) const {
        return static_cast<std::size_t>(&member - members_.data());
    }
    // The compressed bytes of a deflated member whose local header agrees with its central one.
    std::optional<std::string_view> compressed_bytes(const StoredZipMember& member) const;
    // The local header and compressed bytes of an intact member.
    std::string_view local_record(const StoredZipMember& member) const;
    // Whether every byte before the central directory is as this writer recorded it.
    bool members_whole() const;

    // Apart, so that the views into it stay where they are when the archive is moved.
    std::unique_ptr<const std::string> bytes_;
    std::uint64_t directory_offset_ = 0;  // members end where the central directory starts
    std::vector<StoredZipMember> members_;
    // Made once find() has looked for a few names without it.
    mutable std::unordered_map<std::string_view, std::size_t> by_name_;
    mutable int searches_along_ = 0;
    // Per member, the outcome of `intact` once known.
    enum class Check : std::uint8_t { unchecked, intact, damaged };
    mutable std::vector<Check> checked_;
    mutable std::optional<bool> members_whole_;
};

// A written archive as the pieces it is made of, in order: the members copied, as views into
// the archives they came from (which must outlive it), and the bytes made by the writer. A large
// archive of copied members is written out from those without being put together in memory.
class ZipBytes {
  public:
    const std::vector<std::string_view>& pieces() const { return pieces_; }
    // The whole archive in one string.
    std::string joined() const;

  private:
    friend class ZipWriter;
    std::unique_ptr<const std::string> made_;  // apart, so that the views stay where they are
    std::vector<std::string_view> pieces_;
};

// A member to be compressed into an archive.
struct NewZipMember {
    // Stored as these bytes, flagged as UTF-8 when they are UTF-8 but not ASCII.
    std::string_view name;
    std::string_view contents;  // below 4 GiB
    std::string_view extra;     // extra fields (zip_extra_field) for both headers, < 65,516 bytes
    std::int64_t modified_ns = 0;  // since 1970, stored as a local DOS time
};

// Builds an archive, member by member, in the order they are added. Members are deflated at
// the highest level; at most 4 GiB each, any number of them.
class ZipWriter {
  public:
    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Deflates a member. Throws std::length_error for contents of 4 GiB or more.
    void add(const NewZipMember& member);
    // Copies an intact member of `from` (StoredZip::intact) as it is stored: its local header
    // and compressed bytes verbatim, its central header with the same fields. Throws
    // std::invalid_argument for one that is not intact. The archive refers to `from`'s bytes,
    // which must outlive it.
    void copy(const StoredZip& from, const StoredZipMember& member);
    // The whole archive: the members, their central directory and its end records.
    ZipBytes finish() &&;

  private:
    // The fields a member's local and central headers share.
    struct Header {
        std::uint16_t version_needed;
        std::uint16_t flags;
        std::uint16_t dos_time;
        std::uint16_t dos_date;
        std::uint32_t crc;
        std::uint32_t compressed_size;
        std::uint32_t size;
    };
    struct Deflater;

    // Those fields as both headers hold them, from the version needed to the size.
    static void put_header_fields(std::string& out, const Header& header,
                                  std::uint16_t version_needed);

    // Adds the member's central header, for its local header at `offset`; `extra` without the
    // fields this writer adds itself.
    void add_to_directory(const Header& header, std::uint64_t offset, std::string_view name,
                          std::string_view extra);

    // A run of the archive's bytes: in the bytes of an archive copied from, or at `source`
    // null, in made_.
    struct Piece {
        const std::string* source;
        std::size_t offset;
        std::size_t size;
    };
    // Appends a run, joined to the one before where it goes on from it.
    void append(const std::string* source, std::size_t offset, std::size_t size);

    std::string made_;  // the members deflated here
    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;         // of the members so far
    std::uint32_t members_crc_ = 0;  // of their bytes
    std::string directory_;          // their central headers
    std::uint64_t count_ = 0;
    std::size_t members_crc_at_ = 0;  // where in the directory the checksum of the members goes
    std::string kept_extra_;          // room for the extra fields of a copied member
    std::unique_ptr<Deflater> deflater_;
};

}  // namespace tarvel
