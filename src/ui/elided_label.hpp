// A one-line label that shortens its text with "…" to the room it gets, with the whole text as
// its tooltip, so a status line never widens the window nor runs off its edge.
#pragma once

#include <QLabel>
#include <QString>

namespace tarvel {

class ElidedLabel : public QLabel {
  public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void set_full_text(const QString& text);
    const QString& full_text() const { return full_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void refit();
    QString full_;
};

}  // namespace tarvel
