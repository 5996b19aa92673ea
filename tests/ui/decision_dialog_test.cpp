/*
 * Drives the dialog that puts a Decision to the user and checks what each way of leaving it
 * answers: a button, Return in the field, Escape, the close box, or deletion by its owner. The
 * fixture opens the dialog under a parent widget and records each call of the answer callback; the
 * tests click and type on the real widgets, then compare the record. Questions are built by hand,
 * or taken from the event a real decider posts when the check of the name matters. A test has to
 * call open() before the other helpers, which work on the open dialog. The placement arithmetic is
 * tested apart, without a dialog.
 */
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/decisions.hpp"
#include "ui/decision_dialog.hpp"
#include "widget_helpers.hpp"

namespace tarvel {
namespace {

using testing::run_deferred_deletes;

// One call of the dialog's callback, copied so that it can be checked after the dialog is gone.
struct Answer {
    std::string id;
    std::string key;
    std::string value;
};

// The default is the middle option, so marking the first button by mistake would be noticed.
std::shared_ptr<const Decision> drive_question() {
    return std::make_shared<Decision>(
        DecisionKind::drive, "New drive detected",
        "Drive E\\ appears to contain music. Mirror its folders into E\\_Serato_\\Subcrates?",
        std::vector<DecisionOption>{{"mirror", "Mirror drive E\\"},
                                    {"skip", "Skip for now"},
                                    {"skip_all", "Never mirror E\\"}},
        "skip");
}

// Has an entry field with a caption and a proposed text, and a default ("keep") that needs no
// text; tests use this to see which answers carry the field's text.
std::shared_ptr<const Decision> rename_question() {
    return std::make_shared<Decision>(
        DecisionKind::collision, "Crate name collision", "Two folders produce crate names ...",
        std::vector<DecisionOption>{{"keep", "Keep House (3 tracks)"},
                                    {"skip_house", "Skip house (1 tracks)"},
                                    {"rename_disk_house", "Rename folder on disk"},
                                    {"rename_crate_house", "Rename crate only"}},
        "keep", DecisionEntry{"Rename folder to", "house_1"});
}

// The collision question as a sync asks it, with the check of its rename field.
std::shared_ptr<const Decision> asked_collision() {
    Config cfg;
    cfg.collision_default = "ask";
    const SettingsSource settings = [cfg] { return cfg; };
    EventBus bus;
    DecisionServer server(bus, -1, settings);  // answers at once, after posting the question
    // The names and counts here return in the question: the button "Keep House (5 tracks)" and the
    // key "rename_crate_house".
    UiDecider(server, settings).resolve_collision({"House", 5, {{"house", 3, "/music/house"}}});
    // Nobody has to answer, so the call above has returned and its event is waiting in the bus.
    // The returned pointer keeps the question alive after the bus and the server are gone.
    for (Event& event : bus.drain()) {
        if (auto* asked = std::get_if<DecisionRequested>(&event)) return asked->decision;
    }
    return nullptr;
}

class DecisionDialogTest : public ::testing::Test {
  protected:
    // `parent` owns the dialog, and `dialog` turns null by itself once it is deleted, which lets a
    // test observe the deletion. The callback writes into the fixture.
    DecisionDialog* open(std::shared_ptr<const Decision> decision) {
        dialog = new DecisionDialog(
            &parent, std::move(decision),
            [this](const Decision& d, const std::string& key, const std::string& value) {
                answers.push_back({d.id, key, value});
            });
        return dialog;
    }
    // Searches all descendants, so while the confirmation box is open its own buttons are in the
    // list too.
    QList<QPushButton*> buttons() const { return dialog->findChildren<QPushButton*>(); }
    // Matches the whole label; null when no button has it.
    QPushButton* button(const QString& label) const {
        for (QPushButton* candidate : buttons()) {
            if (candidate->text() == label) return candidate;
        }
        return nullptr;
    }
    void press(QWidget* target, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // Delivered before the call returns, so a test can check the effect on the next line
        // without running an event loop.
        QCoreApplication::sendEvent(target, &press);
    }
    // Gives the confirmation box, or null when none opened. This works because the box opens
    // without blocking; a box that ran its own event loop would hold up the key press.
    QMessageBox* dismiss_with_escape() {
        press(dialog, Qt::Key_Escape);
        return dialog->findChild<QMessageBox*>();
    }

