/*
 * Lists the snapshots in a modal dialog and passes the user's answer to a callback. The
 * constructor builds the widgets, shows the dialog and places it, so the caller gets control back
 * before anything is chosen. The list rows are added in the order of entries_, which lets choose
 * use a row number as an index into it. choose and reject both end in finish, which closes the
 * dialog and then calls back.
 */
#include "ui/restore_dialog.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/display.hpp"

namespace tarvel {

namespace {

// Only a count of exactly 1 drops the "s": "1 crate", but "0 crates" and "2 crates".
QString counted(std::int64_t count, const char* noun) {
    return QStringLiteral("%1 %2%3").arg(count).arg(noun).arg(count == 1 ? "" : "s");
}

// Division rounded towards minus infinity, so a dialog larger than its parent moves up and
// left by the right amount.
int floor_div(int value, int divisor) {
    // C++ division rounds towards zero: -5 / 2 gives -2 with a remainder, which is lowered to -3
    // here. The correction holds for a positive divisor; the callers pass 2 and 3.
    const int quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

}  // namespace

QString restore_line(const SnapshotVersion& entry) {
    // The build number is padded to four digits, not cut: 12 becomes "0012" and 12345 stays whole.
    QString line = QStringLiteral("build %1  %2")
                       .arg(entry.snapshot.build, 4, 10, QLatin1Char('0'))
                       .arg(shown_text(entry.snapshot.stamp));
    if (entry.counts) {
        line += QStringLiteral("   %1, %2")
                    .arg(counted(entry.counts->crates, "crate"))
                    .arg(counted(entry.counts->tracks, "track"));
    }
    return line;
}

RestoreDialog::RestoreDialog(QWidget* parent, std::vector<SnapshotVersion> entries,
                             Callback callback)
    : QDialog(parent), entries_(std::move(entries)), callback_(std::move(callback)) {
    // The dialog deletes itself, so it has to be created with new, not on the stack.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Restore previous version"));
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);
    layout->addWidget(new QLabel(QStringLiteral("Choose a snapshot to restore:"), this));
    layout->addSpacing(6);

    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const QFontMetrics metrics = list_->fontMetrics();
    list_->setMinimumSize(72 * metrics.averageCharWidth(), 12 * metrics.lineSpacing());
    for (const SnapshotVersion& entry : entries_) list_->addItem(restore_line(entry));
    // With the first row selected, Restore works at once; an empty list leaves no selection, and
    // choose then does nothing.
    if (list_->count() > 0) list_->setCurrentRow(0);
    layout->addWidget(list_, 1);
    layout->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* restore = new QPushButton(QStringLiteral("Restore"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(restore);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(restore, &QPushButton::clicked, this, &RestoreDialog::choose);
    connect(cancel, &QPushButton::clicked, this, &RestoreDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, &RestoreDialog::choose);

    show();
    // Placed once shown, when the dialog has its final size.
    place_over_parent();
}

void RestoreDialog::choose() {
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) return;
    const int row = list_->row(selected.front());
    finish(entries_.at(static_cast<std::size_t>(row)));
}

void RestoreDialog::reject() {
    finish(std::nullopt);
}

void RestoreDialog::finish(std::optional<SnapshotVersion> chosen) {
    // Taken out first so that a second button press while closing cannot call back again.
    Callback callback = std::move(callback_);
    // A moved-from std::function may still hold something, so it is cleared explicitly; the test
    // below then fails on a second call.
    callback_ = nullptr;
    close();
    if (callback) callback(std::move(chosen));
}

void RestoreDialog::closeEvent(QCloseEvent* event) {
    // Closing is never a cancel by itself: QDialog's own handler would reject.
    event->accept();
}

void RestoreDialog::place_over_parent() {
    ensurePolished();
    adjustSize();
    int x = 200;
    int y = 200;
    if (const QWidget* owner = parentWidget()) {
        const QRect frame = owner->window()->frameGeometry();
        // Half of the spare width goes to the left: a 500 wide dialog over an 800 wide frame at x
        // = 100 lands at 250. Below, a third of the spare height goes above, so the dialog sits
        // higher than the middle.
        x = frame.x() + floor_div(frame.width() - width(), 2);
        y = frame.y() + floor_div(frame.height() - height(), 3);
    }
    // A dialog larger than its parent can get a negative position, which would hide its title bar
    // or left edge: 10 + floor_div(-100, 2) is -40 and becomes 0.
    move(std::max(x, 0), std::max(y, 0));
}

}  // namespace tarvel
