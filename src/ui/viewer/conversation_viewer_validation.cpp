// Validation feedback of the conversation viewer: the live check of the line text, the
// banner, the tabs a failing line cannot use, and the marks that point at the failure
// in the chat page, both text editors and the JSON tab.

#include "viewer/conversation_viewer.h"

#include "duplicates/duplicate_lines.h"
#include "files/file_cache.h"
#include "json/json_reader.h"
#include "model/conversation_model_layout.h"
#include "validation/validators.h"
#include "viewer/error_positions.h"
#include "viewer/json_text_forms.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabBar>
#include <QWebEngineView>

#include <cctype>
#include <typeinfo>

namespace kestrune {

namespace {

// Checks the line text while it is edited and shows the most important failure in the banner, the
// tabs, both text editors and the two web pages. _sync_validation_feedback parses the line, runs
// the validators, picks a leading failure and hands its path and offset to the marking methods, or
// clears everything when none counts. _apply_tab_restrictions draws on the verdicts stored in the
// cache's registry instead. The last failing path and offset stay in members, so a page that is
// loaded again can be marked again. Search marks and error marks are kept in separate lists and
// joined when they are drawn.
const std::string JSON_VALIDITY_ID = "json_validity";

// The number after a leading messages/conversations/contents segment, a leading run of
// digits, or 0 for a path that starts with "content" or "role"; -1 otherwise.
std::int64_t message_index_of(const std::string& path)
{
    static const QRegularExpression keyed(QStringLiteral("^(?:messages|conversations|contents)\\.(\\d+)"));
    static const QRegularExpression leading(QStringLiteral("^(\\d+)"));
    const QString text = QString::fromStdString(path);
    // Tried first, because "contents.4" would otherwise meet the "content" test below and give 0
    // instead of 4. "messages.3.role" gives 3, "12.role" falls to the second pattern and gives 12,
    // and "role" gives 0.
    QRegularExpressionMatch match = keyed.match(text);
    if (!match.hasMatch()) {
        match = leading.match(text);
    }
    if (match.hasMatch()) {
        bool ok = false;
        const qint64 index = match.captured(1).toLongLong(&ok);
        // A run of digits too long for 64 bits names no message.
        return ok ? index : -1;
    }
    if (text.startsWith(QStringLiteral("content")) || text.startsWith(QStringLiteral("role"))) {
        return 0;
    }
    return -1;
}

// A duplicate is found among the other lines of the file, not in the line alone: a line
// the scan or a save marked names the earlier line it repeats, looked up for its text as
// it is now (an edit may have made it unique).
CheckResult duplicate_result(FileCache& cache, std::optional<qint64> line_index, const std::string& line)
{
    // Only a marked line is looked up, so typing in any other line costs no search through the
    // file. An unmarked line that an edit turns into a duplicate passes here until it is marked.
    if (!line_index || !cache.validation_registry.has_validator("duplicate")
        || !cache.validation_registry.get_failure_set("duplicate").contains(*line_index)) {
        return CheckResult::success();
    }
    const std::optional<std::int64_t> first = earlier_duplicate_of(cache, *line_index, line);
    return first ? DuplicateValidator::failure(*first) : CheckResult::success();
}

}  // namespace

// Runs the live check and updates everything that shows its outcome. The result tells whether the
// line parses, not whether it is free of failures: a line that is valid JSON but fails another
// validator still gives true. Without a cache nothing is checked and the answer is true.
bool ConversationViewer::_sync_validation_feedback()
{
    if (!file_cache) {
        return true;
    }
    static const std::string no_line;
    const std::string& line = _raw_line ? *_raw_line : no_line;
    // Read once: the JSON check's verdict is this reading's, the others get its value.
    json::ParseResult reading = json::parse(line);
    const bool parses = reading.ok();
    const BaseValidator* leading = nullptr;
    CheckResult leading_result;
    std::vector<std::string> counting;
    // The JSON check always runs, also when the viewer was given no validators.
    static const std::shared_ptr<BaseValidator> json_check = std::make_shared<JSONValidator>();
    // A copy, so that the JSON check can be added without changing the viewer's own list. It goes
    // to the front, where it also wins a tie in priority.
    std::vector<std::shared_ptr<BaseValidator>> checks = validators;
    if (std::none_of(checks.begin(), checks.end(),
                     [](const auto& v) { return v && v->validator_id == JSON_VALIDITY_ID; })) {
        checks.insert(checks.begin(), json_check);
    }
    const auto runs = [](const std::shared_ptr<BaseValidator>& validator) {
        // Switching the JSON check off has no effect here; the others run only when enabled.
        return validator && (validator->enabled || validator->validator_id == JSON_VALIDITY_ID);
    };
    // Validators may decode nested JSON in place: each that reads the value gets a copy,
    // but the last such reader, after which nothing reads it, gets the value itself.
    std::size_t last_reader = checks.size();
    // With readers at places 1 and 3, the one at 1 gets a deep copy and the one at 3 the value
    // itself. For a line that does not parse the index stays past the end and matches no
    // validator.
    for (std::size_t i = 0; parses && i < checks.size(); ++i) {
        if (runs(checks[i]) && checks[i]->needs_parsed_data) {
            last_reader = i;
        }
    }
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const std::shared_ptr<BaseValidator>& validator = checks[i];
        if (!runs(validator)) {
            continue;
        }
        CheckResult result;
        try {
            // The comparison asks for the exact class, so a validator derived from it goes through
            // its own validate.
            if (typeid(*validator) == typeid(JSONValidator)) {
                result = JSONValidator::result_of(reading);
            } else if (typeid(*validator) == typeid(DuplicateValidator)) {
                // Repeats are looked up for a line that parses; a broken one passes here and is
                // left to the JSON check.
                result = parses ? duplicate_result(*file_cache, _current_line_index, line) : CheckResult::success();
            } else if (!validator->needs_parsed_data || !parses) {
                // A null pointer stands for the value here, also for a validator that needs it
                // when the line does not parse, so such validators must cope with null.
                result = validator->validate(line, nullptr);
            } else if (i == last_reader) {
                result = validator->validate(line, &reading.value);
            } else {
                json::Value data = reading.value.deep_copy();
                result = validator->validate(line, &data);
            }
        } catch (...) {
            // A validator that throws counts as neither passed nor failed, and the remaining ones
            // still run.
            continue;
        }
        if (result.is_valid) {
            continue;
        }
        // A failure counts if its validator is among the highlighted ones; broken JSON counts in
        // any case.
        if (validator->validator_id != JSON_VALIDITY_ID && !highlighted_vids.contains(validator->validator_id)) {
            continue;
        }
        counting.push_back(validator->validator_id);
        // The comparison is strict, so among equal priorities the first in the list leads.
        if (leading == nullptr || validator->priority > leading->priority) {
            leading = validator.get();
            leading_result = result;
        }
    }
    if (leading == nullptr) {
        _clear_all_validation_markers();
        return parses;
    }
    // Stored before the marking starts, since _highlight_json_mode reads the offset from the
    // member, and render_chat uses both when it draws the page again.
    _last_failing_path = leading_result.failing_path;
    _last_failing_offset = leading_result.char_offset;
    QString message = QString::fromStdString(leading_result.error_msg);
    // The message belongs to one validator, so its name is added as soon as others fail as well.
    if (counting.size() > 1) {
        message = QStringLiteral("[") + QString::fromStdString(leading->display_name) + QStringLiteral("] ") + message;
    }
    error_label->setText(message);
    error_label->show();
    _update_validation_ui(file_cache, _current_line_index, counting);
    _highlight_error_at_path(_last_failing_path, _last_failing_offset);
    // A view is closed if any counted failure closes it. Collecting them first lets the loop below
    // set every tab once, which also opens those whose failure has been mended.
    std::set<int> disabled;
    for (const std::shared_ptr<BaseValidator>& validator : checks) {
        if (validator && std::find(counting.begin(), counting.end(), validator->validator_id) != counting.end()) {
            disabled.insert(validator->disabled_views.begin(), validator->disabled_views.end());
        }
    }
    for (int i = 0; i < view_tab_bar->count(); ++i) {
        view_tab_bar->setTabEnabled(i, !disabled.contains(i));
    }
    return parses;
}

