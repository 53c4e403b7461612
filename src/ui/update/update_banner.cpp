/*
 * Shows a strip that stays hidden until show_update() fills it with a version, an address and
 * notes. The buttons act on what that call stored: one folds the notes in and out, one hands the
 * address to open_download_url(), one hides the strip. That function opens an address only after
 * is_openable_download_url() accepts it, and otherwise logs it and warns the user.
 */
#include "update/update_banner.h"

#include "theme/theme_manager.h"
#include "update/plain_message_box.h"
#include "update/update_server.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>

namespace kestrune {

namespace {

// Bare family lists without a property name, unlike a full declaration, so that apply_theme can
// join them or use the text list alone.
const QString TEXT_FAMILIES = QStringLiteral("\"Ubuntu\", \"Liberation Sans\", \"DejaVu Sans\", \"Arial\", sans-serif");
const QString EMOJI_FAMILIES =
    QStringLiteral("\"Noto Color Emoji\", \"Apple Color Emoji\", \"Segoe UI Emoji\", \"Segoe UI Symbol\"");

// The object name is what the style sheet in apply_theme selects by, so renaming a button here
// means changing its rule there. The parent owns the button.
QPushButton* make_button(const QString& text, const QString& object_name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(object_name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

UpdateBanner::UpdateBanner(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("UpdateBanner"));
    setFrameShape(QFrame::StyledPanel);

    icon_label = new QLabel(QStringLiteral("🔔"), this);
    icon_label->setObjectName(QStringLiteral("iconLabel"));
    message_label = new QLabel(this);
    message_label->setObjectName(QStringLiteral("messageLabel"));
    // Rich text is needed for the bold version number, which is why show_update() escapes the
    // version.
    message_label->setTextFormat(Qt::RichText);
    expand_button = make_button(QStringLiteral("▼"), QStringLiteral("expandButton"), this);
    expand_button->setToolTip(QStringLiteral("View release notes"));
    expand_button->setFixedWidth(26);
    link_button = make_button(QStringLiteral("Download Update"), QStringLiteral("linkButton"), this);
    close_button = make_button(QStringLiteral("✕"), QStringLiteral("closeButton"), this);
    close_button->setFlat(true);
    close_button->setFixedWidth(20);
    notes_label = new QLabel(this);
    notes_label->setObjectName(QStringLiteral("notesLabel"));
    // The notes come from the server: shown as they are, never interpreted as markup.
    notes_label->setTextFormat(Qt::PlainText);
    notes_label->setWordWrap(true);
    notes_label->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 6, 15, 6);
    layout->setSpacing(4);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(icon_label);
    // The stretch of 1 gives spare width to the message and so pushes the buttons to the right
    // edge.
    row->addWidget(message_label, 1);
    row->addWidget(expand_button);
    row->addWidget(link_button);
    row->addWidget(close_button);
    layout->addLayout(row);
    layout->addWidget(notes_label);

    connect(expand_button, &QPushButton::clicked, this, &UpdateBanner::_toggle_notes);
    connect(link_button, &QPushButton::clicked, this, &UpdateBanner::_on_download_clicked);
    // Closing only hides the strip; its texts stay, and a later show_update() brings it back.
    connect(close_button, &QPushButton::clicked, this, &QWidget::hide);
    hide();
}

void UpdateBanner::show_update(const QString& version_str_in, const QString& download_url_in, const QString& notes_in)
{
    version_str = version_str_in;
    download_url = download_url_in;
    // Trimmed before the test below, so notes made of blanks alone count as none and get no expand
    // button.
    notes = notes_in.trimmed();
    // The version is the server's text: escaped before it joins the label's markup.
    message_label->setText(QStringLiteral("A new version is available: <b>v%1</b>").arg(version_str.toHtmlEscaped()));
    notes_label->setText(notes);
    expand_button->setVisible(!notes.isEmpty());
    // Folded again on each call, with the arrow reset to match, because the notes may have been
    // left open for an earlier version.
    notes_label->hide();
    expand_button->setText(QStringLiteral("▼"));
    show();
}

void UpdateBanner::_toggle_notes()
{
    // The label's own visibility is the only record of the folded state, so the arrow is always
    // set from the same value.
    const bool visible = !notes_label->isVisible();
    notes_label->setVisible(visible);
    expand_button->setText(visible ? QStringLiteral("▲") : QStringLiteral("▼"));
}

void UpdateBanner::_on_download_clicked()
{
    open_download_url(this, download_url);
}

void UpdateBanner::apply_theme(const Theme& theme)
{
    // Filled in first, as the finished text becomes %1 of the sheet below. There one arg() call
    // takes the five values together, so a mark may occur several times (%3 stands in three rules)
    // and a percent sign within a value is not taken for another mark.
    const QString label_font = QStringLiteral("font-family: %1, %2; color: %3;")
                                   .arg(TEXT_FAMILIES, EMOJI_FAMILIES, theme.primary_text);
    setStyleSheet(QStringLiteral(
                      "#UpdateBanner { background: rgba(0, 180, 216, 0.08); border: none;"
                      " border-bottom: 1px solid rgba(0, 180, 216, 0.2); }"
                      "#UpdateBanner QLabel { %1 }"
                      "#iconLabel { font-size: 14px; }"
                      "#messageLabel { font-size: 13px; font-weight: 500; }"
                      "#notesLabel { font-size: 12px; color: %2; padding-left: 26px; padding-bottom: 4px; }"
                      "#expandButton { font-family: %3; font-size: 11px; font-weight: bold; color: %4;"
                      " border: none; background: transparent; padding: 2px 4px; }"
                      "#expandButton:hover { color: %5; }"
                      "#linkButton { background: %5; color: white; border: none; border-radius: 4px;"
                      " padding: 5px 14px; font-family: %3; font-size: 12px; font-weight: bold; }"
                      "#linkButton:hover { background: #0077b6; }"
                      "#closeButton { font-family: %3; font-size: 13px; font-weight: bold; color: %4;"
                      " border: none; background: transparent; }"
                      "#closeButton:hover { color: #ef4444; }")
                      .arg(label_font, theme.secondary_text, TEXT_FAMILIES, theme.primary_text, theme.accent_color));
}

// The result is true only when the address passes the check and openUrl() also reports success. A
// refusal returns false after the user has closed the warning.
bool open_download_url(QWidget* parent, const QString& url)
{
    if (is_openable_download_url(url)) {
        // Strict mode makes QUrl reject a malformed address where the default mode would try to
        // repair it.
        return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
    }
    std::printf("Refused to open the update server's download address: %s\n", url.toUtf8().constData());
    // The message box blocks, so the line is flushed first; otherwise it could sit in the buffer
    // until the user answers.
    std::fflush(stdout);
    // The address is the server's text, hence the box that shows it without reading markup.
    plain_message_box(parent, QMessageBox::Warning, QStringLiteral("Download Address Refused"),
                      QStringLiteral("The update server sent a download address that is not a web page, so it "
                                     "was not opened:\n\n%1")
                          .arg(url));
    return false;
}

}  // namespace kestrune
