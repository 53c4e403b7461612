// The metadata panel of the conversation viewer: filling it on every load, sizing it to
// its rows until the user drags the splitter, and the tree editor page that replaces the
// line's root properties and metadata through the core's set_metadata (the same code
// `kestrune-cli edit --set-metadata` runs).

#include "viewer/conversation_viewer.h"

#include "model/conversation_editing.h"
#include "theme/theme_manager.h"
#include "viewer/conversation_bridge.h"
#include "viewer/editor_page_template.h"
#include "viewer/metadata_panel.h"

#include <QGridLayout>
#include <QLayoutItem>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>

namespace kestrune {

namespace {

constexpr int kMaxAutoPanelHeight = 400;
constexpr int kPanelChromeHeight = 45;
constexpr int kMaxEditorPanelHeight = 300;

// Reads the editor's content as JSON text: its value, else the text the user left, else
// an empty object. Null when the page has no editor (not loaded, or the component missing).
const QString kReadEditorScript = QStringLiteral(
    "(function () {"
    " if (!window.editor) { return null; }"
    " const content = window.editor.get();"
    " if (content && content.json !== undefined) { return JSON.stringify(content.json); }"
    " if (content && typeof content.text === 'string') { return content.text; }"
    " return '{}';"
    "})();");

int splitter_total(const QSplitter* splitter)
{
    const QList<int> sizes = splitter->sizes();
    int total = 0;
    for (const int size : sizes) {
        total += size;
    }
    return total;
}

// Sets the two panes' sizes without the change counting as a move by the user.
void set_pane_sizes(QSplitter* splitter, int panel, int total)
{
    const QSignalBlocker block(splitter);
    splitter->setSizes({panel, std::max(0, total - panel)});
}

}  // namespace

void ConversationViewer::_build_metadata_panel()
{
    metadata_panel = new MetadataPanel(splitter);
    metadata_editor_view = _make_web_view(metadata_panel);
    metadata_panel->set_editor_view(metadata_editor_view);
    connect(metadata_panel->edit_btn, &QPushButton::clicked, this, &ConversationViewer::edit_metadata);
    // Unfolding a long value grows the panel (up to its limit), folding it shrinks it back.
    connect(metadata_panel, &MetadataPanel::rows_resized, this, &ConversationViewer::_adjust_metadata_panel_height);
    connect(metadata_panel->close_btn, &QPushButton::clicked, this, &ConversationViewer::_on_metadata_cancel);
    connect(metadata_panel->cancel_btn, &QPushButton::clicked, this, &ConversationViewer::_on_metadata_cancel);
    connect(metadata_panel->save_metadata_btn, &QPushButton::clicked, this, [this] {
        metadata_editor_view->page()->runJavaScript(kReadEditorScript, [this](const QVariant& text) {
            if (text.typeId() == QMetaType::QString) {
                bridge->on_metadata_save(text.toString());
            }
        });
    });
}

void ConversationViewer::populate_metadata_panel()
{
    metadata_panel->populate_metadata_panel(conversation ? &*conversation : nullptr);
    if (!metadata_panel->isHidden()) {
        QTimer::singleShot(250, this, &ConversationViewer::_adjust_metadata_panel_height);
    }
}

void ConversationViewer::_adjust_metadata_panel_height()
{
    if (metadata_panel->isHidden() || metadata_panel->is_editing() || _metadata_height_manually_set) {
        return;
    }
    const int total = splitter_total(splitter);
    if (total <= 0) {
        return;
    }
    QGridLayout* grid = metadata_panel->grid;
    grid->activate();
    int rows_height = 0;
    // The last grid row is the empty stretch under the rows.
    for (int row = 0; row + 1 < grid->rowCount(); ++row) {
        int tallest = 0;
        for (int column = 0; column < grid->columnCount(); ++column) {
            if (QLayoutItem* item = grid->itemAtPosition(row, column); item != nullptr && item->widget() != nullptr) {
                const QWidget* cell = item->widget();
                // Wrapped text is as tall as its width makes it.
                const int height = cell->hasHeightForWidth() && cell->width() > 0 ? cell->heightForWidth(cell->width())
                                                                                  : cell->sizeHint().height();
                tallest = std::max(tallest, height);
            }
        }
        rows_height += tallest + grid->verticalSpacing();
    }
    const int needed = rows_height > 0 ? kPanelChromeHeight + rows_height : grid->parentWidget()->sizeHint().height();
    set_pane_sizes(splitter, std::min(needed, kMaxAutoPanelHeight), total);
}

void ConversationViewer::_on_splitter_moved([[maybe_unused]] int pos, int index)
{
    if (index == 1) {
        _metadata_height_manually_set = true;
    }
}

void ConversationViewer::edit_metadata()
{
    if (!conversation) {
        return;
    }
    _load_page(metadata_editor_view, _build_metadata_editor_html(metadata_document(*conversation)),
               QStringLiteral("metadata.html"));
    metadata_panel->show_editor();
    metadata_panel->show();
    const int total = splitter_total(splitter);
    const int target = std::min(kMaxEditorPanelHeight, static_cast<int>(0.6 * total));
    const QList<int> sizes = splitter->sizes();
    if (!sizes.isEmpty() && sizes.first() < target) {
        _pre_edit_splitter_sizes = sizes;
        set_pane_sizes(splitter, target, total);
    }
}

void ConversationViewer::_on_metadata_changed()
{
    if (metadata_panel->is_editing()) {
        metadata_panel->show_save_buttons();
    }
}

void ConversationViewer::_on_metadata_save(const QString& text)
{
    if (!conversation || !_raw_line) {
        return;
    }
    const EditResult result = set_metadata(*_raw_line, text.toStdString(), _edit_context());
    if (!result.ok()) {
        // The editor stays open with the user's work; nothing is applied.
        std::printf("%s\n", result.refusal.c_str());
        std::fflush(stdout);
        return;
    }
    _restore_pre_edit_splitter_sizes();
    _apply_edit(result, false);
    populate_metadata_panel();
}

void ConversationViewer::_on_metadata_cancel()
{
    _restore_pre_edit_splitter_sizes();
    populate_metadata_panel();
}

void ConversationViewer::_restore_pre_edit_splitter_sizes()
{
    if (_pre_edit_splitter_sizes) {
        const QSignalBlocker block(splitter);
        splitter->setSizes(*_pre_edit_splitter_sizes);
        _pre_edit_splitter_sizes.reset();
    }
}

QString ConversationViewer::_build_metadata_editor_html(const std::string& document) const
{
    // The panel sits among other widgets: its editor gets a frame.
    const QString style = QStringLiteral(".jse-main { border: 1px solid @border_color@ !important; }\n");
    const QString script = QStringLiteral(R"JS(window.bridge = null;
if (typeof QWebChannel !== 'undefined' && typeof qt !== 'undefined' && qt.webChannelTransport) {
    new QWebChannel(qt.webChannelTransport, function (channel) { window.bridge = channel.objects.bridge; });
}
try {
    window.editor = createJSONEditor({
        target: document.getElementById('editor_holder'),
        props: {
            content: { json: JSON.parse(@document@) },
            mode: 'tree',
            mainMenuBar: false,
            navigationBar: false,
            statusBar: false,
            onChange: function () {
                if (window.bridge) {
                    window.bridge.on_metadata_changed();
                }
            }
        }
    });
} catch (err) {
    console.error('Metadata editor error:', err);
}
)JS");
    return build_editor_page(_current_theme(), style, script, document);
}

}  // namespace kestrune
