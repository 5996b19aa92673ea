/*
 * Appends the text of each reference to shared buffers and notes just where it ends, so that a
 * start is the end before it, or 0 for the first. add keeps the paths, runs and sizes in step, and
 * the readers cut their views out by index, which must be below size().
 */
#include "engine/track_refs.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tarvel {

TrackRefs::TrackRefs(std::initializer_list<TrackRef> refs) {
    for (const TrackRef& ref : refs) add(ref.crate, ref.path, ref.size);
}

void TrackRefs::add(std::string_view crate, std::string_view path,
                    std::optional<std::uintmax_t> bytes) {
    constexpr std::size_t kLimit = std::numeric_limits<Offset>::max();
    const bool new_run = runs_.empty() || run_crate(runs_.size() - 1) != crate;
    // Everything is checked before anything is appended. The subtractions cannot wrap, as no
    // buffer grows past kLimit.
    if (size() == kLimit || path.size() > kLimit - paths_.size() ||
        (new_run && crate.size() > kLimit - crates_.size())) {
        throw std::length_error("too many track references to hold");
    }
    if (new_run) {
        crates_.append(crate);
        runs_.push_back({static_cast<Offset>(size()), static_cast<Offset>(crates_.size())});
    }
    if (bytes || !sizes_.empty()) {
        // size() does not count the new reference yet, so this gives the earlier ones an empty
        // size when the first known size arrives.
        sizes_.resize(size());
        sizes_.push_back(bytes);
    }
    paths_.append(path);
    path_ends_.push_back(static_cast<Offset>(paths_.size()));
}

std::string_view TrackRefs::crate(std::size_t i) const {
    // Finds the first run that starts after i; the one before holds it. With runs starting at 0
    // and 3, reference 2 finds the second and steps back to the first.
    const auto after =
        std::upper_bound(runs_.begin(), runs_.end(), i,
                         [](std::size_t at, const CrateRun& r) { return at < r.first; });
    return run_crate(static_cast<std::size_t>(after - runs_.begin()) - 1);
}

std::string_view TrackRefs::run_crate(std::size_t run) const {
    const std::size_t start = run == 0 ? 0 : runs_[run - 1].crate_end;
    return std::string_view(crates_).substr(start, runs_[run].crate_end - start);
}

std::string_view TrackRefs::path(std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : path_ends_[i - 1];
    return std::string_view(paths_).substr(start, path_ends_[i] - start);
}

std::optional<std::uintmax_t> TrackRefs::file_size(std::size_t i) const {
    return sizes_.empty() ? std::nullopt : sizes_[i];
}

TrackRef TrackRefs::operator[](std::size_t i) const {
    return {std::string(crate(i)), std::string(path(i)), file_size(i)};
}

bool operator==(const TrackRefs& a, const TrackRefs& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a.path(i) != b.path(i) || a.crate(i) != b.crate(i) ||
            a.file_size(i) != b.file_size(i)) {
            return false;
        }
    }
    return true;
}

}  // namespace tarvel
