#include "core/decisions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/log_capture.hpp"

namespace tarvel {
namespace {

using namespace std::chrono_literals;

using Options = std::vector<DecisionOption>;

class DecisionTest : public ::testing::Test {
  protected:
    DecisionTest() {
        cfg.collision_default = "ask";
        cfg.auto_open_window = false;
    }

    // Settings are read live; tests change them only while no question is being asked.
    SettingsSource settings() {
        return [this] { return cfg; };
    }

    // Asks on a worker thread, as the sync worker and the drive monitor do.
    template <typename Call>
    std::future<DecisionAnswer> ask_on_worker(UiDecider& decider, Call call) {
        return std::async(std::launch::async,
                          [&decider, call] { return DecisionAnswer{call(decider)}; });
    }

    // The next question posted on the bus; every record drained on the way is kept in `seen`.
    std::shared_ptr<const Decision> next_question() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (Event& event : bus.drain()) seen.push_back(std::move(event));
            for (; checked < seen.size(); ++checked) {
                if (auto* asked = std::get_if<DecisionRequested>(&seen[checked])) {
                    ++checked;
                    return asked->decision;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "no question was asked";
        return nullptr;
    }

    Config cfg;
    EventBus bus;
    std::vector<Event> seen;
    std::size_t checked = 0;
};

struct Question {
    const char* name;
    std::function<DecisionAnswer(UiDecider&)> call;
    DecisionKind kind;
    const char* title;
    std::string message;
    Options options;
    const char* default_key;
    std::optional<DecisionEntry> entry;
    DecisionData data;
    // The window's answer, and what the decider makes of it.
    const char* key;
    const char* value;
    DecisionAnswer answer;
};

const CollisionConflict ONE_LOSER_WITH_FOLDER{"House", 5, {{"house", 3, "/music/b/house"}}};
const CollisionConflict ONE_LOSER_WITHOUT_FOLDER{"Deep", 4, {{"deep", 4, std::nullopt}}};
const CollisionConflict TWO_LOSERS{
    "House", 5, {{"house", 3, "/b/house"}, {"HOUSE", 1, "/c/HOUSE"}}};

const std::vector<Question> QUESTIONS {
    {"collision with one loser that has a folder",
     [](UiDecider& d) { return d.resolve_collision(ONE_LOSER_WITH_FOLDER); },
     DecisionKind::collision,
     "Crate name collision",
     "Two folders produce crate names that differ only by case:\n\n"
     "  House  (5 tracks)\n"
     "  house  (3 tracks)  ->  /music/b/house\n\n"
     "Only one .crate file can exist on this drive, so one must go or be renamed.",
     {{"keep", "Keep House (5 tracks)"},
      {"skip_house", "Skip house (3 tracks)"},
      {"rename_disk_house", "Rename folder on disk"},
      {"rename_crate_house", "Rename crate only"}},
     "keep",
     DecisionEntry{"Rename folder to", "house_1"},
     ONE_LOSER_WITH_FOLDER,
     "rename_disk_house",
     "house_b",
     CollisionAnswer{CollisionAction::rename_disk, "house", "house_b", true}},
        {"collision with one loser without a folder",
         [](UiDecider& d) { return d.resolve_collision(ONE_LOSER_WITHOUT_FOLDER); },
         DecisionKind::collision,
         "Crate name collision",
         "Two folders produce crate names that differ only by case:\n\n"
         "  Deep  (4 tracks)\n"
         "  deep  (4 tracks)\n\n"
         "Only one .crate file can exist on this drive, so one must go or be renamed.",
         {{"keep", "Keep Deep (4 tracks)"},
          {"skip_deep", "Skip deep (4 tracks)"},
          {"rename_crate_deep", "Rename crate only"}},
         "keep",
         std::nullopt,
         ONE_LOSER_WITHOUT_FOLDER,
         "rename_crate_deep",
         "",
         CollisionAnswer{CollisionAction::rename_crate, "deep", "", true}},
        {"collision with two losers",
         [](UiDecider& d) { return d.resolve_collision(TWO_LOSERS); },
         DecisionKind::collision,
         "Crate name collision",
         "Two folders produce crate names that differ only by case:\n\n"
         "  House  (5 tracks)\n"
         "  house  (3 tracks)  ->  /b/house\n"
         "  HOUSE  (1 tracks)  ->  /c/HOUSE\n\n"
         "Only one .crate file can exist on this drive, so one must go or be renamed.",
         {{"keep", "Keep House (5 tracks)"},
          {"skip_house", "Skip house (3 tracks)"},
          {"skip_HOUSE", "Skip HOUSE (1 tracks)"}},
         "keep",
         std::nullopt,
         TWO_LOSERS,
         "skip_HOUSE",
         "",
         CollisionAnswer{CollisionAction::skip, "HOUSE", "", true}},
        {"merge",
         [](UiDecider& d) { return d.confirm_merge_drop("Sets%%House", "House"); },
         DecisionKind::merge,
         "Drop matched Sets crate",
         "The Sets crate 'Sets%%House' matches folder 'House' on name. Merge its tracks into "
         "'House' and drop the Sets crate?",
         {{"drop", "Merge and drop"}, {"keep", "Keep both"}},
         "drop",
         std::nullopt,
         MergeDropDetails{"Sets%%House", "House"},
         "keep",
         "",
         false},
        {"delete",
         [](UiDecider& d) { return d.confirm_delete({"Old.crate"}); },
         DecisionKind::delete_crates,
         "Delete stale crate",
         "'Old.crate' is no longer in the sync plan. Delete it from the subcrates folder?",
         {{"delete", "Delete"}, {"keep", "Keep"}},
         "delete",
         std::nullopt,
         DeleteDetails{{"Old.crate"}},
         "keep",
         "",
         false},
        {"delete of several",
         [](UiDecider& d) {
             return d.confirm_delete({"A.crate", "B%%C.crate"});
         },
         DecisionKind::delete_crates,
         "Delete stale crates",
         "These 2 crates are no longer in the sync plan:\n\n  A.crate\n  B%%C.crate\n\n"
         "Delete them from the subcrates folder?",
         {{"delete", "Delete"}, {"keep", "Keep"}},
         "delete",
         std::nullopt,
         DeleteDetails{{"A.crate", "B%%C.crate"}},
         "delete",
         "",
         true},
        {"clean",
         [](UiDecider& d) { return d.confirm_clean(12); },
         DecisionKind::clean,
         "Clean rebuild",
         "This will back up 12 existing crates, delete them all, and rebuild the subcrates folder "
         "from scratch. Continue?",
         {{"wipe", "Backup and rebuild"}, {"cancel", "Cancel"}},
         "cancel",
         std::nullopt,
         CleanDetails{12},
         "wipe",
         "",
         true},
        {"serato",
         [](UiDecider& d) { return d.serato_running(); },
         DecisionKind::serato,
         "Serato is running",
         "Serato DJ Pro/Lite is currently open. Writing crates while it is running can be "
         "overwritten by Serato when it saves.",
         {{"wait", "Wait until Serato closes"},
          {"sync", "Sync anyway"},
          {"cancel", "Cancel this sync"}},
         "wait",
         std::nullopt,
         std::monostate{},
         "sync",
         "",
         SeratoAnswer::sync_anyway},
#ifdef _WIN32
        {"drive",
         [](UiDecider& d) { return d.allow_drive("E"); },
         DecisionKind::drive,
         "New drive detected",
         "Drive E:\\ appears to contain music. Mirror its folders into E:\\_Serato_\\Subcrates?",
         {{"mirror", "Mirror drive E:\\"},
          {"skip", "Skip for now"},
          {"skip_all", "Never mirror E:\\"}},
         "skip",
         std::nullopt,
         DriveDetails{"E"},
#else
        {"drive",
         [](UiDecider& d) { return d.allow_drive("/media/USB"); },
         DecisionKind::drive,
         "New drive detected",
         "Drive /media/USB appears to contain music. Mirror its folders into "
         "/media/USB/_Serato_/Subcrates?",
         {{"mirror", "Mirror drive /media/USB"},
          {"skip", "Skip for now"},
          {"skip_all", "Never mirror /media/USB"}},
         "skip",
         std::nullopt,
         DriveDetails{"/media/USB"},
#endif
         "skip_all",
         "",
         DriveAnswer::never},
};

TEST_F(DecisionTest, EachQuestionShowsItsTextsAndDecodesTheAnswer) {
    DecisionServer server(bus, 0, settings());
    UiDecider decider(server, settings());
    for (const Question& q : QUESTIONS) {
        SCOPED_TRACE(q.name);
        auto answer = ask_on_worker(decider, q.call);
        auto decision = next_question();
        ASSERT_TRUE(decision);
        EXPECT_EQ(decision->kind, q.kind);
        EXPECT_EQ(decision->title, q.title);
        EXPECT_EQ(decision->message, q.message);
        EXPECT_EQ(decision->options, q.options);
        EXPECT_EQ(decision->default_key, q.default_key);
        EXPECT_EQ(decision->entry, q.entry);
        EXPECT_EQ(decision->data, q.data);

        server.resolve(decision->id, q.key, q.value);
        EXPECT_EQ(answer.get(), q.answer);
    }
}

TEST_F(DecisionTest, WithoutTimeOutAQuestionWaitsForItsAnswer) {
    DecisionServer server(bus, 0, settings());
    UiDecider decider(server, settings());
    auto answer = ask_on_worker(decider, [](UiDecider& d) { return d.confirm_clean(3); });
    auto decision = next_question();
    ASSERT_TRUE(decision);
    EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout);

    server.resolve(decision->id, "wipe", "");
    EXPECT_EQ(answer.get(), DecisionAnswer{true});
    EXPECT_EQ(seen, std::vector<Event>{DecisionRequested{decision}});
}

struct TimeOut {
    const char* name;
    std::function<DecisionAnswer(UiDecider&)> call;
    DecisionAnswer answer;
};

TEST_F(DecisionTest, ATimeOutAnswersWithTheDefaultAndTellsTheWindow) {
    const testing::LogCapture log;
    const std::vector<TimeOut> cases{
        {"collision", [](UiDecider& d) { return d.resolve_collision(TWO_LOSERS); },
         CollisionAnswer{}},
        {"merge", [](UiDecider& d) { return d.confirm_merge_drop("Sets%%A", "A"); }, true},
        {"delete", [](UiDecider& d) { return d.confirm_delete({"Old.crate"}); }, true},
        {"clean", [](UiDecider& d) { return d.confirm_clean(3); }, false},
        {"serato", [](UiDecider& d) { return d.serato_running(); }, SeratoAnswer::wait},
        {"drive", [](UiDecider& d) { return d.allow_drive("E"); }, DriveAnswer::skip},
    };
    // A negative time-out gives up at once; a positive one after its time.
    for (double timeout : {0.02, -1.0}) {
        DecisionServer server(bus, timeout, settings());
        UiDecider decider(server, settings());
        for (const TimeOut& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(timeout));
            EXPECT_EQ(c.call(decider), c.answer);
            const std::vector<Event> posted = bus.drain();
            ASSERT_EQ(posted.size(), 2u);
            const auto& asked = std::get<DecisionRequested>(posted[0]);
            EXPECT_EQ(posted[1], Event{DecisionTimedOut{asked.decision->id}});
        }
    }
    // Each default is logged with what it applied to.
    EXPECT_NE(log.text().find("no answer in time; answered \"delete\" to \"Delete stale crate\": "
                              "'Old.crate'"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("answered \"skip\" to \"New drive detected\": Drive E"),
              std::string::npos)
        << log.text();
}

TEST_F(DecisionTest, TheFirstAnswerWinsAndLateOnesAreDropped) {
    DecisionServer server(bus, 0, settings());
    UiDecider decider(server, settings());

    auto answer =
        ask_on_worker(decider, [](UiDecider& d) { return d.confirm_delete({"A.crate"}); });
    auto decision = next_question();
    ASSERT_TRUE(decision);
    server.resolve(decision->id, "keep", "");
    server.resolve(decision->id, "delete", "");
    EXPECT_EQ(answer.get(), DecisionAnswer{false});
    server.resolve(decision->id, "delete", "");  // closed by now
    server.resolve("00000000000000000000000000000000", "delete", "");

    DecisionServer impatient(bus, 0.02, settings());
    UiDecider hurried(impatient, settings());
    EXPECT_EQ(hurried.serato_running(), SeratoAnswer::wait);
    auto timed_out = next_question();
    ASSERT_TRUE(timed_out);
    impatient.resolve(timed_out->id, "cancel", "");
    EXPECT_EQ(bus.drain(), std::vector<Event>{});
    EXPECT_EQ(seen.back(), Event{DecisionTimedOut{timed_out->id}});
}

TEST_F(DecisionTest, OpenQuestionsOfSeveralThreadsGetTheirOwnAnswers) {
    DecisionServer server(bus, 0, settings());
    UiDecider decider(server, settings());
    auto drive = ask_on_worker(decider, [](UiDecider& d) { return d.allow_drive("F"); });
    auto first = next_question();
    auto serato = ask_on_worker(decider, [](UiDecider& d) { return d.serato_running(); });
    auto second = next_question();
    ASSERT_TRUE(first && second);

    server.resolve(second->id, "cancel", "");
    EXPECT_EQ(serato.get(), DecisionAnswer{SeratoAnswer::cancel});
    EXPECT_EQ(drive.wait_for(50ms), std::future_status::timeout);
    server.resolve(first->id, "mirror", "");
    EXPECT_EQ(drive.get(), DecisionAnswer{DriveAnswer::mirror});
}

TEST_F(DecisionTest, TheWindowIsAskedForOnlyWhileAutoOpenIsOn) {
    DecisionServer server(bus, -1, settings());
    UiDecider decider(server, settings());

    cfg.auto_open_window = true;
    decider.confirm_delete({"A.crate"});
    std::vector<Event> posted = bus.drain();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0], Event{ShowWindow{}});
    EXPECT_TRUE(std::holds_alternative<DecisionRequested>(posted[1]));

