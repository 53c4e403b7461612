#pragma once

// Helpers for the files-layer tests: a temporary home for settings and caches, and
// small file utilities.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

// Points HOME and XDG_CONFIG_HOME at a temporary folder for the life of the object,
// so that no test touches the real user's settings or cache.
class TempHome {
public:
    TempHome()
    {
        old_home_ = qgetenv("HOME");
        had_xdg_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        old_xdg_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", dir_.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/.config").toUtf8());
    }
    ~TempHome()
    {
        qputenv("HOME", old_home_);
        if (had_xdg_) {
            qputenv("XDG_CONFIG_HOME", old_xdg_);
        } else {
            qunsetenv("XDG_CONFIG_HOME");
        }
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray old_home_;
    QByteArray old_xdg_;
    bool had_xdg_ = false;
};

inline std::string write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return {};
    }
    f.write(bytes);
    f.close();
    return path.toStdString();
}

inline QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

inline QByteArray read_bytes(const std::string& path)
{
    return read_bytes(QString::fromStdString(path));
}

inline QString example_path(const char* name)
{
    return QStringLiteral(KESTRUNE_SOURCE_DIR) + "/examples/" + QString::fromUtf8(name);
}

// Names of the files in a folder, hidden ones included.
inline QStringList folder_entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                               QDir::Name);
}