    // Declared first and so destroyed last, taking a dialog that is still open with it. By then
    // `answers` is gone, so it matters that a deleted dialog answers nothing.
    QWidget parent;
    QPointer<DecisionDialog> dialog;
    std::vector<Answer> answers;
};

TEST_F(DecisionDialogTest, ShowsTheQuestionWithItsButtonsInOrderAndTheDefaultMarked) {
    const auto decision = drive_question();
    open(decision);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "New drive detected");
    EXPECT_EQ(dialog->findChild<QLabel*>("message")->text().toStdString(), decision->message);
    EXPECT_LE(dialog->findChild<QLabel*>("message")->width(), 480);
    // A question without an entry gets no field, and its answer below has an empty value.
    EXPECT_EQ(dialog->findChild<QLineEdit*>(), nullptr);

    std::vector<std::string> labels;
    for (QPushButton* shown : buttons()) labels.push_back(shown->text().toStdString());
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Mirror drive E\\", "Skip for now", "Never mirror E\\"}));
    EXPECT_TRUE(button("Skip for now")->isDefault());
    EXPECT_FALSE(button("Mirror drive E\\")->isDefault());

    button("Never mirror E\\")->click();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].id, decision->id);
    EXPECT_EQ(answers[0].key, "skip_all");
    EXPECT_EQ(answers[0].value, "");
    EXPECT_FALSE(dialog->isVisible());
    // The answer hides the dialog at once, but the object goes only with the deferred deletes, so
    // it is still there until they run.
    run_deferred_deletes();
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(DecisionDialogTest, ReturnInTheFieldAnswersTheDefaultWithTheFieldsText) {
    open(rename_question());
    EXPECT_EQ(dialog->findChild<QLabel*>("entry_caption")->text(), "Rename folder to:");
    auto* field = dialog->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "house_1");
    // Differs from the proposed "house_1", so the answer shows that the text is read when Return
    // is pressed.
    field->setText("house_old");
    press(field, Qt::Key_Return);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].key, "keep");
    EXPECT_EQ(answers[0].value, "house_old");
}

TEST_F(DecisionDialogTest, AButtonAnswersWithTheFieldsText) {
    open(rename_question());
    dialog->findChild<QLineEdit*>()->setText("House 2");
    button("Rename folder on disk")->click();
    // The key comes from the button and the value from the field as it is now, not from the
    // proposed text.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].key, "rename_disk_house");
    EXPECT_EQ(answers[0].value, "House 2");
}

// Only a plain name can become a crate's or a folder's: while the field holds anything else
// the rename buttons are off and the field says why; the other answers stay open.
TEST_F(DecisionDialogTest, ARenameWaitsForANewNameThatIsAPlainName) {
    open(asked_collision());
    auto* field = dialog->findChild<QLineEdit*>();
    auto* problem = dialog->findChild<QLabel*>("entry_problem");
    ASSERT_NE(field, nullptr);
    ASSERT_NE(problem, nullptr);
    // The proposed name passes the check, so the dialog opens without a complaint. isHidden() asks
    // about the label itself, whether or not its window is showing.
    EXPECT_TRUE(problem->isHidden());
    const char* const renames[] = {"Rename folder on disk", "Rename crate only"};
    // Empty, only blanks, either separator on every host, the parent folder, a line break, and an
    // invisible character that reverses the text direction.
    std::vector<const char*> refused{"", "   ", "a/b", "a\\b", "..", "x\ny", "x\u202Ey"};
    // A reserved device name on Windows, an ordinary name elsewhere.
    if (host_path_style() == PathStyle::windows) refused.push_back("CON");
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        field->setText(QString::fromUtf8(text));
        for (const char* rename : renames) {
            EXPECT_FALSE(button(rename)->isEnabled());
            // Clicking a disabled button does nothing; the empty record after the loop confirms
            // that no refused name got through.
            button(rename)->click();
        }
        EXPECT_FALSE(problem->isHidden());
        EXPECT_FALSE(problem->text().isEmpty());
        EXPECT_TRUE(button("Keep House (5 tracks)")->isEnabled());
    }
    EXPECT_TRUE(answers.empty());

    // A good name after refused ones clears the complaint and turns the buttons on again, so the
    // check runs on each change of the text.
    field->setText(QStringLiteral("house_2"));
    EXPECT_TRUE(problem->isHidden());
    EXPECT_TRUE(button(renames[0])->isEnabled());
    button(renames[1])->click();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].key, "rename_crate_house");
    EXPECT_EQ(answers[0].value, "house_2");
}