void ConversationViewer::_apply_tab_restrictions(const std::shared_ptr<FileCache>& cache,
                                                 std::optional<qint64> line_index)
{
    // Starts from open tabs and a hidden banner, so nothing of the previous line's restrictions is
    // left over.
    for (int i = 0; i < view_tab_bar->count(); ++i) {
        view_tab_bar->setTabEnabled(i, true);
    }
    validation_banner->hide();
    if (!cache || !line_index) {
        return;
    }
    // A line that is not JSON can only be shown as text, whatever the registry holds.
    if (_raw_line && !json::try_parse(*_raw_line).has_value()) {
        view_tab_bar->setTabEnabled(VIEW_CHAT, false);
        view_tab_bar->setTabEnabled(VIEW_JSON, false);
    }
    // The same choice as in the live check: the highlighted validators, and JSON validity in any
    // case.
    std::vector<std::string> allowed(highlighted_vids.begin(), highlighted_vids.end());
    allowed.push_back(JSON_VALIDITY_ID);
    const std::vector<std::string> failing = cache->validation_registry.get_failing_validators(*line_index, allowed);
    if (failing.empty()) {
        // Needed even when the registry reports nothing: the parse above may just have closed the
        // tab the user is on.
        if (!view_tab_bar->isTabEnabled(view_tab_bar->currentIndex())) {
            view_tab_bar->setCurrentIndex(VIEW_TEXT);
        }
        return;
    }
    for (const std::shared_ptr<BaseValidator>& validator : validators) {
        if (!validator || std::find(failing.begin(), failing.end(), validator->validator_id) == failing.end()) {
            continue;
        }
        for (const int view : validator->disabled_views) {
            // Ids outside the range of the viewer's tabs are passed over.
            if (view >= VIEW_CHAT && view <= VIEW_JSON) {
                view_tab_bar->setTabEnabled(view, false);
            }
        }
    }
    // The user must not stay on a closed tab; the text view can show a line that is broken.
    if (!view_tab_bar->isTabEnabled(view_tab_bar->currentIndex())) {
        view_tab_bar->setCurrentIndex(VIEW_TEXT);
    }
    _update_validation_ui(cache, line_index, failing);
}

