#pragma once

// Helpers for the GUI tests: a private home folder (settings store and disk cache never
// touch the real user's), answering modal dialogs, writing small datasets.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace kestrune_test {

// The temporary home of the running test program.
inline QString& test_home()
{
    static QString home;
    return home;
}

// Points HOME and XDG_CONFIG_HOME at a fresh temporary folder; call before the
// application object exists.
inline std::unique_ptr<QTemporaryDir> make_private_home()
{
    auto dir = std::make_unique<QTemporaryDir>();
    test_home() = dir->path();
    qputenv("HOME", dir->path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (dir->path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (dir->path() + QStringLiteral("/.cache")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (dir->path() + QStringLiteral("/.local/share")).toLocal8Bit());
    return dir;
}

// Empties the settings store and the disk cache folder between tests.
inline void wipe_private_home()
{
    QDir(test_home() + QStringLiteral("/.config/Kestrune")).removeRecursively();
}

inline void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A conversation line with `turns` user/assistant pairs and a metadata object.
inline QByteArray chat_line(int id, int turns = 1, const QByteArray& extra = QByteArray())
{
    QByteArray messages;
    for (int t = 0; t < turns; ++t) {
        if (!messages.isEmpty()) {
            messages += ',';
        }
        messages += "{\"role\":\"user\",\"content\":\"question " + QByteArray::number(id) + "\"},"
                    "{\"role\":\"assistant\",\"content\":\"answer " + QByteArray::number(id) + "\"}";
    }
    return "{\"id\":\"c" + QByteArray::number(id) + "\",\"metadata\":{\"lang\":\"en\"" + extra +
           "},\"messages\":[" + messages + "]}\n";
}

// Answers every modal dialog that opens while it lives: message boxes get `button`,
// other dialogs are handed to `on_dialog` (when set). Records what was shown.
class ModalResponder : public QObject {
public:
    explicit ModalResponder(QMessageBox::StandardButton button = QMessageBox::Ok)
        : _button(button)
    {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] { poll(); });
        _timer.start();
    }

    struct Seen {
        QString title;
        QString text;
    };
    QList<Seen> seen;
    std::function<void(QDialog*)> on_dialog;

private:
    void poll()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible()) {
                continue;
            }
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                if (_handled.contains(box)) {
                    continue;
                }
                _handled.append(box);
                seen.append({box->windowTitle(), box->text()});
                QAbstractButton* answer = box->button(_button);
                if (answer == nullptr) {
                    answer = box->buttons().isEmpty() ? nullptr : box->buttons().first();
                }
                if (answer != nullptr) {
                    answer->click();
                } else {
                    box->reject();
                }
            } else if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && on_dialog && dialog->isModal()) {
                if (_handled.contains(dialog)) {
                    continue;
                }
                _handled.append(dialog);
                seen.append({dialog->windowTitle(), QString()});
                on_dialog(dialog);
            }
        }
    }

    QMessageBox::StandardButton _button;
    QTimer _timer;
    QList<QPointer<QWidget>> _handled;
};

}  // namespace kestrune_test

// A test main whose settings store and cache live in a temporary home.
#define KESTRUNE_UI_TEST_MAIN(TestClass)                                                 \
    int main(int argc, char** argv)                                                      \
    {                                                                                    \
        const auto home = kestrune_test::make_private_home();                            \
        QApplication app(argc, argv);                                                    \
        QApplication::setApplicationName(QStringLiteral("Kestrune"));                    \
        QApplication::setOrganizationName(QStringLiteral("Kestrune"));                   \
        TestClass test;                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                       \
        return QTest::qExec(&test, argc, argv);                                          \
    }
