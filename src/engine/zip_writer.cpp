/*
 * Reads zip archives held in memory and builds new ones, into which stored members can go as they
 * are, without being inflated and deflated again. StoredZip::parse lists members from the central
 * directory; a member's local header and data are checked when it is asked for. ZipWriter keeps
 * freshly made bytes in made_, notes the ranges of the archive in pieces_ in order, and gathers
 * the directory aside until finish places it behind the members. Pieces point into the archives
 * copied from, so those bytes must outlive both the writer and the ZipBytes it gives.
 */
#include "engine/zip_writer.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <stdexcept>

#include <spdlog/fmt/chrono.h>
#include <zlib.h>

#include "engine/crc32.hpp"
#include "engine/text.hpp"

namespace tarvel {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// The sizes here are of the fixed parts alone; names, extra fields and comments come on top.
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxCommentSize = 0xffff;

constexpr std::uint16_t kZip64Field = 0x0001;
// Private to this writer, in the first member's central header: the CRC-32 of everything
// before the central directory, so that copies can be checked without inflating them.
constexpr std::uint16_t kMembersCrcField = 0x6374;

constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kFlagMaximumCompression = 0x0002;  // bits 1-2: how hard deflate worked
// Both bits of the compression effort, as a mask: whatever they say, the data inflates the same
// way.
constexpr std::uint16_t kFlagsOfDeflate = 0x0006;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kMadeByUnix = (3 << 8) | 63;    // Unix, zip format 6.3
constexpr std::uint32_t kRegularFile = 0100644u << 16;  // -rw-r--r--, as Unix zip tools read it
// In a header field, the sign that the real value did not fit and is in a zip64 field or record.
constexpr std::uint32_t kSaturated32 = 0xffffffff;
constexpr std::uint16_t kSaturated16 = 0xffff;

// Zip numbers are little-endian. The casts to unsigned keep a byte of 0x80 or above from spreading
// its sign over the upper half. The caller checks that the bytes are there.
std::uint16_t u16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t u32(std::string_view bytes, std::size_t at) {
    return u16(bytes, at) | static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16;
}

std::uint64_t u64(std::string_view bytes, std::size_t at) {
    return u32(bytes, at) | static_cast<std::uint64_t>(u32(bytes, at + 4)) << 32;
}

void put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value & 0xffff));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

void put64(std::string& out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value & 0xffffffff));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

// Overwrites four bytes already in place, for values that are known only after what follows them
// has been written.
void patch32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// An extra block whose fields exactly fill it.
bool well_formed(std::string_view extra) {
    while (!extra.empty()) {
        // A field is a two-byte id, a two-byte size and the data. Fewer than four bytes left are
        // turned away before the size is read or subtracted.
        if (extra.size() < 4 || extra.size() - 4 < u16(extra, 2)) return false;
        extra.remove_prefix(4 + u16(extra, 2));
    }
    return true;
}

// Gives the data without its four-byte head. A field with no data gives an empty view, while a
// missing field, or a block that breaks off before it, gives nothing.
std::optional<std::string_view> field_data(std::string_view extra, std::uint16_t id) {
    while (extra.size() >= 4) {
        const std::size_t size = u16(extra, 2);
        if (extra.size() - 4 < size) return std::nullopt;
        if (u16(extra, 0) == id) return extra.substr(4, size);
        extra.remove_prefix(4 + size);
    }
    return std::nullopt;
}

// The fields that a copy keeps of an extra block: not those this writer adds itself.
bool kept_field(std::uint16_t id) {
    return id != kZip64Field && id != kMembersCrcField;
}

// The next field of a well-formed extra block that a copy keeps; empty at its end.
std::string_view next_kept_field(std::string_view& extra) {
    while (extra.size() >= 4) {
        const std::size_t whole = 4 + std::min<std::size_t>(u16(extra, 2), extra.size() - 4);
        const std::string_view field = extra.substr(0, whole);
        extra.remove_prefix(whole);
        // The field goes back with its head, so it is at least four bytes long and cannot be taken
        // for the empty view that marks the end.
        if (kept_field(u16(field, 0))) return field;
    }
    return {};
}

