#pragma once

// The dialog that shows a rendered Markdown page. Web links open in the desktop's
// browser and leave the page where it is; anchors and local files load in the view.

#include <QDialog>
#include <QUrl>

class QPushButton;
class QWebEngineView;

namespace kestrune {

class MarkdownDialog : public QDialog {
    Q_OBJECT

public:
    // `base_url`: the Markdown file's folder, so that relative images resolve.
    MarkdownDialog(const QString& html, const QUrl& base_url, const QString& title, QWidget* parent = nullptr);

    QWebEngineView* view = nullptr;
    QPushButton* close_button = nullptr;
};

}  // namespace kestrune
