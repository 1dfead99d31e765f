#pragma once
// The host's project handle and the sections the UI process keeps in it.
//
// A handle is the byte block the host stores with its project. Its bytes are
// untrusted: HandleData reads them with every count and length checked, and a
// block that breaks the format reads as empty data that says why
// (isValid() false), never as a crash.
//
// Byte form (little-endian): "ZVHD", u32 version 1, u32 section count, then
// per section a 16-byte id, u32 flags (bit 0: the flag given to set) and a
// u64 length followed by that many bytes. An empty block is valid, empty data.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <vector>

namespace ZVH {

class Handle {
public:
    Handle() = default;
    explicit Handle(QByteArray bytes, bool readOnly = false)
        : bytes_(std::move(bytes)), readOnly_(readOnly) {}
    const QByteArray& bytes() const { return bytes_; }
    // False (and nothing changes) on a read-only handle.
    bool setBytes(const QByteArray& bytes);
    // A host may give a handle it does not let the UI process change.
    bool isReadOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }

private:
    QByteArray bytes_;
    bool readOnly_ = false;
};

namespace Vantor {

// The options section: text keys to text values, kept as one JSON object.
class HandleOptions {
public:
    struct Names {
        static const QString OfxParamTypeBytes;  // "OfxParamTypeBytes"
    };
    struct Values {
        static const QString True;   // "true"
        static const QString False;  // "false"
    };

    // Empty when the key is absent.
    QString value(const QString& key) const { return map_.value(key); }
    bool contains(const QString& key) const { return map_.contains(key); }
    void insert(const QString& key, const QString& value) { map_.insert(key, value); }
    void remove(const QString& key) { map_.remove(key); }
    bool isEmpty() const { return map_.isEmpty(); }
    qsizetype size() const { return map_.size(); }
    const QMap<QString, QString>& map() const { return map_; }
    // A compact JSON object of string values.
    QString toJson() const;
    // Reads a JSON object; members whose values are not strings are dropped.
    // Anything else (bad JSON, not an object) gives empty options and ok false.
    static HandleOptions fromJson(const QByteArray& json, bool* ok = nullptr);

    bool operator==(const HandleOptions& other) const { return map_ == other.map_; }

private:
    QMap<QString, QString> map_;
};

}  // namespace Vantor

class HandleData {
public:
    using Guid = QUuid;
    struct SectionGuids {
        static const Guid projectFile;
        static const Guid options;
    };
    static constexpr qsizetype kMaxBytes = qsizetype{1} << 30;

    HandleData() = default;
    explicit HandleData(const Handle& handle);
    explicit HandleData(const QByteArray& bytes);

    // False when the handle's bytes broke the format (the data is then empty).
    bool isValid() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }

    // The section's bytes, empty when absent.
    QByteArray data(const Guid& section) const;
    bool has(const Guid& section) const;
    // The flag the section was set with (false when absent).
    bool flag(const Guid& section) const;
    void set(const Guid& section, const QByteArray& bytes, bool flag);
    void unset(const Guid& section);
    std::vector<Guid> sections() const;
    bool isEmpty() const { return sections_.empty(); }

    // The options section read as options (empty when absent or unreadable).
    Vantor::HandleOptions getOptions() const;

    // The byte form; empty data gives an empty block.
    QByteArray toBytes() const;
    // Stores the byte form in the handle: false when the handle is read-only
    // or the data passes kMaxBytes.
    bool writeToHandle(Handle& handle) const;

private:
    struct Section {
        Guid id;
        bool flag = false;
        QByteArray bytes;
    };
    void parse(const QByteArray& bytes);
    std::vector<Section> sections_;  // in the order first set
    QString error_;
};

}  // namespace ZVH
