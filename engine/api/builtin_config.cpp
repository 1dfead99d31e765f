/*
 * Builds the default tracking configuration in memory as a binary block and loads blocks of that
 * form into a configuration database. The tables are flattened into a list of entries, which is
 * serialised once after a magic number and then kept for the life of the process. The loader walks
 * the same layout with a cursor that is checked against the end before each read. Writer and
 * reader must therefore agree on field order and widths: code, code, double, length, then optional
 * text.
 */
#include "engine/api/builtin_config.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/prefs/config_db.h"

namespace {


// One row before serialising. A non-null text decides that the row is a text row, and its value is
// then ignored. The pointers refer to string literals, so copying an entry copies no characters.
struct Entry {
    const char* conf;
    const char* param;
    double value;
    const char* text;  // null: a number
};

// Per profile: its parameters in the order of the profile table; "-" (absent)
// is a missing row.
struct Profile {
    const char* code;
    const char* name;
    // The table below fills these by position, and all sixteen are doubles, so two swapped numbers
    // would still compile. A new member must go into the same place in each table row and also be
    // added to the rows in Entries().
    double mtkl, Mtkc, mcov, sbsz, sthr, sdns, smat, smar, bbsz, bthr, bdns, bmat, bmar, mest, pfsz, enac;
    bool coarse;  // n1st .. mpan present
    double rctr, mpan;
};

// The first profile has coarse false, so its two trailing zeros are placeholders that Entries()
// does not emit.
constexpr Profile kProfiles[] = {
    {"ccf0", "Gentle Motion (old)", 12, 120, 12, 7, 0.06, 0.002, 0.0278, 0.00278, 7, 0.06, 0.001, 0.0278, 0.00278, 1, 5,
     0, false, 0, 0},
    {"ccf1", "Normal Motion", 12, 120, 12, 7, 0.06, 0.002, 0.0278, 0.00278, 15, 0.06, 0.001, 0.0556, 0.00278, 2, 5, 1,
     true, 0.85, 0.15},
    {"ccf2", "Low Detail", 12, 120, 12, 7, 0.06, 0.002, 0.0278, 0.00278, 15, 0.06, 0.001, 0.0556, 0.00278, 1, 5, 1,
     true, 0.85, 0.15},
    {"ccf3", "Crash Pan", 6, 120, 10, 7, 0.06, 0.002, 0.0278, 0.00278, 15, 0.06, 0.001, 0.0556, 0.00278, 2, 5, 1, true,
     0.85, 0.15},
    {"ccf4", "Random Dot", 80, 4000, 200, 7, 0.06, 0.002, 0.0278, 0.00278, 15, 0.06, 0, 0.0556, 0.00278, 3, 5, 1, true,
     0.85, 0.15},
    {"crpn", "Crash Pan (old)", 6, 120, 12, 7, 0.06, 0.002, 0.0278, 0.00278, 15, 0.06, 0.001, 0.0556, 0.00278, 1, 5, 1,
     true, 0.75, 0.25},
};

// The order of the pushes is the order of the entries in the block. A profile gives 19 rows, or 28
// with the coarse ones, so the six give 19 + 5 * 28 = 159; the rows after the loop bring the total
// to 184.
std::vector<Entry> Entries() {
    std::vector<Entry> e;
    for (const Profile& p : kProfiles) {
        e.push_back({p.code, "name", 0, p.name});
        // Codes used as values are stored as numbers; a double holds any 32-bit integer exactly.
        e.push_back({p.code, "type", double(ConfigCode("ccft")), nullptr});
        e.push_back({p.code, "ccft", 1, nullptr});
        const std::pair<const char*, double> rows[] = {
            {"mtkl", p.mtkl}, {"Mtkc", p.Mtkc}, {"mcov", p.mcov}, {"sbsz", p.sbsz}, {"sthr", p.sthr},
            {"sdns", p.sdns}, {"smat", p.smat}, {"smar", p.smar}, {"bbsz", p.bbsz}, {"bthr", p.bthr},
            {"bdns", p.bdns}, {"bmat", p.bmat}, {"bmar", p.bmar}, {"mest", p.mest}, {"pfsz", p.pfsz},
            {"enac", p.enac}};
        for (const auto& r : rows) e.push_back({p.code, r.first, r.second, nullptr});
        if (p.coarse) {
            // Only the last two of these nine vary by profile; the other seven are the same
            // wherever coarse is set.
            const std::pair<const char*, double> coarse[] = {{"n1st", 10},  {"n2nd", 50},   {"m1st", 6},
                                                             {"mmat", 4},   {"mxad", 8},    {"adjd", 0.1},
                                                             {"cdis", 0.25}, {"rctr", p.rctr}, {"mpan", p.mpan}};
            for (const auto& r : coarse) e.push_back({p.code, r.first, r.second, nullptr});
        }
    }
    // These parameters exist only for some profiles, so they are added here instead of widening
    // the table.
    e.push_back({"ccf1", "schx", 0.075, nullptr});
    e.push_back({"ccf3", "schx", 0.2, nullptr});
    const std::pair<const char*, double> dot[] = {{"schx", 0.05}, {"schy", 0.01}, {"refx", 0.4}, {"refy", 0.25},
                                                  {"xgrd", 1},    {"ygrd", 1},    {"polr", 1}};
    for (const auto& r : dot) e.push_back({"ccf4", r.first, r.second, nullptr});
    for (const char* s : {"ster", "rdst"}) {
        e.push_back({s, "name", 0, s[0] == 's' ? "Stereo" : "Random Dot Stereo"});
        e.push_back({s, "type", double(ConfigDB::MultiFix(s)), nullptr});
        e.push_back({s, "schx", 0.2, nullptr});
        e.push_back({s, "schy", 0.1, nullptr});
    }
    e.push_back({"glob", "type", double(ConfigCode("glob")), nullptr});
    e.push_back({"glob", "dcor", double(ConfigCode("ccf1")), nullptr});
    e.push_back({"glob", "pthf", 7, nullptr});
    e.push_back({"afsl", "type", double(ConfigCode("afsl")), nullptr});
    e.push_back({"afsl", "mnct", 12, nullptr});
    e.push_back({"afsl", "mndf", 10, nullptr});
    e.push_back({"afsl", "mntf", 0.66, nullptr});
    e.push_back({"afsl", "mxfm", 120, nullptr});
    return e;
}


// Appends the bytes of v in native order. The width written is that of T, which is why callers
// cast integers to int32_t first.
template <typename T>
void Put(std::vector<uint8_t>& out, T v) {
    uint8_t b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    out.insert(out.end(), b, b + sizeof v);
}

// Reads one value and advances p. When too few bytes remain it returns false and leaves p and v
// unchanged.
template <typename T>
bool Take(const uint8_t*& p, const uint8_t* end, bool swap, T& v) {
    if (size_t(end - p) < sizeof v) return false;
    uint8_t b[sizeof v];
    // Texts of any length come between the numbers, so p may be unaligned for T; copying bytes
    // avoids a misaligned read.
    std::memcpy(b, p, sizeof v);
    // Exchanging outer pairs inwards reverses the value: four bytes 1 2 3 4 become 4 3 2 1.
    if (swap)
        for (size_t i = 0; i < sizeof v / 2; i++) std::swap(b[i], b[sizeof v - 1 - i]);
    std::memcpy(&v, b, sizeof v);
    p += sizeof v;
    return true;
}

}  // namespace

