/*
 * Keeps log entries in memory and optionally appends them to a file; one mutex guards both the
 * list and the path, so lines from several threads don't interleave.
 */
#include "applib/nubo_logger.h"

#include <QFile>

namespace Nubo {

Logger& Logger::logger() {
    static Logger instance;
    return instance;
}

void Logger::log(int level, const std::string& text, const std::string& detail) {
    std::lock_guard lock(mutex_);
    entries_.push_back({level, text, detail});
    if (!file_.isEmpty()) {
        QFile f(file_);
        // The file is reopened for each line. If that fails, the entry stays in memory only. Level
        // 3, "bad" and "x" give "3 bad | x".
        if (f.open(QIODevice::Append)) {
            std::string line = std::to_string(level) + " " + text;
            if (!detail.empty()) line += " | " + detail;
            line += "\n";
            f.write(line.data(), static_cast<qint64>(line.size()));
        }
    }
}

void Logger::logException(const std::string& text, int level) { log(level, text); }

std::vector<Logger::Entry> Logger::entries() const {
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released.
    return entries_;
}

std::size_t Logger::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void Logger::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void Logger::setFile(const QString& path) {
    std::lock_guard lock(mutex_);
    file_ = path;
}

}  // namespace Nubo