// Whether two well-formed extra blocks have the same kept fields in the same order.
bool same_kept_fields(std::string_view a, std::string_view b) {
    for (;;) {
        const std::string_view from_a = next_kept_field(a);
        // Also catches one block running out before the other, as an empty view differs from any
        // field.
        if (from_a != next_kept_field(b)) return false;
        if (from_a.empty()) return true;
    }
}

// Frees zlib's state on each way out of inflate_checked, the early returns among them.
struct InflateStream {
    InflateStream() {
        // Negative window bits mean raw deflate data, with no zlib header or checksum around it,
        // as zip members hold it.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~InflateStream() { inflateEnd(&stream); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    z_stream stream{};
};

// Inflates raw deflate data that must come to exactly `size` bytes of CRC-32 `crc`; into `out`
// when given, else only checked.
bool inflate_checked(std::string_view data, std::uint64_t size, std::uint32_t crc,
                     std::string* out) {
    InflateStream inflater;
    z_stream& z = inflater.stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    // The size fits: both callers get their data from compressed_bytes, which refuses members of
    // 0xffffffff bytes or more.
    z.avail_in = static_cast<uInt>(data.size());
    std::array<char, 1 << 16> chunk;
    std::uint32_t running = 0;
    std::uint64_t produced = 0;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = static_cast<uInt>(chunk.size());
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) return false;
        const std::size_t got = chunk.size() - z.avail_out;
        produced += got;
        // Comes before the append, so `out` does not grow past the size that the header gives,
        // however much the data would inflate to.
        if (produced > size) return false;
        // Continues the checksum from the chunks before, so the contents are never needed in one
        // piece.
        running = crc32_of(std::string_view(chunk.data(), got), running);
        if (out) out->append(chunk.data(), got);
        if (status == Z_STREAM_END) break;
        if (got == 0 && z.avail_in == 0) return false;  // the data ends before the stream
    }
    // Bytes left over after the end of the stream count as damage too. On failure `out` may hold
    // part of the contents, which the caller has to drop.
    return z.avail_in == 0 && produced == size && running == crc;
}

struct DosStamp {
    std::uint16_t time = 0;
    std::uint16_t date = (1 << 5) | 1;  // 1980-01-01, the earliest a DOS date holds
};

DosStamp dos_stamp(std::int64_t modified_ns) {
    // Rounds down where the division would round towards zero: -1 ns belongs to second -1, not to
    // second 0.
    const std::int64_t seconds =
        modified_ns / 1'000'000'000 - (modified_ns % 1'000'000'000 < 0 ? 1 : 0);
    std::tm local{};
    try {
        // fmt's localtime throws when the time cannot be converted; such a time gets the default
        // stamp.
        local = fmt::localtime(static_cast<std::time_t>(seconds));
    } catch (const fmt::format_error&) {
        return {};
    }
    if (local.tm_year < 80) return {};
    // tm_year counts from 1900 and a DOS date has seven bits for the years since 1980, so later
    // years are held at the last one that fits.
    local.tm_year = std::min(local.tm_year, 80 + 127);
    // Seconds are kept in steps of two: 13:45:31 is stored as 13, 45 and 15, and reads back as
    // 13:45:30.
    return {static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2),
            static_cast<std::uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 |
                                       local.tm_mday)};
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string zip_extra_field(std::uint16_t id, std::string_view data) {
    // The four bytes of the head count towards the extra block, whose length is itself a 16-bit
    // number.
    if (data.size() > kSaturated16 - 4) throw std::length_error("zip extra field too long");
    std::string field;
    put16(field, id);
    put16(field, static_cast<std::uint16_t>(data.size()));
    field.append(data);
    return field;
}

// --- reading -------------------------------------------------------------------------------

