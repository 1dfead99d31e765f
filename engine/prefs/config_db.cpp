/*
 * Stores numbers and texts under pairs of packed codes and moves them to and from a text form and
 * a binary form. Both readers parse into a temporary ConfigDB and hand its entries over with
 * TakeAll only after the whole input was accepted, so a rejected file changes nothing. Both
 * writers build the complete output in memory and pass it to WriteWhole. File operations report
 * through error_, which a success empties. Each text belongs to exactly one entry, and whoever
 * removes the entry frees it.
 */
#include "engine/prefs/config_db.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/platform/files.h"
#include "engine/platform/replace_file.h"
#include "engine/prefs/prefs_log.h"

// Read also uses the address of this object to find the folder of the library that contains it.
ConfigDB config;

namespace {

constexpr int kLineChars = 512;     // one read of a text line: 511 characters
constexpr int kWrittenText = 1023;  // longest text written by WriteAsc

char* CopyText(const char* s) {
    size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(std::malloc(n));
    if (p) std::memcpy(p, s, n);
    return p;
}

// Spelled out because std::isspace depends on the locale and is undefined for negative char
// values.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

const char* SkipSpace(const char* p) {
    while (IsSpace(*p)) p++;
    return p;
}

// A whitespace-free token at p (after blanks); its end in *end; false when none.
bool Token(const char* p, const char** start, const char** end) {
    p = SkipSpace(p);
    if (!*p) return false;
    *start = p;
    while (*p && !IsSpace(*p)) p++;
    *end = p;
    return true;
}

// Shorter codes end up in the low bytes: "def" becomes 0x00646566. With more than four characters
// the first ones are shifted out, so "abcde" packs like "bcde". The unsigned char cast keeps bytes
// above 0x7F from spreading their sign over the others.
int PackCode(const char* s, const char* e) {
    unsigned code = 0;
    for (; s < e; s++) code = (code << 8) | static_cast<unsigned char>(*s);
    return static_cast<int>(code);
}

// Text after an opening quote up to the closing quote; without one it runs to
// the end of the line, with the line end kept when keepEnd. At least one
// character, as the text reader requires.
bool Quoted(const char* p, char quote, bool keepEnd, const char** start, const char** end) {
    if (*p != quote) return false;
    p++;
    const char* s = p;
    while (*p && *p != quote) p++;
    const char* e = p;
    // Only an unclosed text can reach the line end. With keepEnd false, 'abc followed by a newline
    // gives abc; with it true the newline stays in the text.
    if (!*p && !keepEnd)
        while (e > s && (e[-1] == '\n' || e[-1] == '\r')) e--;
    if (e == s) return false;
    *start = s;
    *end = e;
    return true;
}

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

ConfigDB::~ConfigDB() { Clear(); }

// Works on const objects because error_ is mutable, which lets the writers report too. A message
// longer than 255 characters is cut, and the cut form is also what goes to the log.
void ConfigDB::SetError(const char* fmt, ...) const {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(error_, sizeof error_, fmt, ap);
    va_end(ap);
    PrefsLog("%s", error_);
}

std::FILE* ConfigDB::OpenFile(const char* path, const char* mode, const char* verb) const {
    std::FILE* f = path ? std::fopen(path, mode) : nullptr;
    if (!f)
        SetError("cannot %s configuration file %s: %s", verb, path ? path : "(none)", std::strerror(errno));
    return f;
}

int ConfigDB::FinishWrite(std::FILE* f, bool bad, const char* path) const {
    // The stream's error flag has to be read before fclose, after which f may not be used. fclose
    // itself flushes buffered bytes, so a full disk may show up only there.
    if (std::ferror(f)) bad = true;
    if (std::fclose(f) != 0) bad = true;
    if (bad) {
        SetError("error writing configuration file %s", path);
        return 0;
    }
    error_[0] = 0;
    return 1;
}

void ConfigDB::Clear() {
    for (Tab<ConfigEntry>& b : buckets_) {
        // The table knows nothing of the texts its entries own, so they are freed before the
        // bucket is.
        for (ConfigEntry& e : b) std::free(e.text);
        b.Free();
    }
}

const ConfigEntry* ConfigDB::Find(int conf, int param) const {
    // Both codes are compared because different pairs share a bucket; swapping conf and param, for
    // one, gives the same exclusive-or and so the same bucket.
    for (const ConfigEntry& e : buckets_[Bucket(conf, param)])
        if (e.conf == conf && e.param == param) return &e;
    return nullptr;
}

int ConfigDB::Append(int conf, int param, double value, char* text) {
    // A text entry gets the value 0 whatever was passed in, so GetD answers 0 for it even when a
    // binary file stored another number.
    ConfigEntry e{conf, param, text ? 0.0 : value, text};
    if (buckets_[Bucket(conf, param)].Append(e) < 0) {
        // The text was handed over with the call, so a failed append frees it here and callers
        // must not.
        std::free(text);
        return 0;
    }
    return 1;
}

double ConfigDB::GetD(int conf, int param) const {
    const ConfigEntry* e = Find(conf, param);
    return e ? e->value : 0.0;
}

int ConfigDB::GetI(int conf, int param) const {
    double v = GetD(conf, param);
    // NaN and values outside the int range are handled first, since converting them to int is
    // undefined. In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(std::nearbyint(v));
}

const char* ConfigDB::GetS(int conf, int param) const {
    const ConfigEntry* e = Find(conf, param);
    return e ? e->text : nullptr;
}

int ConfigDB::Contains(int conf, int param) const { return Find(conf, param) ? 1 : 0; }

void ConfigDB::SetD(int conf, int param, double value) {
    Chuck(conf, param);
    Append(conf, param, value, nullptr);
}

void ConfigDB::SetI(int conf, int param, int value) { SetD(conf, param, value); }

void ConfigDB::SetS(int conf, int param, const char* text) {
    Chuck(conf, param);
    // A null text is stored as an empty one, so the entry still counts as a text and GetS does not
    // answer null for it.
    char* copy = CopyText(text ? text : "");
    if (copy) Append(conf, param, 0.0, copy);
}

int ConfigDB::Chuck(int conf, int param) {
    Tab<ConfigEntry>& b = buckets_[Bucket(conf, param)];
    for (int i = 0; i < b.Count(); i++) {
        if (b[i].conf == conf && b[i].param == param) {
            std::free(b[i].text);
            b.Delete(i, 1);
            return 1;
        }
    }
    return 0;
}

void ConfigDB::DeleteConf(int conf) {
    // The bucket depends on the parameter too, so the entries of one configuration are spread out
    // and every bucket has to be searched.
    for (Tab<ConfigEntry>& b : buckets_) {
        for (int i = 0; i < b.Count();) {
            if (b[i].conf == conf) {
                std::free(b[i].text);
                // The next entry slides into position i, so i advances only when nothing was
                // deleted.
                b.Delete(i, 1);
            } else {
                i++;
            }
        }
    }
}

int ConfigDB::Locate(int param, Tab<int>& out) const {
    out.ZeroCount();
    for (const Tab<ConfigEntry>& b : buckets_)
        for (const ConfigEntry& e : b)
            if (e.param == param) out.Append(e.conf);
    return out.Count();
}

int ConfigDB::Contents(int conf, Tab<int>& out) const {
    out.ZeroCount();
    for (const Tab<ConfigEntry>& b : buckets_)
        for (const ConfigEntry& e : b)
            if (e.conf == conf) out.Append(e.param);
    return out.Count();
}

int ConfigDB::ConfList(Tab<int>& out) const {
    // The list is not emptied first, so a caller can gather the configurations of several
    // databases in one table. Names appear in the order in which the buckets first show them.
    for (const Tab<ConfigEntry>& b : buckets_) {
        for (const ConfigEntry& e : b) {
            bool known = false;
            for (int c : out)
                if (c == e.conf) {
                    known = true;
                    break;
                }
            if (!known) out.Append(e.conf);
        }
    }
    return out.Count();
}

int ConfigDB::EntryCount() const {
    int n = 0;
    for (const Tab<ConfigEntry>& b : buckets_) n += b.Count();
    return n;
}

// Takes the bytes from the highest down and stops once only zeros remain. At most four characters
// and the ending zero are written, hence buf[5]. For 0x00646566 the leading zero byte is dropped
// and the text is "def".
void ConfigDB::FourQ(int code, char* buf) {
    unsigned c = static_cast<unsigned>(code);
    int n = 0;
    while (c != 0) {
        unsigned byte = c >> 24;
        c <<= 8;
        if (byte >= 0x20 && byte <= 0x7E && byte != '\'' && byte != '"') buf[n++] = static_cast<char>(byte);
    }
    buf[n] = 0;
}

int ConfigDB::MultiFix(const char* text) { return text ? PackCode(text, text + std::strlen(text)) : 0; }

void ConfigDB::TakeAll(ConfigDB& other) {
    for (int b = 0; b < kBuckets; b++) {
        // Both databases use the same hash and bucket count, so bucket b of one always matches
        // bucket b of the other and nothing needs rehashing.
        Tab<ConfigEntry>& from = other.buckets_[b];
        for (ConfigEntry& e : from) {
            if (buckets_[b].Append(e) < 0) std::free(e.text);
        }
        from.Free();  // texts now belong to this database
    }
}

int ConfigDB::ReadAsc(const char* path) {
    FILE* f = OpenFile(path, "r", "open");
    if (!f) return 0;
    ConfigDB got;
    // Parameters that come before the first config line belong to the configuration "def".
    int conf = MultiFix("def");
    char line[kLineChars];
    bool ok = true;
    while (ok && std::fgets(line, sizeof line, f)) {
        const char* p = SkipSpace(line);
        if (*p == '#' || !*p) continue;
        const char *s, *e, *ts, *te;
        // A line such as config 'ccf1' switches the configuration for the lines after it. Without
        // a quoted name the line is treated as an ordinary parameter line.
        if (std::strncmp(p, "config", 6) == 0 && Quoted(SkipSpace(p + 6), '\'', false, &ts, &te)) {
            conf = PackCode(ts, te);
            continue;
        }
        if (!Token(p, &s, &e)) continue;
        int param = PackCode(s, e);
        const char* rest = SkipSpace(e);
        char* numEnd = nullptr;
        double v = std::strtod(rest, &numEnd);
        // The value's form decides how it is stored: 45.5 as a number, "wide" as a text, and
        // 'ccf1' as the number of its packed code. A line with none of these is skipped without
        // failing the read.
        if (*rest && numEnd != rest) {
            ok = got.Append(conf, param, v, nullptr);
        } else if (Quoted(rest, '"', true, &ts, &te)) {
            std::string text(ts, te);
            char* copy = CopyText(text.c_str());
            // The copy is checked before Append, because a null text would be taken for a numeric
            // entry.
            ok = copy && got.Append(conf, param, 0.0, copy);
        } else if (Quoted(rest, '\'', false, &ts, &te)) {
            ok = got.Append(conf, param, PackCode(ts, te), nullptr);
        }
    }
    // fgets returns null both at the end of the file and on a read error; only ferror tells them
    // apart.
    if (ok && std::ferror(f)) ok = false;
    std::fclose(f);
    if (!ok) {
        SetError("error reading configuration file %s", path);
        return 0;
    }
    TakeAll(got);
    error_[0] = 0;
    return 1;
}

int ConfigDB::WriteWhole(const char* path, const std::string& bytes) const {
    // A device or pipe (such as /dev/null) holds nothing to keep: it is written in place.
    struct stat st;
    if (path && stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        FILE* f = OpenFile(path, "wb", "write");
        if (!f) return 0;
        bool bad = !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size();
        return FinishWrite(f, bad, path);
    }
    // Through a temporary and a rename, so that a full disk or a failed write
    // leaves the file being replaced as it was.
    if (!ReplaceFileContents(path, bytes.data(), bytes.size())) {
        SetError("cannot write configuration file %s: %s", path ? path : "(none)", std::strerror(errno));
        return 0;
    }
    error_[0] = 0;
    return 1;
}

int ConfigDB::WriteAsc(const char* path) const {
    std::string out;
    Tab<int> confs, params;
    ConfList(confs);
    char cq[5], pq[5];
    char text[kWrittenText + 1];
    char line[kWrittenText + 64];
    for (int conf : confs) {
        FourQ(conf, cq);
        std::snprintf(line, sizeof line, "config '%s'\n", cq);
        out += line;
        Contents(conf, params);
        for (int param : params) {
            FourQ(param, pq);
            if (const char* s = GetS(conf, param)) {
                int n = 0;
                for (; n < kWrittenText && s[n]; n++) {
                    unsigned char c = static_cast<unsigned char>(s[n]);
                    // The reader ends a text at the next double quote and works line by line, so
                    // quotes and control characters become '_'. Bytes above 0x7F do too, one '_'
                    // for each byte, so a two-byte UTF-8 letter turns into two.
                    text[n] = (c == '"' || c < 0x20 || c > 0x7F) ? '_' : static_cast<char>(c);
                }
                text[n] = 0;
                std::snprintf(line, sizeof line, "%s \"%s\"\n", pq, text);
            } else {
                // Twelve significant digits are kept, so one third is written as 0.333333333333.
                // The binary form stores all eight bytes and loses nothing.
                std::snprintf(line, sizeof line, "%s %.12g\n", pq, GetD(conf, param));
            }
            out += line;
        }
    }
    return WriteWhole(path, out);
}

int ConfigDB::WriteBin(const char* path) const {
    std::string out;
    auto put = [&out](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    int32_t magic = kMagic;
    put(&magic, 4);
    for (const Tab<ConfigEntry>& b : buckets_) {
        for (const ConfigEntry& e : b) {
            int32_t codes[2] = {e.conf, e.param};
            // The length includes the ending zero, which keeps an empty text (length 1) distinct
            // from a number (length 0). A numeric entry takes 20 bytes, and one with the text
            // "abc" takes 24.
            int32_t len = e.text ? static_cast<int32_t>(std::strlen(e.text) + 1) : 0;
            put(codes, 8);
            put(&e.value, 8);
            put(&len, 4);
            if (len > 0) put(e.text, static_cast<size_t>(len));
        }
    }
    return WriteWhole(path, out);
}

int ConfigDB::ReadBinBuffer(const void* data, size_t size) {
    return ParseBin(data, size, "configuration data");
}

int ConfigDB::ParseBin(const void* data, size_t size, const char* source) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (!p || size < 4) {
        SetError("%s refused: too short for its magic (%zu bytes)", source, size);
        return 0;
    }
    uint32_t magic;
    std::memcpy(&magic, p, 4);
    bool swap;
    if (magic == static_cast<uint32_t>(kMagic)) {
        swap = false;
    } else if (Swap32(magic) == static_cast<uint32_t>(kMagic)) {
        swap = true;
    } else {
        SetError("%s refused: wrong magic 0x%08x", source, magic);
        return 0;
    }
    ConfigDB got;
    size_t at = 4;
    auto u32 = [&](size_t o) {
        uint32_t v;
        // Copied rather than read through a cast pointer, because texts of any length leave later
        // entries unaligned.
        std::memcpy(&v, p + o, 4);
        return swap ? Swap32(v) : v;
    };
    // at never passes size, so size - at cannot wrap around. Data that holds only the magic is a
    // valid, empty database.
    while (at < size) {
        if (size - at < 20) {
            SetError("%s refused: entry at byte %zu is cut short (%zu bytes left, 20 needed)", source, at,
                     size - at);
            // Returning early destroys got, which frees the texts of the entries parsed so far.
            return 0;
        }
        int conf = static_cast<int>(u32(at));
        int param = static_cast<int>(u32(at + 4));
        uint64_t bits;
        std::memcpy(&bits, p + at + 8, 8);
        // The double is reversed as one 64-bit pattern, before it is ever treated as a
        // floating-point value.
        if (swap) bits = __builtin_bswap64(bits);
        double value;
        std::memcpy(&value, &bits, 8);
        int32_t len = static_cast<int32_t>(u32(at + 16));
        at += 20;
        char* text = nullptr;
        // The negative test must come first: cast to size_t, a negative length would turn into a
        // huge one.
        if (len < 0 || static_cast<size_t>(len) > size - at) {
            SetError("%s refused: text at byte %zu claims %d bytes, %zu are left", source, at, len,
                     size - at);
            return 0;
        }
        if (len > 0) {
            // The stored text ends with its zero; one missing is supplied.
            text = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
            if (!text) {
                SetError("%s refused: out of memory for a text of %d bytes", source, len);
                return 0;
            }
            std::memcpy(text, p + at, static_cast<size_t>(len));
            text[len] = 0;
            at += static_cast<size_t>(len);
        }
        if (!got.Append(conf, param, value, text)) {
            SetError("%s refused: out of memory", source);
            return 0;
        }
    }
    TakeAll(got);
    error_[0] = 0;
    return 1;
}

int ConfigDB::ReadBin(const char* path) {
    FILE* f = OpenFile(path, "rb", "open");
    if (!f) return 0;
    // The whole file is gathered first, so ParseBin can check each stored length against the bytes
    // really present.
    std::string bytes;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) {
        SetError("error reading configuration file %s", path);
        return 0;
    }
    return ParseBin(bytes.data(), bytes.size(), path);
}

int ConfigDB::ReadFrom(const char* folder) {
    std::string dir = folder ? folder : ".";
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::string txt = dir + "config.txt", bin = dir + "config.bin";
    // Opening the file here first keeps a missing config.txt from being recorded and logged as an
    // error, which ReadAsc would do.
    if (FILE* f = std::fopen(txt.c_str(), "r")) {
        std::fclose(f);
        // The answer is that of WriteBin, so 0 can also mean that the text was loaded but
        // config.bin could not be written. The binary holds the whole database, including entries
        // from before this call. If ReadAsc fails, config.bin is read instead.
        if (ReadAsc(txt.c_str())) return WriteBin(bin.c_str());
    }
    return ReadBin(bin.c_str());
}

int ConfigDB::Read() {
    if (home_lib_dir && *home_lib_dir) return ReadFrom(home_lib_dir);
    Dl_info info{};
    std::string folder = ".";
    // dladdr names the loaded module that contains config. From /opt/app/libx.so the folder
    // becomes /opt/app; a name without a slash, or a failed lookup, leaves the current directory.
    if (dladdr(reinterpret_cast<void*>(&config), &info) && info.dli_fname) {
        folder = info.dli_fname;
        size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    }
    return ReadFrom(folder.c_str());
}
