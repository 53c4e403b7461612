#pragma once

// The whole-file token count run behind the window: count_file_tokens on its own
// thread, with progress in percent and a cancel that stops it between runs of lines.

#include "lines/line_index.h"
#include "tokens/file_token_count.h"

#include <QThread>

#include <atomic>
#include <memory>
#include <string>

namespace kestrune::tokens {

class TokenCountWorker : public QThread {
    Q_OBJECT

public:
    TokenCountWorker(std::string data_path, LineIndexSnapshot index, std::shared_ptr<const Encoding> encoding,
                     QObject* parent = nullptr);
    ~TokenCountWorker() override;

    // Safe from any thread.
    void cancel();

    // Threads used (0: one per core, at most 4). Set before start().
    int threads = 0;

    const std::shared_ptr<const Encoding>& encoding() const noexcept { return _encoding; }
    const LineIndexSnapshot& index() const noexcept { return _index; }
    // To be read once the thread has finished.
    FileTokenCount result;

Q_SIGNALS:
    void progress(int percent);

protected:
    void run() override;

private:
    std::string _data_path;
    LineIndexSnapshot _index;
    std::shared_ptr<const Encoding> _encoding;
    std::atomic<bool> _cancelled{false};
};

}  // namespace kestrune::tokens
