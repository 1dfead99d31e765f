/*
 * Pins down the parameter tables of the advanced lens types and the default lens model. Most tests
 * compare literal expected values with the lookup functions, for valid types and for type codes
 * and indices outside the lists. The tests share no state, and the expectations depend on one
 * another only through the parameter order of each type: counts, nominal values, rescale factors
 * and channels must all agree on which slot holds what.
 */
#include "engine/lens/adv_lens_parms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/lens/solver_lens_model.h"

namespace {

TEST(AdvLensParms, CountsPerType) {
    // Indexed by type code: 0, 1 and 13 have no advanced parameters, and types 3 and 7 have the
    // most, 23.
    const int expected[14] = {0, 0, 8, 23, 7, 14, 8, 23, 14, 8, 8, 8, 8, 0};
    for (int type = 0; type < 14; type++) {
        EXPECT_EQ(NumAdvLensSolveParm(type), expected[type]) << type;
        EXPECT_EQ(NumAdvLensImgPreParm(type), expected[type]) << type;
    }
    EXPECT_EQ(NumAdvLensSolveParm(-1), 0);
    EXPECT_EQ(NumAdvLensSolveParm(100), 0);
}

struct ParmRow {
    int type, index;
    const char* name;
    double min, nominal, max;
    int constant;
};

// Spot checks of single slots. The same index can mean different things in different types: 4 is
// VScale in type 4 but Scale in type 9.
TEST(AdvLensParms, TableRows) {
    const ParmRow rows[] = {
        {2, 0, "C2", -25, 0, 25, 0},
        {6, 6, "HCTR", -25, 0, 25, 1},
        {2, 7, "VCTR", -25, 0, 25, 1},
        {4, 3, "Eccentricity", -10, 1, 10, 0},
        {4, 4, "VScale", 0, 1, 25, 0},
        {4, 5, "H Center", -25, 0, 25, 1},
        {3, 0, "CX02", -25, 0, 25, 0},
        {7, 9, "CY02", -25, 0, 25, 0},
        {3, 17, "CY66", -25, 0, 25, 0},
        {3, 20, "HSCL", 0.1, 1, 10, 0},
        {7, 21, "VSCL", 0.1, 1, 10, 0},
        {3, 22, "ROT", -0.2617993877991494, 0, 0.2617993877991494, 1},
        {5, 8, "C66", -25, 0, 25, 0},
        {8, 11, "HSCL", 0.1, 1, 10, 0},
        {5, 13, "ROT", -0.08726646259971647, 0, 0.08726646259971647, 1},
        {9, 4, "Scale", 0, 1, 20, 0},
        {12, 5, "AngFac", 0, 1, 2, 0},
        {10, 7, "VCTR", -25, 0, 25, 1},
    };
    for (const ParmRow& r : rows) {
        SCOPED_TRACE(::testing::Message() << "type " << r.type << " index " << r.index);
        // Stops the test on a missing name before the string comparison; the checks below it let
        // the remaining rows run.
        ASSERT_NE(AdvLensParmName(r.type, r.index), nullptr);
        EXPECT_STREQ(AdvLensParmName(r.type, r.index), r.name);
        // The limits are compared exactly, without tolerance, so a table value that differs in its
        // last bit fails.
        EXPECT_EQ(MinAdvLensParmValue(r.type, r.index), r.min);
        EXPECT_EQ(NominalAdvLensParmValue(r.type, r.index), r.nominal);
        EXPECT_EQ(MaxAdvLensParmValue(r.type, r.index), r.max);
        EXPECT_EQ(AdvLensParmIsConstant(r.type, r.index), r.constant);
    }
}

// A bad index gives a null name, but the numeric lookups still answer: type 2 index 40 has maximum
// 25. The constant flag depends on the type there: 1 for type 1, which has no list, and 0 for type
// 2 index 50.
TEST(AdvLensParms, OutsideTheLists) {
    EXPECT_EQ(AdvLensParmName(3, 23), nullptr);
    EXPECT_EQ(AdvLensParmName(3, -1), nullptr);
    EXPECT_EQ(AdvLensParmName(1, 0), nullptr);
    EXPECT_EQ(MinAdvLensParmValue(2, 6), -25);
    EXPECT_EQ(MinAdvLensParmValue(4, 4), 0);
    EXPECT_EQ(MinAdvLensParmValue(1, 0), -25);
    EXPECT_EQ(MaxAdvLensParmValue(2, 40), 25);
    EXPECT_EQ(NominalAdvLensParmValue(9, 4), 1);
    EXPECT_EQ(NominalAdvLensParmValue(9, 6), 0);
    EXPECT_EQ(NominalAdvLensParmValue(7, 21), 1);
    EXPECT_EQ(NominalAdvLensParmValue(1, 3), 0);
    EXPECT_EQ(AdvLensParmIsConstant(1, 0), 1);
    EXPECT_EQ(AdvLensParmIsConstant(2, 50), 0);
}

TEST(AdvLensParms, NominalValuesAreOneOnlyForScaleParameters) {
    for (int type = 2; type <= 12; type++) {
        for (int p = 0; p < NumAdvLensSolveParm(type); p++) {
            // Slots that multiply something rest at 1, while coefficients, centres and rotations
            // rest at 0. A new type or a moved slot has to be reflected here as well as in the
            // table.
            bool one =
                ((type == 3 || type == 7) && (p == 20 || p == 21)) || (type == 4 && (p == 3 || p == 4)) ||
                ((type == 5 || type == 8) && (p == 11 || p == 12)) || (type >= 9 && (p == 4 || p == 5));
            EXPECT_EQ(NominalAdvLensParmValue(type, p), one ? 1.0 : 0.0) << type << " " << p;
        }
    }
}

// The factor is s raised to a power that belongs to the slot. Type 3 index 5 with s = 2 gives 2^6
// = 64, type 2 index 0 with s = 3 gives 3^2 = 9, and the centre at type 2 index 6 scales linearly.
// Scale slots give 1, as do types without parameters and indices past the list, such as type 2
// index 8.
TEST(AdvLensParms, RescaleFactors) {
    struct Row {
        int type, index;
        double s, factor;
    } rows[] = {
        {3, 5, 2, 64},  {3, 20, 2, 1},  {10, 6, 2, 2},  {10, 0, 2, 1}, {2, 0, 3, 9},  {6, 4, 2, 8},
        {2, 6, 2, 2},   {4, 2, 2, 16},  {4, 3, 2, 1},   {5, 1, 2, 4},  {8, 4, 2, 16}, {5, 9, 3, 3},
        {7, 13, 2, 16}, {7, 14, 2, 64}, {3, 10, 5, 25}, {1, 0, 2, 1},  {2, 8, 2, 1},  {0, 0, 2, 1},
    };
    for (const Row& r : rows)
        EXPECT_DOUBLE_EQ(AdvLensParmRescaleFactor(r.type, r.index, r.s), r.factor)
            << r.type << " " << r.index;
}

// The comparison with the nominal values is exact: 1.0000001 already counts as changed, and so
// does NaN. Type 1 has no list and answers 0 whatever the array holds.
TEST(AdvLensParms, AtDefaults) {
    double p[7] = {0, 0, 0, 1, 1, 0, 0};
    EXPECT_EQ(AdvLensAtDefaults(4, p), 1);
    p[3] = 1.0000001;
    EXPECT_EQ(AdvLensAtDefaults(4, p), 0);
    double nan8[8] = {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(AdvLensAtDefaults(2, nan8), 0);
    double fish[8] = {0, 0, 0, 0, 1, 1, 0, 0};
    EXPECT_EQ(AdvLensAtDefaults(11, fish), 1);
    EXPECT_EQ(AdvLensAtDefaults(1, fish), 0);
    // Sized for the longest list, so the same array can be read as type 7 and as the shorter type
    // 5.
    double ana[23] = {};
    ana[20] = ana[21] = 1;
    EXPECT_EQ(AdvLensAtDefaults(7, ana), 1);
    EXPECT_EQ(AdvLensAtDefaults(5, ana), 0);  // merged: 11 and 12 must be 1
}

TEST(AdvLensParms, FamiliesAndChannels) {
    // The range runs one past the type codes at both ends, so the family tests must also reject -1
    // and 13.
    for (int t = -1; t <= 13; t++) {
        EXPECT_EQ(AdvLensIsAnamorphic(t), t == 3 || t == 5 || t == 7 || t == 8) << t;
        EXPECT_EQ(AdvLensIsFisheye(t), t >= 9 && t <= 12) << t;
    }
    // A missing channel is reported in two ways: type 1 gives -1, but code 13 gives 0, which is
    // also a valid slot number.
    EXPECT_EQ(AdvLensParmUVChannel(1), -1);
    EXPECT_EQ(AdvLensParmUVChannel(2), 6);
    EXPECT_EQ(AdvLensParmUVChannel(3), 18);
    EXPECT_EQ(AdvLensParmUVChannel(4), 5);
    EXPECT_EQ(AdvLensParmUVChannel(8), 9);
    EXPECT_EQ(AdvLensParmUVChannel(12), 6);
    EXPECT_EQ(AdvLensParmUVChannel(13), 0);
    EXPECT_EQ(AdvLensParmHScaleChannel(7), 20);
    EXPECT_EQ(AdvLensParmHScaleChannel(5), 11);
    EXPECT_EQ(AdvLensParmHScaleChannel(2), -1);
    EXPECT_EQ(AdvLensParmRotationChannel(3), 22);
    EXPECT_EQ(AdvLensParmRotationChannel(8), 13);
    EXPECT_EQ(AdvLensParmRotationChannel(9), -1);
    EXPECT_EQ(AdvLensParmRollingChannel(1), -1);
    // 23 lies just past type 3's own parameters, 0 to 22.
    EXPECT_EQ(AdvLensParmRollingChannel(3), 23);
    EXPECT_EQ(AdvLensParmRollingChannel(0), 0);
    EXPECT_EQ(AdvLensPrimaryCoefficient(1), -1);
    EXPECT_EQ(AdvLensPrimaryCoefficient(5), 0);
}

// Values survive a change of type only where the slots keep their meaning, as from 2 to 6 or 3 to
// 7. An equal count is not enough: types 2 and 9 both have 8 parameters, but slots 4 and 5 rest at
// 0 in one and at 1 in the other.
TEST(AdvLensParms, ShouldReset) {
    EXPECT_EQ(ShouldResetAdvLensParms(2, 6), 0);
    EXPECT_EQ(ShouldResetAdvLensParms(2, 9), 1);
    EXPECT_EQ(ShouldResetAdvLensParms(4, 4), 0);
    EXPECT_EQ(ShouldResetAdvLensParms(3, 7), 0);
    EXPECT_EQ(ShouldResetAdvLensParms(5, 3), 1);
    EXPECT_EQ(ShouldResetAdvLensParms(9, 12), 0);
    EXPECT_EQ(ShouldResetAdvLensParms(1, 2), 1);
}

TEST(AdvLensParms, Dropdown) {
    // Entries outside the list fall back to type 1, and types without an entry fall back to entry
    // 0, the classic lens.
    EXPECT_EQ(DropdownToLensType(12), 1);
    EXPECT_EQ(DropdownToLensType(-1), 1);
    EXPECT_EQ(LensTypeToDropdown(13), 0);
    EXPECT_EQ(LensTypeToDropdown(0), 0);
    // The round trip proves that no two entries share a type. Entries are not in type order, since
    // entry 4 is type 3, so the two numbers can't be interchanged.
    for (int e = 0; e < kLensTypeDropdownCount; e++) EXPECT_EQ(LensTypeToDropdown(DropdownToLensType(e)), e);
    EXPECT_STREQ(LensTypeDropdownLabel(0), "Classic");
    EXPECT_STREQ(LensTypeDropdownLabel(1), "Radial+Squash");
    EXPECT_STREQ(LensTypeDropdownLabel(7), "Std. Anamorphic, Merged 6th-order");
    EXPECT_EQ(DropdownToLensType(4), 3);
    // The library build has no dialogs: filling a missing control does nothing.
    InitializeAdvLensTypeDropdown(nullptr, 5);
    InitializeAdvLensTypeDropdown(nullptr, 0);
}

// Fields are moved off their defaults first, so the checks show that SetDefaults restores them and
// not merely that construction set them.
TEST(SolverLensModel, Defaults) {
    SolverLensModel m;
    m.advParm[0] = 7;
    m.distort = 3;
    m.lensType = 4;
    m.advParm[23] = 2;
    m.SetDefaults();
    EXPECT_EQ(m.distort, 0);
    EXPECT_EQ(m.eccSq, 1);
    // The header stores this as a literal for a 60 degree squash field of view, 1 / tan(30
    // degrees), so the comparison allows for rounding in the tangent.
    EXPECT_DOUBLE_EQ(m.squashFocal, 1.0 / std::tan(M_PI / 6));
    EXPECT_EQ(m.lensType, 1);
    EXPECT_EQ(m.advParm[23], 1);
    EXPECT_EQ(m.advParm[0], 7);  // the advanced slots are left alone
}

}  // namespace
