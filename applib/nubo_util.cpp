/*
 * Small helpers for text fallback, processor count, percent-escaped paths and incremental SHA-1
 * hashing.
 */
#include "applib/nubo_util.h"

#include <QCryptographicHash>
#include <QUrl>

namespace Nubo {

QString coalesce(const QString& a, const QString& b) { return a.isEmpty() ? b : a; }

int numberOfProcessors() {
    unsigned n = std::thread::hardware_concurrency();
    // The standard lets hardware_concurrency return 0 when the count is unknown; callers then get
    // 1.
    return n == 0 ? 1 : static_cast<int>(n);
}

FSPercentEscapedString FSPercentEscapedString::fromPath(const QString& path) {
    FSPercentEscapedString s;
    // Leaves "/" and ":" readable: "C:/a b" becomes "C:/a%20b". A literal "%" is escaped as well,
    // so toPath restores the original.
    s.escaped_ = QUrl::toPercentEncoding(path, "/:");
    return s;
}

FSPercentEscapedString FSPercentEscapedString::fromEscaped(const QByteArray& escaped) {
    FSPercentEscapedString s;
    s.escaped_ = escaped;
    return s;
}

QString FSPercentEscapedString::toPath() const { return QUrl::fromPercentEncoding(escaped_); }

QString valueText(const FSPercentEscapedString& v) { return QString::fromLatin1(v.escaped()); }

struct HashSHA1::Impl {
    QCryptographicHash hash{QCryptographicHash::Sha1};
};

HashSHA1::HashSHA1() : impl_(new Impl) {}
HashSHA1::~HashSHA1() { delete impl_; }
// The source is left with a null impl_, which addData and result both handle.
HashSHA1::HashSHA1(HashSHA1&& o) noexcept : impl_(o.impl_) { o.impl_ = nullptr; }
HashSHA1& HashSHA1::operator=(HashSHA1&& o) noexcept {
    if (this != &o) {
        delete impl_;
        impl_ = o.impl_;
        o.impl_ = nullptr;
    }
    return *this;
}
void HashSHA1::addData(const QByteArray& bytes) {
    // A moved-from object starts a fresh hash here.
    if (!impl_) impl_ = new Impl;
    impl_->hash.addData(bytes);
}
void HashSHA1::addData(const void* bytes, std::size_t size) {
    addData(QByteArray(static_cast<const char*>(bytes), static_cast<qsizetype>(size)));
}
QByteArray HashSHA1::result() const {
    // Without an impl_ the result is the digest of no data, as for a new object.
    return impl_ ? impl_->hash.result() : QCryptographicHash::hash({}, QCryptographicHash::Sha1);
}

}  // namespace Nubo
