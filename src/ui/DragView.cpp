#include "ui/DragView.h"

#include "ui/UiText.h"

#include <QDragEnterEvent>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace korvun::ui {

namespace {

int viewCounter = 0;

// The key is not meant to be read: a package without its translation gets a check mark.
QString successSymbol() {
    const QString symbol = localizedText("rootSymbol");
    return symbol == "rootSymbol" ? QString::fromUtf8("\u2714") : symbol;
}

constexpr Qt::DropActions kGenericActions = Qt::CopyAction | Qt::LinkAction;

bool offersGenericOperation(const QDropEvent* event) {
    return (event->possibleActions() & kGenericActions) != 0;
}

/// The first local file of a drag's URL list; empty when it names none.
QString firstFileName(const QMimeData* data) {
    if (data != nullptr) {
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                return url.toLocalFile();
    }
    return {};
}

// The types the view takes: file names and TIFF images. A web link is neither.
bool carriesDraggedType(const QMimeData* data) {
    return data != nullptr && (!firstFileName(data).isEmpty() || data->hasFormat("image/tiff"));
}

Qt::DropAction genericAction(const QDropEvent* event) {
    return (event->possibleActions() & Qt::CopyAction) ? Qt::CopyAction : Qt::LinkAction;
}

QRectF pictureFrame(const QRect& bounds) {
    return QRectF(bounds).adjusted(3, 3, -3, -3);
}

QPainterPath roundedFrame(const QRect& bounds) {
    QPainterPath path;
    path.addRoundedRect(pictureFrame(bounds), 16, 16);
    return path;
}

} // namespace

DragView::DragView(QWidget* parent)
    : QWidget(parent), ourTextField_(new QLabel(this)),
      hint_(localizedText("Drop the item to patch here")) {
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ourTextField_->setAlignment(Qt::AlignCenter);
    ourTextField_->setTextFormat(Qt::PlainText);
    ourTextField_->setAttribute(Qt::WA_TransparentForMouseEvents);
    ourTextField_->setAttribute(Qt::WA_TranslucentBackground);
}

void DragView::setHintText(const QString& hint) {
    hint_ = hint;
    update();
}

void DragView::generateDragViewNumber() {
    dragViewNumber_ = ++viewCounter;
}

void DragView::setImageForDragView() {
    QPalette palette = ourTextField_->palette();
    palette.setColor(QPalette::WindowText, successGreen());
    ourTextField_->setPalette(palette);
    ourTextField_->setText(successSymbol());
    fitSymbol();
    update();
}

void DragView::setBlankImageForDragView() {
    ourTextField_->setText(QString());
    update();
}

void DragView::setHighlight(int highlight) {
    highlight_ = highlight;
    update();
}

void DragView::dragEnterEvent(QDragEnterEvent* event) {
    if (!offersGenericOperation(event) || !carriesDraggedType(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(genericAction(event));
    event->accept();
    // An item the drop would refuse is still taken, so that the drop can say why.
    const QString path = firstFileName(event->mimeData());
    if (dropEnabled_ && (path.isEmpty() || verdictFor(path) == TargetVerdict::Accepted))
        setHighlight(Hovered);
}

void DragView::dragMoveEvent(QDragMoveEvent* event) {
    if (!offersGenericOperation(event) || !carriesDraggedType(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(genericAction(event));
    event->accept();
}

void DragView::dragLeaveEvent(QDragLeaveEvent* event) {
    setHighlight(None);
    event->accept();
}

void DragView::dropEvent(QDropEvent* event) {
    event->setDropAction(genericAction(event));
    event->accept();
    performDrop(event->mimeData());
}

bool DragView::performDrop(const QMimeData* dropped) {
    if (!dropEnabled_)
        return false;
    const QString path = firstFileName(dropped);
    if (path.isEmpty()) {
        setHighlight(None);
        return false;
    }
    setPathString(path);
    const TargetVerdict verdict = verdictFor(path);
    if (verdict != TargetVerdict::Accepted) {
        setHighlight(None);
        emit dropRefused(path, verdict);
        return false;
    }
    setHighlight(Accepted);
    setImageForDragView();
    emit pathDropped(path, dragViewNumber_);
    return true;
}

void DragView::resizeEvent(QResizeEvent*) {
    fitSymbol();
}

void DragView::fitSymbol() {
    ourTextField_->setGeometry(rect());
    // The symbol is as large as the picture allows.
    QFont font = ourTextField_->font();
    font.setBold(true);
    int size = std::max(12, height() / 3);
    font.setPixelSize(size);
    const QString text = ourTextField_->text();
    while (size > 12 && QFontMetrics(font).horizontalAdvance(text) > width() * 0.85) {
        size -= 2;
        font.setPixelSize(size);
    }
    ourTextField_->setFont(font);
}

void DragView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintPicture(painter);
    if (highlight_ == Hovered)
        painter.fillPath(roundedFrame(rect()), QColor::fromRgbF(0, 0, 0, 0.1f));
}

void DragView::paintPicture(QPainter& painter) {
    const QRectF frame = pictureFrame(rect());
    QLinearGradient background(frame.topLeft(), frame.bottomLeft());
    background.setColorAt(0, QColor(0xFB, 0xFC, 0xFD));
    background.setColorAt(1, QColor(0xEC, 0xEF, 0xF3));
    painter.fillPath(roundedFrame(rect()), background);
    QPen border(QColor(0x9C, 0xA7, 0xB3), 2, Qt::DashLine);
    border.setDashPattern({5, 4});
    painter.setPen(border);
    painter.drawPath(roundedFrame(rect()));

    if (!ourTextField_->text().isEmpty())
        return;

    // An arrow going down into a tray, with a hint below it.
    const QColor ink(0x84, 0x91, 0x9E);
    const qreal unit = std::min(frame.width(), frame.height()) / 10.0;
    const QPointF centre(frame.center().x(), frame.top() + frame.height() * 0.42);
    QPen pen(ink, std::max<qreal>(3, unit * 0.42), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QPointF tip(centre.x(), centre.y() + unit * 0.9);
    painter.drawLine(QPointF(centre.x(), centre.y() - unit * 1.9), tip);
    painter.drawPolyline(QPolygonF(
        {QPointF(tip.x() - unit, tip.y() - unit), tip, QPointF(tip.x() + unit, tip.y() - unit)}));
    const qreal trayTop = tip.y() + unit * 0.1;
    painter.drawPolyline(QPolygonF({QPointF(centre.x() - unit * 2.2, trayTop - unit * 0.9),
                                    QPointF(centre.x() - unit * 2.2, trayTop + unit * 0.9),
                                    QPointF(centre.x() + unit * 2.2, trayTop + unit * 0.9),
                                    QPointF(centre.x() + unit * 2.2, trayTop - unit * 0.9)}));

    QFont hintFont = font();
    hintFont.setPointSizeF(hintFont.pointSizeF() * 1.05);
    painter.setFont(hintFont);
    painter.setPen(ink.darker(115));
    const QRectF hintArea(frame.left() + 12, trayTop + unit * 1.5, frame.width() - 24,
                          frame.bottom() - trayTop - unit * 1.5 - 8);
    painter.drawText(hintArea, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, hint_);
}

} // namespace korvun::ui
