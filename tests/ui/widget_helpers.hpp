// Helpers for widget tests: answering the modal message boxes an action opens, and letting
// the event loop run until something has happened.
#pragma once

#include <chrono>
#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMessageBox>
#include <QString>
#include <QTextDocument>
#include <QTimer>

namespace tarvel::testing {

struct SeenBox {
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
};

// Runs `action`, pressing `button` in the modal message box it opens; gives what the box
// showed (empty when none opened).
inline SeenBox answer_message_box(const std::function<void()>& action,
                                  QMessageBox::StandardButton button = QMessageBox::Ok) {
    SeenBox seen;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        watcher.stop();
        seen = {box->windowTitle(), box->text(), box->textFormat()};
        box->button(button)->click();
    });
    watcher.start();
    action();
    return seen;
}

// What `text` shows on screen where it is taken as `format` (tooltips take it as
// Qt::AutoText): text the toolkit takes for rich text as the characters it renders (a picture
// is U+FFFC, a tag is nothing), other text as it is.
inline QString rendered(const QString& text, Qt::TextFormat format = Qt::AutoText) {
    const bool rich =
        format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich) return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// Processes events until `done` holds or `limit` passed; gives whether it holds.
inline bool process_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Deletes the widgets whose deletion was scheduled.
inline void run_deferred_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace tarvel::testing
