#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/crates.hpp"
#include "engine/sync/session.hpp"
#include "support/files.hpp"
#include "ui/setup_wizard.hpp"
#include "ui/tray_mode.hpp"
#include "widget_helpers.hpp"

namespace tarvel {
namespace {

// A path as the wizard shows and saves it once chosen: with the system's own separators.
std::string native(std::string path) {
    return QDir::toNativeSeparators(QString::fromStdString(path)).toStdString();
}

namespace fs = std::filesystem;
using testing::answer_message_box;
using testing::run_deferred_deletes;
using testing::ScopedEnv;
using testing::TempDir;

// Answers the folder chooser from a list, and notes what it was asked.
struct FakePicker {
    std::deque<std::optional<std::string>> answers;
    std::vector<std::pair<QString, QString>> asked;  // title, start folder

    FolderPicker picker() {
        return [this](QWidget*, const QString& title, const QString& start) {
            asked.emplace_back(title, start);
            auto answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }
};

class SetupWizardTest : public ::testing::Test {
  protected:
    SetupWizard& make_wizard(std::vector<std::string> candidates = {
                                 "/Volumes/A/_Serato_/Subcrates",
                                 "/Volumes/B/_Serato_/Subcrates"}) {
        wizard = std::make_unique<SetupWizard>(std::move(candidates), folders.picker());
        wizard->show();
        return *wizard;
    }
    QPushButton* button(const QString& label) const {
        for (auto* candidate : wizard->findChildren<QPushButton*>()) {
            if (candidate->text() == label && candidate->isVisible()) return candidate;
        }
        ADD_FAILURE() << "no button " << label.toStdString();
        return nullptr;
    }
    QRadioButton* radio(const QString& label) const {
        for (auto* candidate : wizard->findChildren<QRadioButton*>()) {
            if (candidate->text() == label) return candidate;
        }
        ADD_FAILURE() << "no choice " << label.toStdString();
        return nullptr;
    }
    template <class Widget>
    Widget* option(const char* key) const {
        return wizard->findChild<Widget*>(key);
    }
    void next() {
        button(wizard->step() == SetupWizard::LAST_STEP ? "Start" : "Next")->click();
        run_deferred_deletes();
    }
    void back() {
        button("Back")->click();
        run_deferred_deletes();
    }
    void add_folder(const std::string& folder) {
        folders.answers.push_back(folder);
        button("Add folder...")->click();
    }
    // Through the first three steps with the first library and one music folder.
    void reach_options() {
        next();
        next();
        add_folder("/music/one");
        next();
        ASSERT_EQ(wizard->step(), 3);
    }
    Json saved() const { return parse_saved(config_path()); }
    static Json parse_saved(const fs::path& path) { return Json::parse(testing::read_file(path)); }

    TempDir dir;
    ScopedEnv appdata{"APPDATA", dir.path().string()};
    FakePicker folders;
    std::unique_ptr<SetupWizard> wizard;
};

TEST_F(SetupWizardTest, SimpleModeSavesTheDefaultsWithTheChosenLibraryAndFolders) {
    make_wizard();
    EXPECT_EQ(wizard->windowTitle(), "Tarvel setup");
    EXPECT_FALSE(button("Back")->isEnabled());
    EXPECT_TRUE(radio("Simple")->isChecked());

    next();
    EXPECT_TRUE(button("Back")->isEnabled());
    EXPECT_TRUE(radio("/Volumes/A/_Serato_/Subcrates")->isChecked());
    radio("/Volumes/B/_Serato_/Subcrates")->setChecked(true);
    next();

    EXPECT_EQ(answer_message_box([&] { next(); }).text, "Add at least one music folder.");
    EXPECT_EQ(wizard->step(), 2);
    add_folder("/music//one/");
    add_folder("/music/one");
    add_folder("/music/two");
    folders.answers.push_back(std::nullopt);
    button("Add folder...")->click();
    auto* list = wizard->findChild<QListWidget*>("folders");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text().toStdString(), native("/music/one"));
    EXPECT_EQ(folders.asked[0].first, "Choose a music folder to mirror");
    button("Remove")->click();  // nothing selected
    list->setCurrentRow(1);
    button("Remove")->click();
    add_folder("/music/three");
    next();

    option<QCheckBox>("auto_sync")->setChecked(false);  // options count only in advanced mode
    next();
    EXPECT_EQ(button("Start")->text(), "Start");
    EXPECT_EQ(wizard->findChild<QLabel*>("summary")->text().toStdString(),
              "Mode: Simple\nSerato Subcrates: " + native("/Volumes/B/_Serato_/Subcrates") +
                  "\nMusic folders:\n  - " + native("/music/one") + "\n  - " +
                  native("/music/three"));

