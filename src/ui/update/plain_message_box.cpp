/*
 * Builds the box on the stack, sets its text format to plain before it is shown, and blocks in
 * exec() until the user answers, returning the chosen button.
 */
#include "update/plain_message_box.h"

namespace kestrune {

QMessageBox::StandardButton plain_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton default_button)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    // NoButton leaves the choice of default to Qt.
    if (default_button != QMessageBox::NoButton) {
        box.setDefaultButton(default_button);
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace kestrune
