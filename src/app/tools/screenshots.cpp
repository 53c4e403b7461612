// Takes the screenshots of the user manual and of the help dialogs from the real window,
// in both themes, driving it through its widgets and actions as a user would: the
// dataset table, its options with failing rows coloured, a keyword search, conversations
// in the chat view (tool calls and reasoning, a find, an inline editor, a validation
// banner), the TEXT and JSON tabs, the metadata panel and its editor, insertion, the
// settings, the update banner, and the documentation, license and about dialogs.
// Run by scripts/screenshots.sh under a virtual display with a throw-away home folder,
// on copies of the example datasets (nothing is saved, but a copy is never the original).
//
// Usage: kestrune-screenshots OUT_DIR EXAMPLES_DIR [SCENE...]   (scene names as "chat-find")
// Writes OUT_DIR/NAME-THEME.png; exits with 1 when a shot failed or showed a blank page.

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "help/about_text.h"
#include "help/markdown_dialog.h"
#include "help/markdown_page.h"
#include "help/text_dialog.h"
#include "shell/main_window.h"
#include "table/conversation_table_model.h"
#include "shot_capture.h"
#include "stats/statistics_controller.h"
#include "stats/statistics_view.h"
#include "table/conversation_table.h"
#include "tokens/token_count_worker.h"
#include "validation/validators.h"
#include "update/update_banner.h"
#include "viewer/conversation_bridge.h"
#include "viewer/conversation_viewer.h"
#include "viewer/metadata_panel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QWebEngineView>

#include <cstdio>

using namespace kestrune;
using namespace kestrune::shots;

namespace {

constexpr int kWindowWidth = 1200;
constexpr int kWindowHeight = 760;
// The table with its options card open needs more room to show rows and the preview
// column beside the metadata columns.
constexpr int kLargeWindowWidth = 1400;
constexpr int kLargeWindowHeight = 980;
// Room left under the metadata panel's title when it is folded for shots of the chat.
constexpr int kFoldedPanelMargin = 14;
constexpr int kPageDrawnTimeoutMs = 10000;
// The line of reasoning.jsonl the "Too long" shot opens: longer than the limit it sets.
constexpr qint64 kTooLongLine = 6;

QString read_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Saves the grabs of one theme as OUT_DIR/NAME-THEME.png and remembers whether any failed.
class Camera {
public:
    Camera(QString out_dir, QString theme) : _out_dir(std::move(out_dir)), _theme(std::move(theme)) {}

    // `window` with the menus and dialogs open over it, cut to `area` (a widget inside it)
    // when one is given. The grab is taken again until each visible page of `pages` shows
    // drawn content; a page still blank then fails the shot.
    void take(const QString& name, QWidget* window, const QWidget* area = nullptr,
              const QList<QWebEngineView*>& pages = {})
    {
        QImage image;
        bool drawn = false;
        QElapsedTimer timer;
        timer.start();
        do {
            if (!image.isNull()) {
                wait_ms(250);
            }
            image = grab_with_popups(window);
            drawn = std::all_of(pages.begin(), pages.end(), [&](const QWebEngineView* page) {
                return !page->isVisibleTo(window) || shows_page(image, window, page);
            });
        } while (!drawn && timer.elapsed() < kPageDrawnTimeoutMs);
        if (area != nullptr) {
            const qreal ratio = image.devicePixelRatio();
            const QRect logical(area->mapTo(window, QPoint(0, 0)), area->size());
            image = image.copy(QRect(logical.topLeft() * ratio, logical.size() * ratio));
        }
        const QString path = QStringLiteral("%1/%2-%3.png").arg(_out_dir, name, _theme);
        const bool saved = image.save(path);
        std::printf("%s %s (%dx%d)%s\n", saved && drawn ? "wrote" : "FAILED", qPrintable(path), image.width(),
                    image.height(), drawn ? "" : ": a page stayed blank");
        _ok = _ok && saved && drawn;
    }

    // Records a step that did not happen (a dialog that never opened, a page that never loaded).
    void fail(const QString& what)
    {
        std::printf("FAILED %s (%s theme)\n", qPrintable(what), qPrintable(_theme));
        _ok = false;
    }

    bool ok() const { return _ok; }

private:
    QString _out_dir;
    QString _theme;
    bool _ok = true;
};

// One theme's run: a window on the example datasets and the scenes shot from it.
class Session {
public:
    Session(const QString& examples_dir, Camera& camera)
        : _examples(examples_dir), _camera(camera), _window(dataset_path(QStringLiteral("tool_use.jsonl")))
    {
        _window.setWindowState(Qt::WindowNoState);
        _window.resize(kWindowWidth, kWindowHeight);
        _window.show();
        _viewer = _window.conversation_viewer;
        _table = _window.conversation_table;
    }

