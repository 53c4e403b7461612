#pragma once

// Helpers for tests that hold a dataset file against another form of the same lines
// (compressed, a JSON array): whole-file reads and writes, a command's output with the
// file's path taken out, a fresh scan, and a stamp that tells whether a file was written.

#include "files/file_cache.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <memory>

namespace dataset_checks {

inline QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool write_all(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Output of a command with the file's path taken out, so that two forms' outputs compare.
inline QByteArray without_path(QByteArray text, const QString& path)
{
    return text.replace(QFileInfo(path).absoluteFilePath().toUtf8(), "FILE").replace(path.toUtf8(), "FILE");
}

inline std::shared_ptr<kestrune::FileCache> scanned(const QString& path)
{
    auto cache = std::make_shared<kestrune::FileCache>(path.toStdString());
    cache->scan();
    return cache;
}

// A file's bytes and modification time: equal stamps mean the file was not written.
struct Stamp {
    QByteArray hash;
    QDateTime modified;
    bool operator==(const Stamp&) const = default;
};

inline Stamp stamp_of(const QString& path)
{
    return {QCryptographicHash::hash(read_all(path), QCryptographicHash::Sha256), QFileInfo(path).lastModified()};
}

}  // namespace dataset_checks
