/*
 * Keeps the settings and state records in step with their files while several threads and
 * processes change them. A state change holds the application folder first and `mutex_` second,
 * rereads the file unless `version_` and `held_` show the record still matches it, then applies
 * the change and saves. A writing job takes `job_mutex_` before the folder, works on its own copy
 * and hands back the keys it owns through take_job_results.
 */
#include "core/records.hpp"

#include <bitset>
#include <exception>
#include <utility>

#include "engine/paths.hpp"
#include "engine/platform/files.hpp"

namespace tarvel {

namespace {

// Calls `each` with a pointer to each key of the state that a writing job owns.
template <typename Each>
void for_each_job_key(Each each) {
    each(&AppState::manifest);
    each(&AppState::snapshots);
    each(&AppState::rename_map);
    each(&AppState::crate_roots);
    each(&AppState::volumes);
    each(&AppState::exclusions);
    each(&AppState::collision_keeps);
}

}  // namespace

bool take_job_keys(AppState& live, const AppState& job) {
    AppState copies;
    // One bit for each key, by its place in for_each_job_key, tells the second pass which copies
    // to move. If only snapshots and volumes differ, bits 1 and 4 are set. A ninth key would make
    // set() throw.
    std::bitset<8> differing;
    std::size_t position = 0;
    for_each_job_key([&](auto key) {
        if (live.*key != job.*key) {
            copies.*key = job.*key;
            differing.set(position);
        }
        ++position;
    });
    position = 0;
    for_each_job_key([&](auto key) {
        if (differing.test(position++)) live.*key = std::move(copies.*key);
    });
    return differing.any();
}

bool take_job_keys(AppState& live, AppState&& job) noexcept {
    bool changed = false;
    for_each_job_key([&](auto key) {
        if (live.*key == job.*key) return;
        live.*key = std::move(job.*key);
        changed = true;
    });
    return changed;
}

// `held_` stays false here, so the first fresh_state or state change reads the file, whatever
// `state` was passed in.
SharedRecords::SharedRecords(Config cfg, AppState state)
    : config_(std::move(cfg)), state_(std::move(state)), version_(state_file_version()) {}

Config SharedRecords::config() const {
    const std::lock_guard lock(mutex_);
    return config_;
}

AppState SharedRecords::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

SharedRecords::FolderHold::FolderHold(SharedRecords& records) : records_(&records) {
    const std::lock_guard lock(records.folder_mutex_);
    // Only the first holder waits here, for another process; this process holds no job then.
    if (records.folder_holders_ == 0) records.folder_lock_.emplace(AppFolderLock::take(app_dir()));
    // Counted only once the lock is there: when take throws, the count stays as it was and the
    // next holder tries again. An update during a job raises it from 1 to 2 and back, without
    // releasing the system's lock.
    ++records.folder_holders_;
}

SharedRecords::FolderHold::~FolderHold() {
    if (!records_) return;
    const std::lock_guard lock(records_->folder_mutex_);
    if (--records_->folder_holders_ == 0) records_->folder_lock_.reset();
}

SharedRecords::FolderHold::FolderHold(FolderHold&& other) noexcept
    : records_(std::exchange(other.records_, nullptr)) {}

std::optional<SharedRecords::FolderHold> SharedRecords::hold_folder(std::exception_ptr& failure) {
    try {
        return std::optional<FolderHold>(std::in_place, *this);
    } catch (...) {
        failure = std::current_exception();
        return std::nullopt;
    }
}

SharedRecords::Job SharedRecords::begin_job() {
    std::unique_lock job(job_mutex_);
    // If the hold throws, unwinding frees the job mutex. A finished Job destroys its members in
    // reverse order, so the folder hold goes before the next job can start.
    return Job(std::move(job), FolderHold(*this));
}

std::optional<platform::FileVersion> SharedRecords::state_file_version() {
    std::filesystem::path path;
    try {
        path = state_path();
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;  // no application folder: nothing saved
    }
    return platform::file_version(path_text(path));
}

AppState SharedRecords::read_state() {
    // Taken first: a save that lands while the file is read shows as a later version.
    version_ = state_file_version();
    // Cleared before loading, so a load that throws leaves the record marked as unlike the file
    // and the next change reads it again.
    held_ = false;
    AppState read = load_state();
    held_ = true;
    return read;
}

bool SharedRecords::file_as_held() const {
    // Without a file both versions are empty and would compare equal, so a missing version is
    // ruled out first.
    if (!held_ || !version_) return false;
    return state_file_version() == version_;
}

AppState SharedRecords::fresh_state() {
    const std::lock_guard lock(mutex_);
    if (!file_as_held()) state_ = read_state();
    return state_;
}

void SharedRecords::update_config(const std::function<void(Config&)>& change) {
    std::exception_ptr unusable;
    const std::optional<FolderHold> folder = hold_folder(unusable);
    const std::lock_guard lock(mutex_);
    Config changed = config_;
    change(changed);
    config_ = std::move(changed);
    if (unusable) std::rethrow_exception(unusable);
    save_config(config_);
}

void SharedRecords::update_state(const std::function<void(AppState&)>& change) {
    change_state([&](AppState& record) {
        AppState changed = record;
        change(changed);
        record = std::move(changed);
        return true;
    });
}

void SharedRecords::take_job_results(const AppState& job) {
    change_state([&](AppState& live) { return take_job_keys(live, job); });
}

void SharedRecords::take_job_results(AppState&& job) {
    change_state([&](AppState& live) { return take_job_keys(live, std::move(job)); });
}

void SharedRecords::change_state(const std::function<bool(AppState&)>& change) {
    std::exception_ptr unread;
    // Taken before `mutex_`, because waiting for another process can be long and readers need only
    // `mutex_`. A failure is kept until the change has reached the record in memory.
    const std::optional<FolderHold> folder = hold_folder(unread);
    const std::lock_guard lock(mutex_);
    if (!unread && !file_as_held()) {
        try {
            state_ = read_state();
        } catch (...) {
            unread = std::current_exception();
        }
    }
    const bool changed = change(state_);
    if (changed) held_ = false;  // the record is not what the file holds until it is saved
    if (unread) std::rethrow_exception(unread);
    if (!changed) return;
    save_state(state_);
    version_ = state_file_version();
    held_ = true;
}

SharedRecords::PauseChange SharedRecords::take_outside_changes() {
    const std::lock_guard lock(mutex_);
    if (state_file_version() == version_) return PauseChange::none;
    // Noted before the reread replaces the record. Only the two ends are compared: a pause and a
    // resume between two calls give `none`.
    const bool was_paused = state_.paused;
    state_ = read_state();
    if (state_.paused == was_paused) return PauseChange::none;
    return state_.paused ? PauseChange::paused : PauseChange::resumed;
}

void SharedRecords::reload_config() {
    const std::lock_guard lock(mutex_);
    config_ = load_config();
}

}  // namespace tarvel