    // Every scene, or those named in `only` (as "chat-find", "statistics").
    void shoot_all(const QStringList& only)
    {
        const std::pair<const char*, void (Session::*)()> scenes[] = {
            {"dataset", &Session::shoot_dataset},
            {"table-options", &Session::shoot_table_options},
            {"search-results", &Session::shoot_search_results},
            {"chat-reasoning-and-tools", &Session::shoot_chat_reasoning_and_tools},
            {"find-in-chat", &Session::shoot_find_in_chat},
            {"metadata-panel-and-editor", &Session::shoot_metadata_panel_and_editor},
            {"inline-edit", &Session::shoot_inline_edit},
            {"json-tab", &Session::shoot_json_tab},
            {"validation-banner", &Session::shoot_validation_banner},
            {"text-tab-error", &Session::shoot_text_tab_error},
            {"insertion", &Session::shoot_insertion},
            {"settings", &Session::shoot_settings},
            {"update-banner", &Session::shoot_update_banner},
            {"help-dialogs", &Session::shoot_help_dialogs},
            {"tokens-sorted", &Session::shoot_tokens_sorted},
            {"too-long", &Session::shoot_too_long},
            {"statistics", &Session::shoot_statistics},
            {"array-conversation", &Session::shoot_array_conversation},
        };
        // The file the window was started with is opened first, so that its loading never
        // lands after a scene's own file.
        open_dataset(QStringLiteral("tool_use.jsonl"));
        for (const auto& [name, shoot] : scenes) {
            if (only.isEmpty() || only.contains(QLatin1String(name))) {
                (this->*shoot)();
            }
        }
    }

private:
    QString dataset_path(const QString& name) const { return QDir(_examples).absoluteFilePath(name); }

    // The dataset in the table, options folded, no keyword: the state every scene starts from.
    void open_dataset(const QString& name)
    {
        const QString path = dataset_path(name);
        // A file asked for while another is still being scanned would wait behind it.
        wait_until([&] { return !_window.is_scanning(); }, 30000);
        _window.show_table();
        if (MainWindow::normalised_path(_window._open_path) != MainWindow::normalised_path(path)) {
            _window.load_file(path);
        }
        const bool loaded = wait_until(
            [&] {
                return !_window.is_scanning() && _window.current_index
                       && MainWindow::normalised_path(_window._open_path) == MainWindow::normalised_path(path)
                       && _table->model()->file_cache == _window.current_index;
            },
            30000);
        if (!loaded) {
            _camera.fail(QStringLiteral("opening ") + name);
        }
        _table->search_input->clear();
        wait_until([&] { return !_table->is_searching(); }, 10000);
        show_options(false);
        wait_ms(300);
    }

    void show_options(bool shown)
    {
        // The button is checked while the card is folded.
        if (_table->btn_toggle_settings->isChecked() == shown) {
            _table->btn_toggle_settings->click();
        }
    }

    // The options card open on a large window, with or without the metadata columns.
    void show_options_large(bool metadata_columns)
    {
        _window.resize(kLargeWindowWidth, kLargeWindowHeight);
        show_options(true);
        QCheckBox* columns = _table->show_top_meta_cb;
        if (columns->isVisible()) {
            // The box of a file opened for the first time may be unticked while its columns
            // show: ticked first, its state and the table's agree before it is set.
            if (!columns->isChecked()) {
                columns->click();
            }
            if (!metadata_columns) {
                columns->click();
            }
        }
    }

    void hide_options_large()
    {
        show_options(false);
        _window.resize(kWindowWidth, kWindowHeight);
    }

