/*
 * Drives the settings form through its widgets and checks what reaches the form, the collected
 * record, the controller and the settings file. A test changes `cfg` first and then calls tab() or
 * a helper built on it, which makes the controller and the form on first use. Widgets are found by
 * object name, which for a setting is its key. Choosers and message boxes are answered by the
 * `scripted` prompts, and status messages gather in `statuses`.
 */
#include "ui/settings_tab.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "tab_fixture.hpp"
#include "widget_helpers.hpp"

namespace tarvel {
namespace {

using testing::read_file;
using testing::rendered;
using testing::TabTest;

class SettingsTabTest : public TabTest {
  protected:
    // Returns the same tab until `tab_` is reset. The controller is made here if the test has not
    // made one, so changes to `cfg` have to come before the first call.
    SettingsTab& tab() {
        if (!tab_) {
            if (!controller) make();
            tab_ = std::make_unique<SettingsTab>(*controller, window);
            tab_->set_prompts(scripted.prompts());
            QObject::connect(tab_.get(), &SettingsTab::status_message,
                             [this](const QString& text) { statuses.push_back(text); });
        }
        return *tab_;
    }
    // findChild gives null when no child has both the name and the type, so the name must be the
    // key of a setting that is edited in a line edit.
    QLineEdit* field(const char* name) { return tab().findChild<QLineEdit*>(name); }
    QCheckBox* check(const char* name) { return tab().findChild<QCheckBox*>(name); }
    QListWidget* folders() { return tab().findChild<QListWidget*>("roots"); }
    QStringList folder_lines() {
        QStringList lines;
        for (int i = 0; i < folders()->count(); ++i) lines << folders()->item(i)->text();
        return lines;
    }
    void select_folder(int row) { folders()->setCurrentRow(row); }
    // Queues the path as a chooser answer before add_folder() asks for it.
    void add(const std::string& path) {
        scripted.folders.push_back(QString::fromStdString(path));
        tab().add_folder();
    }

