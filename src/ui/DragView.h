#pragma once
// The area of the main window onto which the user drops the application, file or folder to
// patch. It darkens while a drag it would take hovers, shows the success symbol laid over its
// picture, and reports each drop, taken or refused, to its delegate.
#include "ui/TargetRule.h"

#include <QLabel>
#include <QString>
#include <QWidget>

class QMimeData;

namespace korvun::ui {

class DragView : public QWidget {
    Q_OBJECT
  public:
    /// 0: nothing; 1: a drag hovers over the view (drawn darkened); 2: the last drop was accepted.
    enum Highlight { None = 0, Hovered = 1, Accepted = 2 };

    explicit DragView(QWidget* parent = nullptr);

    int highlight() const { return highlight_; }
    QString pathString() const { return path_; }
    void setPathString(const QString& path) { path_ = path; }
    int dragViewNumber() const { return dragViewNumber_; }
    /// Gives the view the next number of the counter shared by every view.
    void generateDragViewNumber();
    bool acceptFolder() const { return acceptFolder_; }
    /// YES: any folder is acceptable; NO: only a folder that holds "Contents" (a bundle).
    void setAcceptFolder(bool accept) { acceptFolder_ = accept; }
    /// A view that takes no drops still answers drags, but never darkens and ignores drops.
    void setDropEnabled(bool enabled) { dropEnabled_ = enabled; }
    bool dropEnabled() const { return dropEnabled_; }

    void setImageForDragView();
    void setBlankImageForDragView();
    /// The hint written under the picture's arrow.
    void setHintText(const QString& hint);
    /// The text of the field laid over the picture: the success symbol or nothing.
    QString symbolText() const { return ourTextField_->text(); }

    /// Handles the dropped data as a drop would; true when a path was accepted.
    bool performDrop(const QMimeData* dropped);
    /// What a drop of the item would give: taken, or refused and why.
    TargetVerdict verdictFor(const QString& path) const { return judgeTarget(path, acceptFolder_); }

    QSize sizeHint() const override { return {340, 230}; }
    QSize minimumSizeHint() const override { return {240, 170}; }

  signals:
    /// An accepted drop: the path and the view's number.
    void pathDropped(const QString& path, int dragViewNumber);
    /// A drop the view does not take, with the reason.
    void dropRefused(const QString& path, TargetVerdict verdict);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void setHighlight(int highlight);
    void fitSymbol();
    void paintPicture(QPainter& painter);

    QLabel* ourTextField_;
    QString hint_;
    int highlight_ = None;
    QString path_;
    int dragViewNumber_ = 0;
    bool acceptFolder_ = false;
    bool dropEnabled_ = true;
};

} // namespace korvun::ui
