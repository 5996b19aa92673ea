/*
 * Turns scripted answers into prompt callbacks and builds a real controller over temporary
 * folders. A test adjusts cfg and fills the answer queues, calls make, acts on its tab, then calls
 * settle to wait for the jobs and take their events. settle works on the controller that make
 * created, so make has to come first.
 */
#include "tab_fixture.hpp"

namespace tarvel::testing {

using namespace std::chrono_literals;

// The callbacks capture this, so the ScriptedPrompts object must outlive the Prompts it hands out.
Prompts ScriptedPrompts::prompts() {
    Prompts prompts;
    prompts.ask = [this](QWidget*, const QString& title, const QString& text) {
        asked.push_back({title, text});
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    };
    prompts.inform = [this](QWidget*, const QString& title, const QString& text) {
        informed.push_back({title, text});
    };
    prompts.error = [this](QWidget*, const QString& title, const QString& text) {
        errors.push_back({title, text});
    };
    prompts.choose_folder = [this](QWidget*, const QString&, const QString& start) {
        chooser_starts.push_back(start);
        if (folders.empty()) return QString();
        QString folder = folders.front();
        folders.pop_front();
        return folder;
    };
    return prompts;
}

TabTest::TabTest() : cfg(default_config()) {
    cfg.roots = {{music.string(), false}};
    cfg.serato_subcrates = subcrates.string();
    // A name no process has, so no test waits for a running Serato.
    cfg.serato_processes = {"NoSuchDJ" + dir.path().filename().string()};
    cfg.watch_new_drives = false;
}

Controller& TabTest::make(AppState state) {
    // As a running application has them: what its files hold.
    save_config(cfg);
    save_state(state);
    // state is moved from here, so it has to be saved before this line.
    records = std::make_shared<SharedRecords>(cfg, std::move(state));
    controller = std::make_unique<Controller>(records, &bus, decider, &observer);
    return *controller;
}

std::vector<Event> TabTest::settle() {
    EXPECT_TRUE(controller->wait_until_idle(10s));
    return bus.drain();
}

}  // namespace tarvel::testing
