#include "ui/ElidingButton.h"

#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionButton>

namespace korvun::ui {

namespace {

// Room around the text beyond the style's own, so the button reads as the window's main one.
constexpr int kExtraWidth = 48;
constexpr int kExtraHeight = 6;

QString withoutShortcutMarks(QString text) {
    return text.replace('&', "&&");
}

} // namespace

ElidingButton::ElidingButton(QWidget* parent) : QPushButton(parent) {
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void ElidingButton::setFullText(const QString& text) {
    fullText_ = text;
    updateGeometry();
    elideToWidth();
}

QSize ElidingButton::sizeForText(const QString& text) const {
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = text;
    const QFontMetrics metrics = fontMetrics();
    const QSize content(metrics.horizontalAdvance(text), metrics.height());
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this) +
           QSize(kExtraWidth, kExtraHeight);
}

QSize ElidingButton::sizeHint() const {
    return sizeForText(fullText_);
}

QSize ElidingButton::minimumSizeHint() const {
    const QString firstWord = fullText_.section(' ', 0, 0);
    return sizeForText(firstWord + QString::fromUtf8(" \u2026")).boundedTo(sizeHint());
}

void ElidingButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    elideToWidth();
}

void ElidingButton::elideToWidth() {
    const int room = width() - sizeForText(QString()).width();
    const QString shown = fontMetrics().horizontalAdvance(fullText_) <= room
                              ? fullText_
                              : fontMetrics().elidedText(fullText_, Qt::ElideRight, room);
    shownText_ = shown;
    setText(withoutShortcutMarks(shown));
    setToolTip(shown == fullText_ ? QString() : fullText_);
}

} // namespace korvun::ui
