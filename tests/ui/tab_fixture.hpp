// What the tab tests share: a window stand-in, recorded prompts with scripted answers, and a
// real controller over settings in a temporary application folder.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include "core/controller.hpp"
#include "core/events.hpp"
#include "core/records.hpp"
#include "support/files.hpp"
#include "ui/prompts.hpp"
#include "ui/window_services.hpp"

namespace tarvel::testing {

class FakeWindow : public WindowServices {
  public:
    bool require_idle() override { return busy; }
    void persist_ui() override { ++persisted; }
    QWidget* dialog_parent() override { return &host; }

    bool busy = false;
    int persisted = 0;
    QWidget host;
};

struct Shown {
    QString title;
    QString text;
};

// Every prompt is recorded; questions take the next scripted answer (No when none is left)
// and the folder chooser the next scripted folder (nothing when none is left).
class ScriptedPrompts {
  public:
    Prompts prompts();

    std::deque<bool> answers;
    std::deque<QString> folders;
    std::vector<Shown> asked;
    std::vector<Shown> informed;
    std::vector<Shown> errors;
    std::vector<QString> chooser_starts;
};

class TabTest : public ::testing::Test {
  protected:
    TabTest();

    // A controller over the settings `cfg` (written to config.json first) and `state`, asking
    // its questions of `decider` (the headless answers when there is none).
    Controller& make(AppState state = {});
    // Waits for the controller's jobs and takes what they posted.
    std::vector<Event> settle();

    TempDir dir;
    ScopedEnv appdata{"APPDATA", (dir / "app").string()};
    std::filesystem::path music = dir / "Music";
    std::filesystem::path subcrates = dir / "_Serato_" / "Subcrates";
    Config cfg;
    EventBus bus;
    BusObserver observer{bus};
    std::shared_ptr<SharedRecords> records;
    std::shared_ptr<BaseDecider> decider;
    std::unique_ptr<Controller> controller;
    FakeWindow window;
    ScriptedPrompts scripted;
};

template <typename Record>
std::vector<Record> of_kind(const std::vector<Event>& events) {
    std::vector<Record> out;
    for (const Event& event : events) {
        if (const auto* record = std::get_if<Record>(&event)) out.push_back(*record);
    }
    return out;
}

}  // namespace tarvel::testing