void ConversationViewer::_update_validation_ui(const std::shared_ptr<FileCache>& /*file_cache*/,
                                               std::optional<qint64> /*line_index*/,
                                               const std::vector<std::string>& failing_ids)
{
    const BaseValidator* leading = nullptr;
    for (const std::shared_ptr<BaseValidator>& validator : validators) {
        if (validator && std::find(failing_ids.begin(), failing_ids.end(), validator->validator_id) != failing_ids.end()
            && (leading == nullptr || validator->priority > leading->priority)) {
            leading = validator.get();
        }
    }
    // These defaults remain when no failing id belongs to the viewer's own validators, for
    // instance when the JSON check was added by _sync_validation_feedback alone.
    QString name = QStringLiteral("Data Issues");
    QString color = QStringLiteral("#ffc8c8");
    if (leading != nullptr) {
        // A validator's text for the preview column is preferred; its display name serves when it
        // has none.
        const std::string* column = leading->column_text_for("Conversation Preview");
        name = QString::fromStdString(column != nullptr ? *column : leading->display_name);
        // The warning sign is taken out because it is put in front again below, and would appear
        // twice.
        name = name.remove(QStringLiteral("⚠ ")).trimmed();
        color = QString::fromStdString(leading->highlight_color.name());
    }
    if (failing_ids.size() > 1) {
        // Three failing ids give " (+2 others)" after the leading name; the upper-casing below
        // turns it into "(+2 OTHERS)".
        name += QStringLiteral(" (+%1 others)").arg(failing_ids.size() - 1);
    }
    banner_label->setText(QStringLiteral("⚠ ") + name.toUpper());
    // The selectors name the banner's frame, so the border and colours do not spread to other
    // frames.
    validation_banner->setStyleSheet(
        QStringLiteral("QFrame#validation-banner { background-color: %1; border: 1px solid #777; border-radius: 4px; "
                       "margin: 4px; } QFrame#validation-banner QLabel { color: black; font-weight: bold; "
                       "border: none; }")
            .arg(color));
    validation_banner->show();
}

void ConversationViewer::_clear_all_validation_markers()
{
    // Without this reset, the next render_chat would draw the old failure into its page again.
    _last_failing_path.clear();
    _last_failing_offset = -1;
    error_label->hide();
    validation_banner->hide();
    for (int i = 0; i < view_tab_bar->count(); ++i) {
        view_tab_bar->setTabEnabled(i, true);
    }
    _raw_error_marks.clear();
    _pretty_error_marks.clear();
    _apply_editor_selections(raw_editor, false);
    _apply_editor_selections(pretty_editor, false);
    // Puts the plain text back in place of the red character's span, so the value reads as before.
    static const QString unmark_spans = QStringLiteral(
        "document.querySelectorAll('.validation-char-error').forEach(function (span) {"
        "  span.replaceWith(document.createTextNode(span.textContent)); });");
    // The path has to be set to null along with the styles: the page's focus hook draws the mark
    // again as long as it finds a path there.
    json_view->page()->runJavaScript(
        QStringLiteral("(function () { window.__failingDataPath = null; window.__failingOffset = -1;"
                       "document.querySelectorAll('[data-path]').forEach(function (el) {"
                       "  el.style.outline = ''; el.style.backgroundColor = ''; });")
        + unmark_spans + QStringLiteral("})();"));
    chat_view->page()->runJavaScript(
        QStringLiteral("(function () { document.querySelectorAll('[id^=\"msg-content-\"]').forEach(function (el) {"
                       "  el.style.outline = ''; el.style.backgroundColor = ''; });")
        + unmark_spans + QStringLiteral("})();"));
}

