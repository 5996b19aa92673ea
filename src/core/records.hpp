// The one settings record and the one state record of a running application, shared by the
// controller's workers, the drive monitor and the window.
#pragma once

#include <functional>
#include <mutex>

#include "engine/config.hpp"

namespace tarvel {

// Every read and every change with its save happens under one lock, so threads never see a
// half-changed record and saves never interleave. Only the change functions given to
// update_config and update_state run under the lock: keep them short, and never ask
// questions, post events or take other locks in them.
class SharedRecords {
  public:
    SharedRecords(Config cfg, AppState state);

    Config config() const;
    AppState state() const;

    // Applies the change and saves the file. A change function that throws leaves the record
    // as it was. A failed save throws (std::filesystem::filesystem_error) after the record in
    // memory has changed, so the caller learns the file is behind.
    void update_config(const std::function<void(Config&)>& change);
    void update_state(const std::function<void(AppState&)>& change);

    // Refills the settings from config.json. On failure (ConfigError, filesystem_error) the
    // record stays as it was and the error reaches the caller.
    void reload_config();

  private:
    mutable std::mutex mutex_;
    Config config_;
    AppState state_;
};

}  // namespace tarvel
