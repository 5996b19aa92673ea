#include "ui/prompts.hpp"

#include <QFileDialog>
#include <QMessageBox>

namespace tarvel {

namespace {

// A message box that shows its text as it is: the texts name crates, folders and files, and
// a message box would take one that starts like a tag ("<b>x</b>") for rich text.
QMessageBox::StandardButton plain_box(QMessageBox::Icon icon, QWidget* parent,
                                      const QString& title, const QString& text,
                                      QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

Prompts dialog_prompts() {
    Prompts prompts;
    prompts.ask = [](QWidget* parent, const QString& title, const QString& text) {
        return plain_box(QMessageBox::Question, parent, title, text,
                         QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    prompts.inform = [](QWidget* parent, const QString& title, const QString& text) {
        plain_box(QMessageBox::Information, parent, title, text, QMessageBox::Ok);
    };
    prompts.error = [](QWidget* parent, const QString& title, const QString& text) {
        plain_box(QMessageBox::Critical, parent, title, text, QMessageBox::Ok);
    };
    prompts.choose_folder = [](QWidget* parent, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, title, start);
    };
    return prompts;
}

}  // namespace tarvel
