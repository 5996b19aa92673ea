/*
 * Checks the log tab's two parts through its named widgets: the running log and the history of
 * syncs. Entries come in through append_line, are capped at 500, and can be filtered to problems
 * without being lost; the text view shows the result. A sync is built up in steps, begin_sync,
 * then add_crate for each crate, then finish_sync, which is when the tests look at its row. The
 * helpers turn both views into plain string lists, so a check compares whole contents, order
 * included.
 */
#include "ui/log_tab.hpp"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTreeView>

#include <gtest/gtest.h>

namespace tarvel {
namespace {

// An empty view gives one empty string, not an empty list, since splitting "" yields a single
// part.
QStringList lines_of(const LogTab& tab) {
    return tab.findChild<QPlainTextEdit*>("log_view")->toPlainText().split('\n');
}

// Takes the format of the line's first run of text, so a line is judged by how it starts.
QTextCharFormat format_of_line(const LogTab& tab, int line) {
    const QTextBlock block =
        tab.findChild<QPlainTextEdit*>("log_view")->document()->findBlockByNumber(line);
    return block.begin().fragment().charFormat();
}

QString header_of(const LogTab& tab) {
    return tab.findChild<QLabel*>("log_empty")->text();
}

TEST(LogTab, LinesShowTimeLevelAndMessageWithHighlightedLevelsInColour) {
    LogTab tab;
    EXPECT_EQ(header_of(tab), "No log entries yet.");
    tab.append_line({"14:05:09", "INFO", "Tarvel running"});
    tab.append_line({"14:05:10", "WARNING", "w"});
    tab.append_line({"14:05:11", "ERROR", "e"});
    tab.append_line({"14:05:12", "CRITICAL", "c"});
    // A plain line after the bold red one shows that neither colour nor weight carries over to the
    // next entry.
    tab.append_line({"14:05:13", "INFO", "after"});
    EXPECT_EQ(lines_of(tab), (QStringList{"[14:05:09] INFO Tarvel running", "[14:05:10] WARNING w",
                                          "[14:05:11] ERROR e", "[14:05:12] CRITICAL c",
                                          "[14:05:13] INFO after"}));
    EXPECT_EQ(header_of(tab), "");

    const struct {
        int line;
        const char* colour;  // nullptr: the view's own colour
        bool bold;
    } cases[] = {{0, nullptr, false},
                 {1, "#b8860b", false},
                 {2, "#b22222", false},
                 {3, "#8b0000", true},
                 {4, nullptr, false}};
    for (const auto& [line, colour, bold] : cases) {
        const QTextCharFormat format = format_of_line(tab, line);
        if (colour) {
            EXPECT_EQ(format.foreground().color().name(), colour) << line;
        } else {
            // Checks that no colour is set at all, since the view's own colour depends on the
            // palette.
            EXPECT_FALSE(format.hasProperty(QTextFormat::ForegroundBrush)) << line;
        }
        EXPECT_EQ(format.fontWeight() == QFont::Bold, bold) << line;
    }
}

// One entry becomes two lines in the view. The level stands on the first, yet the colour is on the
// second.
TEST(LogTab, OnlyTheLastLineOfAMessageWithLineBreaksIsColoured) {
    LogTab tab;
    tab.append_line({"10:00:00", "ERROR", "first\nsecond"});
    EXPECT_EQ(lines_of(tab), (QStringList{"[10:00:00] ERROR first", "second"}));
    EXPECT_FALSE(format_of_line(tab, 0).hasProperty(QTextFormat::ForegroundBrush));
    EXPECT_EQ(format_of_line(tab, 1).foreground().color().name(), "#b22222");
}

TEST(LogTab, KeepsTheLast500EntriesScrolledToTheEnd) {
    LogTab tab;
    // The view needs a real size and must be shown, or the scroll bar would have no dependable
    // range to check.
    tab.resize(400, 300);
    tab.show();
    // 600 entries against a cap of 500 drop the first 100, so 101 is the oldest left.
    for (int i = 1; i <= 600; ++i) tab.append_line({"10:00:00", "INFO", std::to_string(i)});
    const QStringList lines = lines_of(tab);
    ASSERT_EQ(lines.size(), 500);
    EXPECT_EQ(lines.front(), "[10:00:00] INFO 101");
    EXPECT_EQ(lines.back(), "[10:00:00] INFO 600");
    const QScrollBar* bar = tab.findChild<QPlainTextEdit*>("log_view")->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // An entry of several lines leaves as a whole once it is the oldest.
    LogTab multi;
    // The two-line entry and 500 more make 501, one too many. Both "a" and "b" must go; dropping a
    // single line would leave "b" in front.
    multi.append_line({"10:00:00", "INFO", "a\nb"});
    for (int i = 1; i <= 500; ++i) multi.append_line({"10:00:00", "INFO", std::to_string(i)});
    EXPECT_EQ(lines_of(multi).size(), 500);
    EXPECT_EQ(lines_of(multi).front(), "[10:00:00] INFO 1");
}

TEST(LogTab, TheFilterShowsOnlyWarningsAndErrorsAndBackEverything) {
    LogTab tab;
    tab.append_line({"10:00:00", "INFO", "Sync finished: Created House"});
    tab.append_line({"10:00:01", "WARNING", "house (1 track) is not synced"});
    // Index 1 is the choice that shows only problems, index 0 shows everything.
    tab.findChild<QComboBox*>("log_filter")->setCurrentIndex(1);
    EXPECT_EQ(lines_of(tab), QStringList{"[10:00:01] WARNING house (1 track) is not synced"});
    // Added while the filter is on: kept but not shown, and back among the four lines once the
    // filter is off.
    tab.append_line({"10:00:02", "INFO", "watching"});
    tab.append_line({"10:00:03", "ERROR", "Sync failed: disk gone"});
    EXPECT_EQ(lines_of(tab), (QStringList{"[10:00:01] WARNING house (1 track) is not synced",
                                          "[10:00:03] ERROR Sync failed: disk gone"}));
    EXPECT_EQ(format_of_line(tab, 1).foreground().color().name(), "#b22222");
    // Called directly, not through the box, which must still follow to index 0.
    tab.show_only_problems(false);
    EXPECT_EQ(lines_of(tab).size(), 4);
    EXPECT_EQ(tab.findChild<QComboBox*>("log_filter")->currentIndex(), 0);

    // The cap counts every entry, shown or not.
    tab.show_only_problems(true);
    // The 500 new entries push out the four older ones, the warning and the error among them, so
    // the filtered view has nothing left to show.
    for (int i = 1; i <= 500; ++i) tab.append_line({"10:00:04", "INFO", std::to_string(i)});
    EXPECT_EQ(lines_of(tab), QStringList{""});
    tab.show_only_problems(false);
    EXPECT_EQ(lines_of(tab).size(), 500);
    EXPECT_EQ(lines_of(tab).front(), "[10:00:04] INFO 1");
}

TEST(LogTab, ClearEmptiesTheViewAndStartsANewCount) {
    LogTab tab;
    for (int i = 1; i <= 300; ++i) tab.append_line({"10:00:00", "INFO", std::to_string(i)});
    for (auto* button : tab.findChildren<QPushButton*>()) {
        if (button->text() == "Clear log") button->click();
    }
    EXPECT_EQ(tab.findChild<QPlainTextEdit*>("log_view")->toPlainText(), "");
    EXPECT_EQ(header_of(tab), "No log entries yet.");

    // Were the 300 cleared entries still counted, the cap would drop new ones too early and entry
    // 1 would be gone.
    for (int i = 1; i <= 500; ++i) tab.append_line({"10:00:00", "INFO", std::to_string(i)});
    EXPECT_EQ(lines_of(tab).size(), 500);
    EXPECT_EQ(lines_of(tab).front(), "[10:00:00] INFO 1");
}

// The history as shown: each sync's row, then its crates indented.
QStringList history_of(const LogTab& tab) {
    const QAbstractItemModel& model = *tab.findChild<QTreeView*>("sync_history")->model();
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex sync = model.index(row, 0);
        rows << sync.data().toString();
        for (int crate = 0; crate < model.rowCount(sync); ++crate) {
            rows << "  " + model.index(crate, 0, sync).data().toString();
        }
    }
    return rows;
}

// A row without a colour of its own also reads "#000000", the name of a default QColor.
QString colour_of(const LogTab& tab, int row) {
    const QAbstractItemModel& model = *tab.findChild<QTreeView*>("sync_history")->model();
    return model.index(row, 0).data(Qt::ForegroundRole).value<QColor>().name();
}

TEST(LogTab, EachSyncIsOneRowWithItsResultThatOpensToTheCratesItChangedFailuresFirst) {
    LogTab tab;
    tab.begin_sync();
    // The last two numbers are the crate's place and the total, 1 of 4 up to 4 of 4. In the
    // history "%%" becomes an arrow between the levels and the ".crate" ending is dropped.
    tab.add_crate({"House%%Deep.crate", CrateAction::create, 3, 1, 4});
    // A skipped crate counts in the total but gets neither a row nor a mention in the summary.
    tab.add_crate({"Techno.crate", CrateAction::skip, 2, 2, 4});
    tab.add_crate({"Old.crate", CrateAction::remove, 0, 3, 4});
    tab.add_crate({"Full.crate", CrateAction::write_failed, 1, 4, 4, "disk full"});
    tab.finish_sync({}, "11:02");
    // One failed crate is enough to turn the row red, although finish_sync is given no error.
    EXPECT_EQ(colour_of(tab, 0), "#b22222");

    // begin_sync starts an empty list, so the crates of the first sync do not show up again here.
    // Rows with the same action keep the order they came in, Techno before Acid.
    tab.begin_sync();
    tab.add_crate({"Techno.crate", CrateAction::update, 2, 1, 2});
    tab.add_crate({"Acid.crate", CrateAction::update, 2, 2, 2});
    tab.finish_sync({}, "11:05");
    tab.begin_sync();
    tab.finish_sync({}, "11:06");
    // There is no begin_sync before this one; it still gets a row of its own, with no crates under
    // it.
    tab.finish_sync({"", "sync failed"}, "11:07");  // failed before it had a plan
    EXPECT_EQ(history_of(tab),
              (QStringList{"11:02  1 crate failed, 1 crate created, 1 crate deleted",
                           "  Error Full: disk full", "  Created House ▸ Deep", "  Deleted Old",
                           "11:05  2 crates updated", "  Updated Techno", "  Updated Acid",
                           "11:06  Nothing to change", "11:07  Failed"}));
    EXPECT_EQ(colour_of(tab, 1), "#000000");
    EXPECT_EQ(colour_of(tab, 3), "#b22222");
}

// A crate's name and a failure's message show on the crate's one line, whatever they hold.
TEST(LogTab, ASyncsCratesShowOnOneLineEach) {
    LogTab tab;
    tab.begin_sync();
    // Only the name loses its ".crate" ending; the message keeps it. The line breaks in both
    // become a visible \n.
    tab.add_crate({"Deep\n[DELETE] Genre1.crate", CrateAction::write_failed, 1, 1, 1,
                   "cannot write Deep\n[DELETE] Genre1.crate"});
    tab.finish_sync({}, "11:02");
    EXPECT_EQ(history_of(tab), (QStringList{"11:02  1 crate failed",
                                            "  Error Deep\\n[DELETE] Genre1: cannot write "
                                            "Deep\\n[DELETE] Genre1.crate"}));
}

}  // namespace
}  // namespace tarvel
