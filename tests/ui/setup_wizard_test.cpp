/*
 * Runs the setup wizard by clicking its buttons and checks the settings file it leaves, then
 * checks the question that offers a first sync. The pages come in the order mode, library,
 * folders, options, summary, and Simple mode goes from the folders straight to the summary.
 * Settings are written on Start; cancelling or closing on the way leaves no file. A scripted
 * picker stands in for the folder chooser, and APPDATA points into a temporary folder during a
 * test.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QWizard>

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
    // Used up from the front; nullopt is a cancelled choice. An answer has to be queued before the
    // chooser opens, since front() on an empty deque is undefined.
    std::deque<std::optional<std::string>> answers;
    std::vector<std::pair<QString, QString>> asked;  // title, start folder

    // The returned callable points back to this object, which therefore has to stay in place and
    // outlive the wizard that holds the callable.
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
    // Replaces a wizard made earlier, so a test can go through several in a loop. It is shown at
    // once because button() looks for visible buttons, and isVisible() is false for a child of a
    // window that is not shown.
    SetupWizard& make_wizard(std::vector<std::string> candidates = {
                                 "/Volumes/A/_Serato_/Subcrates",
                                 "/Volumes/B/_Serato_/Subcrates"}) {
        wizard = std::make_unique<SetupWizard>(std::move(candidates), folders.picker());
        wizard->show();
        return *wizard;
    }
    // Looks at visible buttons alone, which leaves out those on pages other than the current one.
    // A miss is recorded with the label, so the log says what was sought.
    QPushButton* button(const QString& label) const {
        for (auto* candidate : wizard->findChildren<QPushButton*>()) {
            if (candidate->text() == label && candidate->isVisible()) return candidate;
        }
        ADD_FAILURE() << "no button " << label.toStdString();
        return nullptr;
    }
    QAbstractButton* wizard_button(QWizard::WizardButton which) const {
        return wizard->button(which);
    }
    // Does not ask for visibility, so it can find a choice on another page too. The first match
    // wins, so a label should be unique in the wizard.
    QRadioButton* radio(const QString& label) const {
        for (auto* candidate : wizard->findChildren<QRadioButton*>()) {
            if (candidate->text() == label) return candidate;
        }
        ADD_FAILURE() << "no choice " << label.toStdString();
        return nullptr;
    }
    // Finds an option's editor by its setting key. Null means that the wizard has no such editor,
    // which the test of the options page counts on.
    template <class Widget>
    Widget* option(const char* key) const {
        return wizard->findChild<Widget*>(key);
    }
    int page() const { return wizard->currentId(); }
    void next() { wizard_button(QWizard::NextButton)->click(); }
    void back() { wizard_button(QWizard::BackButton)->click(); }
    void start() { wizard_button(QWizard::FinishButton)->click(); }
    // isVisibleTo() tells whether the label would show if the wizard did, so it is false for one
    // that was hidden itself or sits on a hidden page. A label that does not exist counts as not
    // shown.
    bool shown(const char* label) const {
        auto* found = wizard->findChild<QLabel*>(label);
        return found && found->isVisibleTo(wizard.get());
    }
    // The answer goes in first, because click() runs the handler, and with it the picker, before
    // it returns.
    void add_folder(const std::string& folder) {
        folders.answers.push_back(folder);
        button("Add folder...")->click();
    }
    // Through the first steps with the first library and one music folder.
    void reach_options() {
        // Simple mode would skip the options page and fail the check at the end.
        radio("Advanced")->setChecked(true);
        next();
        next();
        add_folder("/music/one");
        next();
        // A failed ASSERT in a helper ends the helper and not the test that called it.
        ASSERT_EQ(page(), SetupWizard::OPTIONS_PAGE);
    }
    void choose(const char* key, const char* value) {
        auto* box = option<QComboBox>(key);
        box->setCurrentIndex(box->findData(value));
    }
    // Parses the raw file and not a loaded Config, so a default filled in on loading could not
    // hide a key that was not written.
    Json saved() const { return Json::parse(testing::read_file(config_path())); }

    TempDir dir;
    // Declared after `dir`, since members are initialised in that order and this one uses its
    // path.
    ScopedEnv appdata{"APPDATA", dir.path().string()};
    FakePicker folders;
    // Declared after `folders` so that it is destroyed first: its picker points into that object.
    std::unique_ptr<SetupWizard> wizard;
};

TEST_F(SetupWizardTest, SimpleModeSavesTheDefaultsWithTheChosenLibraryAndFolders) {
    make_wizard();
    EXPECT_EQ(wizard->windowTitle(), "Tarvel setup");
    EXPECT_FALSE(wizard_button(QWizard::BackButton)->isEnabled());
    EXPECT_TRUE(radio("Simple")->isChecked());

    next();
    EXPECT_TRUE(wizard_button(QWizard::BackButton)->isEnabled());
    // The first candidate is chosen from the start, so Next would work here without a click.
    EXPECT_TRUE(radio("/Volumes/A/_Serato_/Subcrates")->isChecked());
    EXPECT_TRUE(shown("found_libraries"));
    EXPECT_FALSE(shown("no_library"));
    radio("/Volumes/B/_Serato_/Subcrates")->setChecked(true);
    next();

    // Next waits for a music folder.
    EXPECT_FALSE(wizard_button(QWizard::NextButton)->isEnabled());
    // The first two are one folder in two spellings: "/music//one/" is cleaned to "/music/one" and
    // the repeat is dropped. With "/music/two" that makes 2 rows, and the cancelled chooser adds
    // none.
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
    // Row 1 is /music/two, so folders one and three are left for the summary and the file.
    list->setCurrentRow(1);
    button("Remove")->click();
    add_folder("/music/three");
    EXPECT_TRUE(wizard_button(QWizard::NextButton)->isEnabled());

    // Simple mode uses no options, so it shows none.
    next();
    EXPECT_EQ(page(), SetupWizard::SUMMARY_PAGE);
    EXPECT_EQ(wizard_button(QWizard::FinishButton)->text(), "Start");
    EXPECT_EQ(wizard->findChild<QLabel*>("summary")->text().toStdString(),
              "Mode: Simple\nSerato Subcrates: " + native("/Volumes/B/_Serato_/Subcrates") +
                  "\nMusic folders:\n  - " + native("/music/one") + "\n  - " +
                  native("/music/three"));

    start();
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
    EXPECT_FALSE(wizard->isVisible());
    // Starts from the complete defaults and changes the two keys the user chose, so a setting that
    // is left out or written with another value fails the comparison as well.
    Json expected = Json::parse(config_text(default_config()));
    expected["roots"] = Json::array({{{"path", native("/music/one")}, {"as_crate", false}},
                                     {{"path", native("/music/three")}, {"as_crate", false}}});
    expected["serato_subcrates"] = native("/Volumes/B/_Serato_/Subcrates");
    EXPECT_EQ(saved(), expected);
}

TEST_F(SetupWizardTest, AdvancedModeSavesTheOptionsWithTheSkipDrivesAsTyped) {
    make_wizard();
    reach_options();
    // The options are the settings table's defaults.
    EXPECT_TRUE(option<QCheckBox>("auto_sync")->isChecked());
    EXPECT_EQ(option<QLineEdit>("debounce_seconds")->text(), "15");
#ifdef _WIN32
    EXPECT_EQ(option<QLineEdit>("skip_drives")->text(), "C");
#else
    EXPECT_EQ(option<QLineEdit>("skip_drives")->text(), "");  // no drive letters here
#endif
    EXPECT_EQ(option<QComboBox>("collision_default")->currentData(), "keep_larger");
    // Checks both directions: a setting marked wizard_option needs an editor, and one without the
    // mark must have none.
    for (const Setting& row : settings_table()) {
        EXPECT_EQ(option<QWidget>(std::string(row.key).c_str()) != nullptr, row.wizard_option)
            << row.key;
    }

    option<QCheckBox>("watch_new_drives")->setChecked(false);
    option<QLineEdit>("debounce_seconds")->setText(" 30 ");
    choose("collision_default", "ask");
    // Parts are trimmed, empty ones dropped and the case kept, so this is saved as C, E and f.
    option<QLineEdit>("skip_drives")->setText("C, E,, f");
    next();
    EXPECT_TRUE(wizard->findChild<QLabel*>("summary")->text().startsWith("Mode: Advanced\n"));
    start();

    const Json settings = saved();
    EXPECT_EQ(settings["collision_default"], "ask");
    EXPECT_EQ(settings["skip_drives"], Json::array({"C", "E", "f"}));
    EXPECT_EQ(settings["debounce_seconds"], 30);
    EXPECT_EQ(settings["watch_new_drives"], false);
    // This option was left alone on the page and is saved with its default.
    EXPECT_EQ(settings["snapshot_limit"], 20);
    EXPECT_EQ(settings["auto_sync"], true);
}

TEST_F(SetupWizardTest, EditsSurviveGoingBack) {
    make_wizard();
    reach_options();
    option<QLineEdit>("snapshot_limit")->setText("5");
    next();
    // QWizard by default resets a page's fields when the user goes back from it and prepares the
    // page again on the way forward. Neither may wipe an edit.
    back();
    EXPECT_EQ(option<QLineEdit>("snapshot_limit")->text(), "5");
    // The two steps back from the options pass the folders and end on the library page.
    back();
    back();
    EXPECT_TRUE(radio("/Volumes/A/_Serato_/Subcrates")->isChecked());
    radio("/Volumes/B/_Serato_/Subcrates")->setChecked(true);
    back();
    EXPECT_TRUE(radio("Advanced")->isChecked());
    next();
    EXPECT_TRUE(radio("/Volumes/B/_Serato_/Subcrates")->isChecked());
    next();
    EXPECT_EQ(wizard->findChild<QListWidget*>("folders")->count(), 1);
    // Goes through the options page to the summary once more, so the 5 typed earlier has to
    // survive a second pass before it is saved.
    next();
    next();
    start();
    EXPECT_EQ(saved()["snapshot_limit"], 5);
    EXPECT_EQ(saved()["serato_subcrates"].get<std::string>(),
              native("/Volumes/B/_Serato_/Subcrates"));
}

TEST_F(SetupWizardTest, OptionsThatAreNoWholeNumberOrOutOfRangeKeepTheWizardOnThem) {
    make_wizard();
    reach_options();
    // The first text is no number at all, while the second is one but lies below the range, so the
    // two get different messages.
    const std::pair<const char*, const char*> cases[] = {
        {"50k", "Minimum file size (bytes) needs a whole number, not '50k'."},
        {"-1", "Minimum file size (bytes) must be a whole number at least 0, not -1"},
    };
    for (const auto& [text, message] : cases) {
        option<QLineEdit>("min_file_size")->setText(text);
        // The box opens during the click, so the click is handed to the helper that answers it.
        const auto box = answer_message_box([&] { next(); });
        EXPECT_EQ(box.title, "Tarvel");
        EXPECT_EQ(box.text, message);
        EXPECT_EQ(page(), SetupWizard::OPTIONS_PAGE);
    }
    EXPECT_FALSE(fs::exists(config_path()));
}

TEST_F(SetupWizardTest, WithoutALibraryFoundBrowsingTakesOnlyASeratoLibrary) {
    // Subcrates is not created: choosing Music has to give Music/_Serato_/Subcrates even though
    // that last folder does not exist yet.
    fs::create_directories(dir / "Music" / "_Serato_");
    fs::create_directories(dir / "Other");
    make_wizard({});
    next();
    EXPECT_TRUE(shown("no_library"));
    EXPECT_FALSE(shown("found_libraries"));
    EXPECT_FALSE(wizard_button(QWizard::NextButton)->isEnabled());

    const std::string other = (dir / "Other").string();
    const std::string library = (dir / "Music" / "_Serato_" / "Subcrates").string();
    // One answer for each of the four Browse clicks below: cancelled, refused, accepted,
    // cancelled. add_folder() puts its own answer at the end of the queue, so these have to be
    // used up by then.
    folders.answers = {std::nullopt, other, (dir / "Music").string(), std::nullopt};
    button("Browse...")->click();  // cancelled
    EXPECT_FALSE(wizard_button(QWizard::NextButton)->isEnabled());
    const auto refused = answer_message_box([&] { button("Browse...")->click(); });
    EXPECT_TRUE(refused.text.startsWith(QString::fromStdString(other) + " is not a Serato library"))
        << refused.text.toStdString();
    EXPECT_FALSE(wizard_button(QWizard::NextButton)->isEnabled());
    button("Browse...")->click();  // the folder that holds _Serato_
    EXPECT_EQ(folders.asked[0].first, "Choose your Serato _Serato_ folder (or Subcrates)");
    // The cancelled first click left no choice, so the second chooser starts in the home folder
    // again.
    EXPECT_EQ(folders.asked[1].second, QDir::homePath());
    EXPECT_TRUE(radio(QString::fromStdString(library))->isChecked());
    next();
    EXPECT_EQ(page(), SetupWizard::FOLDERS_PAGE);
    back();
    button("Browse...")->click();  // starts in the choice, which going back kept
    EXPECT_EQ(folders.asked[3].second, QString::fromStdString(native(library)));
    // Cancelling keeps the library chosen before, so Next is still allowed.
    next();
    add_folder("/music");
    next();
    EXPECT_TRUE(wizard->findChild<QLabel*>("summary")->text().contains(
        QString::fromStdString("Serato Subcrates: " + native(library) + "\n")));
}

TEST_F(SetupWizardTest, SaysOnTheLibraryPageWhenTheChosenLibraryIsSeratoDj4s) {
    const fs::path serato4 = dir / "USB" / "_Serato_";
    // The content is no real database, so the presence of this file is enough to bring up the
    // notice.
    testing::write_file(serato4 / "Library" / "location.sqlite", "x");
    const std::string serato4_subcrates = (serato4 / "Subcrates").string();
    make_wizard({"/Volumes/A/_Serato_/Subcrates", serato4_subcrates});
    next();
    EXPECT_FALSE(shown("serato4_notice"));
    // The notice follows the selected library and not the list of candidates: it comes with this
    // choice and goes again with the other one.
    radio(QString::fromStdString(serato4_subcrates))->setChecked(true);
    ASSERT_TRUE(shown("serato4_notice"));
    const QString notice = wizard->findChild<QLabel*>("serato4_notice")->text();
    EXPECT_TRUE(notice.startsWith("Serato DJ 4 library found (")) << notice.toStdString();
    EXPECT_TRUE(notice.contains("may not show the crates Tarvel writes"));
    radio("/Volumes/A/_Serato_/Subcrates")->setChecked(true);
    EXPECT_FALSE(shown("serato4_notice"));
}

TEST_F(SetupWizardTest, CancelOrClosingWritesNothing) {
    for (const bool close_box : {false, true}) {
        make_wizard();
        next();
        next();
        add_folder("/music");
        if (close_box) {
            // QDialog treats closing its window as a rejection, so this way out and the Cancel
            // button have to end alike.
            wizard->close();
        } else {
            wizard_button(QWizard::CancelButton)->click();
        }
        EXPECT_EQ(wizard->result(), QDialog::Rejected);
        EXPECT_FALSE(wizard->isVisible());
        EXPECT_FALSE(fs::exists(config_path()));
    }
}

class FirstSyncTest : public ::testing::Test {
  protected:
    // One track in one folder makes one crate, House.crate. Its size of 60000 lies above the
    // minimum of 50000 that the settings form shows.
    FirstSyncTest() {
        testing::write_sized_file(dir / "music/House/a.mp3", 60000);
        fs::create_directories(dir / "library/_Serato_/Subcrates");
        cfg.roots = {{(dir / "music").string(), false}};
        cfg.serato_subcrates = (dir / "library/_Serato_/Subcrates").string();
    }
    // Title and text are joined with a | so that one comparison covers both.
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
    EXPECT_EQ(asked[0], "Tarvel setup|Your music folders make 1 crate.\n\nCreate it now?");
    EXPECT_TRUE(first_sync_wanted(cfg, state, answer(true)));
    EXPECT_FALSE(fs::exists(crate()));  // asking writes nothing

    // Writes the crate the question was about. The same `state` goes into this sync and into the
    // next question.
    apply_sync(cfg, prepare_sync(cfg, state, nullptr), state, SyncMode::mirror, nullptr, nullptr);
    asked.clear();
    // The scripted answer is yes, so a false here means that nothing was asked, not that the user
    // declined.
    EXPECT_FALSE(first_sync_wanted(cfg, state, answer(true)));  // the disk already matches
    EXPECT_TRUE(asked.empty());
}

TEST_F(FirstSyncTest, AnEmptyPlanAsksNothing) {
    // The music folder itself stays but has nothing left to make a crate from.
    fs::remove_all(dir / "music/House");
    EXPECT_FALSE(first_sync_wanted(cfg, state, answer(true)));
    EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace tarvel
