#include "ui/prompts.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "widget_helpers.hpp"

namespace tarvel {
namespace {

using testing::answer_message_box;
using testing::rendered;

// The texts name crates, folders and files, which a message box would take for markup when
// they look like it: every box shows its text as it is.
TEST(Prompts, MessageBoxesShowTheirTextAsItIs) {
    const QString text = QStringLiteral("Could not write <b>House</b>.crate <img src=cover.png>");
    const Prompts prompts = dialog_prompts();
    bool answer = false;
    const struct {
        std::function<void()> show;
        QMessageBox::StandardButton button;
    } boxes[] = {
        {[&] { prompts.inform(nullptr, "Tarvel", text); }, QMessageBox::Ok},
        {[&] { prompts.error(nullptr, "Tarvel", text); }, QMessageBox::Ok},
        {[&] { answer = prompts.ask(nullptr, "Tarvel", text); }, QMessageBox::Yes},
    };
    for (const auto& box : boxes) {
        const auto seen = answer_message_box(box.show, box.button);
        EXPECT_EQ(rendered(seen.text, seen.format), text);
    }
    EXPECT_TRUE(answer);
}

}  // namespace
}  // namespace tarvel
