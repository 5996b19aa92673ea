// Track references of crates, one at a time as values and many at once in a compact list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

struct TrackRef {
    std::string crate;                   // the crate file's name without ".crate"
    std::string path;                    // the track path exactly as stored in the crate file
    std::optional<std::uintmax_t> size;  // bytes; set by a scan when the file could be measured

    friend bool operator==(const TrackRef&, const TrackRef&) = default;
};

// References in order, their paths in one buffer and each crate name once per run of
// references in one crate, as crates list them: a library holds a million references, and a
// string apiece for each path and crate name would weigh about three times their text.
class TrackRefs {
  public:
    class const_iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = TrackRef;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = TrackRef;

        const_iterator() = default;
        const_iterator(const TrackRefs* refs, std::size_t at) : refs_(refs), at_(at) {}
        TrackRef operator*() const { return (*refs_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const const_iterator before = *this;
            ++at_;
            return before;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

      private:
        const TrackRefs* refs_ = nullptr;
        std::size_t at_ = 0;
    };

    TrackRefs() = default;
    TrackRefs(std::initializer_list<TrackRef> refs);

    // Throws std::length_error past 4 GiB of paths or of crate names, or 4 Gi references.
    void add(std::string_view crate, std::string_view path,
             std::optional<std::uintmax_t> bytes = std::nullopt);

    std::size_t size() const { return path_ends_.size(); }
    bool empty() const { return path_ends_.empty(); }

    // Views of reference i's texts, valid until the next add.
    std::string_view crate(std::size_t i) const;
    std::string_view path(std::size_t i) const;
    std::optional<std::uintmax_t> file_size(std::size_t i) const;
    // A copy of reference i; iterating gives copies too.
    TrackRef operator[](std::size_t i) const;

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    friend bool operator==(const TrackRefs& a, const TrackRefs& b);

  private:
    // Half the room of std::size_t: a crate library's references and texts are far below the
    // limit.
    using Offset = std::uint32_t;

    // The references from `first` on, up to the next run's first, are in one crate, whose name
    // ends at `crate_end` in crates_ and starts where the run before ends it.
    struct CrateRun {
        Offset first;
        Offset crate_end;
    };

    std::string_view run_crate(std::size_t run) const;

    std::string paths_;
    std::vector<Offset> path_ends_;
    std::string crates_;
    std::vector<CrateRun> runs_;
    // Empty while no reference has a size: the references a scan reads have none.
    std::vector<std::optional<std::uintmax_t>> sizes_;
};

}  // namespace tarvel
