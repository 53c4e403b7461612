/*
 * Builds a modal question with three buttons and turns the click into a Choice. Each button's
 * handler stores _choice and then ends the dialog, and ask returns that field once exec is over.
 */
#include "shell/unsaved_changes_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace kestrune {

UnsavedChangesDialog::UnsavedChangesDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Unsaved Changes"));
    setModal(true);
    setMinimumWidth(400);

    auto* layout = new QVBoxLayout(this);
    auto* message_row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    const int icon_size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(icon_size, icon_size));
    message_row->addWidget(icon, 0, Qt::AlignTop);
    auto* text = new QLabel(
        QStringLiteral("The current conversation has unsaved changes.\nDo you want to save them before proceeding?"),
        this);
    text->setWordWrap(true);
    message_row->addWidget(text, 1);
    layout->addLayout(message_row);
    layout->addSpacing(10);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_button = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"), this);
    discard_button = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("Undo changes"), this);
    save_button = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("Save"), this);
    QFont bold = save_button->font();
    bold.setBold(true);
    save_button->setFont(bold);
    // Save is what Enter triggers by default. Switching off autoDefault on the other two keeps
    // them from taking over that role when they get the focus.
    save_button->setDefault(true);
    cancel_button->setAutoDefault(false);
    discard_button->setAutoDefault(false);
    buttons->addWidget(cancel_button);
    buttons->addWidget(discard_button);
    buttons->addWidget(save_button);
    layout->addLayout(buttons);

    connect(cancel_button, &QPushButton::clicked, this, [this] {
        _choice = Cancel;
        reject();
    });
    connect(discard_button, &QPushButton::clicked, this, [this] {
        // Discard and Save both end in accept, so the dialog's result code cannot tell them apart;
        // only _choice can.
        _choice = Discard;
        accept();
    });
    connect(save_button, &QPushButton::clicked, this, [this] {
        _choice = Save;
        accept();
    });
}

UnsavedChangesDialog::Choice UnsavedChangesDialog::ask()
{
    // Reset for each question: Escape or the window button runs none of the click handlers, and a
    // Save left from an earlier question would otherwise be returned.
    _choice = Cancel;
    exec();
    return _choice;
}

}  // namespace kestrune
