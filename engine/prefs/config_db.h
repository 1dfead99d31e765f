#pragma once
// ConfigDB: named configurations (camera and lens descriptions, solver set-ups,
// shot presets), each a set of parameters holding a number or a text. Both
// configurations and parameters are named by four-character codes packed into
// ints, first character highest. Entries live in 71 hashed buckets kept in
// insertion order; lookups take the first match, so where readers appended a
// duplicate pair the earliest entry wins.

#include <cstddef>
#include <cstdio>
#include <string>

#include "engine/platform/tab.h"

// A four-character code of a configuration or parameter, first character in
// the highest byte: ConfigCode("ccf1").
constexpr int ConfigCode(const char (&s)[5]) {
    return (static_cast<int>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<int>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<int>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<int>(static_cast<unsigned char>(s[3]));
}

struct ConfigEntry {
    int conf;
    int param;
    double value;  // 0 for a text entry
    char* text;    // owned copy, null for a numeric entry
};

class ConfigDB {
public:
    static constexpr int kBuckets = 71;
    static constexpr int kMagic = 0x73636667;  // the bytes "gfcs" in native order

    ConfigDB() = default;
    ~ConfigDB();
    ConfigDB(const ConfigDB&) = delete;
    ConfigDB& operator=(const ConfigDB&) = delete;

    double GetD(int conf, int param) const;       // 0 when absent or a text
    int GetI(int conf, int param) const;          // GetD rounded, ties to even
    const char* GetS(int conf, int param) const;  // null when absent or numeric
    int Contains(int conf, int param) const;

    // Each setter replaces any entry of the pair and appends the new one.
    void SetD(int conf, int param, double value);
    void SetI(int conf, int param, int value);
    void SetS(int conf, int param, const char* text);
    // Removes the first entry of the pair; 1 when one was removed.
    int Chuck(int conf, int param);
    void DeleteConf(int conf);
    void Clear();

    // out is emptied, then gets the configuration of every entry with this
    // parameter in bucket order; returns the count.
    int Locate(int param, Tab<int>& out) const;
    // out is emptied, then gets the parameter of every entry of conf; returns the count.
    int Contents(int conf, Tab<int>& out) const;
    // Adds every configuration not yet in out; returns out's new count.
    int ConfList(Tab<int>& out) const;
    int EntryCount() const;

    // Printable text of a code into buf[5]; quotes and non-printables are dropped.
    static void FourQ(int code, char* buf);
    // Packs the last four characters of text into a code.
    static int MultiFix(const char* text);

    // Text file ("config.txt" form). Read appends without replacing pairs the
    // database already holds. 1 on success, 0 when the file cannot be used;
    // a failed read leaves the database as it was, a failed write the file.
    int ReadAsc(const char* path);
    int WriteAsc(const char* path) const;
    // Binary file ("config.bin" form, magic "gfcs"). A wrong magic, a short
    // entry or a text length beyond the data fails the whole read and nothing
    // is added.
    int ReadBin(const char* path);
    int WriteBin(const char* path) const;
    // The binary form held in memory (the built-in configuration block).
    int ReadBinBuffer(const void* data, size_t size);
    // Loads "config.txt" from folder, writing it out as "config.bin" there;
    // without a readable text file, reads "config.bin".
    int ReadFrom(const char* folder);
    // ReadFrom the engine's library folder (home_lib_dir, else the folder of this library).
    int Read();

    // Reason of the last failed file operation ("" after a success).
    const char* LastError() const { return error_; }

private:
    static int Bucket(int conf, int param) {
        return static_cast<int>((static_cast<unsigned>(conf) ^ static_cast<unsigned>(param)) % kBuckets);
    }
    const ConfigEntry* Find(int conf, int param) const;
    int ParseBin(const void* data, size_t size, const char* source);
    int Append(int conf, int param, double value, char* text);  // takes text
    // Moves every entry of other to the end of the matching bucket of this one.
    void TakeAll(ConfigDB& other);
    void SetError(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    // fopen(path, mode); on failure records "cannot <verb> configuration file"
    // with the reason and returns null.
    std::FILE* OpenFile(const char* path, const char* mode, const char* verb) const;
    // Closes a file being written; 1 when no write failed (bad), the stream
    // shows no error and the close succeeded, else records the error.
    int FinishWrite(std::FILE* f, bool bad, const char* path) const;
    // Replaces the whole file at path by bytes; 1 on success.
    int WriteWhole(const char* path, const std::string& bytes) const;

    Tab<ConfigEntry> buckets_[kBuckets];
    mutable char error_[256] = {};
};

// The engine's configuration database: built-in solver and camera set-ups.
extern ConfigDB config;
