#pragma once
// A push button whose text is cut short with an ellipsis when the window leaves it less room
// than its whole text needs, so that a long product name never pushes the window wider.
#include <QPushButton>

namespace korvun::ui {

class ElidingButton : public QPushButton {
    Q_OBJECT
  public:
    explicit ElidingButton(QWidget* parent = nullptr);

    /// The whole text, shown literally (an "&" is no shortcut mark).
    void setFullText(const QString& text);
    QString fullText() const { return fullText_; }
    /// The text as it is shown now, possibly cut short.
    QString shownText() const { return shownText_; }

    /// Room for the whole text.
    QSize sizeHint() const override;
    /// Room for the first word and the ellipsis.
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QSize sizeForText(const QString& text) const;
    void elideToWidth();

    QString fullText_;
    QString shownText_;
};

} // namespace korvun::ui