std::optional<StoredZip> StoredZip::parse(std::string bytes) {
    // The archive is moved in first, since the names and extra blocks listed below are views into
    // these bytes.
    StoredZip zip(std::move(bytes));
    const std::string_view all = *zip.bytes_;
    if (all.size() < kEndSize) return std::nullopt;

    // The end record: the last one whose comment reaches exactly to the end.
    std::size_t end = all.size() - kEndSize;
    // A comment can be at most 65535 bytes long, so the end record cannot start any earlier than
    // this.
    const std::size_t lowest = end > kMaxCommentSize ? end - kMaxCommentSize : 0;
    // The signature may also occur by chance inside a comment or a member, so the comment length
    // at offset 20 must lead exactly to the end as well.
    while (u32(all, end) != kEndSignature || end + kEndSize + u16(all, end + 20) != all.size()) {
        if (end == lowest) return std::nullopt;
        --end;
    }
    if (u16(all, end + 4) != 0 || u16(all, end + 6) != 0 ||
        u16(all, end + 8) != u16(all, end + 10)) {
        return std::nullopt;  // spans several disks
    }
    std::uint64_t count = u16(all, end + 10);
    std::uint64_t directory_size = u32(all, end + 12);
    std::uint64_t directory_offset = u32(all, end + 16);
    std::uint64_t directory_end = end;
    // The zip64 locator, if there is one, stands right before the end record and says where the
    // zip64 record is, whose wider numbers replace the three just read.
    if (end >= kZip64LocatorSize && u32(all, end - kZip64LocatorSize) == kZip64LocatorSignature) {
        const std::size_t locator = end - kZip64LocatorSize;
        const std::uint64_t record = u64(all, locator + 8);
        // The order matters: the record's position is compared with the locator before the
        // subtraction, and the room is checked before anything is read at the record. Its size
        // field leaves out its own first 12 bytes, hence the 44.
        if (u32(all, locator + 4) != 0 || u32(all, locator + 16) != 1 || record > locator ||
            locator - record < kZip64EndSize || u32(all, record) != kZip64EndSignature ||
            u64(all, record + 4) < kZip64EndSize - 12 || u32(all, record + 16) != 0 ||
            u32(all, record + 20) != 0 || u64(all, record + 24) != u64(all, record + 32)) {
            return std::nullopt;
        }
        count = u64(all, record + 32);
        directory_size = u64(all, record + 40);
        directory_offset = u64(all, record + 48);
        directory_end = record;
    }
    // The directory has to fill the space up to the end records exactly. A member takes at least
    // 46 bytes in it, which bounds the count before room is reserved for it.
    if (directory_offset > directory_end || directory_end - directory_offset != directory_size ||
        count > directory_size / kCentralHeaderSize) {
        return std::nullopt;
    }

    zip.directory_offset_ = directory_offset;
    zip.members_.reserve(count);
    std::uint64_t at = directory_offset;
    for (std::uint64_t i = 0; i < count; ++i) {
        // `at` stays at or below directory_end, as the check further down makes sure that each
        // entry fits, so the subtraction does not wrap.
        if (directory_end - at < kCentralHeaderSize || u32(all, at) != kCentralSignature) {
            return std::nullopt;
        }
        const std::size_t name_size = u16(all, at + 28);
        const std::size_t extra_size = u16(all, at + 30);
        const std::size_t comment_size = u16(all, at + 32);
        if (directory_end - at - kCentralHeaderSize < name_size + extra_size + comment_size ||
            u16(all, at + 34) != 0) {
            return std::nullopt;
        }
        StoredZipMember member;
        member.version_needed = u16(all, at + 6);
        member.flags = u16(all, at + 8);
        member.method = u16(all, at + 10);
        member.dos_time = u16(all, at + 12);
        member.dos_date = u16(all, at + 14);
        member.crc = u32(all, at + 16);
        member.compressed_size = u32(all, at + 20);
        member.size = u32(all, at + 24);
        member.local_offset = u32(all, at + 42);
        member.name = all.substr(at + kCentralHeaderSize, name_size);
        member.extra = all.substr(at + kCentralHeaderSize + name_size, extra_size);
        // Fields too large for the header are in the zip64 field, in this order.
        std::optional<std::string_view> large = field_data(member.extra, kZip64Field);
        for (std::uint64_t* value : {&member.size, &member.compressed_size, &member.local_offset}) {
            if (*value != kSaturated32) continue;
            // The field holds just the values that are saturated in the header: if the offset
            // alone is, its first eight bytes are the offset. A value marked as saturated but
            // absent makes the archive unreadable.
            if (!large || large->size() < 8) return std::nullopt;
            *value = u64(*large, 0);
            large->remove_prefix(8);
        }
        zip.members_.push_back(member);
        at += kCentralHeaderSize + name_size + extra_size + comment_size;
    }
    // Bytes left behind the last entry mean that the count and the size disagree.
    if (at != directory_end) return std::nullopt;

    zip.checked_.assign(zip.members_.size(), Check::unchecked);
    return zip;
}

