// The one settings record and the one state record of a running application, shared by the
// controller's workers, the drive monitor and the window, and the locks that keep writers apart.
#pragma once

#include <filesystem>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

#include "engine/app_lock.hpp"
#include "engine/config.hpp"
#include "engine/platform/platform.hpp"

namespace tarvel {

// Every read and every change with its save happens under one lock, so threads never see a
// half-changed record and saves never interleave. Only the change functions given to
// update_config and update_state run under the lock: keep them short, and never ask
// questions, post events or take other locks in them.
//
// Other Tarvel processes (one-shot commands) write state.json too, each under the application
// folder's lock. Every save here holds that lock as well and applies its change to the file as
// it is then, so what another process saved is kept; this process's threads share one hold of it.
class SharedRecords {
  public:
    SharedRecords(Config cfg, AppState state);

    Config config() const;
    AppState state() const;
    // What `look` takes from the state, under the lock, without a copy of the whole of it, which
    // names every crate. `look` must not use the records.
    template <typename Look>
    auto look_at_state(Look&& look) const {
        const std::lock_guard lock(mutex_);
        return look(static_cast<const AppState&>(state_));
    }

    class FolderHold;
    // The right to run a writing job: this process's one job at a time, then the application
    // folder's lock that keeps other processes out. Hold it for the whole job.
    class Job;
    Job begin_job();

    // The state as state.json holds it now; the record follows it. Throws ConfigError for a file
    // that can't be used, std::filesystem::filesystem_error when it can't be read.
    AppState fresh_state();

    // Applies the change and saves the file. The state change goes to state.json as it is
    // now. A change function that throws leaves the record as it was, or as state.json held it
    // where another process had saved it since. A failed read or save throws (ConfigError,
    // std::filesystem::filesystem_error) after the record in memory has changed, so the caller
    // learns the file is behind; a file that can't be used is never overwritten.
    void update_config(const std::function<void(Config&)>& change);
    void update_state(const std::function<void(AppState&)>& change);
    // The same for take_job_keys from a writing job's own copy of the state, saved only when it
    // changed the record: mostly a sync's last save would write again what its checkpoint wrote.
    // From a job that goes on, only the keys that changed are copied.
    void take_job_results(const AppState& job);
    void take_job_results(AppState&& job);

    enum class PauseChange { none, paused, resumed };
    // Takes in what another process saved to state.json since this record last read or wrote
    // it, and tells whether that paused or resumed the application. Throws like fresh_state.
    PauseChange take_outside_changes();

    // Refills the settings from config.json. On failure (ConfigError, filesystem_error) the
    // record stays as it was and the error reaches the caller.
    void reload_config();

  private:
    // The version of state.json (size, times, file number): nothing where there is no such
    // regular file.
    static std::optional<platform::FileVersion> state_file_version();
    // A hold, or nothing with the reason in `failure` (no application folder, say).
    std::optional<FolderHold> hold_folder(std::exception_ptr& failure);
    AppState read_state();  // under mutex_
    // Applies a change made to the record itself, which spares a copy of a state that names
    // every crate, and saves it where `change` tells it changed the record; one that throws must
    // leave the record as it was.
    void change_state(const std::function<bool(AppState&)>& change);
    // Whether state.json is still the version the record was last read from or saved as:
    // then it need not be read again, which at a million files takes longer than a sync of
    // one change. Every save replaces the file, so another process's save is a new version.
    bool file_as_held() const;  // under mutex_

    mutable std::mutex mutex_;
    Config config_;
    AppState state_;
    std::optional<platform::FileVersion> version_;  // of state.json, as last seen here
    bool held_ = false;  // whether state_ is what state.json holds at version_

    std::mutex job_mutex_;

    std::mutex folder_mutex_;  // guards the two below
    int folder_holders_ = 0;
    std::optional<AppFolderLock> folder_lock_;
};

// Takes into the live record the keys a writing job owns, from the job's own copy of the state,
// and tells whether that changed the record; everything else (the pause flag, mirrored drives)
// may have changed meanwhile and is kept. Only keys that differ are taken: a job that goes on
// then pays for what it changed, not for a copy of every crate's name. The copies are made
// before the record changes, so a failure leaves it as it was; the moves never fail.
bool take_job_keys(AppState& live, const AppState& job);
bool take_job_keys(AppState& live, AppState&& job) noexcept;

// One of this process's holds of the application folder's lock: the first takes it from the
// system (waiting for other processes), the last gives it back.
class SharedRecords::FolderHold {
  public:
    explicit FolderHold(SharedRecords& records);
    ~FolderHold();
    FolderHold(FolderHold&& other) noexcept;
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;
    FolderHold& operator=(FolderHold&&) = delete;

  private:
    SharedRecords* records_;
};

class SharedRecords::Job {
  private:
    friend class SharedRecords;
    Job(std::unique_lock<std::mutex> job, FolderHold folder)
        : job_(std::move(job)), folder_(std::move(folder)) {}

    std::unique_lock<std::mutex> job_;
    FolderHold folder_;
};

}  // namespace tarvel
