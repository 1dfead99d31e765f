#pragma once
// Small helpers of the application's base library.

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace Nubo {

// The first of a and b that is not empty.
QString coalesce(const QString& a, const QString& b);

// Processors this process may use (at least 1).
int numberOfProcessors();

inline std::string toUtf8(const QString& s) { return s.toStdString(); }
inline QString fromUtf8(const std::string& s) { return QString::fromStdString(s); }

// Calls body(i) for every i in [begin, end). With n threads the range is cut
// in chunks of (end - begin) / n (at least 1): threads take the chunks that
// start below end - chunk, the calling thread does the rest and joins them,
// so a range no longer than one chunk runs on the caller alone; chunks whose
// thread could not be started run on the caller too. threads <= 0 means
// numberOfProcessors(). Bodies must touch disjoint data.
template <class Body>
void parallel_for(int begin, int end, Body body, int threads = 0) {
    const int count = end - begin;
    if (count <= 0) return;
    const int n = threads > 0 ? threads : numberOfProcessors();
    const int chunk = std::max(1, count / n);
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(n > 1 ? n - 1 : 0));
    int start = begin;
    for (; start < end - chunk; start += chunk) {
        // A thread that cannot be started (the process's thread limit) leaves
        // its chunk and the rest to the caller: an escaping system_error would
        // destroy the running threads unjoined and end the process.
        try {
            workers.emplace_back([start, chunk, &body] {
                for (int i = start; i < start + chunk; ++i) body(i);
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    for (int i = start; i < end; ++i) body(i);
    for (auto& w : workers) w.join();
}

// A file-system path kept percent-escaped (as the project stores it).
class FSPercentEscapedString {
public:
    FSPercentEscapedString() = default;
    static FSPercentEscapedString fromPath(const QString& path);
    static FSPercentEscapedString fromEscaped(const QByteArray& escaped);
    QString toPath() const;
    const QByteArray& escaped() const { return escaped_; }
    bool isEmpty() const { return escaped_.isEmpty(); }
    friend bool operator==(const FSPercentEscapedString&, const FSPercentEscapedString&) = default;

private:
    QByteArray escaped_;
};
QString valueText(const FSPercentEscapedString& v);

// SHA-1 of bytes added in pieces.
class HashSHA1 {
public:
    HashSHA1();
    ~HashSHA1();
    HashSHA1(HashSHA1&&) noexcept;
    HashSHA1& operator=(HashSHA1&&) noexcept;
    void addData(const QByteArray& bytes);
    void addData(const void* bytes, std::size_t size);
    // The 20-byte digest of everything added so far.
    QByteArray result() const;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace Nubo
