// The questions and message boxes the tabs put to the user, replaceable so that tests answer
// them without a person.
#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace tarvel {

struct Prompts {
    // A yes/no question; true for Yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> inform;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> error;
    // A folder chooser; an empty text when nothing was chosen.
    std::function<QString(QWidget* parent, const QString& title, const QString& start)>
        choose_folder;
};

// Prompts shown with the toolkit's message boxes and folder chooser.
Prompts dialog_prompts();

}  // namespace tarvel