// Although const, it counts its searches and builds the index with no lock here, so threads must
// not call it on one archive at the same time.
const StoredZipMember* StoredZip::find(std::string_view name) const {
    // A few names are looked for along the central directory, which lies in one piece; more
    // are worth an index.
    constexpr int kSearchesBeforeAnIndex = 8;
    // Once the counter reaches eight, the next search builds the index. Both ways give the first
    // member of a name, so the answer does not depend on which is used.
    if (by_name_.empty() && searches_along_ < kSearchesBeforeAnIndex) {
        ++searches_along_;
        const auto found = std::find_if(members_.begin(), members_.end(),
                                        [&](const StoredZipMember& m) { return m.name == name; });
        return found == members_.end() ? nullptr : &*found;
    }
    if (by_name_.empty()) {
        by_name_.reserve(members_.size());
        for (std::size_t i = 0; i < members_.size(); ++i) {
            by_name_.emplace(members_[i].name, i);  // the first of a name stays
        }
    }
    const auto found = by_name_.find(name);
    return found == by_name_.end() ? nullptr : &members_[found->second];
}

const StoredZipMember* StoredZip::find_next(std::string_view name,
                                            const StoredZipMember* previous) const {
    // A caller asking for names in the archive's own order finds each one at the next place,
    // without a search. `previous` must be a member of this archive; null starts at the first.
    // With a repeated name the neighbour wins over the first one that find would give.
    const std::size_t next = previous ? index_of(*previous) + 1 : 0;
    if (next < members_.size() && members_[next].name == name) return &members_[next];
    return find(name);
}

std::optional<std::string_view> StoredZip::extra_data(const StoredZipMember& member,
                                                      std::uint16_t id) {
    return field_data(member.extra, id);
}

// Gives the data only if the local header agrees with the central directory, and so vouches for
// the member's layout; whether the data itself is whole is for intact and contents to find out.
std::optional<std::string_view> StoredZip::compressed_bytes(const StoredZipMember& member) const {
    const std::string_view all = *bytes_;
    const std::uint64_t at = member.local_offset;
    // Any other flag, such as encryption or sizes written behind the data, is refused, as is any
    // method but deflate. Sizes at the 32-bit limit are refused because the writer's headers have
    // no zip64 sizes.
    if ((member.flags & ~(kFlagsOfDeflate | kFlagUtf8)) != 0 || member.method != kDeflated ||
        member.compressed_size >= kSaturated32 || member.size >= kSaturated32 ||
        at > directory_offset_ || directory_offset_ - at < kLocalHeaderSize ||
        u32(all, at) != kLocalSignature || u16(all, at + 6) != member.flags ||
        u16(all, at + 8) != member.method || u32(all, at + 14) != member.crc ||
        u32(all, at + 18) != member.compressed_size || u32(all, at + 22) != member.size) {
        return std::nullopt;
    }
    const std::size_t name_size = u16(all, at + 26);
    const std::size_t extra_size = u16(all, at + 28);
    // The member must end before the central directory; the sum covers everything behind the fixed
    // header.
    if (directory_offset_ - at - kLocalHeaderSize <
            name_size + extra_size + member.compressed_size ||
        all.substr(at + kLocalHeaderSize, name_size) != member.name) {
        return std::nullopt;
    }
    const std::string_view extra = all.substr(at + kLocalHeaderSize + name_size, extra_size);
    // A copy takes the local extra block along as it is but builds the directory's from
    // member.extra, so the two have to agree on the fields that are kept.
    if (!well_formed(extra) || !well_formed(member.extra) ||
        !same_kept_fields(extra, member.extra)) {
        return std::nullopt;
    }
    return all.substr(at + kLocalHeaderSize + name_size + extra_size, member.compressed_size);
}

