#include "ui/elided_label.hpp"

#include <QFontMetrics>
#include <QResizeEvent>

#include "ui/display.hpp"

namespace tarvel {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    // Status lines name crates and folders, which must never be taken for markup.
    setTextFormat(Qt::PlainText);
    set_full_text(text);
}

void ElidedLabel::set_full_text(const QString& text) {
    full_ = text;
    setToolTip(plain_tooltip(text));
    refit();
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(full_) + margins.left() + margins.right() + 2,
            QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::refit() {
    // Before the first layout there is no room to fit to yet.
    if (!testAttribute(Qt::WA_Resized) && !isVisible()) {
        setText(full_);
        return;
    }
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width()));
}

}  // namespace tarvel
