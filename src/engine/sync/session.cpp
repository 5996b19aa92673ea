#include "engine/sync/session.hpp"

#include "engine/case_probe.hpp"
#include "engine/log.hpp"
#include "engine/sync/decider.hpp"

namespace tarvel {

bool PreparedSync::changes_anything() const {
    return !report.create.empty() || !report.update.empty() || !report.delete_.empty();
}

PreparedSync prepare_sync(const Config& cfg, AppState& state, BaseDecider* decider,
                          LibraryCache* cache, const FolderChanges* changes) {
    if (!state.rename_map) state.rename_map = RenameMap{};
    if (!state.collision_keeps) state.collision_keeps = CollisionKeeps{};
    PreparedSync prepared;
    // The plan the tracks the user took out are left out of: the sync's own, made here or
    // copied from the cache's when there are such tracks.
    std::shared_ptr<CratePlan> own;
    if (cache) {
        SharedPlan planned = cache->plan(cfg, state.volumes, changes, decider, &prepared.warnings,
                                         &*state.rename_map, &*state.collision_keeps);
        prepared.plan = std::move(planned.plan);
        prepared.sources = std::move(planned.sources);
        if (state.exclusions && !state.exclusions->empty())
            own = std::make_shared<CratePlan>(*prepared.plan);
    } else {  // what else the plan says is let go before the crate files are read
        PlanResult planned =
            build_plan_from_roots(cfg, decider, &prepared.warnings, &*state.rename_map,
                                  &state.volumes, &*state.collision_keeps);
        own = std::make_shared<CratePlan>(std::move(planned.plan));
        prepared.sources = std::make_shared<const PlanSources>(std::move(planned.sources));
    }
    if (own) {
        leave_out_exclusions(*own, state, *prepared.sources);
        prepared.plan = std::move(own);
    }
    for (const std::string& warning : prepared.warnings) logger("tarvel")->warn("{}", warning);
    prepared.digests =
        cache ? cache->digests(*prepared.plan, state.exclusions) : plan_digests(*prepared.plan);
    if (cache) {
        LibraryCache::SubcratesReading read = cache->read_subcrates(cfg.serato_subcrates);
        prepared.listing = std::move(read.listing);
        prepared.existing = std::move(read.existing);
        prepared.ignore_case = read.ignore_case;
    } else {
        // A sync on its own lets the listing go once its crates are read (some 15 MB at 90,000
        // crate files) and its snapshot lists the folder itself; the background app's keeps it
        // for the snapshot and for its next reading.
        const std::optional<SubcratesListing> listing = list_subcrates(cfg.serato_subcrates);
        prepared.existing = std::make_shared<const ExistingCrates>(
            listing ? existing_crates(cfg.serato_subcrates, listing->entries) : ExistingCrates{});
        prepared.ignore_case = subcrates_ignore_case(cfg.serato_subcrates, *prepared.existing);
    }
    // Mostly every folder was read, and the manifest is used as it is rather than copied.
    const bool all_in_reach = !prepared.sources->hides_any();
    const std::vector<std::string> in_reach =
        all_in_reach ? std::vector<std::string>{} : manifest_in_reach(state, *prepared.sources);
    prepared.holdings = cache ? cache->holdings(*prepared.plan, *prepared.existing,
                                                prepared.digests, prepared.ignore_case)
                              : crate_holdings(*prepared.plan, *prepared.existing, prepared.digests,
                                               prepared.ignore_case);
    prepared.report = plan_report(*prepared.plan, prepared.holdings,
                                  all_in_reach ? *state.manifest : in_reach, prepared.ignore_case);
    if (cache) {
        cache->expect_writes(prepared.report);
        prepared.kept = cache->kept_from_applies(*prepared.plan);
    }
    if (!prepared.changes_anything()) prepared.listing.reset();  // no snapshot to take
    return prepared;
}

SyncOutcome apply_sync(const Config& cfg, const PreparedSync& prepared, AppState& state,
                       SyncMode mode, SyncObserver* observer, BaseDecider* decider) {
    BaseDecider headless;
    if (!decider) decider = &headless;
    const bool clean = mode == SyncMode::clean_rebuild;
    if (clean && !decider->confirm_clean(static_cast<std::int64_t>(prepared.existing->size()))) {
        return {.cancelled = true, .snapshot = std::nullopt};
    }
    const ReportReading reading{*prepared.existing,   prepared.digests,
                                prepared.holdings,    prepared.report.delete_,
                                prepared.ignore_case, prepared.listing.get()};
    return {.cancelled = false,
            .snapshot =
                apply_plan(cfg, *prepared.plan, state, clean, observer, decider,
                           folder_ignores_case, &reading, prepared.sources.get(), prepared.kept)};
}

}  // namespace tarvel
