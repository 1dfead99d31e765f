#pragma once
// The application's logger: every line is kept in memory (for whoever shows
// the log) and, when a file is set, appended to it. Thread-safe.

#include <QString>
#include <mutex>
#include <string>
#include <vector>

namespace Core::LoggerBase {
enum LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3, Critical = 4, Fatal = 5 };
}  // namespace Core::LoggerBase

namespace Nubo {

class Logger {
public:
    struct Entry {
        int level;
        std::string text;
        std::string detail;
    };

    static Logger& logger();

    void log(int level, const std::string& text, const std::string& detail = std::string());
    void logException(const std::string& text, int level = Core::LoggerBase::Error);

    std::vector<Entry> entries() const;
    std::size_t size() const;
    void clear();
    // Appends every later line to the file ("" stops it).
    void setFile(const QString& path);

private:
    Logger() = default;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    QString file_;
};

}  // namespace Nubo
