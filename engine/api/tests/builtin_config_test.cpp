#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/api/builtin_config.h"
#include "engine/prefs/config_db.h"

namespace {


std::string Text(int code) {
    char buf[5];
    ConfigDB::FourQ(code, buf);
    return buf;
}

// The block as it would be stored on a machine of the other byte order.
std::vector<uint8_t> Reversed(const uint8_t* block, size_t size) {
    std::vector<uint8_t> out(block, block + size);
    auto flip = [&](size_t at, size_t n) {
        for (size_t i = 0; i < n / 2; i++) std::swap(out[at + i], out[at + n - 1 - i]);
    };
    flip(0, 4);
    for (size_t p = 4; p < size;) {
        int32_t length;
        std::memcpy(&length, block + p + 16, 4);
        flip(p, 4), flip(p + 4, 4), flip(p + 8, 8), flip(p + 16, 4);
        p += 20 + size_t(length);
    }
    return out;
}

TEST(BuiltinConfig, BlockHoldsTheTenConfigurations) {
    size_t size = 0;
    const uint8_t* block = BuiltinConfigBlock(&size);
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
    EXPECT_EQ(profiles.Count(), 6);
    EXPECT_EQ(names, (std::set<std::string>{"ccf0", "ccf1", "ccf2", "ccf3", "ccf4", "crpn"}));
    EXPECT_EQ(db.GetS(ConfigCode("glob"), ConfigCode("name")), nullptr);
    EXPECT_EQ(Text(db.GetI(ConfigCode("glob"), ConfigCode("dcor"))), "ccf1");

    // What tracking reads, a row of each kind.
    const struct {
        const char* conf;
        const char* param;
        double value;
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
            EXPECT_EQ(a == nullptr, b == nullptr);
            if (a && b) EXPECT_STREQ(a, b);
        }
    }
}

TEST(BuiltinConfig, WrongMagicAndCutBlocks) {
    size_t size = 0;
    const uint8_t* block = BuiltinConfigBlock(&size);
    std::vector<uint8_t> bad(block, block + size);
    bad[0] ^= 0xFF;
    ConfigDB db;
    db.SetI(ConfigCode("mine"), ConfigCode("keep"), 3);
    EXPECT_EQ(LoadConfigBlock(db, bad.data(), bad.size()), 0);
    EXPECT_EQ(db.EntryCount(), 1);
    // Cut inside the second entry (the first is ccf0's 20-character name):
    // the block is not read whole, the first entry stays, the cut one is not stored.
    ConfigDB cut;
    EXPECT_EQ(LoadConfigBlock(cut, block, 4 + 40 + 10), 0);
    EXPECT_EQ(cut.EntryCount(), 1);
    EXPECT_STREQ(cut.GetS(ConfigCode("ccf0"), ConfigCode("name")), "Gentle Motion (old)");
    // A text that runs past the end is an entry that cannot be read whole.
    ConfigDB shortText;
    EXPECT_EQ(LoadConfigBlock(shortText, block, 4 + 30), 0);
    EXPECT_EQ(shortText.EntryCount(), 0);
}

}  // namespace
