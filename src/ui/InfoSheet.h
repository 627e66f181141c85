#pragma once
// The informations sheet: the package's rich-text description, shown window-modal over the
// main window.
#include <QDialog>

class QLabel;
class QTextEdit;

namespace korvun::ui {

class InfoSheet : public QDialog {
    Q_OBJECT
  public:
    explicit InfoSheet(QWidget* parent);

    /// Loads the description (an .rtfd folder or an .rtf file). False leaves the view as it was.
    bool loadDescription(const QString& path);
    QTextEdit* infoView() const { return infoView_; }
    /// Who signed the package, under the description; in red when it cannot be trusted.
    void setSignature(const QString& text, bool untrusted);
    QLabel* signatureLabel() const { return signatureLabel_; }

  private:
    QTextEdit* infoView_;
    QLabel* signatureLabel_;
};

} // namespace korvun::ui
