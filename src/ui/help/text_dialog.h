#pragma once

// A read-only plain-text dialog (the license).

#include <QDialog>

class QPushButton;
class QTextBrowser;

namespace kestrune {

class TextDialog : public QDialog {
    Q_OBJECT

public:
    TextDialog(const QString& text, const QString& title, QWidget* parent = nullptr);

    QTextBrowser* browser = nullptr;
    QPushButton* close_button = nullptr;
};

}  // namespace kestrune
