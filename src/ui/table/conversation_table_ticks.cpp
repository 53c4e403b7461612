// Ticked rows: the action strip, the corner check box, the tick commands, export and
// the deletion request.

#include "table/conversation_table.h"

#include "files/dataset_names.h"
#include "files/file_cache.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace kestrune {

namespace {

// Whether two paths name the same existing file (links and relative forms included).
bool same_file(const QString& a, const QString& b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    // Qt gives an empty canonical path for a missing file, so without this test two different
    // missing files would compare as equal.
    if (!first.exists() || !second.exists()) {
        return false;
    }
    return first.canonicalFilePath() == second.canonicalFilePath();
}

}  // namespace

// Brings the corner box, the label, the delete button and the strip in line with the ticked set;
// the strip is hidden while nothing is ticked.
void ConversationTable::_update_action_strip()
{
    const qint64 count = _model->checked_indices.size();
    if (_model->file_cache && corner_checkbox != nullptr) {
        // Ticked lines are always visible ones, so equal counts mean every visible line.
        const qint64 visible = _model->_visible_rows.size();
        // The test for visible rows keeps the box unticked in an empty table, where 0 ticked of 0
        // visible would otherwise count as all.
        const bool all = visible > 0 && count == visible;
        // Signals are held back so that showing the state does not set off handlers of the box;
        // the earlier blocking state is then put back.
        const bool blocked = corner_checkbox->blockSignals(true);
        corner_checkbox->setChecked(all);
        corner_checkbox->blockSignals(blocked);
    }
    selection_label->setText(QStringLiteral("%1 conversations selected").arg(group_thousands(count)));
    btn_delete->setEnabled(can_delete());
    action_strip->setVisible(count > 0);
}

// Adds the visible rows to the ticked set. The set is changed directly, so the model has to be
// told to announce the new check states.
void ConversationTable::select_all_visible()
{
    if (!_model->file_cache) {
        return;
    }
    _model->checked_indices.insert_all(_model->_visible_rows);
    _model->emit_check_states_changed();
}

// Takes the visible rows out of the ticked set and announces the change in the same way.
void ConversationTable::deselect_all_visible()
{
    if (!_model->file_cache) {
        return;
    }
    _model->checked_indices.erase_all(_model->_visible_rows);
    _model->emit_check_states_changed();
}

void ConversationTable::_on_corner_checkbox_clicked(bool checked)
{
    if (!_model->file_cache) {
        // The click has already changed the box, so with no file open it is put back to unticked
        // without a signal.
        const bool blocked = corner_checkbox->blockSignals(true);
        corner_checkbox->setChecked(false);
        corner_checkbox->blockSignals(blocked);
        return;
    }
    if (checked) {
        select_all_visible();
    } else {
        deselect_all_visible();
    }
}

// A click on the tick column ticks or unticks all visible rows; a click on a named column moves
// its sort one step on through sort_by or clear_sort.
void ConversationTable::_on_header_clicked(int section)
{
    if (!_model->file_cache) {
        return;
    }
    if (section != 0) {
        // Ascending, descending, then file order again; another column starts ascending.
        const QString column = _model->column_name(section);
        if (column.isEmpty()) {
            return;
        }
        if (column != _sort_column) {
            sort_by(column, SortDirection::Ascending);
        } else if (_sort_direction == SortDirection::Ascending) {
            sort_by(column, SortDirection::Descending);
        } else {
            clear_sort();
        }
        return;
    }
    // The header moves its sort arrow on any click; the tick column sorts nothing.
    show_sort_indicator();
    const qint64 visible = _model->_visible_rows.size();
    // A partial selection is completed first: with 3 of 10 rows ticked a click ticks all 10, and
    // the next click clears them.
    if (visible > 0 && _model->checked_indices.size() == visible) {
        deselect_all_visible();
    } else {
        select_all_visible();
    }
}

// Hands over the visible rows only, so a filter in force limits which lines are inverted.
void ConversationTable::_on_inverse_all_selection()
{
    if (!_model->file_cache) {
        return;
    }
    _model->checked_indices.invert(_model->_visible_rows);
    _model->emit_check_states_changed();
}

void ConversationTable::_on_export_selection()
{
    if (_model->checked_indices.empty() || !_model->file_cache) {
        return;
    }
    const QString target = QString::fromStdString(with_dataset_suffix(
        QFileDialog::getSaveFileName(this, QStringLiteral("Export Selected Conversations"), QString(),
                                     QString::fromStdString(dataset_dialog_filters()))
            .toStdString()));
    // An empty target ends the export with no message and no file written.
    if (target.isEmpty()) {
        return;
    }
    _export_selection_to(target);
}

// Returns whether the subset was written. It tests the selection and the file itself, so it does
// not depend on the dialog step before it, and it reports success or failure in a message box.
bool ConversationTable::_export_selection_to(const QString& target)
{
    if (_model->checked_indices.empty() || !_model->file_cache) {
        return false;
    }
    // The lines go out in the set's sorted order, not in the order the table shows them.
    const std::vector<std::int64_t> lines = _model->checked_indices.sorted();
    std::string error;
    // Stays false when the target is refused, so a refusal and a failed write share the same error
    // box.
    bool ok = false;
    // Writing over the open dataset would replace it with the subset and leave its line
    // index pointing into a different file.
    if (same_file(target, QString::fromStdString(_model->file_cache->filepath()))) {
        error = "the target is the open dataset file; choose another file name";
    } else {
        ok = _model->file_cache->save_subset(target.toStdString(), lines, &error);
    }
    if (ok) {
        QMessageBox::information(
            this, QStringLiteral("Export Complete"),
            QStringLiteral("Successfully exported %1 conversations.").arg(static_cast<qint64>(lines.size())));
    } else {
        QMessageBox::critical(this, QStringLiteral("Export Failed"),
                              QStringLiteral("Could not export conversations: %1").arg(QString::fromStdString(error)));
    }
    return ok;
}

// Asks for confirmation, with No as the default button, and then only emits the request; the file
// is not touched here.
void ConversationTable::_on_delete_selected()
{
    if (_model->checked_indices.empty() || !_model->file_cache || !can_delete()) {
        return;
    }
    const qint64 count = _model->checked_indices.size();
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Confirm Deletion"),
        QStringLiteral("Are you sure you want to delete %1 conversations? This will rewrite the file on disk.")
            .arg(count),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    const std::vector<std::int64_t> lines = _model->checked_indices.sorted();
    QList<qint64> request;
    request.reserve(static_cast<qsizetype>(lines.size()));
    // Copied one by one because std::int64_t and qint64 can be different types of the same size,
    // which rules out handing the vector's storage over directly.
    for (std::int64_t line : lines) {
        request.append(line);
    }
    Q_EMIT bulk_delete_requested(request);
}

}  // namespace kestrune
