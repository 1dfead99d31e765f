/*
 * Checks a store of small typed values, each kept as text under a key and a kind letter. Set and
 * Get convert between C++ values and that text, while SaveTo and LoadFrom turn the whole store
 * into one line: three numbers, then a kind, key and value for each entry. VuValue looks at the
 * stored text directly and PlantVuValue puts in text that Set would not produce. Loading also
 * obeys a preference, so the tests that load lines set up the preference table first.
 */
#include "engine/ui/vu_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/prefs/prefs.h"
#include "testsupport/vu_text.h"

namespace {

constexpr int kPlacementsOnly = 333;

TEST(VuCache, KindsShareAKeyAndRoundTripThroughTheirTexts) {
    VuCache c;
    // An entry is identified by key and kind together, so the int and the double live side by side
    // as two entries.
    c.Set("k", 5);
    c.Set("k", 2.5);
    ASSERT_EQ(c.entries.Count(), 2);
    int i = 0;
    double d = 0;
    EXPECT_EQ(c.Get("k", &i, -1), 1);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(c.Get("k", &d, -1.0), 1);
    EXPECT_EQ(d, 2.5);
    // Another kind of the same key is missing: the default comes back.
    float f = 0;
    EXPECT_EQ(c.Get("k", &f, 7.0f), 0);
    EXPECT_EQ(f, 7.0f);
    // An existing key keeps its place.
    c.Set("k", 9);
    EXPECT_STREQ(c.entries[0]->value, "9");

    // The sum is 0.30000000000000004 as a double; the text keeps fewer digits, so such a value
    // does not come back bit for bit.
    c.Set("d", 0.1 + 0.2);
    EXPECT_STREQ(VuValue(c, "d", "d"), "0.3");
    c.Set("l", -9000000000LL);
    long long l = 0;
    EXPECT_EQ(c.Get("l", &l, 0LL), 1);
    EXPECT_EQ(l, -9000000000LL);
    c.Set("f", 1.25f);
    c.Set("p", PoinT(1.5, -2));
    c.Set("fp", FPoint(0.5f, 3));
    c.Set("ip", IPoint(-4, 7));
    c.Set("r", RecT{1, 2, 3, 4});
    c.Set("v", Vector(1, 2, 3.25));
    c.Set("fv", FVectoR(1, 2, 3));
    EXPECT_STREQ(VuValue(c, "p", "p"), "1.5,-2");
    EXPECT_STREQ(VuValue(c, "r", "r"), "1,2,3,4");
    PoinT p;
    FPoint fp(0, 0);
    IPoint ip;
    RecT r;
    Vector v;
    FVectoR fv;
    // Each Get returns 1 when it finds its entry, so the sum is 7 only if all seven were found.
    EXPECT_EQ(c.Get("p", &p, PoinT()) + c.Get("fp", &fp, FPoint(0, 0)) + c.Get("ip", &ip, IPoint()) +
                  c.Get("r", &r, RecT()) + c.Get("v", &v, Vector()) + c.Get("fv", &fv, FVectoR()) +
                  c.Get("f", &f, 0.0f),
              7);
    EXPECT_EQ(p, PoinT(1.5, -2));
    EXPECT_EQ(fp.x, 0.5f);
    EXPECT_EQ(ip, IPoint(-4, 7));
    EXPECT_EQ(r, (RecT{1, 2, 3, 4}));
    EXPECT_EQ(v, Vector(1, 2, 3.25));
    EXPECT_EQ(fv, FVectoR(1, 2, 3));
    EXPECT_EQ(f, 1.25f);
}

TEST(VuCache, TextsAreHexBytesWithTheirZero) {
    VuCache c;
    c.Set("t", "AB");
    // A is 41, B is 42, and the closing zero byte is 00. Hex contains no spaces, so text with
    // spaces in it still fits a line split at spaces, and an empty text is stored as 00, not as an
    // empty word.
    EXPECT_STREQ(VuValue(c, "t", "s"), "414200");
    RString out;
    EXPECT_EQ(c.Get("t", &out, "x"), 1);
    EXPECT_STREQ(out, "AB");
    c.Set("n", static_cast<const char*>(nullptr));
    EXPECT_STREQ(VuValue(c, "n", "s"), "00");
    EXPECT_EQ(c.Get("n", &out, "x"), 1);
    EXPECT_STREQ(out, "");
    // A zero byte ends the text early; an odd last digit is ignored.
    const struct {
        // The default passed to Get is "x", so an empty result shows that the entry was found and
        // decoded to nothing.
        const char* stored;
        const char* text;
    } cases[] = {{"41004200", "A"}, {"41424", "AB"}, {"zz41", ""}, {"", ""}};
    for (const auto& k : cases) {
        PlantVuValue(c, "h", "s", k.stored);
        EXPECT_EQ(c.Get("h", &out, "x"), 1);
        EXPECT_STREQ(out, k.text) << k.stored;
    }
}

TEST(VuCache, ShortTransformsFillFromTheIdentity) {
    VuCache c;
    Transform t(1.0);
    t.t[0] = 5;
    t.r[0][1] = 0.25;
    c.Set("x", t);
    Transform back;
    EXPECT_EQ(c.Get("x", &back, Transform()), 1);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_EQ(back.r[i][j], t.r[i][j]);
    EXPECT_EQ(back.t[0], 5);
    // The values fill the rotation row by row: 2 and 0.5 go to r[0][0] and r[0][1], and what is
    // not given stays as in the identity.
    PlantVuValue(c, "x", "x", "2,0.5");
    EXPECT_EQ(c.Get("x", &back, Transform()), 1);
    EXPECT_EQ(back.r[0][0], 2);
    EXPECT_EQ(back.r[0][1], 0.5);
    EXPECT_EQ(back.r[0][2], 0);
    EXPECT_EQ(back.r[1][1], 1);
    EXPECT_EQ(back.r[2][2], 1);
    EXPECT_EQ(back.t[2], 0);
    // Malformed numbers parse as far as they go.
    PlantVuValue(c, "i", "i", "12abc");
    int i = 0;
    c.Get("i", &i, 0);
    EXPECT_EQ(i, 12);
    PlantVuValue(c, "i", "i", "abc");
    // The entry exists, so unreadable text gives 0 and not the default 3.
    c.Get("i", &i, 3);
    EXPECT_EQ(i, 0);
}

TEST(VuCache, TheLineFormStatesFloatingAndFiltersPlacements) {
    ResetPrefs(0);  // the placements-only filter is a preference: the table must exist when run alone
    VuCache c(40321, 0, 1, nullptr);
    c.Set("placement", RecT{100, 120, 420, 560});
    c.Set("monitor", RecT{0, 0, 1920, 1080});
    c.Set("usable", RecT{0, 65, 1920, 1042});
    c.Set("dpi", 96);
    RString line;
    c.SaveTo(line, 0);
    EXPECT_STREQ(
        line,
        "40321 0 1 r placement 100,120,420,560 r monitor 0,0,1920,1080 r usable 0,65,1920,1042 i dpi 96");
    // Any non-null pointer serves as a window here. The third number is 1 for a floating cache
    // without a window, 2 with one, and 0 when it is not floating.
    c.window = reinterpret_cast<HWND>(&c);
    c.SaveTo(line, 0);
    EXPECT_EQ(std::string(line).substr(0, 10), "40321 0 2 ");
    c.floating = 0;
    c.SaveTo(line, 0);
    EXPECT_EQ(std::string(line).substr(0, 10), "40321 0 0 ");

    VuCache named(1, -1, 0, nullptr);
    named.Set("zoom", 2);
    named.Set("vuc_name", "Tool");
    // With 1 as the second argument the zoom entry is left out and vuc_name is kept.
    named.SaveTo(line, 1);
    EXPECT_STREQ(line, "1 -1 0 s vuc_name 546f6f6c00");

    VuCache back;
    back.Set("old", 1);
    const RString stored = "7 3 2 i zoom 4 r placement 1,2,3,4";
    // For this line, mode 0 loads both entries, 1 only the placement, 2 only the other one, and 3
    // neither. The count also shows that loading discards the earlier "old" entry.
    const struct {
        int mode;
        int count;
        const char* first;
    } modes[] = {{0, 2, "zoom"}, {1, 1, "placement"}, {2, 1, "zoom"}, {3, 0, nullptr}};
    const int saved = PrefI(kPlacementsOnly);
    for (const auto& m : modes) {
        SetPrefI(kPlacementsOnly, m.mode);
        back.LoadFrom(stored);
        EXPECT_EQ(back.id, 7);
        EXPECT_EQ(back.subId, 3);
        EXPECT_EQ(back.floating, 2);
        ASSERT_EQ(back.entries.Count(), m.count) << m.mode;
        if (m.first) {
            EXPECT_STREQ(back.entries[0]->key, m.first);
        }
    }
    SetPrefI(kPlacementsOnly, 0);
    // An incomplete last triple still becomes an entry; duplicates are kept.
    back.LoadFrom("5 6 0 i a 1 i a 2 d b");
    ASSERT_EQ(back.entries.Count(), 3);
    EXPECT_STREQ(back.entries[2]->key, "b");
    EXPECT_STREQ(back.entries[2]->value, "");
    back.LoadFrom("");
    EXPECT_EQ(back.id, 0);
    EXPECT_EQ(back.entries.Count(), 0);
    RecT r{9, 9, 9, 9};
    EXPECT_EQ(back.GetDlgPlacement(r), 0);
    EXPECT_EQ(r.left, 9);
    SetPrefI(kPlacementsOnly, saved);
}

TEST(VuCache, ALineCutShortSpoilsNoEntrySetAfterIt) {
    ResetPrefs(0);
    // A stored line cut inside its last entry; the window then sets keys of its own.
    const char* const cut[] = {
        "40308 0 0 i keep 4 i ftune_do_selected",  // no value
        "40308 0 0 i keep 4 i",                    // no key and no value
        "40308 0 0 i keep 4 r placement ",
    };
    for (const char* line : cut) {
        VuCache c;
        c.LoadFrom(line);
        // If an unfinished entry were written back with its value missing, "i ftune_do_selected i
        // later 7" would be regrouped in threes: i would become the value and later the next kind,
        // losing the new key.
        c.Set("later", 7);
        c.Set("name", "Tool");
        RString stored;
        c.SaveTo(stored, 0);
        VuCache back;
        back.LoadFrom(stored);
        int keep = 0, later = 0;
        RString name;
        EXPECT_EQ(back.Get("keep", &keep, -1), 1) << line;
        EXPECT_EQ(keep, 4) << line;
        EXPECT_EQ(back.Get("later", &later, -1), 1) << static_cast<const char*>(stored);
        EXPECT_EQ(later, 7) << line;
        EXPECT_EQ(back.Get("name", &name, ""), 1) << static_cast<const char*>(stored);
        EXPECT_STREQ(name, "Tool") << line;
        // Stored again, the line stays as it is.
        RString again;
        back.SaveTo(again, 0);
        EXPECT_STREQ(again, stored) << line;
    }
}

}  // namespace
