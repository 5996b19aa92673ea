/*
 * Prepares a sync and adds up the created and updated crates of its report.
 */
#include "core/first_sync.hpp"

#include <string>
#include <vector>

#include "core/decisions.hpp"
#include "engine/sync/session.hpp"

namespace tarvel {

std::size_t crates_a_sync_would_write(const Config& cfg, AppState state) {
    // The decider writes its notes here; they are dropped on return.
    std::vector<std::string> settled;
    PreviewDecider decider(settled);
    const PreparedSync prepared = prepare_sync(cfg, state, &decider);
    return prepared.report.create.size() + prepared.report.update.size();
}

}  // namespace tarvel