    // Opens line `line` (from 0) of the open dataset in the chat tab (the TEXT tab for a
    // line that is not JSON) and waits for the page.
    void open_conversation(qint64 line)
    {
        // A page hidden behind another tab is not loaded until it shows.
        if (_viewer->view_tab_bar->isTabEnabled(ConversationViewer::VIEW_CHAT)) {
            _viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_CHAT);
        }
        const bool loaded = load_after(_viewer->chat_view, [&] { _window.show_conversation(line); });
        if (_viewer->view_tab_bar->isTabEnabled(ConversationViewer::VIEW_CHAT)) {
            _viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_CHAT);
            if (!loaded) {
                _camera.fail(QStringLiteral("loading the chat page of line %1").arg(line));
            }
            wait_for_chat(QStringLiteral("document.querySelector('[id^=\"msg-content-\"]')"));
        }
        // The metadata panel takes its height a moment after the page is filled.
        wait_ms(500);
    }

    void wait_for_chat(const QString& condition)
    {
        if (!wait_for_page(_viewer->chat_view, condition)) {
            _camera.fail(QStringLiteral("chat page: ") + condition);
        }
    }

    // Drags the bar under the metadata panel up to the panel's title line, as a user makes
    // room for the chat. The height is remembered for the file: shots of a file's panel
    // rows are taken from another file.
    void fold_metadata_panel()
    {
        MetadataPanel* panel = _viewer->metadata_panel;
        if (panel->isHidden()) {
            return;
        }
        int title_bottom = 0;
        for (const QWidget* title : std::initializer_list<const QWidget*>{panel->title_label, panel->edit_btn}) {
            title_bottom = std::max(title_bottom, title->mapTo(panel, QPoint(0, title->height())).y());
        }
        QSplitterHandle* handle = _viewer->splitter->handle(1);
        const QPoint grip = handle->rect().center();
        const int panel_top = panel->mapTo(_viewer->splitter, QPoint(0, 0)).y();
        const QPoint target(grip.x(), grip.y() - (handle->y() - panel_top - title_bottom - kFoldedPanelMargin));
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QTest::mouseMove(handle, target);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, target);
        wait_for_chat(QStringLiteral("true"));
    }

    // Scrolls the chat page so that the message's content is at the top of the view.
    void scroll_chat_to_message(int message)
    {
        evaluate(_viewer->chat_view,
                 QStringLiteral("(function () { var el = document.getElementById('msg-content-%1');"
                                " if (el) { el.scrollIntoView({block: 'start'}); window.scrollBy(0, -40); }"
                                " return true; })()")
                     .arg(message));
        wait_for_chat(QStringLiteral("true"));
    }

    void shoot_dataset()
    {
        open_dataset(QStringLiteral("tool_use.jsonl"));
        _camera.take(QStringLiteral("dataset"), &_window);
    }

    // Every row of a file with broken lines, failing ones coloured, under the open options.
    void shoot_table_options()
    {
        open_dataset(QStringLiteral("broken_lines.jsonl"));
        show_options_large(true);
        _table->r_all->click();
        wait_ms(500);
        _camera.take(QStringLiteral("table-options"), &_window, _window.stack);
        hide_options_large();
    }

    void shoot_search_results()
    {
        open_dataset(QStringLiteral("reasoning.jsonl"));
        // Without metadata columns the conversation previews are in view.
        show_options_large(false);
        _table->search_input->setFocus();
        QTest::keyClicks(_table->search_input, QStringLiteral("answer"));
        QTest::keyClick(_table->search_input, Qt::Key_Return);
        wait_until([&] { return !_table->is_searching(); }, 10000);
        wait_ms(300);
        _camera.take(QStringLiteral("search-results"), &_window, _window.stack);
        _table->search_input->clear();
        wait_until([&] { return !_table->is_searching(); }, 10000);
        hide_options_large();
    }

    // Thinking blocks around a tool call and its result.
    void shoot_chat_reasoning_and_tools()
    {
        open_dataset(QStringLiteral("reasoning.jsonl"));
        open_conversation(8);
        fold_metadata_panel();
        scroll_chat_to_message(0);
        _camera.take(QStringLiteral("chat-reasoning-tools"), &_window, _window.stack, {_viewer->chat_view});
    }

    void shoot_find_in_chat()
    {
        open_dataset(QStringLiteral("tool_use.jsonl"));
        open_conversation(0);
        fold_metadata_panel();
        QTest::keyClicks(_viewer->search_input, QStringLiteral("Lisbon"));
        wait_ms(800);
        wait_for_chat(QStringLiteral("true"));
        _camera.take(QStringLiteral("chat-find"), &_window, _window.stack, {_viewer->chat_view});
        _viewer->search_input->clear();
    }

    // The rows of the panel, then its tree editor after a change (Save Metadata and Cancel).
    void shoot_metadata_panel_and_editor()
    {
        open_dataset(QStringLiteral("basic_chat.jsonl"));
        open_conversation(0);
        _camera.take(QStringLiteral("metadata-panel"), &_window, _window.stack, {_viewer->chat_view});

        QWebEngineView* editor = _viewer->metadata_editor_view;
        load_after(editor, [&] { _viewer->metadata_panel->edit_btn->click(); });
        if (!wait_for_page(editor, QStringLiteral("window.editor && document.querySelector('.jse-main')"))) {
            _camera.fail(QStringLiteral("metadata editor"));
        }
        evaluate(editor, QStringLiteral("window.editor.patch([{op: 'replace', path: '/metadata/topic', "
                                        "value: 'quick cooking'}]); true"));
        _viewer->bridge->on_metadata_changed();
        wait_for_page(editor, QStringLiteral("true"));
        _camera.take(QStringLiteral("metadata-editor"), &_window, _window.stack, {editor, _viewer->chat_view});
        _viewer->metadata_panel->cancel_btn->click();
        wait_ms(300);
    }

    // The inline text editor of the assistant's answer, opened as its ✏️ button does, in a
    // short conversation without metadata: the whole chat is in view.
    void shoot_inline_edit()
    {
        open_dataset(QStringLiteral("mixed_layouts.jsonl"));
        open_conversation(1);
        constexpr int answer = 2;
        _viewer->bridge->edit_message(answer);
        wait_for_chat(QStringLiteral("document.querySelector('#msg-content-%1 .inline-editor')").arg(answer));
        _camera.take(QStringLiteral("inline-edit"), &_window, _window.stack, {_viewer->chat_view});
        _viewer->bridge->on_inline_cancel(answer);
        wait_ms(300);
    }

    void shoot_json_tab()
    {
        open_dataset(QStringLiteral("tool_use.jsonl"));
        open_conversation(0);
        load_after(_viewer->json_view,
                   [&] { _viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_JSON); });
        if (!wait_for_page(_viewer->json_view,
                           QStringLiteral("window.editor && document.querySelector('.jse-main .jse-value')"))) {
            _camera.fail(QStringLiteral("JSON tab"));
        }
        _camera.take(QStringLiteral("json-tab"), &_window, _window.stack, {_viewer->json_view});
        _viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_CHAT);
    }

    // A line that is JSON but whose tool call arguments are not: banner, message outlined.
    void shoot_validation_banner()
    {
        open_dataset(QStringLiteral("broken_lines.jsonl"));
        open_conversation(6);
        wait_for_chat(QStringLiteral("Array.from(document.querySelectorAll('[id^=\"msg-content-\"]'))"
                                     ".some(function (el) { return el.style.outline !== ''; })"));
        // The outline scrolls its message into view smoothly.
        wait_ms(1000);
        _camera.take(QStringLiteral("validation-banner"), &_window, _window.stack, {_viewer->chat_view});
    }

    // A line with a trailing comma: only the TEXT tab opens, the failing character marked.
    void shoot_text_tab_error()
    {
        open_dataset(QStringLiteral("broken_lines.jsonl"));
        open_conversation(3);
        _viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
        _viewer->raw_radio->click();
        wait_ms(500);
        _camera.take(QStringLiteral("text-tab-error"), &_window, _window.stack);
    }

    // A row's context menu (insert before or after), then Edit → Insert New Conversation
    // asking for confirmation; both answered with No, so the file stays as it was.
    void shoot_insertion()
    {
        open_dataset(QStringLiteral("basic_chat.jsonl"));
        QTableView* view = _table->table_view();
        constexpr int row = 2;
        view->selectRow(row);
        // A cell on screen, whatever the columns' widths.
        const int column = view->columnAt(view->viewport()->width() / 3);
        const QPoint at = view->visualRect(view->model()->index(row, std::max(column, 0))).center();
        const bool menu_shown = while_shown(
            [&] {
                QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
                QApplication::sendEvent(view->viewport(), &event);
            },
            [&](QWidget* shown) {
                if (auto* menu = qobject_cast<QMenu*>(shown)) {
                    const QList<QAction*> actions = menu->actions();
                    const auto after = std::find_if(actions.begin(), actions.end(), [](const QAction* action) {
                        return action->text().startsWith(QStringLiteral("Insert New Conversation After"));
                    });
                    menu->setActiveAction(after != actions.end() ? *after : nullptr);
                    wait_ms(200);
                }
                _camera.take(QStringLiteral("insert-menu"), &_window, _window.stack);
            });
        if (!menu_shown) {
            _camera.fail(QStringLiteral("the row's context menu"));
        }
        const bool dialog_shown = while_shown([&] { _window.insert_convo_action->trigger(); },
                                              [&](QWidget*) {
                                                  _camera.take(QStringLiteral("insert-dialog"), &_window,
                                                               _window.stack);
                                              });
        if (!dialog_shown) {
            _camera.fail(QStringLiteral("the insertion dialog"));
        }
    }

    void shoot_settings()
    {
        open_dataset(QStringLiteral("tool_use.jsonl"));
        const bool shown = while_shown([&] { _window.settings_action->trigger(); },
                                       [&](QWidget* dialog) { _camera.take(QStringLiteral("settings"), dialog); });
        if (!shown) {
            _camera.fail(QStringLiteral("the settings dialog"));
        }
    }

    void shoot_update_banner()
    {
        open_dataset(QStringLiteral("tool_use.jsonl"));
        UpdateBanner* banner = _window.update_banner;
        banner->show_update(QStringLiteral("0.2.0"), QStringLiteral("https://example.org/download.html"),
                            QStringLiteral("Faster scans of very large files.\n"
                                           "Release notes are shown as plain text: <b>not bold</b>."));
        banner->_toggle_notes();
        wait_ms(300);
        _camera.take(QStringLiteral("update-banner"), &_window);
        banner->close_button->click();
    }

    void shoot_help_dialogs()
    {
        const QString manual = QString::fromStdString(get_resource_path("DOCUMENTATION.md"));
        MarkdownDialog docs(render_markdown_page(read_text(manual), _window.theme_manager.get_theme()),
                            QUrl::fromLocalFile(QFileInfo(manual).absolutePath() + QLatin1Char('/')),
                            QStringLiteral("Kestrune Documentation"), &_window);
        docs.resize(900, 700);
        docs.show();
        if (!wait_for_page(docs.view, QStringLiteral("document.body && document.body.children.length > 0"))) {
            _camera.fail(QStringLiteral("the documentation page"));
        }
        _camera.take(QStringLiteral("documentation"), &docs, nullptr, {docs.view});
        evaluate(docs.view, QStringLiteral("document.getElementById('the-text-and-json-tabs').scrollIntoView(); true"));
        wait_for_page(docs.view, QStringLiteral("true"));
        _camera.take(QStringLiteral("documentation-alerts"), &docs, nullptr, {docs.view});
        docs.close();

        TextDialog license(read_text(QString::fromStdString(get_resource_path("LICENSE.txt"))),
                           QString::fromUtf8("Kestrune — License Agreement"), &_window);
        license.show();
        wait_ms(300);
        _camera.take(QStringLiteral("license"), &license);
        license.close();

        QMessageBox about(QMessageBox::NoIcon, QStringLiteral("About Kestrune"),
                          about_text(_window.version, QStringLiteral("0.2.0"),
                                     QUrl(QStringLiteral("https://example.org/download.html"))),
                          QMessageBox::Ok, &_window);
        about.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
        about.show();
        wait_ms(300);
        _camera.take(QStringLiteral("about"), &about);
        about.close();
    }

    // Waits until the open dataset's tokens are counted and its sort, if any, is applied.
    void wait_for_tokens_and_sort()
    {
        if (!wait_until([&] { return !_window._token_worker && !_table->is_sorting(); }, 60000)) {
            _camera.fail(QStringLiteral("counting the tokens of ") + _window._open_path);
        }
        wait_ms(500);
    }

    // The generated dataset ordered by the "# Tokens" column, longest conversations first.
    void shoot_tokens_sorted()
    {
        open_dataset(QStringLiteral("mixed.jsonl"));
        wait_for_tokens_and_sort();
        _table->sort_by(QStringLiteral("# Tokens"), SortDirection::Descending);
        wait_for_tokens_and_sort();
        _camera.take(QStringLiteral("tokens-sorted"), &_window, _window.stack);
        _table->clear_sort();
        wait_for_tokens_and_sort();
    }

    // The "Too long" check switched on with a low limit, and a conversation over it in the
    // chat view with the check's banner; then switched off again as Settings would.
    void shoot_too_long()
    {
        TokenLimitValidator* check = find_token_limit_validator(_window._system_validators);
        if (check == nullptr) {
            _camera.fail(QStringLiteral("the Too long check"));
            return;
        }
        const auto switch_check = [&](bool on, const QString& limit) {
            open_dataset(QStringLiteral("reasoning.jsonl"));
            check->enabled = on;
            _window.load_file(dataset_path(QStringLiteral("reasoning.jsonl")));
            open_dataset(QStringLiteral("reasoning.jsonl"));
            // The limit is the file's own: set once it is open, as in its options.
            _table->combo_token_limit->setEditText(limit);
            Q_EMIT _table->token_options_changed();
            wait_for_tokens_and_sort();
        };
        switch_check(true, QStringLiteral("200"));
        // The same file's page is already loaded: the conversation is put into it.
        _window.show_conversation(kTooLongLine);
        _viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_CHAT);
        wait_for_chat(QStringLiteral("document.querySelector('[id^=\"msg-content-\"]')"));
        // The banner follows once the check's result for the line is in.
        if (!wait_until([&] { return _viewer->validation_banner->isVisible(); }, 15000)) {
            _camera.fail(QStringLiteral("the Too long banner"));
        }
        wait_ms(800);
        _camera.take(QStringLiteral("too-long"), &_window, _window.stack, {_viewer->chat_view});
        switch_check(false, QStringLiteral("32,768"));
    }

    // The Statistics window on the generated dataset (its token plot), then a bar of the
    // speakers' plot clicked: the table shows just those conversations.
    void shoot_statistics()
    {
        open_dataset(QStringLiteral("mixed.jsonl"));
        StatisticsController* controller = _window.statistics_controller;
        _window.statistics_action->trigger();
        if (!wait_until([&] { return !controller->is_busy() && controller->statistics(); }, 60000)) {
            _camera.fail(QStringLiteral("counting the statistics"));
            return;
        }
        StatisticsView* view = controller->view();
        view->resize(1000, 680);
        const auto show = [&](const std::string& title) {
            for (int i = 0; i < view->plot_count(); ++i) {
                if (view->plot(i).title == title) {
                    view->show_plot(i);
                    wait_ms(500);
                    return true;
                }
            }
            _camera.fail(QStringLiteral("the plot ") + QString::fromStdString(title));
            return false;
        };
        if (show("Tokens per conversation")) {
            _camera.take(QStringLiteral("statistics"), view);
        }
        if (show("Turns per conversation")) {
            const std::vector<stats::PlotBar>& bars = view->plot(view->current_plot()).bars;
            const auto two = std::find_if(bars.begin(), bars.end(), [](const stats::PlotBar& bar) { return bar.label == "2"; });
            if (two == bars.end()) {
                _camera.fail(QStringLiteral("the bar of two turns"));
            } else {
                view->click_bar(static_cast<int>(two - bars.begin()));
                view->close();
                wait_until([&] { return !_table->is_searching(); }, 10000);
                wait_ms(500);
                _camera.take(QStringLiteral("stats-click"), &_window, _window.stack);
            }
        }
        view->close();
        _table->clear_line_filter();
        open_dataset(QStringLiteral("tool_use.jsonl"));
    }

    // A conversation of a JSON-array file (an indented array of objects) in the chat view.
    void shoot_array_conversation()
    {
        open_dataset(QStringLiteral("tool_use.json"));
        open_conversation(1);
        fold_metadata_panel();
        _camera.take(QStringLiteral("array-conversation"), &_window, _window.stack, {_viewer->chat_view});
    }

    QString _examples;
    Camera& _camera;
    MainWindow _window;
    ConversationViewer* _viewer = nullptr;
    ConversationTable* _table = nullptr;
};

