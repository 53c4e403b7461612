#pragma once

// The question asked before leaving a conversation that has unsaved edits.

#include <QDialog>

class QPushButton;

namespace kestrune {

class UnsavedChangesDialog : public QDialog {
    Q_OBJECT

public:
    enum Choice { Cancel, Discard, Save };

    explicit UnsavedChangesDialog(QWidget* parent = nullptr);

    // Runs the dialog; closing it by its window button counts as Cancel.
    Choice ask();

    QPushButton* cancel_button = nullptr;
    QPushButton* discard_button = nullptr;
    QPushButton* save_button = nullptr;

private:
    Choice _choice = Cancel;
};

}  // namespace kestrune
