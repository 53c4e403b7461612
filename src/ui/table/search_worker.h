#pragma once

// The table's keyword search in a background thread. The worker reads the lines
// through the line index as it was when the worker was created, so that a save or a
// reload on the GUI thread never changes what a running search reads. It knows
// nothing of widgets: it reports through queued signals.

#include "lines/line_index.h"

#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>

namespace kestrune {

class FileCache;

class SearchWorker : public QThread {
    Q_OBJECT

public:
    // `search_text` is what was typed: the term looked for is made of it once, here, by
    // search_term (the same as kestrune-cli search).
    SearchWorker(const std::shared_ptr<FileCache>& file_cache, const QString& search_text,
                 QObject* parent = nullptr);
    ~SearchWorker() override;

    // Asks the worker to stop before its next line. Safe from any thread.
    void cancel();
    bool is_cancelled() const { return _cancelled.load(); }

    // The term looked for.
    const QString search_text;

Q_SIGNALS:
    void results_ready(const QList<qint64>& line_indices);
    void progress(int current, int total);
    void finished_signal();

protected:
    void run() override;

private:
    std::string _filepath;
    LineIndexSnapshot _line_offsets;
    std::string _lowered_term;
    std::atomic<bool> _cancelled{false};
};

}  // namespace kestrune