    cfg.auto_open_window = false;
    decider.confirm_delete({"A.crate"});
    posted = bus.drain();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<DecisionRequested>(posted[0]));
}

TEST_F(DecisionTest, AnsweringWithDefaultsAsksNothing) {
    const testing::LogCapture log;
    DecisionServer server(bus, 0, settings());
    UiDecider decider(server, settings());
    server.set_answer_with_defaults(true);

    EXPECT_FALSE(decider.confirm_clean(4));
    EXPECT_TRUE(decider.confirm_delete({"A.crate"}));
    EXPECT_EQ(decider.allow_drive("E"), DriveAnswer::skip);
    EXPECT_EQ(decider.resolve_collision(ONE_LOSER_WITH_FOLDER), CollisionAnswer{});
    EXPECT_TRUE(bus.drain().empty());
    EXPECT_NE(log.text().find("no window to ask; answered \"delete\" to \"Delete stale crate\": "
                              "'A.crate'"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("answered \"skip\" to \"New drive detected\": Drive E"),
              std::string::npos)
        << log.text();
}

TEST_F(DecisionTest, KeepLargerSettlesNamesWithoutAskingFromTheNextQuestionOn) {
    DecisionServer server(bus, -1, settings());
    UiDecider decider(server, settings());
    EXPECT_EQ(decider.resolve_collision(TWO_LOSERS), CollisionAnswer{});
    EXPECT_EQ(bus.drain().size(), 2u);

    cfg.collision_default = "keep_larger";
    EXPECT_EQ(decider.resolve_collision(TWO_LOSERS), CollisionAnswer{});
    EXPECT_TRUE(decider.confirm_merge_drop("Sets%%A", "A"));
    EXPECT_TRUE(bus.drain().empty());

    // The other questions are still asked.
    EXPECT_FALSE(decider.confirm_clean(1));
    EXPECT_EQ(decider.serato_running(), SeratoAnswer::wait);
    EXPECT_EQ(bus.drain().size(), 4u);
}

TEST(DecisionRecordTest, IdsAreRandomLowerCaseHexAndTheKeyIsTheDefaultAnswer) {
    const Decision one(DecisionKind::serato, "t", "m", {{"a", "A"}}, "a");
    const Decision two(DecisionKind::serato, "t", "m", {{"a", "A"}}, "a");
    EXPECT_EQ(one.id.size(), 32u);
    EXPECT_EQ(one.id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(one.id, two.id);
    EXPECT_EQ(one.decode("b", std::nullopt), DecisionAnswer{std::string("b")});
}

// Names come from folders and may hold anything: a question shows each on one line, so none
// can forge a line of the question or a button of its own.
TEST_F(DecisionTest, NamesInQuestionsShowOnOneLine) {
    DecisionServer server(bus, -1, settings());
    UiDecider decider(server, settings());
    const std::string forged = "House\n[DELETE] Genre1";
    decider.resolve_collision({forged, 5, {{"house\u202E", 3, "/music/ho\tuse"}}});
    decider.confirm_delete({forged + ".crate", "Techno.crate"});
    decider.confirm_delete({forged + ".crate"});
    decider.confirm_merge_drop(forged, "x\x1B[2J");
    decider.allow_drive("/media/" + forged);
    for (int question = 0; question < 5; ++question) {
        const auto decision = next_question();
        ASSERT_TRUE(decision);
        SCOPED_TRACE(decision->title);
        EXPECT_EQ(decision->message.find("\n[DELETE]"), std::string::npos);
        EXPECT_EQ(decision->message.find("\x1B"), std::string::npos);
        EXPECT_EQ(decision->message.find("\u202E"), std::string::npos);
        EXPECT_EQ(decision->message.find("\t"), std::string::npos);
        EXPECT_NE(decision->message.find("House\\n[DELETE] Genre1"), std::string::npos);
        for (const DecisionOption& option : decision->options) {
            EXPECT_EQ(escaped_for_display(option.label), option.label);
        }
    }
}

// A rename takes only a new name that can stand as one crate or folder name; the other
// answers take any text, as they leave it unused.
TEST_F(DecisionTest, ARenameRefusesNamesThatAreNoPlainNames) {
    DecisionServer server(bus, -1, settings());
    UiDecider decider(server, settings());
    decider.resolve_collision({"House", 5, {{"Music%%house", 3, "/music/house"}}});
    const auto decision = next_question();
    ASSERT_TRUE(decision);
    for (const char* key : {"rename_crate_Music%%house", "rename_disk_Music%%house"}) {
        for (const char* refused : {"", "   ", "a/b", "a\\b", "..", "x\ny", "x\u202Ey"}) {
            EXPECT_TRUE(decision->entry_problem(key, refused)) << key << " " << refused;
        }
        EXPECT_FALSE(decision->entry_problem(key, "Music%%house_2")) << key;
        EXPECT_FALSE(decision->entry_problem(key, "Caf\u00E9 \U0001F3A7")) << key;
    }
    EXPECT_EQ(*decision->entry_problem("rename_crate_Music%%house", "a/b"),
              "The new crate name holds a path separator.");
    EXPECT_EQ(*decision->entry_problem("rename_disk_Music%%house", "Music%%   "),
              "The new folder name is only white space.");
    EXPECT_FALSE(decision->entry_problem("keep", "a/b"));
    EXPECT_FALSE(decision->entry_problem("skip_Music%%house", ""));
}

TEST_F(DecisionTest, ACollisionAnswerIsTheChosenOptionsWithTheEntryAsNewName) {
    DecisionServer server(bus, -1, settings());
    UiDecider decider(server, settings());
    const CollisionConflict conflict{"House", 5, {{"Music%%house", 3, "/music/house"}}};
    decider.resolve_collision(conflict);
    const auto decision = next_question();
    ASSERT_TRUE(decision);
    struct Case {
        std::string key;
        std::optional<std::string> entry;
        CollisionAnswer answer;
    };
    const std::vector<Case> cases{
        {"keep", "ignored", {}},
        {"skip_Music%%house", std::nullopt, {CollisionAction::skip, "Music%%house"}},
        {"rename_disk_Music%%house",
         "house_b",
         {CollisionAction::rename_disk, "Music%%house", "house_b"}},
        {"rename_crate_Music%%house",
         "Music%%house_2",
         {CollisionAction::rename_crate, "Music%%house", "Music%%house_2"}},
        {"rename_crate_Music%%house",
         std::nullopt,
         {CollisionAction::rename_crate, "Music%%house"}},
        // Keys are looked up, never taken apart: a name is never read out of a key.
        {"skip_other", std::nullopt, {}},
        {"delete", "y", {}},
        {"", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decision->decode(c.key, c.entry), DecisionAnswer{c.answer}) << c.key;
    }
}

TEST(EntryInitialTest, ReplacesTrailingDigitsWithASuffix) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"House2", "House_1"},
        {"House", "House_1"},
        {"Mix_1", "Mix__1"},
        {"2024", "_1"},
        {"A1b22", "A1b_1"},
        {"Caf\xC3\xA9"
         "7",
         "Caf\xC3\xA9_1"},
    };
    for (const auto& [name, initial] : cases) EXPECT_EQ(entry_initial(name), initial) << name;
}

TEST(PreviewDeciderTest, SettlesNamesAloneAndNotesWhatItDid) {
    std::vector<std::string> warnings;
    PreviewDecider decider(warnings);

    EXPECT_EQ(decider.resolve_collision(TWO_LOSERS), CollisionAnswer{});
    EXPECT_TRUE(decider.confirm_merge_drop("Sets%%House", "House"));
    EXPECT_TRUE(decider.confirm_delete({"Old.crate"}));
    EXPECT_TRUE(decider.confirm_clean(3));
    EXPECT_EQ(decider.serato_running(), SeratoAnswer::wait);
    EXPECT_EQ(decider.allow_drive("E"), DriveAnswer::mirror);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "crate name collision: House vs house vs HOUSE -> would keep House",
                            "would merge and drop Sets crate Sets%%House into House"}));
}

}  // namespace
}  // namespace tarvel
