/*
 * Builds buffers that hold either no storage or a non-empty string: every kind of empty input
 * leaves bytes_ null, and the accessors then answer with "" and 0.
 */
#include "applib/ipc/ipc_buffer.h"

#include <cstring>

namespace IPC {

Buffer::Buffer(const char* text) {
    if (text && *text) bytes_ = std::make_shared<std::string>(text);
}

Buffer::Buffer(const std::string& bytes) {
    if (!bytes.empty()) bytes_ = std::make_shared<std::string>(bytes);
}

Buffer::Buffer(std::string&& bytes) {
    if (!bytes.empty()) bytes_ = std::make_shared<std::string>(std::move(bytes));
}

Buffer::Buffer(const void* data, std::size_t size) {
    if (data && size) bytes_ = std::make_shared<std::string>(static_cast<const char*>(data), size);
}

Buffer::Buffer(const QByteArray& bytes) {
    if (!bytes.isEmpty()) bytes_ = std::make_shared<std::string>(bytes.constData(), bytes.size());
}

Buffer Buffer::substr(std::size_t pos, std::size_t len) const {
    // string_view::substr() would throw for a pos beyond the end. A len that is too long is
    // clipped: substr(3, 10) of 5 bytes gives 2.
    if (pos >= size()) return Buffer();
    return Buffer(std::string(view().substr(pos, len)));
}

void Buffer::detach() {
    if (shared()) bytes_ = std::make_shared<std::string>(*bytes_);
}

}  // namespace IPC
