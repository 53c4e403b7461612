/*
 * Shows a text in a scrolling pane above a Close button, which accepts the dialog.
 */
#include "help/text_dialog.h"

#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace kestrune {

TextDialog::TextDialog(const QString& text, const QString& title, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(title);
    resize(650, 500);
    auto* layout = new QVBoxLayout(this);
    browser = new QTextBrowser(this);
    // Set as plain text, so that angle brackets appear as written instead of being read as markup.
    browser->setPlainText(text);
    layout->addWidget(browser, 1);
    close_button = new QPushButton(QStringLiteral("Close"), this);
    close_button->setCursor(Qt::PointingHandCursor);
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close_button);
}

}  // namespace kestrune
