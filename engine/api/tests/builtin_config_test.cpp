/*
 * Loads the built-in configuration block into ConfigDB and compares what the database then answers
 * with values written out here. One test samples the block, another compares it entry by entry
 * with a copy in the other byte order, a third feeds in damaged and shortened blocks, and the last
 * pins the full contents, so a changed parameter has to be changed here too. Each test fetches the
 * block and fills databases of its own, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/api/builtin_config.h"
#include "engine/prefs/config_db.h"

namespace {


std::string Text(int code) {
    char buf[5];
    // Four characters of the code and the terminator that the conversion to std::string relies on.
    ConfigDB::FourQ(code, buf);
    return buf;
}

// The block as it would be stored on a machine of the other byte order.
std::vector<uint8_t> Reversed(const uint8_t* block, size_t size) {
    // Works on a copy: the original stays in native order, which the walk below needs to read its
    // lengths.
    std::vector<uint8_t> out(block, block + size);
    auto flip = [&](size_t at, size_t n) {
        for (size_t i = 0; i < n / 2; i++) std::swap(out[at + i], out[at + n - 1 - i]);
    };
    // The magic is swapped as well, so the whole block is consistently of the other order.
    flip(0, 4);
    // An entry is a 20-byte header (two 4-byte codes, an 8-byte number, a 4-byte text length)
    // followed by the text.
    for (size_t p = 4; p < size;) {
        int32_t length;
        // Read from block, not out, whose length fields end up reversed. memcpy because texts of
        // odd sizes leave later entries unaligned.
        std::memcpy(&length, block + p + 16, 4);
        flip(p, 4), flip(p + 4, 4), flip(p + 8, 8), flip(p + 16, 4);
        // Text bytes are stepped over unflipped, as single characters have no byte order. The
        // first entry, with 20 bytes of text, takes p from 4 to 44.
        p += 20 + size_t(length);
    }
    return out;
}

TEST(BuiltinConfig, BlockHoldsTheTenConfigurations) {
    size_t size = 0;
    const uint8_t* block = BuiltinConfigBlock(&size);
    // 4 bytes of magic, 184 headers of 20 bytes (3680) and 107 bytes for the eight names with
    // their terminators make 3791.
    EXPECT_EQ(size, 3791u);
    ConfigDB db;
    ASSERT_EQ(LoadConfigBlock(db, block, size), 1);
    EXPECT_EQ(db.EntryCount(), 184);

    EXPECT_STREQ(db.GetS(ConfigCode("ccf3"), ConfigCode("name")), "Crash Pan");
    EXPECT_EQ(db.GetI(ConfigCode("ccf3"), ConfigCode("ccft")), 1);
    EXPECT_EQ(db.GetI(ConfigCode("ccf4"), ConfigCode("Mtkc")), 4000);
    EXPECT_EQ(db.GetD(ConfigCode("ccf4"), ConfigCode("type")), 1667458676.0);  // "ccft" as a number
    Tab<int> profiles;
    db.Locate(ConfigCode("ccft"), profiles);
    std::set<std::string> names;
    for (int i = 0; i < profiles.Count(); i++) names.insert(Text(profiles[i]));
    // The set below ignores order but would also hide a duplicate; the count rules that out.
    EXPECT_EQ(profiles.Count(), 6);
    EXPECT_EQ(names, (std::set<std::string>{"ccf0", "ccf1", "ccf2", "ccf3", "ccf4", "crpn"}));
    EXPECT_EQ(db.GetS(ConfigCode("glob"), ConfigCode("name")), nullptr);
    EXPECT_EQ(Text(db.GetI(ConfigCode("glob"), ConfigCode("dcor"))), "ccf1");

    // What tracking reads, a row of each kind.
    const struct {
        const char* conf;
        const char* param;
        double value;
        // Needed beside value because an absent parameter also reads as 0: ccf4's bdns is a stored
        // 0, ccf0's n1st is not there at all.
        bool held;
    } rows[] = {
        {"ccf0", "mest", 1, true},   {"ccf0", "n1st", 0, false},   {"ccf0", "bbsz", 7, true},
        {"ccf1", "mest", 2, true},   {"ccf1", "schx", 0.075, true}, {"ccf1", "bmat", 0.0556, true},
        {"ccf2", "schx", 0, false},  {"ccf3", "schx", 0.2, true},  {"ccf3", "mtkl", 6, true},
        {"ccf4", "bdns", 0, true},   {"ccf4", "polr", 1, true},    {"ccf4", "refy", 0.25, true},
        {"crpn", "rctr", 0.75, true}, {"crpn", "mpan", 0.25, true}, {"ster", "schy", 0.1, true},
        {"rdst", "schx", 0.2, true}, {"afsl", "mntf", 0.66, true}, {"glob", "pthf", 7, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.conf) + " " + r.param);
        EXPECT_EQ(db.Contains(ConfigDB::MultiFix(r.conf), ConfigDB::MultiFix(r.param)), r.held ? 1 : 0);
        // Exact comparison is meant: the stored double has to be the one nearest to the decimal
        // written in the row.
        EXPECT_EQ(db.GetD(ConfigDB::MultiFix(r.conf), ConfigDB::MultiFix(r.param)), r.value);
    }
    EXPECT_STREQ(db.GetS(ConfigCode("rdst"), ConfigCode("name")), "Random Dot Stereo");
}

TEST(BuiltinConfig, ReversedBlockLoadsTheSameValues) {
    size_t size = 0;
    const uint8_t* block = BuiltinConfigBlock(&size);
    const std::vector<uint8_t> other = Reversed(block, size);
    ConfigDB native, swapped;
    ASSERT_EQ(LoadConfigBlock(native, block, size), 1);
    ASSERT_EQ(LoadConfigBlock(swapped, other.data(), other.size()), 1);
    // The loop below walks only native's entries, and a stored 0 missing from swapped would still
    // compare equal, so the counts have to agree first.
    ASSERT_EQ(swapped.EntryCount(), 184);
    Tab<int> confs;
    native.ConfList(confs);
    for (int i = 0; i < confs.Count(); i++) {
        Tab<int> params;
        native.Contents(confs[i], params);
        for (int k = 0; k < params.Count(); k++) {
            EXPECT_EQ(swapped.GetD(confs[i], params[k]), native.GetD(confs[i], params[k]));
            const char* a = native.GetS(confs[i], params[k]);
            const char* b = swapped.GetS(confs[i], params[k]);
            // Either both databases have a text here or neither has; the contents are compared
            // only when both do, since a failed EXPECT does not end the test.
            EXPECT_EQ(a == nullptr, b == nullptr);
            if (a && b) {
                EXPECT_STREQ(a, b);
            }
        }
    }
}

TEST(BuiltinConfig, WrongMagicAndCutBlocks) {
    size_t size = 0;
    const uint8_t* block = BuiltinConfigBlock(&size);
    std::vector<uint8_t> bad(block, block + size);
    bad[0] ^= 0xFF;
    ConfigDB db;
    // An entry made beforehand shows that a refused block neither clears the database nor adds to
    // it.
    db.SetI(ConfigCode("mine"), ConfigCode("keep"), 3);
    EXPECT_EQ(LoadConfigBlock(db, bad.data(), bad.size()), 0);
    EXPECT_EQ(db.EntryCount(), 1);
    // Cut inside the second entry (the first is ccf0's 20-character name):
    // the block is not read whole, the first entry stays, the cut one is not stored.
    ConfigDB cut;
    // 54 bytes: the magic, the whole first entry (20 of header, 20 of text with its terminator)
    // and half of the second header.
    EXPECT_EQ(LoadConfigBlock(cut, block, 4 + 40 + 10), 0);
    EXPECT_EQ(cut.EntryCount(), 1);
    EXPECT_STREQ(cut.GetS(ConfigCode("ccf0"), ConfigCode("name")), "Gentle Motion (old)");
    // A text that runs past the end is an entry that cannot be read whole.
    ConfigDB shortText;
    // Here the header is whole and announces 20 bytes of text, but only 10 follow.
    EXPECT_EQ(LoadConfigBlock(shortText, block, 4 + 30), 0);
    EXPECT_EQ(shortText.EntryCount(), 0);
}

// The coarse motion profiles parameter by parameter ("-": the profile has none).
const struct {
    const char* param;
    // Kept as text so that "-" can stand for an absent parameter, distinct from a stored "0". The
    // column order must match the profiles array of the test below.
    const char* values[6];  // ccf0 ccf1 ccf2 ccf3 ccf4 crpn
} kProfileTable[] = {
    {"mtkl", {"12", "12", "12", "6", "80", "6"}},
    {"Mtkc", {"120", "120", "120", "120", "4000", "120"}},
    {"mcov", {"12", "12", "12", "10", "200", "12"}},
    {"sbsz", {"7", "7", "7", "7", "7", "7"}},
    {"sthr", {"0.06", "0.06", "0.06", "0.06", "0.06", "0.06"}},
    {"sdns", {"0.002", "0.002", "0.002", "0.002", "0.002", "0.002"}},
    {"smat", {"0.0278", "0.0278", "0.0278", "0.0278", "0.0278", "0.0278"}},
    {"smar", {"0.00278", "0.00278", "0.00278", "0.00278", "0.00278", "0.00278"}},
    {"bbsz", {"7", "15", "15", "15", "15", "15"}},
    {"bthr", {"0.06", "0.06", "0.06", "0.06", "0.06", "0.06"}},
    {"bdns", {"0.001", "0.001", "0.001", "0.001", "0", "0.001"}},
    {"bmat", {"0.0278", "0.0556", "0.0556", "0.0556", "0.0556", "0.0556"}},
    {"bmar", {"0.00278", "0.00278", "0.00278", "0.00278", "0.00278", "0.00278"}},
    {"mest", {"1", "2", "1", "2", "3", "1"}},
    {"pfsz", {"5", "5", "5", "5", "5", "5"}},
    {"enac", {"0", "1", "1", "1", "1", "1"}},
    {"n1st", {"-", "10", "10", "10", "10", "10"}},
    {"n2nd", {"-", "50", "50", "50", "50", "50"}},
    {"m1st", {"-", "6", "6", "6", "6", "6"}},
    {"mmat", {"-", "4", "4", "4", "4", "4"}},
    {"mxad", {"-", "8", "8", "8", "8", "8"}},
    {"adjd", {"-", "0.1", "0.1", "0.1", "0.1", "0.1"}},
    {"cdis", {"-", "0.25", "0.25", "0.25", "0.25", "0.25"}},
    {"rctr", {"-", "0.85", "0.85", "0.85", "0.85", "0.75"}},
    {"mpan", {"-", "0.15", "0.15", "0.15", "0.15", "0.25"}},
    {"schx", {"-", "0.075", "-", "0.2", "0.05", "-"}},
    {"schy", {"-", "-", "-", "-", "0.01", "-"}},
    {"refx", {"-", "-", "-", "-", "0.4", "-"}},
    {"refy", {"-", "-", "-", "-", "0.25", "-"}},
    {"xgrd", {"-", "-", "-", "-", "1", "-"}},
    {"ygrd", {"-", "-", "-", "-", "1", "-"}},
    {"polr", {"-", "-", "-", "-", "1", "-"}},
};

TEST(BuiltinConfig, ProfilesAndTheOtherConfigurationsHoldExactlyTheirTables) {
    size_t size = 0;
    const uint8_t* block = BuiltinConfigBlock(&size);
    ConfigDB db;
    ASSERT_EQ(LoadConfigBlock(db, block, size), 1);
    const char* profiles[6] = {"ccf0", "ccf1", "ccf2", "ccf3", "ccf4", "crpn"};
    for (int k = 0; k < 6; k++) {
        const int conf = ConfigDB::MultiFix(profiles[k]);
        // Entries expected in the profile, counted up per row present: ccf0 has 16 rows and so 19
        // entries, ccf4 all 32 and so 35.
        int held = 3;  // name, type and the "ccft" mark
        for (const auto& row : kProfileTable) {
            SCOPED_TRACE(std::string(profiles[k]) + " " + row.param);
            const int param = ConfigDB::MultiFix(row.param);
            const bool present = std::string(row.values[k]) != "-";
            EXPECT_EQ(db.Contains(conf, param), present ? 1 : 0);
            if (!present) continue;
            EXPECT_EQ(db.GetD(conf, param), std::atof(row.values[k]));
            held++;
        }
        EXPECT_EQ(db.GetD(conf, ConfigCode("ccft")), 1.0);
        EXPECT_EQ(db.GetD(conf, ConfigCode("type")), double(ConfigCode("ccft")));
        Tab<int> params;
        db.Contents(conf, params);
        // Catches a parameter in the block that the table does not list, which the row checks
        // cannot see.
        EXPECT_EQ(params.Count(), held) << profiles[k];
    }
    const char* names[6] = {"Gentle Motion (old)", "Normal Motion", "Low Detail", "Crash Pan", "Random Dot",
                            "Crash Pan (old)"};
    for (int k = 0; k < 6; k++) {
        EXPECT_STREQ(db.GetS(ConfigDB::MultiFix(profiles[k]), ConfigCode("name")), names[k]);
    }

    const struct {
        const char* conf;
        // Codes are compared as numbers too: glob's dcor, 1667458609, is the code "ccf1". A double
        // holds any 32-bit code exactly.
        std::vector<std::pair<const char*, double>> numbers;
    } others[] = {
        {"ster", {{"type", double(ConfigCode("ster"))}, {"schx", 0.2}, {"schy", 0.1}}},
        {"rdst", {{"type", double(ConfigCode("rdst"))}, {"schx", 0.2}, {"schy", 0.1}}},
        {"glob", {{"type", double(ConfigCode("glob"))}, {"dcor", 1667458609.0}, {"pthf", 7}}},
        {"afsl",
         {{"type", double(ConfigCode("afsl"))}, {"mnct", 12}, {"mndf", 10}, {"mntf", 0.66}, {"mxfm", 120}}},
    };
    for (const auto& o : others) {
        SCOPED_TRACE(o.conf);
        const int conf = ConfigDB::MultiFix(o.conf);
        for (const auto& [param, value] : o.numbers) {
            EXPECT_EQ(db.GetD(conf, ConfigDB::MultiFix(param)), value) << param;
        }
        // Only ster and rdst carry a name, told here by their first letter, so ster must hold 3 +
        // 1 entries and glob just its 3. A configuration added to the list has to fit this test.
        const bool named = o.conf[0] == 's' || o.conf[0] == 'r';
        Tab<int> params;
        db.Contents(conf, params);
        EXPECT_EQ(params.Count(), int(o.numbers.size()) + (named ? 1 : 0));
    }
    EXPECT_STREQ(db.GetS(ConfigCode("ster"), ConfigCode("name")), "Stereo");
}

}  // namespace