// Worked out once and remembered. An archive without the checksum field gives false, which means
// unknown rather than damaged: intact then inflates the member instead.
bool StoredZip::members_whole() const {
    if (!members_whole_) {
        const std::optional<std::string_view> recorded =
            members_.empty() ? std::nullopt : extra_data(members_.front(), kMembersCrcField);
        members_whole_ =
            recorded && recorded->size() == 4 &&
            crc32_of(std::string_view(*bytes_).substr(0, directory_offset_)) == u32(*recorded, 0);
    }
    return *members_whole_;
}

bool StoredZip::intact(const StoredZipMember& member) const {
    Check& checked = checked_[index_of(member)];
    if (checked == Check::unchecked) {
        const std::optional<std::string_view> data = compressed_bytes(member);
        // One checksum over the stored bytes serves for all members, where inflating would cost
        // time for each. compressed_bytes is asked in either case, as the checksum does not cover
        // the central directory.
        checked =
            data && (members_whole() || inflate_checked(*data, member.size, member.crc, nullptr))
                ? Check::intact
                : Check::damaged;
    }
    return checked == Check::intact;
}

std::optional<std::string> StoredZip::contents(const StoredZipMember& member,
                                               std::uint64_t limit) const {
    const std::optional<std::string_view> data = compressed_bytes(member);
    // The limit is checked before the reserve, so a large size in the header does not allocate
    // anything.
    if (!data || member.size > limit) return std::nullopt;
    std::string bytes;
    bytes.reserve(member.size);
    // Inflates and checks the contents even if intact has already passed the member, as the bytes
    // have to be produced anyway.
    if (!inflate_checked(*data, member.size, member.crc, &bytes)) return std::nullopt;
    return bytes;
}

// The local header, name, extra block and data as one range. The member must pass
// compressed_bytes, as intact makes sure; otherwise value() throws.
std::string_view StoredZip::local_record(const StoredZipMember& member) const {
    const std::string_view data = compressed_bytes(member).value();
    const std::size_t start = member.local_offset;
    return std::string_view(*bytes_).substr(
        start, static_cast<std::size_t>(data.data() + data.size() - (bytes_->data() + start)));
}

// --- writing -------------------------------------------------------------------------------

