#include "ui/InfoSheet.h"

#include "ui/RichTextDocument.h"
#include "ui/UiText.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

namespace korvun::ui {

InfoSheet::InfoSheet(QWidget* parent)
    : QDialog(parent), infoView_(new QTextEdit), signatureLabel_(new QLabel) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(localizedText("Informations"));
    infoView_->setReadOnly(true);
    infoView_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    infoView_->document()->setDocumentMargin(12);

    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    labelFromPackage(ok, "OK");
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->addWidget(infoView_, 1);
    signatureLabel_->setWordWrap(true);
    signatureLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(signatureLabel_);
    layout->addWidget(buttons);
    resize(560, 440);
}

void InfoSheet::setSignature(const QString& text, bool untrusted) {
    signatureLabel_->setText(text);
    QPalette palette = signatureLabel_->palette();
    palette.setColor(QPalette::WindowText,
                     untrusted ? failureRed() : palette.color(QPalette::Text));
    signatureLabel_->setPalette(palette);
}

bool InfoSheet::loadDescription(const QString& path) {
    auto* document = new QTextDocument(infoView_);
    if (!loadRichTextFile(*document, path)) {
        delete document;
        return false;
    }
    document->setDocumentMargin(12);
    infoView_->setDocument(document);
    return true;
}

} // namespace korvun::ui
