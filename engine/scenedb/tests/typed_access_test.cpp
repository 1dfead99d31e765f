// Typed store accessors: each method's type code and width, lists through
// the same methods, strings.

#include <gtest/gtest.h>

#include <cstring>

#include "engine/scenedb/scene.h"

namespace {

class TypedAccess : public ::testing::Test {
protected:
    void SetUp() override {
        UndoSuspender q(&s);
        s.Sprout(0);
        s.Sprout(0, 0);
    }
    Scene s;
};

TEST_F(TypedAccess, EachSetterStoresItsTypeAndWidth) {
    s.SetI(-12345, 0, 0, 0);
    s.SetF(1.25f, 0, 0, 1);
    s.SetD(-2.5e300, 0, 0, 2);
    s.SetRUID(INT64_C(0x123456789abcdef0), 0, 0, 3);
    s.SetV(Vector(1, -2, 3.5), 0, 0, 4);
    s.SetFV(FVectoR(0.5f, -1.5f, 8.f), 0, 0, 5);
    s.SetP(PoinT(-0.25, 0.75), 0, 0, 6);
    s.SetC(65, 0, 0, 7);
    s.SetS("hello", 0, 0, 8);
    struct Want {
        int attr, type, len;
    };
    const Want want[] = {{0, 3, 4},   {1, 34, 4},  {2, 4, 8},  {3, 32, 8}, {4, 6, 24},
                         {5, 33, 12}, {6, 13, 16}, {7, 22, 1}, {8, 5, 6}};
    for (const Want& w : want) {
        EXPECT_EQ(s.GetType(0, 0, w.attr), w.type) << w.attr;
        EXPECT_EQ(s.GetLength(0, 0, w.attr), w.len) << w.attr;
    }
    EXPECT_EQ(s.GetI(0, 0, 0), -12345);
    EXPECT_EQ(s.GetF(0, 0, 1), 1.25f);
    EXPECT_EQ(s.GetD(0, 0, 2), -2.5e300);
    EXPECT_EQ(s.GetRUID(0, 0, 3), INT64_C(0x123456789abcdef0));
    Vector v;
    s.GetV(v, 0, 0, 4);
    EXPECT_EQ(v, Vector(1, -2, 3.5));
    FVectoR fv;
    s.GetFV(fv, 0, 0, 5);
    EXPECT_EQ(fv, FVectoR(0.5f, -1.5f, 8.f));
    PoinT p;
    s.GetP(p, 0, 0, 6);
    EXPECT_EQ(p, PoinT(-0.25, 0.75));
    EXPECT_EQ(s.GetC(0, 0, 7), 65);
    RString text;
    s.GetRS(text, 0, 0, 8);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(s.GetI3F(0, 0, 0), -12345);
    EXPECT_EQ(s.PendingCount(), 9);  // every setter is a recorded change
}

TEST_F(TypedAccess, ListElementsThroughTheSameMethods) {
    int dflt = 77;
    s.SetList(kTypeInt, &dflt, 4, 0, 0, 0);
    for (int e = 0; e < 3; e++) s.SetI(e, 0, 0, 0, e);
    EXPECT_EQ(s.GetI(0, 0, 0, 7), 77);  // element 7 of a 3-element list
    double dd = 0.5;
    s.SetList(kTypeDouble, &dd, 8, 0, 0, 1);
    s.SetD(9.0, 0, 0, 1, 4);
    EXPECT_EQ(s.GetCount(0, 0, 1), 5);
    EXPECT_EQ(s.GetD(0, 0, 1, 4), 9.0);
    EXPECT_EQ(s.GetD(0, 0, 1, 2), 0.5);
    s.SetD(8.0, 0, 0, 1, 2);  // overwrite inside the list
    EXPECT_EQ(s.GetD(0, 0, 1, 2), 8.0);
    EXPECT_EQ(s.GetCount(0, 0, 1), 5);
}

TEST_F(TypedAccess, CharIsSignExtended) {
    s.SetC(200, 0, 0, 0);
    EXPECT_EQ(s.GetC(0, 0, 0), -56);
}

TEST_F(TypedAccess, Strings) {
    // The empty text is a one-byte datum.
    s.SetS("", 0, 0, 0);
    EXPECT_EQ(s.GetLength(0, 0, 0), 1);
    RString out("x");
    s.GetRS(out, 0, 0, 0);
    EXPECT_STREQ(out, "");
    // A stored string whose last byte is not NUL loses that byte.
    s.Set(kTypeString, "abcd", 4, 0, 0, 1);
    s.GetRS(out, 0, 0, 1);
    EXPECT_STREQ(out, "abc");
    // A long text goes to the heap of the RString.
    std::string longText(100, 'q');
    s.SetS(longText.c_str(), 0, 0, 2);
    s.GetRS(out, 0, 0, 2);
    EXPECT_EQ(std::string(out), longText);
    // GetS cuts to the buffer, NUL included.
    char buf[8];
    EXPECT_EQ(s.GetS(buf, sizeof buf, 0, 0, 2), 0);
    EXPECT_EQ(std::string(buf), std::string(7, 'q'));
    char big[128];
    EXPECT_EQ(s.GetS(big, sizeof big, 0, 0, 2), 1);
    EXPECT_EQ(std::string(big), longText);
    // Nothing stored: empty results.
    s.GetRS(out, 0, 0, 9);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(s.GetS(buf, sizeof buf, 0, 0, 9), 1);
    EXPECT_STREQ(buf, "");
}

TEST_F(TypedAccess, GettersOnMissingOrTablePathsAnswerZero) {
    EXPECT_EQ(s.GetI(0, 0), 0);  // a table
    EXPECT_EQ(s.GetD(4, 4, 4), 0.0);
    Vector v(1, 1, 1);
    s.GetV(v, 0, 5);
    EXPECT_EQ(v, Vector(0, 0, 0));
    // Another type's datum: its first bytes reinterpreted, the rest zero.
    s.SetC(-1, 0, 0, 0);
    EXPECT_EQ(s.GetI(0, 0, 0), 0xff);
}

}  // namespace

