// Construction and layout of the conversation viewer, its web pages and page bridge.

#include "viewer/conversation_viewer.h"

#include "files/platform_utils.h"
#include "theme/theme_manager.h"
#include "viewer/conversation_bridge.h"
#include "viewer/debug_web_engine_page.h"
#include "viewer/exact_text.h"
#include "viewer/json_highlighter.h"
#include "viewer/line_number_validator.h"
#include "viewer/metadata_panel.h"

#include <QButtonGroup>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineView>

#include <cstdio>
#include <functional>

namespace kestrune {

namespace {

// setHtml refuses documents above 2 MB; larger pages are written to a file instead.
constexpr qsizetype kMaxInlinePageBytes = 1536 * 1024;

// Runs a callback for Enter in a line edit, whatever its validator thinks of the text
// (an empty field must still answer Enter).
class EnterKeyFilter : public QObject {
public:
    // The parent owns the filter. The callback is kept for the filter's whole life, so whatever it
    // captures has to live at least as long as the parent.
    EnterKeyFilter(std::function<void()> on_enter, QObject* parent) : QObject(parent), _on_enter(std::move(on_enter)) {}

protected:
    // Returning true stops the key press here, so the line edit does not handle Enter a second
    // time. Both the main Return key and the keypad Enter count, with or without modifiers. All
    // other events go on to the base class.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                _on_enter();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _on_enter;
};

QPushButton* nav_button(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// The layout has to be built first, since the web channel and the load connections below use the
// views it creates. _settings is set before that because the text page reads the stored mode while
// it is being built. theme_manager_ may be null; the text page then picks the light style.
ConversationViewer::ConversationViewer(ThemeManager* theme_manager_, QWidget* parent)
    : QWidget(parent), theme_manager(theme_manager_), _settings(get_settings())
{
    setFocusPolicy(Qt::StrongFocus);
    _build_layout();

    bridge = new ConversationBridge(this);
    connect(bridge, &ConversationBridge::content_changed, this, &ConversationViewer::_on_json_content_changed);
    _connect_edit_handlers();
    connect(bridge, &ConversationBridge::metadata_changed_requested, this, &ConversationViewer::_on_metadata_changed);
    connect(bridge, &ConversationBridge::metadata_save_requested, this, &ConversationViewer::_on_metadata_save);
    connect(bridge, &ConversationBridge::metadata_cancel_requested, this, &ConversationViewer::_on_metadata_cancel);
    channel = new QWebChannel(this);
    // The name is what the pages use to look the object up, so it must stay the same on both
    // sides. Registering before the channel is handed to the pages means the object is there when
    // a page connects.
    channel->registerObject(QStringLiteral("bridge"), bridge);
    // All three pages share one channel and one bridge, so a call arrives at the same handlers
    // whichever page made it.
    chat_view->page()->setWebChannel(channel);
    json_view->page()->setWebChannel(channel);
    metadata_editor_view->page()->setWebChannel(channel);

    connect(chat_view, &QWebEngineView::loadFinished, this, &ConversationViewer::_on_chat_loaded);
    connect(json_view, &QWebEngineView::loadFinished, this, &ConversationViewer::_on_json_loaded);
}

// Destroying _page_dir also removes the temporary folder and the page files in it, as
// QTemporaryDir does by default.
ConversationViewer::~ConversationViewer() = default;

QWebEngineView* ConversationViewer::_make_web_view(QWidget* parent)
{
    auto* view = new QWebEngineView(parent);
    // The page is a child of its view, because setPage does not take ownership. The callback
    // captures this viewer, so the view must stay in the viewer's widget tree and not outlive it.
    auto* page = new DebugWebEnginePage(
        [this](QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message, int line,
               const QString& source) { _on_console_message(level, message, line, source); },
        view);
    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    return view;
}

void ConversationViewer::_build_layout()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Navigation row.
    auto* nav_row = new QWidget(this);
    auto* nav = new QHBoxLayout(nav_row);
    nav->setContentsMargins(8, 6, 8, 6);
    back_btn = nav_button(QStringLiteral("← Back to Dataset Mode"), nav_row);
    prev_btn = nav_button(QStringLiteral("◀ Prev"), nav_row);
    index_input = new QLineEdit(QStringLiteral("0"), nav_row);
    index_input->setFixedWidth(50);
    index_input->setAlignment(Qt::AlignCenter);
    index_input->setValidator(new LineNumberValidator(index_input));
    index_input->setEnabled(false);
    total_label = new QLabel(QStringLiteral("/ 0"), nav_row);
    next_btn = nav_button(QStringLiteral("Next ▶"), nav_row);
    save_btn = nav_button(QStringLiteral("💾 Save"), nav_row);
    save_btn->hide();
    revert_btn = nav_button(QStringLiteral("↩ Revert"), nav_row);
    revert_btn->hide();
    search_input = new QLineEdit(nav_row);
    search_input->setPlaceholderText(QStringLiteral("Find text in chat..."));
    search_input->setClearButtonEnabled(true);
    search_input->setFixedWidth(200);
    nav->addWidget(back_btn);
    nav->addStretch();
    nav->addWidget(prev_btn);
    nav->addWidget(index_input);
    nav->addWidget(total_label);
    nav->addWidget(next_btn);
    nav->addStretch();
    nav->addWidget(save_btn);
    nav->addWidget(revert_btn);
    nav->addStretch();
    nav->addWidget(new QLabel(QStringLiteral("Find:"), nav_row));
    nav->addWidget(search_input);
    root->addWidget(nav_row);

    connect(back_btn, &QPushButton::clicked, this, &ConversationViewer::back_requested);
    connect(prev_btn, &QPushButton::clicked, this, &ConversationViewer::prev_requested);
    connect(next_btn, &QPushButton::clicked, this, &ConversationViewer::next_requested);
    // The filter belongs to the line edit, and the line edit to this viewer's widget tree, so the
    // captured pointer stays valid for as long as keys can arrive.
    index_input->installEventFilter(new EnterKeyFilter([this] { on_index_submitted(); }, index_input));
    connect(save_btn, &QPushButton::clicked, this, &ConversationViewer::on_save_clicked);
    connect(revert_btn, &QPushButton::clicked, this, &ConversationViewer::on_revert_clicked);
    // Runs on each change of the text, including the clear button, so the search also gets the
    // empty string.
    connect(search_input, &QLineEdit::textChanged, this, &ConversationViewer::search_in_chat);

    // File line.
    auto* file_row = new QWidget(this);
    file_row->setFixedHeight(24);
    auto* file_layout = new QHBoxLayout(file_row);
    file_layout->setContentsMargins(0, 0, 0, 0);
    filename_label = new QLabel(QStringLiteral("No file loaded"), file_row);
    filename_label->setObjectName(QStringLiteral("filenameLabel"));
    filename_label->setAlignment(Qt::AlignCenter);
    file_layout->addWidget(filename_label);
    root->addWidget(file_row);

    // Validation banner (filled by the validation display).
    validation_banner = new QFrame(this);
    validation_banner->setObjectName(QStringLiteral("validation-banner"));
    auto* banner_layout = new QHBoxLayout(validation_banner);
    banner_layout->setContentsMargins(8, 4, 8, 4);
    banner_layout->setSpacing(10);
    banner_label = new QLabel(QStringLiteral("⚠ Validation Issue"), validation_banner);
    banner_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    banner_label->setTextFormat(Qt::PlainText);
    error_label = new QLabel(validation_banner);
    error_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Messages can quote file content; as plain text, angle brackets in them are shown as typed
    // and not read as rich text.
    error_label->setTextFormat(Qt::PlainText);
    error_label->setStyleSheet(QStringLiteral("color: #ff4444; font-style: italic; font-size: 11px; padding: 2px 8px;"));
    error_label->hide();
    banner_layout->addWidget(banner_label);
    banner_layout->addWidget(error_label, 1);
    validation_banner->hide();
    root->addWidget(validation_banner);

    // Tabs.
    view_tab_bar = new QTabBar(this);
    // The tabs get the indexes 0, 1 and 2, in the same order as the pages added to content_stack
    // below. on_view_changed receives this index, so inserting a tab in the middle shifts the
    // meaning of the numbers after it.
    view_tab_bar->addTab(QStringLiteral("Chat"));
    view_tab_bar->addTab(QStringLiteral("TEXT"));
    view_tab_bar->addTab(QStringLiteral("JSON"));
    view_tab_bar->setExpanding(false);
    root->addWidget(view_tab_bar);

    // Content stack: chat page (metadata panel above the chat view), text page, JSON page.
    content_stack = new QStackedWidget(this);
    splitter = new QSplitter(Qt::Vertical, content_stack);
    splitter->setContentsMargins(0, 0, 0, 0);
    _build_metadata_panel();
    chat_view = _make_web_view(splitter);
    // The order of these two calls fixes the indexes used below: the panel is 0 and the chat view
    // is 1. addWidget moves a widget that is already in the splitter to its new position, so
    // creating the view as a child beforehand does no harm.
    splitter->addWidget(metadata_panel);
    splitter->addWidget(chat_view);
    // The user cannot drag the panel shut. With the stretch factors 0 and 1, extra window height
    // goes to the chat view and the panel keeps its size.
    splitter->setCollapsible(0, false);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // Gives nearly all the height to the chat at the start. QSplitter does not shrink the panel
    // below its minimum size, so 20 asks for as little as possible.
    splitter->setSizes({20, 1000});
    connect(splitter, &QSplitter::splitterMoved, this, &ConversationViewer::_on_splitter_moved);
    content_stack->addWidget(splitter);
    content_stack->addWidget(_build_text_page());
    json_view = _make_web_view(content_stack);
    content_stack->addWidget(json_view);
    root->addWidget(content_stack, 1);

    // Connected last on purpose of order: adding the first tab already makes it current, and an
    // earlier connection would call on_view_changed before the pages exist.
    connect(view_tab_bar, &QTabBar::currentChanged, this, &ConversationViewer::on_view_changed);
}

QWidget* ConversationViewer::_build_text_page()
{
    auto* page = new QWidget(content_stack);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    auto* mode_row = new QWidget(page);
    auto* mode_layout = new QHBoxLayout(mode_row);
    mode_layout->setContentsMargins(8, 4, 8, 4);
    raw_radio = new QRadioButton(QStringLiteral("Raw"), mode_row);
    pretty_radio = new QRadioButton(QStringLiteral("Pretty-print"), mode_row);
    text_mode_group = new QButtonGroup(mode_row);
    text_mode_group->setExclusive(true);
    // The ids equal the page indexes in text_stack, raw 0 and pretty 1, and idClicked passes them
    // to the toggle handler. Change both together.
    text_mode_group->addButton(raw_radio, 0);
    text_mode_group->addButton(pretty_radio, 1);
    // The setting is compared as text, which works whether the store returns a string or a
    // boolean, since a true QVariant also converts to "true". Any other content means raw mode.
    const QVariant stored = _settings->value(QStringLiteral("text_mode_pretty"), QStringLiteral("false"));
    const bool pretty = stored.toString() == QStringLiteral("true");
    (pretty ? pretty_radio : raw_radio)->setChecked(true);
    mode_layout->addWidget(raw_radio);
    mode_layout->addWidget(pretty_radio);
    mode_layout->addStretch();
    layout->addWidget(mode_row);

    text_stack = new QStackedWidget(page);
    raw_editor = new RawLineEdit(text_stack);
    raw_editor->setObjectName(QStringLiteral("raw_editor"));
    raw_editor->setPlaceholderText(QStringLiteral("JSONL line will appear here..."));
    raw_editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The Tab key types a tab character here instead of moving the focus to the next widget.
    raw_editor->setTabChangesFocus(false);
    pretty_editor = new QPlainTextEdit(text_stack);
    pretty_editor->setObjectName(QStringLiteral("pretty_editor"));
    pretty_editor->setPlaceholderText(QStringLiteral("Prettified JSON will appear here..."));
    pretty_editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    make_shift_enter_plain(pretty_editor);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    raw_editor->setFont(mono);
    pretty_editor->setFont(mono);
    text_stack->addWidget(raw_editor);
    text_stack->addWidget(pretty_editor);
    text_stack->setCurrentIndex(pretty ? 1 : 0);
    layout->addWidget(text_stack, 1);

    // Without a theme manager the light style is used. The highlighter is attached to the pretty
    // editor's document only, so the raw line stays uncoloured.
    const bool dark = theme_manager != nullptr && theme_manager->get_theme().is_dark();
    highlighter = new JsonHighlighter(pretty_editor->document(),
                                      dark ? JsonHighlighter::STYLE_DARK : JsonHighlighter::STYLE_LIGHT);

    // idClicked answers to clicks and not to setChecked, so restoring the stored mode does not run
    // the handler.
    connect(text_mode_group, &QButtonGroup::idClicked, this, &ConversationViewer::_on_text_mode_toggled);
    // Both editors report to one slot. textChanged also fires when code sets the text, not only
    // when the user types.
    connect(raw_editor, &QPlainTextEdit::textChanged, this, &ConversationViewer::_on_raw_text_changed);
    connect(pretty_editor, &QPlainTextEdit::textChanged, this, &ConversationViewer::_on_raw_text_changed);
    return page;
}

void ConversationViewer::_on_console_message(QWebEnginePage::JavaScriptConsoleMessageLevel level,
                                             const QString& message, int line_number, const QString& source_id)
{
    const QByteArray text = format_console_line(level, message, line_number, source_id).toUtf8();
    // Written by length and not as a format string, so percent signs in a page's message have no
    // effect and a zero byte does not cut it short. The flush makes each line appear at once, even
    // when the output goes to a pipe.
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString ConversationViewer::format_console_line(QWebEnginePage::JavaScriptConsoleMessageLevel level,
                                                const QString& message, int line_number, const QString& source_id)
{
    // Stays in force for any level that the switch does not name.
    QString level_name = QStringLiteral("DEBUG");
    switch (level) {
    case QWebEnginePage::InfoMessageLevel:
        level_name = QStringLiteral("INFO");
        break;
    case QWebEnginePage::WarningMessageLevel:
        level_name = QStringLiteral("WARNING");
        break;
    case QWebEnginePage::ErrorMessageLevel:
        level_name = QStringLiteral("ERROR");
        break;
    }
    const QString source = source_id.isEmpty() ? QStringLiteral("internal") : source_id.section(QLatin1Char('/'), -1);
    // Passing all four values in one arg call fills the places in a single pass. With chained
    // calls, a "%2" inside a message or source name could be taken for a place to fill.
    return QStringLiteral("[JS %1] %2:%3 >> %4").arg(level_name, source, QString::number(line_number), message);
}

// Shows a page in one of two ways, depending on its size, and in both makes relative addresses
// resolve against the resource folder. Large pages are stored under file_name and a later one with
// the same name overwrites it, so views showing different pages need different names.
void ConversationViewer::_load_page(QWebEngineView* view, const QString& html, const QString& file_name)
{
    QString base = QString::fromStdString(get_resource_path(""));
    // The closing slash marks the base as a folder. Without it the last part is dropped when a
    // relative address is resolved: "chat.js" against "/app/res" would give "/app/chat.js".
    if (!base.endsWith(QLatin1Char('/'))) {
        base += QLatin1Char('/');
    }
    const QUrl base_url = QUrl::fromLocalFile(base);
    const QByteArray bytes = html.toUtf8();
    // Measured in UTF-8 bytes and not in characters, as an emoji takes four bytes. The limit is
    // 1536 * 1024 = 1572864 bytes, and a page of exactly that size is still loaded inline.
    if (bytes.size() <= kMaxInlinePageBytes) {
        view->setHtml(html, base_url);
        return;
    }
    // Too large for an inline document: written to a private folder and loaded from
    // there, with the resource folder named as the base for relative imports.
    if (!_page_dir) {
        _page_dir = std::make_unique<QTemporaryDir>();
    }
    const QString path = _page_dir->filePath(file_name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::printf("Error writing page %s: %s\n", path.toUtf8().constData(), file.errorString().toUtf8().constData());
        std::fflush(stdout);
        // An empty page replaces the old one, so a failed write does not leave another
        // conversation's content on the screen.
        view->setHtml(QStringLiteral("<html><body></body></html>"), base_url);
        return;
    }
    // Percent-encoding leaves an ampersand in a folder name as it is, so the address is also
    // HTML-escaped before it goes into the quoted attribute.
    const QByteArray base_tag =
        QByteArray("<base href=\"")
        + QByteArray::fromStdString(ChatRenderer::escape_html(base_url.toString(QUrl::FullyEncoded).toStdString()))
        + QByteArray("\">");
    // The base applies to addresses that come after it, so it goes directly behind the opening
    // head tag, ahead of scripts and styles. That tag is 6 bytes long: found at offset 6, the
    // first 12 bytes are written, then the base, then the rest.
    const qsizetype head = bytes.indexOf("<head>");
    if (head >= 0) {
        file.write(bytes.left(head + 6));
        file.write(base_tag);
        file.write(bytes.mid(head + 6));
    } else {
        file.write(base_tag);
        file.write(bytes);
    }
    // Closing flushes the buffered bytes, so the whole page is on disk before the view starts to
    // read it.
    file.close();
    view->load(QUrl::fromLocalFile(path));
}

}  // namespace kestrune