TEST_F(DecisionDialogTest, TheFieldSaysWhyANameIsRefused) {
    open(asked_collision());
    dialog->findChild<QLineEdit*>()->setText("Music/house");
    EXPECT_EQ(dialog->findChild<QLabel*>("entry_problem")->text(),
              "The new folder name holds a path separator.");
}

TEST_F(DecisionDialogTest, EscapeAsksWhetherToApplyTheDefaultAndYesAnswersIt) {
    open(drive_question());
    QMessageBox* box = dismiss_with_escape();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "New drive detected");
    // The box names the default by its button's label, not by its key "skip".
    EXPECT_EQ(box->text(), "No choice was made.\n\nApply the default (\"Skip for now\")?");
    // Escape alone answers nothing; the answer comes with the box's button.
    EXPECT_TRUE(answers.empty());
    box->button(QMessageBox::Yes)->click();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].key, "skip");
    EXPECT_FALSE(dialog->isVisible());
}

// Nothing else could answer a question whose dialog is gone, so No answers the default too.
TEST_F(DecisionDialogTest, NoAfterTheCloseBoxClosesTheDialogAndStillAnswersTheDefault) {
    open(rename_question());
    dialog->close();
    // The first close is held back: the dialog stays until the box it opened is answered.
    EXPECT_TRUE(dialog->isVisible());
    auto* box = dialog->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::No)->click();
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].key, "keep");
    // Empty although the field still holds "house_1": a default applied through the box carries no
    // text, unlike Return in the field.
    EXPECT_EQ(answers[0].value, "");
}

TEST_F(DecisionDialogTest, ADefaultKeyWithoutItsOptionShowsTheKeyAndNoDefaultButton) {
    // "wait" is not among the options, so there is no button to mark and no label to quote; the
    // box falls back to the key.
    open(std::make_shared<Decision>(DecisionKind::serato, "Serato is running", "Serato is open.",
                                    std::vector<DecisionOption>{{"sync", "Sync anyway"}}, "wait"));
    EXPECT_FALSE(button("Sync anyway")->isDefault());
    QMessageBox* box = dismiss_with_escape();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "No choice was made.\n\nApply the default (\"wait\")?");
}

TEST_F(DecisionDialogTest, DestroyedByItsOwnerItAnswersNothing) {
    open(drive_question());
    // Deleting skips the closing steps, so neither the confirmation nor the default answer takes
    // place.
    delete dialog.data();
    EXPECT_TRUE(answers.empty());
}

TEST_F(DecisionDialogTest, NeverOpensAtANegativePositionOverAWindowOffScreen) {
    // The window ends at x -2200 and y -1400, so a dialog centred on it would lie wholly off the
    // screen.
    parent.setGeometry(-3000, -2000, 800, 600);
    open(drive_question());
    EXPECT_GE(dialog->x(), 0);
    EXPECT_GE(dialog->y(), 0);
}

TEST(DialogPosition, CentresAcrossAndAThirdDownRoundingDownAndNeverNegative) {
    struct Case {
        std::optional<QRect> parent;
        QSize size;
        QPoint expected;
    };
    // The first case gives 100 + (800 - 400) / 2 = 300 and 100 + (600 - 200) / 3 = 233.3, so 233.
    // In the second the dialog is larger than its parent: 849.5 and 966.7 become 849 and 966,
    // where cutting the negative offsets towards zero would give 850 and 967. The next two come
    // out negative and are raised to 0. Without a parent the position is fixed at (200, 200).
    const std::vector<Case> cases{
        {QRect(100, 100, 800, 600), QSize(400, 200), QPoint(300, 233)},
        {QRect(1000, 1000, 100, 100), QSize(401, 200), QPoint(849, 966)},
        {QRect(-2000, -1500, 800, 600), QSize(400, 200), QPoint(0, 0)},
        {QRect(0, 0, 100, 100), QSize(400, 400), QPoint(0, 0)},
        {std::nullopt, QSize(400, 200), QPoint(200, 200)},
    };
    for (const Case& c : cases) {
        // The message prints -1 as the x of a case without a parent.
        EXPECT_EQ(dialog_position(c.parent, c.size), c.expected)
            << (c.parent ? c.parent->x() : -1) << " " << c.size.width();
    }
}

}  // namespace
}  // namespace tarvel
