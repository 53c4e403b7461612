// The table view's configuration, column sizing and width records, and row selection.

#include "table/conversation_table.h"

#include "files/file_cache.h"
#include "table/hover_delegate.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>

namespace kestrune {

namespace {

// Sets up the table view, gives the data columns their widths, and records or restores those
// widths by column name. Entry k of the file's available_columns is table column k + 1, because
// column 0 holds the tick boxes; sizing, recording and restoring all rest on that shift. Sizing
// prefers a saved width, then a fixed one for the preview, then a fit to sampled cells. Recording
// and restoring share one range check, so an odd width passes in neither direction. The destructor
// takes back the event filters and connections made during set-up.
constexpr int CHECKBOX_COLUMN_WIDTH = 50;
constexpr int MIN_RECORDED_WIDTH = 20;
constexpr int MAX_RECORDED_WIDTH = 2000;

// Both bounds are excluded: 20 and 2000 are refused, 21 and 1999 pass. A hidden column reports
// width 0, so it is refused as well.
bool plausible_width(int width)
{
    return width > MIN_RECORDED_WIDTH && width < MAX_RECORDED_WIDTH;
}

}  // namespace

void ConversationTable::configure_table()
{
    table->setModel(_model);
    // The table is the delegate's parent and deletes it; setItemDelegate itself takes no
    // ownership.
    _delegate = new HoverDelegate(table);
    table->setItemDelegate(_delegate);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(true);
    // Automatic fitting may give a column no more than its padding.
    table->horizontalHeader()->setMinimumSectionSize(AUTO_FIT_PADDING);
    table->horizontalHeader()->setSectionsClickable(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setWordWrap(false);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    table->viewport()->setCursor(Qt::PointingHandCursor);
    // Without tracking, move events arrive only while a mouse button is held, so plain hovering
    // would not reach the event filter.
    table->setMouseTracking(true);
    table->viewport()->setMouseTracking(true);
    table->installEventFilter(this);
    table->viewport()->installEventFilter(this);

    connect(table, &QTableView::clicked, this, &ConversationTable::_on_cell_clicked);
    connect(table, &QTableView::customContextMenuRequested, this, &ConversationTable::_show_context_menu);
    connect(table->horizontalHeader(), &QHeaderView::sectionClicked, this, &ConversationTable::_on_header_clicked);
    // setModel gives the view a new selection model, so this link has to be made after it and
    // would be lost if another model were set later.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ConversationTable::_update_action_strip);

    // The corner button carries the select-all check box; its own select-all is swallowed
    // by the event filter.
    for (QAbstractButton* button : table->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Qt keeps this button's class private, so it is recognised by its class name. The
        // QByteArray makes this a comparison of text instead of pointers.
        if (button->metaObject()->className() == QByteArrayLiteral("QTableCornerButton")) {
            _corner_btn_ref = button;
        }
    }
    // Without a corner button corner_checkbox stays null, which is why center_corner_checkbox
    // tests for it.
    if (_corner_btn_ref) {
        _corner_btn_ref->installEventFilter(this);
        corner_checkbox = new QCheckBox(_corner_btn_ref);
        corner_checkbox->setToolTip(QStringLiteral("Select / Deselect All Visible"));
        corner_checkbox->setFixedSize(16, 16);
        corner_checkbox->setStyleSheet(QStringLiteral("QCheckBox { padding: 0px; }"));
        connect(corner_checkbox, &QCheckBox::clicked, this, &ConversationTable::_on_corner_checkbox_clicked);
        for (QHeaderView* header : {table->horizontalHeader(), table->verticalHeader()}) {
            connect(header, &QHeaderView::sectionResized, this, &ConversationTable::center_corner_checkbox);
            connect(header, &QHeaderView::geometriesChanged, this, &ConversationTable::center_corner_checkbox);
        }
        center_corner_checkbox();
    }
}

ConversationTable::~ConversationTable()
{
    // The base destructor hides and deletes the children; from here on their signals and
    // events must not reach this panel, whose own part is already gone by then.
    _cancel_search();
    table->removeEventFilter(this);
    table->viewport()->removeEventFilter(this);
    if (_corner_btn_ref) {
        _corner_btn_ref->removeEventFilter(this);
    }
    // findChildren searches the whole tree, so widgets nested deep in the cards are covered too.
    // disconnect(this) drops the links that end at this panel, lambdas with it as context
    // included, and leaves links between children alone.
    for (QObject* child : findChildren<QObject*>()) {
        child->disconnect(this);
    }
}

// A corner of 50 by 24 pixels puts the 16 pixel box at x = (50 - 16) / 2 = 17 and y = 4. A corner
// smaller than the box gives 0 instead of a negative offset.
void ConversationTable::center_corner_checkbox()
{
    if (!_corner_btn_ref || corner_checkbox == nullptr) {
        return;
    }
    const QSize area = _corner_btn_ref->size();
    const int x = std::max(0, (area.width() - corner_checkbox->width()) / 2);
    const int y = std::max(0, (area.height() - corner_checkbox->height()) / 2);
    corner_checkbox->move(x, y);
}

// Needs a loaded file. Takes the widest cell among the first AUTO_FIT_SAMPLE_ROWS lines, plus
// padding. Only the three columns named here count their heading as well; any other heading may be
// cut off when its cells are narrow.
int ConversationTable::auto_fit_width(const QString& name) const
{
    const QFontMetrics metrics(table->font());
    int width = AUTO_FIT_PADDING;
    if (name == QStringLiteral("# Turns") || name == QStringLiteral("# System")
        || name == QLatin1StringView(FileCache::TOKENS_COLUMN)) {
        width = metrics.horizontalAdvance(name) + AUTO_FIT_PADDING;
    }
    const std::string key = name.toStdString();
    const std::int64_t sample = std::min<std::int64_t>(AUTO_FIT_SAMPLE_ROWS, _model->file_cache->line_count());
    for (std::int64_t line = 0; line < sample; ++line) {
        const std::shared_ptr<const RowSummary> summary = _model->file_cache->load_summary(line, validators);
        if (!summary) {
            continue;
        }
        const std::string_view text = summary_value(*summary, key);
        const QString cell = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        width = std::max(width, metrics.horizontalAdvance(cell) + AUTO_FIT_PADDING);
    }
    // The cap comes last, so it also limits a width that came from the heading.
    return std::min(width, MAX_AUTO_FIT_WIDTH);
}

void ConversationTable::size_columns(const ColumnWidths* saved_widths)
{
    const auto& columns = _model->file_cache->available_columns;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const int column = static_cast<int>(k) + 1;
        const QString name = QString::fromStdString(columns[k]);
        table->setColumnHidden(column, false);
        // Fitting comes last because it loads row summaries; a column with a saved width is spared
        // that cost.
        if (saved_widths != nullptr && saved_widths->contains(name)) {
            table->setColumnWidth(column, saved_widths->value(name));
        } else if (name == PREVIEW_COLUMN) {
            table->setColumnWidth(column, DEFAULT_WIDTH_PREVIEW);
        } else {
            table->setColumnWidth(column, auto_fit_width(name));
        }
    }
    table->setColumnWidth(0, CHECKBOX_COLUMN_WIDTH);
}

// Empty without a file. A column whose width is refused gets no entry, so a later restore leaves
// that column as it is instead of collapsing it.
ColumnWidths ConversationTable::get_column_widths() const
{
    ColumnWidths widths;
    if (!_model->file_cache) {
        return widths;
    }
    const auto& columns = _model->file_cache->available_columns;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const QString name = QString::fromStdString(columns[k]);
        if (name == PREVIEW_COLUMN) {
            continue;
        }
        const int width = table->columnWidth(static_cast<int>(k) + 1);
        if (plausible_width(width)) {
            widths.insert(name, width);
        }
    }
    return widths;
}

// Matching by name lets a record serve a file with other columns or another order: names this file
// lacks are ignored, and columns without an entry keep their width.
void ConversationTable::restore_column_widths(const ColumnWidths& widths)
{
    if (!_model->file_cache || widths.isEmpty()) {
        return;
    }
    const auto& columns = _model->file_cache->available_columns;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const QString name = QString::fromStdString(columns[k]);
        const auto found = widths.constFind(name);
        if (found != widths.constEnd() && plausible_width(found.value())) {
            table->setColumnWidth(static_cast<int>(k) + 1, found.value());
        }
    }
}

// A line that has no row in the table leaves the current selection and scroll position untouched.
void ConversationTable::select_row(qint64 line_index)
{
    const std::int64_t row = _model->row_of_line(line_index);
    if (row < 0 || row >= _model->rowCount()) {
        return;
    }
    const QModelIndex first = _model->index(static_cast<int>(row), 0);
    table->clearSelection();
    // This moves the current index along with the selection, so keyboard navigation goes on from
    // the chosen row.
    table->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table->scrollTo(first, QAbstractItemView::PositionAtCenter);
}

}  // namespace kestrune