// One deflate stream for all members, reset between them: setting zlib up costs more than
// compressing a small member.
struct ZipWriter::Deflater {
    Deflater() {
        if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~Deflater() { deflateEnd(&stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Appends the contents deflated to `out`.
    void deflate_into(std::string& out, std::string_view contents) {
        // Clears the stream and its byte counts, so a member does not depend on those deflated
        // before it.
        deflateReset(&stream);
        const std::size_t start = out.size();
        const uLong bound = deflateBound(&stream, static_cast<uLong>(contents.size()));
        out.resize(start + bound);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(contents.data()));
        stream.avail_in = static_cast<uInt>(contents.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + start);
        stream.avail_out = static_cast<uInt>(bound);
        // The bound holds the whole stream, so one call finishes it.
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
            throw std::runtime_error("zip: deflate did not finish within its bound");
        }
        // Cuts off the unused part of the bound; total_out counts from the reset above.
        out.resize(start + stream.total_out);
    }

    z_stream stream{};
};

// Both are defined here, where Deflater is complete, as destroying deflater_ needs its full type.
ZipWriter::ZipWriter() = default;
ZipWriter::~ZipWriter() = default;

// Writes the stretch that local and central headers have in common, in the same order, so that the
// two cannot differ in it.
void ZipWriter::put_header_fields(std::string& out, const Header& header,
                                  std::uint16_t version_needed) {
    put16(out, version_needed);
    put16(out, header.flags);
    put16(out, kDeflated);
    put16(out, header.dos_time);
    put16(out, header.dos_date);
    put32(out, header.crc);
    put32(out, header.compressed_size);
    put32(out, header.size);
}

void ZipWriter::add(const NewZipMember& member) {
    if (member.contents.size() >= kSaturated32) {
        throw std::length_error("zip member of 4 GiB or more");
    }
    // The 20 bytes left free are for the fields that add_to_directory may add: 12 for a zip64
    // offset and 8 for the members' checksum.
    if (member.name.size() > kSaturated16 || member.extra.size() > kSaturated16 - 20) {
        throw std::length_error("zip member name or extra field too long");
    }
    const DosStamp stamp = dos_stamp(member.modified_ns);
    // The UTF-8 flag is set just for names that need it and are valid; ASCII reads the same
    // without it, and other bytes must not be declared as UTF-8.
    Header header{kVersionDeflate,
                  static_cast<std::uint16_t>(
                      kFlagMaximumCompression |
                      (!is_ascii(member.name) && is_valid_utf8(member.name) ? kFlagUtf8 : 0)),
                  stamp.time,
                  stamp.date,
                  crc32_of(member.contents),
                  0,  // once known
                  static_cast<std::uint32_t>(member.contents.size())};
    // The place in the archive, which differs from the place in made_ as soon as a member has been
    // copied, because copied bytes do not go through made_.
    const std::uint64_t offset = size_;
    const std::size_t start = made_.size();

    put32(made_, kLocalSignature);
    put_header_fields(made_, header, header.version_needed);
    put16(made_, static_cast<std::uint16_t>(member.name.size()));
    put16(made_, static_cast<std::uint16_t>(member.extra.size()));
    made_.append(member.name);
    made_.append(member.extra);
    const std::size_t data_start = made_.size();
    if (!deflater_) deflater_ = std::make_unique<Deflater>();
    deflater_->deflate_into(made_, member.contents);
    const std::size_t compressed_size = made_.size() - data_start;
    if (compressed_size >= kSaturated32) throw std::length_error("zip member of 4 GiB or more");
    header.compressed_size = static_cast<std::uint32_t>(compressed_size);
    // The compressed size stands 18 bytes into the header: 4 of signature, 10 of version, flags,
    // method, time and date, and 4 of CRC. It was written as 0, since deflating straight into
    // made_ comes after the header.
    patch32(made_, start + 18, header.compressed_size);
    // Has to follow the patch, as append takes the checksum over the bytes as they stand now.
    append(nullptr, start, made_.size() - start);
    add_to_directory(header, offset, member.name, member.extra);
}

void ZipWriter::copy(const StoredZip& from, const StoredZipMember& member) {
    // Comes first because local_record relies on it, and because a damaged member would otherwise
    // pass under the new archive's checksum.
    if (!from.intact(member)) throw std::invalid_argument("zip: copy of a damaged member");
    const std::uint64_t offset = size_;
    const std::string_view record = from.local_record(member);
    // Notes a range of the source archive instead of copying its bytes; they are read here just
    // for the checksum.
    append(from.bytes_.get(), static_cast<std::size_t>(record.data() - from.bytes_->data()),
           record.size());
    kept_extra_.clear();
    std::string_view extra = member.extra;
    for (std::string_view field = next_kept_field(extra); !field.empty();
         field = next_kept_field(extra)) {
        // Leaves out the source's zip64 and checksum fields, which describe the old archive;
        // add_to_directory writes new ones where they are needed.
        kept_extra_.append(field);
    }
    add_to_directory({member.version_needed, member.flags, member.dos_time, member.dos_date,
                      member.crc, static_cast<std::uint32_t>(member.compressed_size),
                      static_cast<std::uint32_t>(member.size)},
                     offset, member.name, kept_extra_);
}

void ZipWriter::add_to_directory(const Header& header, std::uint64_t offset, std::string_view name,
                                 std::string_view extra) {
    // An offset equal to 0xffffffff counts as too large as well, since that value in the header
    // means to look in the zip64 field.
    const bool far = offset >= kSaturated32;
    const bool first = count_ == 0;
    std::string& out = directory_;
    put32(out, kCentralSignature);
    put16(out, kMadeByUnix);
    put_header_fields(out, header,
                      far ? std::max(header.version_needed, kVersionZip64) : header.version_needed);
    put16(out, static_cast<std::uint16_t>(name.size()));
    // Must match what is appended below: 4 + 8 bytes for the zip64 offset and 4 + 4 for the
    // checksum.
    put16(out, static_cast<std::uint16_t>(extra.size() + (far ? 12 : 0) + (first ? 8 : 0)));
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, kRegularFile);
    put32(out, far ? kSaturated32 : static_cast<std::uint32_t>(offset));
    out.append(name);
    if (far) {
        put16(out, kZip64Field);
        put16(out, 8);
        put64(out, offset);
    }
    out.append(extra);
    if (first) {
        put16(out, kMembersCrcField);
        put16(out, 4);
        // A position in directory_, where finish patches the checksum in before it moves the
        // directory into made_.
        members_crc_at_ = out.size();
        put32(out, 0);  // once all members are written
    }
    ++count_;
}

