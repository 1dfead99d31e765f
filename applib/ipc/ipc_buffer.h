#pragma once
// One message of the inter-process channel: a byte string. Copies share their
// bytes until one of them is detached, so a received message can be handed
// around without copying; detach() before changing or keeping it for long.

#include <QByteArray>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace IPC {

class Buffer {
public:
    Buffer() = default;
    Buffer(const char* text);          // NOLINT: a zero-terminated text (null gives an empty buffer)
    Buffer(const std::string& bytes);  // NOLINT
    Buffer(std::string&& bytes);       // NOLINT
    Buffer(const void* data, std::size_t size);
    explicit Buffer(const QByteArray& bytes);

    const char* data() const { return bytes_ ? bytes_->data() : ""; }
    std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
    bool empty() const { return size() == 0; }
    std::string_view view() const { return {data(), size()}; }
    std::string str() const { return std::string(view()); }
    QByteArray toByteArray() const { return QByteArray(data(), static_cast<qsizetype>(size())); }

    // The bytes from pos, at most len of them; a pos past the end gives an empty buffer.
    Buffer substr(std::size_t pos, std::size_t len = std::string::npos) const;
    // Makes this buffer the only owner of its bytes.
    void detach();
    // True when another Buffer shares these bytes.
    bool shared() const { return bytes_ && bytes_.use_count() > 1; }

    bool operator==(const Buffer& other) const { return view() == other.view(); }
    bool operator==(std::string_view text) const { return view() == text; }
    bool operator==(const std::string& bytes) const { return view() == std::string_view(bytes); }
    bool operator==(const char* text) const { return view() == std::string_view(text ? text : ""); }

private:
    std::shared_ptr<std::string> bytes_;
};

}  // namespace IPC
