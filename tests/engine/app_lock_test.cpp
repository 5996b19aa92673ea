#include "engine/app_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "engine/atomic_file.hpp"
#include "engine/sync/apply.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

TEST(AppFolderLock, OneHolderAtATimeUntilItLetsGo) {
    TempDir dir;
    std::optional<AppFolderLock> first = AppFolderLock::try_take(dir.path());
    ASSERT_TRUE(first);
    EXPECT_TRUE(fs::exists(dir / AppFolderLock::FILE_NAME));
    EXPECT_TRUE(AppFolderLock::held_in_this_process());

    // Another holder, even in this process, is refused, and a bounded wait gives up.
    EXPECT_FALSE(AppFolderLock::try_take(dir.path()));
    EXPECT_FALSE(AppFolderLock::take_within(dir.path(), 200ms));

    // A moved lock is still held; released, the next holder has it at once.
    AppFolderLock moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(AppFolderLock::try_take(dir.path()));
    { const AppFolderLock gone = std::move(moved); }
    EXPECT_FALSE(AppFolderLock::held_in_this_process());
    EXPECT_TRUE(AppFolderLock::take_within(dir.path(), 0ms));
}

TEST(AppFolderLock, ASyncUnderTheLockClearsEveryTemporaryFileAtOnce) {
    TempDir dir;
    Config cfg = default_config();
    cfg.serato_subcrates = (dir / "Subcrates").string();
    // Left by a sync killed a moment ago: too young for a sync without the lock to touch.
    const fs::path left = temporary_path_for(dir / "Subcrates" / "House.crate");
    write_file(left, "half a crate");
    AppState state;

    apply_plan(cfg, {}, state);
    EXPECT_TRUE(fs::exists(left));

    const AppFolderLock lock = AppFolderLock::take(dir / "app");
    apply_plan(cfg, {}, state);
    EXPECT_FALSE(fs::exists(left));
}

}  // namespace
}  // namespace tarvel