// A null source stands for made_. Ranges are kept as offsets, as made_ may move while it grows.
// The bytes must be final, because they go into the members' checksum here.
void ZipWriter::append(const std::string* source, std::size_t offset, std::size_t size) {
    const std::string_view bytes = std::string_view(source ? *source : made_).substr(offset, size);
    members_crc_ = crc32_of(bytes, members_crc_);
    size_ += size;
    // Neighbouring ranges of one source become one piece: members added one after another, or
    // copied in the order in which their archive holds them.
    if (!pieces_.empty() && pieces_.back().source == source &&
        pieces_.back().offset + pieces_.back().size == offset) {
        pieces_.back().size += size;
    } else {
        pieces_.push_back({source, offset, size});
    }
}

// Uses the writer up: made_ is moved into the result, hence the call on an rvalue.
ZipBytes ZipWriter::finish() && {
    // Has to be done before the directory is appended to made_ below. An archive without members
    // has no field to patch.
    if (count_ > 0) patch32(directory_, members_crc_at_, members_crc_);
    const std::uint64_t directory_offset = size_;
    const std::uint64_t directory_size = directory_.size();
    const std::size_t directory_start = made_.size();
    made_.append(directory_);
    // Any one of these numbers at its limit calls for the zip64 records, as the end record below
    // cannot tell the limit from a larger value.
    if (count_ >= kSaturated16 || directory_offset >= kSaturated32 ||
        directory_size >= kSaturated32) {
        // Where it starts in the archive, past the members, which made_ holds only in part.
        const std::uint64_t record = directory_offset + (made_.size() - directory_start);
        put32(made_, kZip64EndSignature);
        // The record's size without the 12 bytes of its signature and this field: 44.
        put64(made_, kZip64EndSize - 12);
        put16(made_, kMadeByUnix);
        put16(made_, kVersionZip64);
        put32(made_, 0);  // this disk
        put32(made_, 0);  // the disk where the directory starts
        put64(made_, count_);
        put64(made_, count_);
        put64(made_, directory_size);
        put64(made_, directory_offset);
        put32(made_, kZip64LocatorSignature);
        put32(made_, 0);
        put64(made_, record);
        put32(made_, 1);  // disks
    }
    // Values that do not fit are written saturated, which sends readers to the zip64 record: 70000
    // members give 65535 here.
    const auto count = static_cast<std::uint16_t>(std::min<std::uint64_t>(count_, kSaturated16));
    put32(made_, kEndSignature);
    put16(made_, 0);
    put16(made_, 0);
    put16(made_, count);
    put16(made_, count);
    put32(made_, static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_size, kSaturated32)));
    put32(made_,
          static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_offset, kSaturated32)));
    put16(made_, 0);  // comment
    // Added directly and not through append, so that the directory stays out of the members'
    // checksum, which is already written.
    pieces_.push_back({nullptr, directory_start, made_.size() - directory_start});

    ZipBytes bytes;
    // Held on the heap, so the views made below stay valid when the ZipBytes is moved. They can be
    // made only now that made_ has stopped growing.
    bytes.made_ = std::make_unique<const std::string>(std::move(made_));
    bytes.pieces_.reserve(pieces_.size());
    for (const Piece& piece : pieces_) {
        bytes.pieces_.push_back(std::string_view(piece.source ? *piece.source : *bytes.made_)
                                    .substr(piece.offset, piece.size));
    }
    return bytes;
}

// Copies the pieces in archive order into one string, which no longer depends on the archives they
// came from.
std::string ZipBytes::joined() const {
    std::size_t size = 0;
    for (const std::string_view piece : pieces_) size += piece.size();
    std::string bytes;
    bytes.reserve(size);
    for (const std::string_view piece : pieces_) bytes.append(piece);
    return bytes;
}

}  // namespace tarvel
