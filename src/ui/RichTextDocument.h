#pragma once
// Turns what the RTF reader found into a text document the interface can show.
#include "formats/RtfReader.h"

#include <QString>

class QTextDocument;

namespace korvun::ui {

/// Fills the document with the RTF's text; attachments are read from the folder.
void fillTextDocument(QTextDocument& document, const formats::RtfDocument& rtf,
                      const QString& attachmentFolder);

/// Loads an .rtfd folder (its TXT.rtf and attachments) or a plain .rtf file into the
/// document. False, leaving the document as it was, when it cannot be read.
bool loadRichTextFile(QTextDocument& document, const QString& path);

} // namespace korvun::ui
