#pragma once
// Modal alerts in the manner of the run's questions: a title, a message, a default button and
// optional alternate and other buttons, answered by the button chosen.
#include "host/RunHost.h"

#include <QString>

class QWidget;

namespace korvun::ui {

struct AlertRequest {
    AlertKind kind = AlertKind::Informational;
    QString title;
    QString message;
    QString defaultButton; ///< empty: "OK"
    QString alternateButton;
    QString otherButton;
    Answer decline = Answer::Default; ///< what Escape answers
};

/// Runs the alert over the parent window and returns the answer.
Answer runAlert(QWidget* parent, const AlertRequest& request);

} // namespace korvun::ui
