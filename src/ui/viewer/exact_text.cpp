/*
 * Reads an editor's text from its document and keeps line separators from being typed into it with
 * Shift+Enter, using an event filter that sees key presses before the editor does.
 */
#include "viewer/exact_text.h"

#include <QKeyEvent>
#include <QObject>
#include <QPlainTextEdit>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace kestrune {

QString exact_text(const QPlainTextEdit* editor)
{
    QString text = editor->document()->toRawText();
    // One character replaces one character, so positions in the editor's cursor stay valid in the
    // result.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

namespace {

class ShiftEnterFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        // Key_Enter is the key on the number pad.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || !(key->modifiers() & Qt::ShiftModifier)) {
            return false;
        }
        auto* editor = qobject_cast<QPlainTextEdit*>(watched);
        if (editor == nullptr || editor->isReadOnly()) {
            return false;
        }
        QTextCursor cursor = editor->textCursor();
        cursor.insertBlock();
        // textCursor() returns a copy, so the moved cursor has to be handed back to the editor.
        editor->setTextCursor(cursor);
        editor->ensureCursorVisible();
        // Returning true stops the event here; otherwise the editor would also insert its line
        // separator.
        return true;
    }
};

}  // namespace

void make_shift_enter_plain(QPlainTextEdit* editor)
{
    // The editor is the filter's parent and deletes it.
    editor->installEventFilter(new ShiftEnterFilter(editor));
}

}  // namespace kestrune