// Marks one failure wherever it can be shown. The path names a node in the document, the offset a
// character, and -1 stands for no offset.
void ConversationViewer::_highlight_error_at_path(const std::string& path, std::int64_t offset)
{
    _highlight_chat_mode(path);
    const QString source_text = QString::fromStdString(_raw_line.value_or(std::string()));
    for (QPlainTextEdit* editor : std::initializer_list<QPlainTextEdit*>{raw_editor, pretty_editor}) {
        // The editor the stack does not show holds the text of its last fill, and every
        // fill checks the line again: its mark is made when it is shown. Walking its text
        // now would only slow each keystroke on a long line.
        if (editor != text_stack->currentWidget()) {
            // A position of -1 takes away an older mark, which might no longer fit the line.
            _apply_error_mark_to_editor(editor, -1);
            continue;
        }
        const QString text = _editor_text(editor);
        // True for the raw editor as a rule, and for the pretty one when its text happens to equal
        // the line.
        const bool holds_line = text == source_text;
        std::int64_t position = -1;
        if (path.empty() && holds_line) {
            // An offset into the line, in an editor holding the line as it is: the offset
            // is the position, no code points need writing out.
            position = offset < 0 ? -1 : offset;
        } else {
            // Positions count code points, hence the 32-bit text. The raw line goes along as the
            // text the offset refers to, because in the pretty form the same character lies
            // elsewhere. When both texts are equal, one conversion serves for both.
            const std::u32string source = source_text.toStdU32String();
            const std::u32string_view source_view(source);
            const std::u32string wide = holds_line ? std::u32string() : text.toStdU32String();
            const std::u32string_view text_view = holds_line ? source_view : std::u32string_view(wide);
            position = calculate_abs_pos(text_view, path, offset, &source_view);
        }
        _apply_error_mark_to_editor(editor, position, &text);
    }
    _highlight_json_mode(path);
}

void ConversationViewer::_highlight_chat_mode(const std::string& path)
{
    // The chat has elements for messages only, so a failure elsewhere in the document leaves the
    // page alone.
    if (!is_messages_path(path)) {
        return;
    }
    const std::int64_t index = message_index_of(path);
    if (index < 0) {
        return;
    }
    // The element may not exist yet while the page loads, so the script tries again every 100 ms,
    // up to 20 times, and gives up after about two seconds. Only a number is put into the script.
    chat_view->page()->runJavaScript(QStringLiteral(
        "(function () { var tries = 0; function mark() {"
        "  var el = document.getElementById('msg-content-%1');"
        "  if (!el) { if (tries++ < 20) { setTimeout(mark, 100); } return; }"
        "  el.style.transition = 'outline 0.3s, background-color 0.3s';"
        "  el.scrollIntoView({behavior: 'smooth', block: 'center'});"
        "  el.style.outline = '4px solid #ff0000'; el.style.backgroundColor = '#ff000033';"
        "} mark(); })();").arg(index));
}

