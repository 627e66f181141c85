#pragma once
// The open panel. An application (a folder that holds Contents) is one item here, as it is for
// a drop: double-clicking it, or pressing Return or "Choose" on it, picks it and never walks
// into it. A plain folder is walked into, unless plain folders are acceptable targets.
#include <QFileDialog>

class QAbstractItemView;
class QPushButton;

namespace korvun::ui {

class TargetDialog : public QFileDialog {
    Q_OBJECT
  public:
    /// acceptFolder: a plain folder may be chosen too, as the drop view would take it.
    explicit TargetDialog(QWidget* parent, bool acceptFolder = false);

    /// The item the user chose; empty until the dialog is accepted.
    QString chosenPath() const { return chosenPath_; }
    QPushButton* acceptButton() const;
    /// The accept button's text for an item that is picked, not opened.
    static QString chooseText();

  public slots:
    void accept() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool isChoosableFolder(const QString& path) const;
    /// The bundle the view's index shows; empty for anything else.
    static QString bundleAt(const QModelIndex& index);
    void choose(const QString& path);
    void relabelAcceptButton();

    bool acceptFolder_;
    QString chosenPath_;
};

} // namespace korvun::ui