    int finished = 0;
    QObject::connect(wizard.get(), &SetupWizard::finished, [&] { ++finished; });
    next();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(wizard->isVisible());
    Json expected = config_to_json(default_config());
    expected["roots"] = Json::array({{{"path", native("/music/one")}, {"as_crate", false}},
                                     {{"path", native("/music/three")}, {"as_crate", false}}});
    expected["serato_subcrates"] = native("/Volumes/B/_Serato_/Subcrates");
    EXPECT_EQ(saved(), expected);
    ASSERT_TRUE(wizard->result());
    EXPECT_EQ((*wizard->result())["collision_default"], "keep_larger");
}

TEST_F(SetupWizardTest, AdvancedModeSavesTheOptionsWithTheSkipDrivesAsTyped) {
    make_wizard();
    radio("Advanced")->setChecked(true);
    reach_options();
    EXPECT_TRUE(option<QCheckBox>("auto_sync")->isChecked());
    EXPECT_EQ(option<QLineEdit>("debounce_seconds")->text(), "15");
    EXPECT_EQ(option<QLineEdit>("skip_drives")->text(), "C");
    EXPECT_EQ(option<QComboBox>("collision_default")->currentText(), "keep_larger");

    option<QCheckBox>("watch_new_drives")->setChecked(false);
    option<QLineEdit>("debounce_seconds")->setText(" 30 ");
    option<QComboBox>("collision_default")->setCurrentText("ask");
    option<QLineEdit>("skip_drives")->setText("C, E,, f");
    next();
    EXPECT_TRUE(wizard->findChild<QLabel*>("summary")->text().startsWith("Mode: Advanced\n"));
    next();

    const Json settings = saved();
    EXPECT_EQ(settings["collision_default"], "ask");
    EXPECT_EQ(settings["skip_drives"], Json::array({"C", "E", "f"}));
    EXPECT_EQ(settings["debounce_seconds"], 30);
    EXPECT_EQ(settings["watch_new_drives"], false);
    EXPECT_EQ(settings["snapshot_limit"], 20);
    EXPECT_EQ(settings["auto_sync"], true);
}

TEST_F(SetupWizardTest, TheOptionsStartFromTheDefaultsEachTimeTheyAreShown) {
    make_wizard();
    radio("Advanced")->setChecked(true);
    reach_options();
    option<QLineEdit>("snapshot_limit")->setText("5");
    next();
    back();
    EXPECT_EQ(option<QLineEdit>("snapshot_limit")->text(), "20");
    next();
    next();
    EXPECT_EQ(saved()["snapshot_limit"], 20);
}

TEST_F(SetupWizardTest, ANumberFieldWithoutAWholeNumberKeepsTheWizardOpen) {
    make_wizard();
    radio("Advanced")->setChecked(true);
    reach_options();
    option<QLineEdit>("min_file_size")->setText("50k");
    next();
    const auto box = answer_message_box([&] { next(); });
    EXPECT_EQ(box.title, "Tarvel");
    EXPECT_EQ(box.text, "Minimum file size must be a whole number.");
    EXPECT_EQ(wizard->step(), 4);
    EXPECT_FALSE(fs::exists(config_path()));
    EXPECT_FALSE(wizard->result());
}

TEST_F(SetupWizardTest, WithoutALibraryFoundBrowsingPicksItsSubcratesFolder) {
    make_wizard({});
    next();
    bool warned = false;
    for (auto* label : wizard->findChildren<QLabel*>()) {
        warned |=
            label->text() == "No Serato library found - use Browse to locate your _Serato_ folder.";
    }
    EXPECT_TRUE(warned);
    EXPECT_EQ(answer_message_box([&] { next(); }).text, "Choose your Serato library folder first.");

    folders.answers = {std::nullopt, "/mnt/usb/_Serato_", std::nullopt};
    button("Browse...")->click();  // cancelled
    run_deferred_deletes();
    EXPECT_EQ(answer_message_box([&] { next(); }).text, "Choose your Serato library folder first.");
    button("Browse...")->click();
    run_deferred_deletes();
    EXPECT_EQ(folders.asked[0].first, "Choose your Serato _Serato_ folder (or Subcrates)");
    EXPECT_EQ(folders.asked[1].second, QDir::homePath());
    next();
    EXPECT_EQ(wizard->step(), 2);
    back();
    button("Browse...")->click();  // starts in the choice, which going back kept
    EXPECT_EQ(folders.asked[2].second.toStdString(), native("/mnt/usb/_Serato_/Subcrates"));
    next();
    add_folder("/music");
    next();
    next();
    EXPECT_TRUE(wizard->findChild<QLabel*>("summary")->text().toStdString().find(
                    "Serato Subcrates: " + native("/mnt/usb/_Serato_/Subcrates") + "\n") !=
                std::string::npos);
}

TEST_F(SetupWizardTest, CancelOrClosingWritesNothing) {
    for (const bool close_box : {false, true}) {
        make_wizard();
        next();
        next();
        add_folder("/music");
        int finished = 0;
        QObject::connect(wizard.get(), &SetupWizard::finished, [&] { ++finished; });
        if (close_box) {
            wizard->close();
        } else {
            button("Cancel")->click();
        }
        EXPECT_EQ(finished, 1);
        EXPECT_FALSE(wizard->result());
        EXPECT_FALSE(fs::exists(config_path()));
    }
}

TEST(SetupWizardInputs, APickedSeratoFolderBecomesItsSubcratesFolder) {
    const std::vector<std::pair<std::string, std::string>> windows{
        {"D:\\Music\\_Serato_", "D:\\Music\\_Serato_\\Subcrates"},
        {"D:\\Music\\_Serato_\\Subcrates", "D:\\Music\\_Serato_\\Subcrates"},
        {"D:/Music/_Serato_/SUBCRATES/", "D:\\Music\\_Serato_\\SUBCRATES"},
        {"D:\\Music", "D:\\Music\\Subcrates"},
    };
    for (const auto& [picked, expected] : windows) {
        EXPECT_EQ(accept_serato_folder(picked, PathStyle::windows), expected) << picked;
    }
    EXPECT_EQ(accept_serato_folder("/media/usb/_Serato_/", PathStyle::posix),
              "/media/usb/_Serato_/Subcrates");
}

TEST(SetupWizardInputs, TheFragmentTakesTheOptionsOnlyInAdvancedMode) {
    const Json options{{"collision_default", "ask"}, {"snapshot_limit", 3}};
    const Json simple =
        setup_config_from_inputs("simple", "E:/_Serato_/./Subcrates", {"E:\\Music\\..\\Tracks"},
                                 options, PathStyle::windows);
    EXPECT_EQ(simple, (Json{{"serato_subcrates", "E:\\_Serato_\\Subcrates"},
                            {"roots", {{{"path", "E:\\Tracks"}, {"as_crate", false}}}},
                            {"collision_default", "keep_larger"}}));
    const Json advanced =
        setup_config_from_inputs("advanced", "/s", {"/m"}, options, PathStyle::posix);
    EXPECT_EQ(advanced["collision_default"], "ask");
    EXPECT_EQ(advanced["snapshot_limit"], 3);
}

class FirstSyncTest : public ::testing::Test {
  protected:
    FirstSyncTest() {
        testing::write_sized_file(dir / "music/House/a.mp3", 60000);
        fs::create_directories(dir / "library/_Serato_/Subcrates");
        cfg.roots = {{(dir / "music").string(), false}};
        cfg.serato_subcrates = (dir / "library/_Serato_/Subcrates").string();
    }
    YesNoQuestion answer(bool yes) {
        return [this, yes](const QString& title, const QString& text) {
            asked.push_back((title + "|" + text).toStdString());
            return yes;
        };
    }
    fs::path crate() const { return dir / "library/_Serato_/Subcrates/House.crate"; }

    TempDir dir;
    ScopedEnv appdata{"APPDATA", (dir / "appdata").string()};
    Config cfg = default_config();
    AppState state;
    std::vector<std::string> asked;
};

TEST_F(FirstSyncTest, OffersTheCratesThatASyncWouldWrite) {
    EXPECT_FALSE(first_sync_wanted(cfg, state, answer(false)));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0],
              "Tarvel setup|Your music folders make 1 crate.\n\nCreate it now?");
    EXPECT_TRUE(first_sync_wanted(cfg, state, answer(true)));
    EXPECT_FALSE(fs::exists(crate()));  // asking writes nothing

    apply_sync(cfg, prepare_sync(cfg, state, nullptr), state, SyncMode::mirror, nullptr, nullptr);
    asked.clear();
    EXPECT_FALSE(first_sync_wanted(cfg, state, answer(true)));  // the disk already matches
    EXPECT_TRUE(asked.empty());
}

TEST_F(FirstSyncTest, AnEmptyPlanAsksNothing) {
    fs::remove_all(dir / "music/House");
    EXPECT_FALSE(first_sync_wanted(cfg, state, answer(true)));
    EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace tarvel