bool shoot_theme(const QString& theme, const QString& out_dir, const QString& examples_dir, const QStringList& only)
{
    {
        const auto settings = get_settings();
        settings->setValue(QStringLiteral("last_theme"), theme);
        settings->sync();
    }
    Camera camera(out_dir, theme);
    Session session(examples_dir, camera);
    session.shoot_all(only);
    return camera.ok();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    QApplication::setOrganizationName(QStringLiteral("Kestrune"));
    if (argc < 3 || !QFileInfo(QString::fromLocal8Bit(argv[2])).isDir()) {
        std::fprintf(stderr, "usage: kestrune-screenshots OUT_DIR EXAMPLES_DIR [SCENE...]\n");
        return 2;
    }
    QFont font = QApplication::font();
    font.setPointSize(11);
    QApplication::setFont(font);
    const QString icon = QString::fromStdString(get_resource_path("resources/icon.png"));
    if (QFileInfo::exists(icon)) {
        QApplication::setWindowIcon(QIcon(icon));
    }
    const QString out_dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString examples_dir = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    QDir().mkpath(out_dir);
    QStringList only;
    for (int i = 3; i < argc; ++i) {
        only << QString::fromLocal8Bit(argv[i]);
    }
    bool ok = true;
    for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        ok &= shoot_theme(theme, out_dir, examples_dir, only);
    }
    return ok ? 0 : 1;
}