const uint8_t* BuiltinConfigBlock(size_t* size) {
    static std::vector<uint8_t> block;
    static std::once_flag made;
    // Threads that arrive during the first build wait here, and afterwards the block is only read,
    // so the returned pointer stays valid.
    std::call_once(made, [] {
        Put(block, int32_t(ConfigDB::kMagic));
        for (const Entry& e : Entries()) {
            Put(block, int32_t(ConfigDB::MultiFix(e.conf)));
            Put(block, int32_t(ConfigDB::MultiFix(e.param)));
            Put(block, e.text ? 0.0 : e.value);
            // The length counts the terminating zero: "Stereo" is stored with length 7, so its
            // entry takes 20 + 7 = 27 bytes. Zero is left free to mean a number.
            const int32_t length = e.text ? int32_t(std::strlen(e.text) + 1) : 0;
            Put(block, length);
            if (e.text) block.insert(block.end(), e.text, e.text + length);
        }
    });
    if (size) *size = block.size();
    return block.data();
}

int LoadConfigBlock(ConfigDB& db, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const uint8_t* end = p + size;
    int32_t magic = 0;
    // The magic is read unswapped because it is what reveals the byte order.
    if (!Take(p, end, false, magic)) return 0;
    bool swap = false;
    if (magic != ConfigDB::kMagic) {
        if (int32_t(__builtin_bswap32(uint32_t(magic))) != ConfigDB::kMagic) return 0;
        swap = true;
    }
    // Entries up to a damaged one are kept; the block then counts as not read.
    while (p != end) {
        int32_t conf, param, length;
        double value;
        if (!Take(p, end, swap, conf) || !Take(p, end, swap, param) || !Take(p, end, swap, value) ||
            !Take(p, end, swap, length))
            return 0;
        if (length != 0) {
            // The text carries its terminating zero; one that does not fit
            // the block is an entry that cannot be read whole.
            if (length < 0 || size_t(end - p) < size_t(length)) return 0;
            // A stored length of 14 yields the 13 characters of "Normal Motion"; length 1 yields
            // an empty text, which is still stored as text.
            const std::string text(reinterpret_cast<const char*>(p), size_t(length) - 1);
            p += length;
            db.SetS(conf, param, text.c_str());
        } else {
            db.SetD(conf, param, value);
        }
    }
    return 1;
}

int LoadBuiltinConfig() {
    size_t size = 0;
    const uint8_t* block = BuiltinConfigBlock(&size);
    return LoadConfigBlock(config, block, size);
}