// The bulk id read answers what GetRUID answers item by item, whatever
// stands where the items and their attribute should be.
TEST(TypedAccessBulk, RUIDsOfEveryItemAreWhatGetRUIDReads) {
    Scene s;
    UndoSuspender q(&s);
    s.Sprout(1);
    const int kId = 2;
    for (int i = 0; i < 7; i++) s.Sprout(1, i);
    s.SetRUID(INT64_C(0x0102030405060708), 1, 0, kId);
    s.SetRUID(-5, 1, 1, kId);
    s.SetI(0x7abbccdd, 1, 2, kId);  // a short datum: the rest reads as zeros
    // item 3 has no attribute; item 4 is a datum, item 5 a list of ids
    s.SetI(9, 1, 4);
    int64_t listDefault = 11;
    s.SetList(kTypeLongID, &listDefault, 8, 1, 5);
    s.SetRUID(42, 1, 5, kId);
    s.Sprout(1, 6, kId);  // a table where the id should be
    const int n = 10;  // items 7 .. 9 missing
    int64_t out[n];
    for (int64_t& v : out) v = 12345;
    s.GetRUIDs3F(1, kId, out, n);
    for (int i = 0; i < n; i++) EXPECT_EQ(out[i], s.GetRUID(1, i, kId)) << "item " << i;
    EXPECT_EQ(out[0], INT64_C(0x0102030405060708));
    EXPECT_EQ(out[2], 0x7abbccdd);
    // A class that is missing or a datum (which the walk reads whatever
    // follows): the general reader's answers.
    s.SetI(3, 2);
    int64_t none[3] = {7, 7, 7};
    s.GetRUIDs3F(0, kId, none, 1);
    s.GetRUIDs3F(2, kId, none + 1, 2);
    EXPECT_EQ(none[0], 0);
    EXPECT_EQ(none[1], s.GetRUID(2, 0, kId));
    EXPECT_EQ(none[2], 3);
    s.GetRUIDs3F(1, kId, nullptr, 0);  // nothing asked: nothing written
}

