/*
 * Runs drive monitors on their own threads against fake drives, a scripted decider and a temporary
 * application folder, then checks what was asked, mirrored, reported and saved. The fixture hands
 * the same records and drives to each monitor, and a callback collects the monitors' messages
 * under a lock. Tests wait with eventually() for what must happen, and call let_it_poll() before
 * they claim that something did not. At the end of a test the fixture waits until the threads have
 * let go of the records.
 */
#include "core/drive_monitor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "support/fake_drives.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeDrives;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using Names = std::vector<std::string>;

// Checks first and sleeps afterwards, so a condition that already holds costs no delay, while one
// that stays false ends the wait after 10 s. The condition runs on the test's thread, so what it
// shares with a monitor has to be locked.
template <typename Condition>
bool eventually(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Answers from a table ("mirror" by default); can hold every answer back until released.
class ScriptedDecider : public BaseDecider {
  public:
    DriveAnswer allow_drive(const std::string& drive) override {
        std::unique_lock lock(mutex_);
        // Noted before the wait, so that a test can tell from asked() that a monitor is stuck in a
        // held question.
        asked_.push_back(drive);
        // The wait gives up the mutex, so the other methods stay usable meanwhile. The table is
        // read after it, so an answer set during the hold still counts.
        released_.wait(lock, [this] { return !held_; });
        const auto answer = answers_.find(drive);
        return answer == answers_.end() ? DriveAnswer::mirror : answer->second;
    }

    void answer(const std::string& drive, DriveAnswer answer) {
        const std::lock_guard lock(mutex_);
        answers_[drive] = answer;
    }
    void hold() {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            // Changed under the mutex so that the waiting thread can't miss it between its check
            // and its sleep. The lock ends before the notification, which lets the woken thread
            // take the mutex at once.
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    Names asked() {
        const std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::map<std::string, DriveAnswer> answers_;
    Names asked_;
    bool held_ = false;
};

class Monitor : public ::testing::Test {
  protected:
    // Music for one crate, put on the drive's root before the drive is attached, so that no
    // poll sees the drive half filled.
    fs::path with_music(const std::string& drive) {
        const fs::path root = dir / "drives" / drive;
        write_file(root / "Music/House/a.mp3", "x");
        return root;
    }
    fs::path attach_with_music(const std::string& drive, platform::DriveType type = platform::DriveType::removable) {
        with_music(drive);
        return drives->attach(drive, type);
    }

    // Every monitor's thread has ended and let go of what it shared.
    void TearDown() override {
        // A count of 1 leaves just the fixture's own reference. The callback from make() uses the
        // fixture's mutex and messages, so no monitor thread may still run when those are
        // destroyed.
        EXPECT_TRUE(eventually([&] { return records.use_count() == 1; }));
    }

    // Builds a monitor without starting it. The drives that are attached at this moment count as
    // known, so a test chooses what is new by attaching before or after this call.
    std::unique_ptr<DriveMonitor> make(std::shared_ptr<BaseDecider> with,
                                       std::chrono::milliseconds interval = 5ms) {
        return std::make_unique<DriveMonitor>(
            records, drives,
            [this](const std::string& message) {
                const std::lock_guard lock(mutex);
                messages.push_back(message);
            },
            std::move(with), interval);
    }

    std::unique_ptr<DriveMonitor> start(std::shared_ptr<BaseDecider> with = nullptr) {
        auto monitor = make(std::move(with));
        monitor->start();
        return monitor;
    }

    // Waits until the monitor has looked at the drives a few more times.
    void let_it_poll() {
        // The next poll may overlap a change the test has just made, so one more would prove
        // little. With 7 polls seen, this waits for 10, by which time the loop has come round
        // again.
        const int seen = drives->polls();
        ASSERT_TRUE(eventually([&] { return drives->polls() >= seen + 3; }));
    }

    bool mirrored(const fs::path& root) { return fs::exists(root / "_Serato_/Subcrates"); }

    Names received() {
        const std::lock_guard lock(mutex);
        return messages;
    }

    // Declared first because appdata and drives are built from its path; it is also destroyed
    // last.
    TempDir dir;
    ScopedEnv appdata{"APPDATA", (dir / "app").string()};
    std::shared_ptr<SharedRecords> records =
        std::make_shared<SharedRecords>(default_config(), AppState{});
    std::shared_ptr<FakeDrives> drives = std::make_shared<FakeDrives>(dir / "drives");
    std::shared_ptr<ScriptedDecider> decider = std::make_shared<ScriptedDecider>();
    LogCapture log;
    std::mutex mutex;
    Names messages;
};

TEST_F(Monitor, OffersNewDisksOnceAndRecordsTheMirroredOnes) {
    // K is a type that does get offered, as its return below shows. It brings no question now
    // because it was there before the monitor was built.
    const fs::path present = attach_with_music("K", platform::DriveType::fixed);
    const auto monitor = start(decider);
    let_it_poll();
    // These two carry the same music as E, so their type alone keeps them out of asked().
    attach_with_music("N", platform::DriveType::remote);
    attach_with_music("R", platform::DriveType::cdrom);
    const fs::path stick = attach_with_music("E");

    ASSERT_TRUE(eventually([&] { return !received().empty(); }));
    // The state is read straight after this message, so the monitor has to record and save the
    // drive before it reports it.
    EXPECT_EQ(received(), Names{"Mirrored drive " + drives->root("E") + " (1 crates)"});
    EXPECT_EQ(records->state().mirrored_drives, Names{"E"});
    EXPECT_EQ(load_state().mirrored_drives, Names{"E"});
    EXPECT_TRUE(mirrored(stick));

    // Attached again: E is known as mirrored, while K is new now that it was away.
    drives->detach("E");
    drives->detach("K");
    // A poll must see the drives gone. Detached and attached again between two polls, they would
    // look unchanged.
    let_it_poll();
    drives->attach("E");
    drives->attach("K", platform::DriveType::fixed);
    ASSERT_TRUE(eventually([&] { return received().size() == 2; }));
    let_it_poll();
    EXPECT_EQ(decider->asked(), (Names{"E", "K"}));
    EXPECT_TRUE(mirrored(present));
    EXPECT_EQ(records->state().mirrored_drives, (Names{"E", "K"}));
}

TEST_F(Monitor, MirrorsAtOnceWithoutADecider) {
    const auto monitor = start();
    const fs::path stick = attach_with_music("E");

    ASSERT_TRUE(eventually([&] { return !received().empty(); }));
    EXPECT_TRUE(mirrored(stick));
}

TEST_F(Monitor, SkipAllExtendsTheSkipListOnceWhileSkipOnlyPasses) {
    const fs::path once = with_music("E");
    const fs::path always = with_music("F");
    decider->answer("E", DriveAnswer::skip);
    decider->answer("F", DriveAnswer::never);
    const auto monitor = start(decider);

    drives->attach("E");
    drives->attach("F");
    ASSERT_TRUE(eventually([&] { return decider->asked().size() == 2; }));
    // asked() grows before the answer is acted on, so the polls give the monitor time to save the
    // skip list.
    let_it_poll();
    Names skip_drives = SKIP_DRIVES;  // the list starts from the default
    skip_drives.push_back("F");
    EXPECT_EQ(records->config().skip_drives, skip_drives);
    EXPECT_EQ(load_config().skip_drives, skip_drives);
    EXPECT_NE(log.text().find("tarvel.drives: drive F added to skip list"), std::string::npos);

    // A second skip_all changes nothing and saves nothing.
    fs::remove(config_path());
    drives->detach("F");
    let_it_poll();
    drives->attach("F");
    ASSERT_TRUE(eventually([&] { return decider->asked().size() == 3; }));
    let_it_poll();
    EXPECT_FALSE(fs::exists(config_path()));

    // On the skip list it is still offered, and a yes then mirrors nothing.
    decider->answer("F", DriveAnswer::mirror);
    drives->detach("F");
    let_it_poll();
    drives->attach("F");
    ASSERT_TRUE(eventually([&] { return decider->asked().size() == 4; }));
    let_it_poll();

    EXPECT_FALSE(mirrored(once));
    EXPECT_FALSE(mirrored(always));
    EXPECT_EQ(received(), Names{});
    EXPECT_EQ(records->state().mirrored_drives, Names{});
}

TEST_F(Monitor, AFailedMirroringIsLoggedAndTheLoopGoesOn) {
    const auto monitor = start(decider);
    // A plain file with the folder's name makes it impossible to create Subcrates below it, so
    // mirroring E fails.
    write_file(with_music("E") / "_Serato_", "a file where the library folder belongs");
    drives->attach("E");
    attach_with_music("F");

    ASSERT_TRUE(eventually([&] { return received().size() == 1; }));
    // Attached after F's message, so G needs a later round of the loop than the one that handled
    // F.
    attach_with_music("G");
    ASSERT_TRUE(eventually([&] { return received().size() == 2; }));

    EXPECT_NE(log.text().find("tarvel.drives: failed to mirror drive E: "), std::string::npos);
    EXPECT_EQ(records->state().mirrored_drives, (Names{"F", "G"}));
}

TEST_F(Monitor, StopReturnsAtOnceAndNothingIsAskedOrMirroredAfterIt) {
    // One monitor is in the middle of a question, another waits for its next poll.
    auto monitor = make(decider, std::chrono::hours(1));
    const fs::path first = attach_with_music("E");
    const fs::path second = attach_with_music("F");
    // Built after E and F were attached, so it knows them already. Otherwise it would mirror both
    // at once, as it has no decider to ask.
    auto idle = make(nullptr, std::chrono::hours(1));
    idle->start();
    ASSERT_TRUE(eventually([&] { return drives->polls() == 3; }));  // two constructions, one poll
    // Held before the start, so the monitor stops at E's question and has not reached F.
    decider->hold();
    monitor->start();
    ASSERT_TRUE(eventually([&] { return decider->asked().size() == 1; }));

    idle->stop();
    // Has to return while the question is still open, because the release comes after it; a stop
    // that joined the thread would hang here. The late answer is "mirror", and it must no longer
    // have any effect.
    monitor->stop();
    decider->release();
    idle.reset();
    monitor.reset();

    // The threads let go of the records once they end, long before their next poll is due.
    EXPECT_TRUE(eventually([&] { return records.use_count() == 1; }));
    EXPECT_EQ(decider->asked(), Names{"E"});
    EXPECT_FALSE(mirrored(first));
    EXPECT_FALSE(mirrored(second));
}

}  // namespace
}  // namespace tarvel
