#pragma once

// Helpers for tests that drive the real main window: waiting for a scan, reading a
// file back, writing a dataset of chat lines, and starting an edit of a line.

#include "ui_test_support.h"

#include "shell/main_window.h"
#include "viewer/conversation_viewer.h"

#include <QPlainTextEdit>
#include <QTabBar>

namespace kestrune_test {

inline void wait_loaded(kestrune::MainWindow& window)
{
    QTRY_VERIFY_WITH_TIMEOUT(!window.is_scanning(), 20000);
}

inline QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `lines` chat lines of `turns` pairs each, written to `folder`/`name`; the path.
inline QString write_chat_dataset(const QString& folder, const QString& name, int lines, int turns = 1)
{
    QByteArray bytes;
    for (int i = 0; i < lines; ++i) {
        bytes += chat_line(i, turns);
    }
    const QString path = folder + QLatin1Char('/') + name;
    write_file(path, bytes);
    return path;
}

// Shows the line on the raw text tab and types `text` over it: the viewer is dirty.
inline void start_editing(kestrune::MainWindow& window, qint64 line, const QString& text)
{
    window.show_conversation(line);
    window.conversation_viewer->view_tab_bar->setCurrentIndex(1);
    window.conversation_viewer->raw_editor->setPlainText(text);
    QVERIFY(window.conversation_viewer->is_dirty());
}

}  // namespace kestrune_test