    // Empty until tab() is called. A test that resets it gets a fresh form on the same controller
    // from the next call.
    std::unique_ptr<SettingsTab> tab_;
    std::vector<QString> statuses;
};

TEST_F(SettingsTabTest, TheFormShowsTheSettings) {
    cfg.skip_drives = {"C", "D"};
    cfg.collision_default = "ask";
    // Goes in after the root that the fixture's `cfg` already has, so it is roots[1] below.
    cfg.roots.push_back({(dir / "Sets").string(), true});
    EXPECT_EQ(field("debounce_seconds")->text(), "15");
    EXPECT_EQ(field("min_file_size")->text(), "50000");
    EXPECT_EQ(field("skip_drives")->text(), "C, D");
    EXPECT_EQ(field("serato_subcrates")->text(), QString::fromStdString(subcrates.string()));
    // The box shows a label while the record holds a value: "ask" appears as "Ask me".
    EXPECT_EQ(tab().findChild<QComboBox*>("collision_default")->currentText(), "Ask me");
    EXPECT_TRUE(check("auto_sync")->isChecked());
    EXPECT_FALSE(check("open_window_on_startup")->isChecked());
    // The folder mirrored as one crate says so in the list.
    EXPECT_EQ(folder_lines(),
              (QStringList{QString::fromStdString(music.string()),
                           QString::fromStdString((dir / "Sets").string()) + "  (as one crate)"}));
    // isHidden() reports the label's own state, so it does not depend on the window being on
    // screen.
    EXPECT_TRUE(tab().findChild<QLabel*>("roots_empty")->isHidden());
    EXPECT_TRUE(tab().collect().roots[1].as_crate);
}

// A folder may be named like markup or hold a line break: the list shows it on one line as it
// is, and the settings keep the path itself.
TEST_F(SettingsTabTest, AFolderShowsLiterallyOnOneLineAndIsKeptAsItIs) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows folder names can hold neither markup brackets nor line breaks";
#endif
    const std::filesystem::path odd = dir / "<b>Deep\nHouse";
    std::filesystem::create_directories(odd);
    add(odd.string());
    const QListWidgetItem* item = folders()->item(folders()->count() - 1);
    const QString shown = QString::fromStdString((dir / "<b>Deep\\nHouse").string());
    EXPECT_EQ(item->text(), shown);
    // Qt reads a tooltip that looks like markup as rich text, where a raw <b> would be lost, so it
    // is the rendered text that has to match.
    EXPECT_EQ(rendered(item->toolTip()), shown);
    EXPECT_EQ(tab().collect().roots.back().path, odd.string());
}

// The form is made from the settings table: every setting has its editor, and a form saved
// unchanged gives back the record it showed.
TEST_F(SettingsTabTest, EverySettingOfTheTableHasAFieldAndAnUnchangedFormKeepsTheRecord) {
    // Puts data beside the table's own settings, so the record to be kept holds more than the form
    // can edit.
    cfg.extras["ui"] = Json{{"tab", 2}};
    for (const Setting& row : settings_table()) {
        EXPECT_NE(tab().findChild<QWidget*>(setting_text(row.key)), nullptr) << row.key;
    }
    EXPECT_EQ(tab().collect(), controller->config());
    tab().save();
    EXPECT_TRUE(scripted.errors.empty());
    // Reads the file back, since an equal record in memory would not show that it was written in
    // full.
    EXPECT_EQ(load_config(), cfg);
}

TEST_F(SettingsTabTest, SaveWritesTheForm) {
    // Surrounding spaces are accepted, so this is saved as 20. The "+0" below is a whole number
    // too and is saved as 0.
    field("debounce_seconds")->setText("  20 ");
    field("min_file_size")->setText("0");
    field("decision_timeout_seconds")->setText("+0");
    field("snapshot_limit")->setText("3");
    // Splitting on commas trims the parts, drops empty ones and keeps the case: this gives d, E
    // and f.
    field("skip_drives")->setText("d, E ,, f");
    // Separators alone make an empty list, not a list of empty strings.
    field("serato_processes")->setText(" , ,");
    field("serato_subcrates")->setText("  /x/Subcrates  ");
    check("auto_sync")->setChecked(false);
    check("open_window_on_startup")->setChecked(true);
    auto* collision = tab().findChild<QComboBox*>("collision_default");
    // Picks the entry by its stored value, so neither the label nor its place in the box matters.
    collision->setCurrentIndex(collision->findData("ask"));

    tab().save();
    EXPECT_TRUE(scripted.errors.empty());
    EXPECT_EQ(statuses, std::vector<QString>{"Settings saved"});
    const Config saved = load_config();
    EXPECT_FALSE(saved.auto_sync);
    EXPECT_EQ(saved.debounce_seconds, 20);
    EXPECT_EQ(saved.min_file_size, 0);
    EXPECT_EQ(saved.decision_timeout_seconds, 0);
    EXPECT_EQ(saved.snapshot_limit, 3);
    EXPECT_EQ(saved.skip_drives, (std::vector<std::string>{"d", "E", "f"}));
    EXPECT_TRUE(saved.serato_processes.empty());
    EXPECT_EQ(saved.serato_subcrates, "/x/Subcrates");
    EXPECT_EQ(saved.collision_default, "ask");
    EXPECT_TRUE(saved.open_window_on_startup);
    // The save has to reach both the file and the controller, or the two would work with different
    // settings.
    EXPECT_EQ(controller->config(), saved);
}

TEST_F(SettingsTabTest, ANumberThatIsNoWholeNumberOrOutOfRangeSavesNothing) {
    // Sets up the controller before the file is read, so that anything written during setup is not
    // taken for a save.
    tab();
    const std::string before = read_file(config_path());
    // Messages are compared by their end, so a case may give the tail alone. Text that is no whole
    // number is quoted in its message; a number out of range, such as -5, is not. The twenty nines
    // do not fit in 64 bits and get the first kind of message.
    const struct {
        const char* field;
        const char* text;
        const char* message;
    } cases[] = {
        {"debounce_seconds", "abc", "Quiet period (seconds) needs a whole number, not 'abc'."},
        {"min_file_size", "", "Minimum file size (bytes) needs a whole number, not ''."},
        {"decision_timeout_seconds", "1.5", "needs a whole number, not '1.5'."},
        {"debounce_seconds", "99999999999999999999", "not '99999999999999999999'."},
        {"debounce_seconds", "-5",
         "Quiet period (seconds) must be a whole number from 0 to 86400, not -5."},
        {"min_file_size", "-1", "Minimum file size (bytes) must be a whole number at least 0, "
                                "not -1."},
        {"snapshot_limit", "0", "Snapshots kept must be a whole number from 1 to 1000, not 0."},
    };
    for (const auto& [name, text, message] : cases) {
        // A fresh form drops the input of the case before. Without this, "abc" would still stand
        // in debounce_seconds when the min_file_size case is saved.
        tab_.reset();
        scripted.errors.clear();
        field(name)->setText(text);
        tab().save();
        ASSERT_EQ(scripted.errors.size(), 1u) << name;
        EXPECT_EQ(scripted.errors[0].title, "Invalid setting");
        EXPECT_TRUE(scripted.errors[0].text.endsWith(message))
            << scripted.errors[0].text.toStdString();
        EXPECT_EQ(field(name)->text(), text);  // the input stays for the user to fix
    }
    EXPECT_EQ(read_file(config_path()), before);
    EXPECT_EQ(controller->config(), cfg);
    EXPECT_TRUE(statuses.empty());
}

TEST_F(SettingsTabTest, FoldersAreAddedNormalisedOnceAndComeBackUnflagged) {
    cfg.roots.clear();
    EXPECT_FALSE(tab().findChild<QLabel*>("roots_empty")->isHidden());
    scripted.folders = {""};
    tab().add_folder();  // chooser cancelled
    EXPECT_TRUE(folder_lines().isEmpty());
    // With no folder in the list, the chooser starts in the home folder.
    EXPECT_EQ(scripted.chooser_starts.back(), QDir::homePath());

    const std::string house = (music / "House").string();
    // Both spellings come down to one path: the "." step and the trailing slashes go before the
    // check for duplicates, so the second add leaves one row.
    add((music / "." / "House").string());
    add(house + "//");
    EXPECT_EQ(folder_lines(), QStringList{QString::fromStdString(house)});
    EXPECT_TRUE(tab().findChild<QLabel*>("roots_empty")->isHidden());

    select_folder(0);
    tab().toggle_as_crate();
    EXPECT_TRUE(tab().collect().roots[0].as_crate);
    // Relies on the toggle having kept the row selected. Removing the row also forgets its flag,
    // so the same folder comes back below with as_crate false.
    tab().remove_folder();
    EXPECT_FALSE(tab().findChild<QLabel*>("roots_empty")->isHidden());
    add(house);
    EXPECT_FALSE(tab().collect().roots[0].as_crate);

    tab().remove_folder();  // nothing selected now: nothing happens
    EXPECT_EQ(folder_lines().size(), 1);
}

TEST_F(SettingsTabTest, MirrorAsOneCrateFlipsTheSelectedFolderAndSaysSo) {
    tab().toggle_as_crate();
    ASSERT_EQ(scripted.informed.size(), 1u);
    EXPECT_EQ(scripted.informed[0].text, "Select a folder first.");

    select_folder(0);
    const QString path = QString::fromStdString(music.string());
    tab().toggle_as_crate();
    EXPECT_EQ(folder_lines(), QStringList{path + "  (as one crate)"});
    tab().toggle_as_crate();
    // A message names the state the folder has just taken on, so two toggles give two different
    // texts.
    EXPECT_EQ(statuses, (std::vector<QString>{"Folder " + path + ": as one crate",
                                              "Folder " + path + ": matched to Audio crates"}));
    EXPECT_FALSE(tab().collect().roots[0].as_crate);
    EXPECT_EQ(folder_lines(), QStringList{path});
}

TEST_F(SettingsTabTest, SavingWithNoFoldersWritesAnEmptyList) {
    select_folder(0);
    tab().remove_folder();
    tab().save();
    // An empty list is a setting in its own right: loading must not bring back the removed folder.
    EXPECT_TRUE(load_config().roots.empty());
}

TEST_F(SettingsTabTest, RevertShowsTheFileAgain) {
    Config on_disk = cfg;
    on_disk.debounce_seconds = 42;
    on_disk.roots = {{music.string(), true}};
    field("debounce_seconds")->setText("99");
    add((dir / "Other").string());
    tab().save();
    // Writes past the controller. The last save gave it 99, the form now says 77 and the file says
    // 42, so a 42 after revert() can have come from the file alone.
    save_config(on_disk);
    field("debounce_seconds")->setText("77");

    tab().revert();
    EXPECT_EQ(field("debounce_seconds")->text(), "42");
    EXPECT_EQ(folder_lines(),
              QStringList{QString::fromStdString(music.string()) + "  (as one crate)"});
    EXPECT_TRUE(tab().collect().roots[0].as_crate);
    EXPECT_EQ(controller->config().debounce_seconds, 42);
    // The status line no longer claims the last save.
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], "Settings saved");
    EXPECT_NE(statuses[1], "Settings saved");
}

TEST_F(SettingsTabTest, BrowseTakesTheChosenFolderAsItIs) {
    // Unlike a music folder, this path is not normalised: the "." step stays in the field.
    scripted.folders = {"/picked/./Subcrates"};
    tab().browse_subcrates();
    EXPECT_EQ(scripted.chooser_starts.back(), QString::fromStdString(subcrates.string()));
    EXPECT_EQ(field("serato_subcrates")->text(), "/picked/./Subcrates");
}

}  // namespace
}  // namespace tarvel
