#include "ui/Alert.h"

#include "ui/UiText.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>

namespace korvun::ui {

namespace {

/// Lays an alert's buttons out as the run's alerts have them, whatever the desktop's own order:
/// the default button last, the alternate one before it, the other one before that.
class AlertButtonOrder final : public QProxyStyle {
  public:
    /// Over a fresh instance of the application's style, so spacing and the rest stay its own.
    AlertButtonOrder() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_DialogButtonLayout)
            return QDialogButtonBox::GnomeLayout;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

/// The buttons Qt words itself keep Qt's words in the user's language, unless the package
/// has its own for them: a package without a French table still says "Annuler" in French.
QString buttonLabel(const QString& text) {
    for (const char* standard : {"OK", "Cancel"})
        if (text == QLatin1String(standard) && !packageTranslation(standard))
            return QCoreApplication::translate("QPlatformTheme", standard);
    return text;
}

} // namespace

Answer runAlert(QWidget* parent, const AlertRequest& request) {
    QMessageBox box(parent);
    // Before any button is added: the button box lays them out as they come. Only the box
    // takes this style; its buttons keep the application's.
    if (auto* buttonBox = box.findChild<QDialogButtonBox*>()) {
        auto* order = new AlertButtonOrder;
        order->setParent(&box);
        buttonBox->setStyle(order);
    }
    box.setIcon(request.kind == AlertKind::Critical ? QMessageBox::Warning
                                                    : QMessageBox::Information);
    box.setWindowTitle(parent != nullptr ? parent->window()->windowTitle() : request.title);
    box.setTextFormat(Qt::PlainText);
    box.setText(request.title);
    if (!request.message.isEmpty() && request.message != request.title) {
        box.setInformativeText(request.message);
        // The box guesses the format of its informative text; names such as "<b>" are text.
        for (QLabel* label : box.findChildren<QLabel*>())
            if (label->text() == request.message)
                label->setTextFormat(Qt::PlainText);
    }

    const QString defaultText =
        request.defaultButton.isEmpty() ? localizedText("OK") : request.defaultButton;
    QPushButton* defaultButton = box.addButton(buttonLabel(defaultText), QMessageBox::AcceptRole);
    QPushButton* alternateButton = nullptr;
    QPushButton* otherButton = nullptr;
    if (!request.alternateButton.isEmpty())
        alternateButton =
            box.addButton(buttonLabel(request.alternateButton), QMessageBox::RejectRole);
    if (!request.otherButton.isEmpty())
        otherButton = box.addButton(buttonLabel(request.otherButton), QMessageBox::ActionRole);
    box.setDefaultButton(defaultButton);

    // Escape answers as the question's declining button would; with one button, as that one.
    QPushButton* escape = defaultButton;
    if (request.decline == Answer::Alternate && alternateButton != nullptr)
        escape = alternateButton;
    if (request.decline == Answer::Other && otherButton != nullptr)
        escape = otherButton;
    box.setEscapeButton(escape);

    box.exec();
    const auto* clicked = box.clickedButton();
    if (clicked == nullptr)
        clicked = escape;
    if (clicked == alternateButton)
        return Answer::Alternate;
    if (clicked == otherButton)
        return Answer::Other;
    return Answer::Default;
}

} // namespace korvun::ui
