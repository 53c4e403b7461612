/*
 * Runs count_file_tokens on a thread of its own, turning its line counts into percent signals and
 * leaving the outcome in `result`.
 */
#include "tokens/token_count_worker.h"

namespace kestrune::tokens {

TokenCountWorker::TokenCountWorker(std::string data_path, LineIndexSnapshot index,
                                   std::shared_ptr<const Encoding> encoding, QObject* parent)
    : QThread(parent),
      _data_path(std::move(data_path)),
      _index(std::move(index)),
      _encoding(std::move(encoding))
{
}

TokenCountWorker::~TokenCountWorker()
{
    // Cancelling first keeps the wait short; the wait is needed because run() uses this object's
    // members until it returns.
    cancel();
    wait();
}

void TokenCountWorker::cancel()
{
    _cancelled.store(true, std::memory_order_relaxed);
}

void TokenCountWorker::run()
{
    const std::int64_t total = _index ? static_cast<std::int64_t>(_index->size()) : 0;
    // Starts below any percentage so that 0 is reported too; after that a signal goes out only
    // when the whole percent changes.
    int reported = -1;
    result = count_file_tokens(_data_path, _index, *_encoding, threads, _cancelled, [&](std::int64_t done) {
        const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
        if (percent != reported) {
            reported = percent;
            Q_EMIT progress(percent);
        }
    });
}

}  // namespace kestrune::tokens
