#pragma once

// The strip above the right-hand pane that announces a newer version, with its release
// notes folded away and a button to the download page.

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

namespace kestrune {

struct Theme;

class UpdateBanner : public QFrame {
    Q_OBJECT

public:
    explicit UpdateBanner(QWidget* parent = nullptr);

    void show_update(const QString& version_str, const QString& download_url, const QString& notes = QString());
    void apply_theme(const Theme& theme);
    void _toggle_notes();
    void _on_download_clicked();

    QString version_str;
    QString download_url;
    QString notes;

    QLabel* icon_label = nullptr;
    QLabel* message_label = nullptr;
    QPushButton* expand_button = nullptr;
    QPushButton* link_button = nullptr;
    QPushButton* close_button = nullptr;
    QLabel* notes_label = nullptr;
};

// Opens a download address from the update server with the desktop's web browser, or,
// when it is not a web page address, refuses it with a warning. True when opened.
bool open_download_url(QWidget* parent, const QString& url);

}  // namespace kestrune
