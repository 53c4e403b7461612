#include "viewer/conversation_bridge.h"

#include <QApplication>
#include <QMessageBox>

namespace kestrune {

void ConversationBridge::show_warning(const QString& text)
{
    Q_EMIT warning_shown(text);
    // Plain text only: a page must never get markup into a dialog.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace kestrune