void ConversationViewer::_highlight_json_mode(const std::string& path)
{
    // An empty path names no node in the tree to select.
    if (path.empty()) {
        return;
    }
    // The path and offset reach the page as a string literal and a number only.
    const QString script = QStringLiteral(R"JS((function () {
var path = @path@.split('.').map(function (s) { return /^\d+$/.test(s) ? Number(s) : s; });
var offset = @offset@;
var tries = 0;
function applyMark() {
    var el = window.__failingDataPath ? document.querySelector('[data-path="' + window.__failingDataPath + '"]') : null;
    if (!el) { el = document.querySelector('.jse-selected'); }
    if (!el) { return null; }
    el.style.setProperty('outline', '4px solid #ff0000', 'important');
    el.style.backgroundColor = '#ff000033';
    var value = el.querySelector('.jse-value');
    var at = window.__failingOffset;
    if (value && at >= 0 && value.textContent.length > at && !value.querySelector('.validation-char-error')) {
        var text = value.textContent;
        var span = document.createElement('span');
        span.className = 'validation-char-error';
        span.textContent = text.charAt(at);
        value.replaceChildren(document.createTextNode(text.slice(0, at)), span,
                              document.createTextNode(text.slice(at + 1)));
    }
    return el;
}
function run() {
    if (!window.editor) { if (tries++ < 20) { setTimeout(run, 100); } return; }
    try {
        window.editor.expand([], function () { return true; });
        window.editor.select({ type: 'value', path: path });
    } catch (e) {}
    setTimeout(function () {
        try {
            window.__failingDataPath = path.map(function (s) { return '%2F' + encodeURIComponent(String(s)); }).join('');
            window.__failingOffset = offset;
            var el = applyMark();
            var byPath = document.querySelector('[data-path="' + window.__failingDataPath + '"]');
            if (byPath) { byPath.scrollIntoView({behavior: 'smooth', block: 'center'}); }
            if (!window.__markFocusHook) {
                window.__markFocusHook = true;
                document.addEventListener('focusout', function () {
                    setTimeout(function () { try { if (window.__failingDataPath) { applyMark(); } } catch (e) {} }, 150);
                }, true);
            }
        } catch (e) {}
    }, 300);
}
run();
})();)JS");
    // The script turns "messages.2.role" into the keys "messages", 2 and "role", selects that node
    // and looks it up as "%2Fmessages%2F2%2Frole". It waits up to about two seconds for the
    // editor, then 300 ms more before marking. The focus hook, added once per page, repeats the
    // mark when focus moves.
    QString filled = script;
    // Filled in before the path: a path that happens to contain "@offset@" would otherwise be
    // changed by the second replacement.
    filled.replace(QStringLiteral("@offset@"), QString::number(_last_failing_offset));
    filled.replace(QStringLiteral("@path@"), QString::fromStdString(js_string_literal(path)));
    json_view->page()->runJavaScript(filled);
}

void ConversationViewer::_apply_error_mark_to_editor(QPlainTextEdit* editor, std::int64_t position,
                                                     const QString* editor_text)
{
    QList<QTextEdit::ExtraSelection>& marks = editor == raw_editor ? _raw_error_marks : _pretty_error_marks;
    // Remembered before the list is emptied, so that an old mark is still taken off the screen
    // when no new one follows.
    const bool had_mark = !marks.isEmpty();
    marks.clear();
    const QString text = position < 0 ? QString() : (editor_text ? *editor_text : _editor_text(editor));
    // The position counts code points, while Qt's text counts UTF-16 units. If one character
    // outside the basic plane comes before it, position 2 becomes index 3.
    const int at = position < 0 ? -1 : to_utf16_position(text, position);
    if (at >= 0) {
        QTextEdit::ExtraSelection mark;
        QTextCharFormat format;
        format.setBackground(QColor(QStringLiteral("#ff0000")));
        format.setForeground(QColor(QStringLiteral("#ffffff")));
        format.setFontWeight(700);
        mark.format = format;
        // A character outside the basic plane is two UTF-16 units; it is never cut apart,
        // so in the raw editor the mark starts after a cut and stays in one piece.
        const int width = at + 1 < text.size() && text.at(at).isHighSurrogate() && text.at(at + 1).isLowSurrogate() ? 2 : 1;
        // In the raw editor the index in the line is turned into a document position that allows
        // for the cuts; in the pretty editor the two are the same.
        const int start = editor == raw_editor ? raw_editor->positions().document_position(at) : at;
        mark.cursor = QTextCursor(editor->document());
        mark.cursor.setPosition(start);
        mark.cursor.setPosition(start + width, QTextCursor::KeepAnchor);
        marks.append(mark);
    } else if (!had_mark && editor->extraSelections().isEmpty()) {
        // Nothing shown and nothing to show.
        return;
    }
    _apply_editor_selections(editor, false);
}

void ConversationViewer::_apply_editor_selections(QPlainTextEdit* editor, bool with_find)
{
    const bool is_raw = editor == raw_editor;
    QList<QTextEdit::ExtraSelection> shown;
    if (with_find) {
        // Without with_find the search marks stay in their list but leave the screen, until
        // _refresh_text_marks draws them again.
        shown = is_raw ? _raw_search_marks : _pretty_search_marks;
    }
    shown += is_raw ? _raw_error_marks : _pretty_error_marks;
    // Replaces all selections the editor had, so search and error marks have to be passed
    // together.
    editor->setExtraSelections(shown);
    editor->viewport()->update();
}

}  // namespace kestrune
