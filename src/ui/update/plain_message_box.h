#pragma once

// A modal message box whose text is never read as markup: texts that carry what a
// server sent are shown exactly as received.

#include <QMessageBox>

namespace kestrune {

QMessageBox::StandardButton plain_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text,
                                              QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                              QMessageBox::StandardButton default_button = QMessageBox::NoButton);

}  // namespace kestrune
