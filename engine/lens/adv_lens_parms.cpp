/*
 * Answers questions about a lens type by turning its code into a family and reading one row of
 * that family's constant table. FamilyOf picks the table behind names, ranges and flags, while
 * FamilyId picks the function for rescaling and for the rest test. A parameter's index is its row
 * number, and the value arrays passed in follow the same order. The channel functions return such
 * rows as plain numbers, so a row that moves in a table has to move there too. The last functions
 * convert between type codes and dropdown entries.
 */
#include "engine/lens/adv_lens_parms.h"

#include <cmath>

#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"

namespace {

// One parameter of a family's list. rescalePower is the power of s by which
// the parameter follows an image rescale (0: unchanged).
struct ParmInfo {
    const char* name;
    double min, nominal, max;
    int rescalePower;
    int constant;
};

constexpr double kAna6thRot = 0.2617993877991494;   // 15 degrees
constexpr double kMergedRot = 0.08726646259971647;  // 5 degrees

// The centre pair sits in rows 6 and 7. With s = 2 a rescale multiplies C4 by 16, U4 by 8 and the
// centre by 2.
const ParmInfo kRad4th[8] = {
    {"C2", -25, 0, 25, 2, 0},   {"U2", -25, 0, 25, 1, 0},   {"V2", -25, 0, 25, 1, 0},
    {"C4", -25, 0, 25, 4, 0},   {"U4", -25, 0, 25, 3, 0},   {"V4", -25, 0, 25, 3, 0},
    {"HCTR", -25, 0, 25, 1, 1}, {"VCTR", -25, 0, 25, 1, 1},
};

// Eccentricity and VScale rest at 1, so an array of zeros does not count as being at its defaults.
const ParmInfo kModern[7] = {
    {"Quadratic", -25, 0, 25, 2, 0},    {"Cubic", -25, 0, 25, 3, 0}, {"Quartic", -25, 0, 25, 4, 0},
    {"Eccentricity", -10, 1, 10, 0, 0}, {"VScale", 0, 1, 25, 0, 0},  {"H Center", -25, 0, 25, 1, 1},
    {"V Center", -25, 0, 25, 1, 1},
};

// Rows 0 to 8 are the CX terms and 9 to 17 the CY terms, followed by the centre (18, 19), the
// scales (20, 21) and the rotation (22).
const ParmInfo kAna6th[23] = {
    {"CX02", -25, 0, 25, 2, 0},
    {"CX22", -25, 0, 25, 2, 0},
    {"CX04", -25, 0, 25, 4, 0},
    {"CX24", -25, 0, 25, 4, 0},
    {"CX44", -25, 0, 25, 4, 0},
    {"CX06", -25, 0, 25, 6, 0},
    {"CX26", -25, 0, 25, 6, 0},
    {"CX46", -25, 0, 25, 6, 0},
    {"CX66", -25, 0, 25, 6, 0},
    {"CY02", -25, 0, 25, 2, 0},
    {"CY22", -25, 0, 25, 2, 0},
    {"CY04", -25, 0, 25, 4, 0},
    {"CY24", -25, 0, 25, 4, 0},
    {"CY44", -25, 0, 25, 4, 0},
    {"CY06", -25, 0, 25, 6, 0},
    {"CY26", -25, 0, 25, 6, 0},
    {"CY46", -25, 0, 25, 6, 0},
    {"CY66", -25, 0, 25, 6, 0},
    {"HCTR", -25, 0, 25, 1, 1},
    {"VCTR", -25, 0, 25, 1, 1},
    {"HSCL", 0.1, 1, 10, 0, 0},
    {"VSCL", 0.1, 1, 10, 0, 0},
    {"ROT", -kAna6thRot, 0, kAna6thRot, 0, 1},
};

// With nine coefficients instead of eighteen, the centre starts at row 9, the scales at 11 and the
// rotation is row 13.
const ParmInfo kMerged[14] = {
    {"C02", -25, 0, 25, 2, 0},  {"C22", -25, 0, 25, 2, 0},
    {"C04", -25, 0, 25, 4, 0},  {"C24", -25, 0, 25, 4, 0},
    {"C44", -25, 0, 25, 4, 0},  {"C06", -25, 0, 25, 6, 0},
    {"C26", -25, 0, 25, 6, 0},  {"C46", -25, 0, 25, 6, 0},
    {"C66", -25, 0, 25, 6, 0},  {"HCTR", -25, 0, 25, 1, 1},
    {"VCTR", -25, 0, 25, 1, 1}, {"HSCL", 0.1, 1, 10, 0, 0},
    {"VSCL", 0.1, 1, 10, 0, 0}, {"ROT", -kMergedRot, 0, kMergedRot, 0, 1},
};

// The coefficients have power 0 here, so a rescale changes nothing but the centre.
const ParmInfo kFish[8] = {
    {"C2", -25, 0, 25, 0, 0},   {"C4", -25, 0, 25, 0, 0},   {"C6", -25, 0, 25, 0, 0},
    {"C8", -25, 0, 25, 0, 0},   {"Scale", 0, 1, 20, 0, 0},  {"AngFac", 0, 1, 2, 0, 0},
    {"HCTR", -25, 0, 25, 1, 1}, {"VCTR", -25, 0, 25, 1, 1},
};

struct Family {
    const ParmInfo* parms;
    // Has to match the array's length, since Lookup trusts it as the upper bound of an index.
    int count;
};

Family FamilyOf(int type) {
    switch (type) {
        case 2:
        case 6:
            return {kRad4th, 8};
        case 3:
        case 7:
            return {kAna6th, 23};
        case 4:
            return {kModern, 7};
        case 5:
        case 8:
            return {kMerged, 14};
        case 9:
        case 10:
        case 11:
        case 12:
            return {kFish, 8};
        default:
            return {nullptr, 0};
    }
}

// Null covers both a type without a table and an index outside it; each caller then supplies its
// own fallback.
const ParmInfo* Lookup(int type, int index) {
    Family f = FamilyOf(type);
    if (!f.parms || index < 0 || index >= f.count) return nullptr;
    return f.parms + index;
}

// Repeated multiplication, so n = 0 gives exactly 1 and leaves a parameter unchanged.
double Power(double s, int n) {
    double r = 1;
    for (int i = 0; i < n; i++) r *= s;
    return r;
}

double FamilyRescale(const ParmInfo* parms, int count, int index, double s) {
    if (index < 0 || index >= count) return 1;
    return Power(s, parms[index].rescalePower);
}

// The array must hold at least count values. The comparison is exact, so a value that was changed
// and came back with a rounding error is not at rest.
int FamilyAtDefaults(const ParmInfo* parms, int count, const double* p) {
    if (!p) return 0;
    for (int i = 0; i < count; i++)
        if (!(p[i] == parms[i].nominal)) return 0;  // a NaN is never at rest
    return 1;
}

// A family number per type; types of one family keep their parameters.
int FamilyId(int type) {
    // Groups the codes just as FamilyOf does; a new type has to be entered in both switches, or
    // its ranges and its rescaling would disagree.
    switch (type) {
        case 2:
        case 6:
            return 1;
        case 3:
        case 7:
            return 2;
        case 4:
            return 3;
        case 5:
        case 8:
            return 4;
        case 9:
        case 10:
        case 11:
        case 12:
            return 5;
        default:
            return 0;
    }
}

struct DropdownEntry {
    const char* label;
    int code;
};

// The order is that of the combo box, not of the codes: entry 1 is type 4. Each code from 1 to 12
// appears once, so the two conversions below undo each other.
const DropdownEntry kDropdown[kLensTypeDropdownCount] = {
    {"Classic", 1},
    {"Radial+Squash", 4},
    {"Radial 4th-order", 2},
    {"Std. Radial 4th-order", 6},
    {"Anamorphic 6th-order", 3},
    {"Anamorphic, Merged 6th-order", 5},
    {"Std. Anamorphic 6th-order", 7},
    {"Std. Anamorphic, Merged 6th-order", 8},
    {"Fisheye, Stereographic", 9},
    {"Fisheye, Equidistant", 10},
    {"Fisheye, Equisolid", 11},
    {"Fisheye, Orthographic", 12},
};

constexpr UINT kComboResetContent = 0x14B;
constexpr UINT kComboAddString = 0x143;

}  // namespace

int NumAdvLensSolveParm(int type) { return FamilyOf(type).count; }

int NumAdvLensImgPreParm(int type) { return FamilyOf(type).count; }

const char* AdvLensParmName(int type, int index) {
    const ParmInfo* p = Lookup(type, index);
    return p ? p->name : nullptr;
}

double MinAdvLensParmValue(int type, int index) {
    const ParmInfo* p = Lookup(type, index);
    return p ? p->min : -25;
}

double NominalAdvLensParmValue(int type, int index) {
    const ParmInfo* p = Lookup(type, index);
    return p ? p->nominal : 0;
}

double MaxAdvLensParmValue(int type, int index) {
    const ParmInfo* p = Lookup(type, index);
    return p ? p->max : 25;
}

double Rad4thRescaleFactor(int index, double s) { return FamilyRescale(kRad4th, 8, index, s); }
double Ana6thRescaleFactor(int index, double s) { return FamilyRescale(kAna6th, 23, index, s); }
double ModernRescaleFactor(int index, double s) { return FamilyRescale(kModern, 7, index, s); }
double MergedRescaleFactor(int index, double s) { return FamilyRescale(kMerged, 14, index, s); }
double FishRescaleFactor(int index, double s) { return FamilyRescale(kFish, 8, index, s); }

double AdvLensParmRescaleFactor(int type, int index, double s) {
    switch (FamilyId(type)) {
        case 1:
            return Rad4thRescaleFactor(index, s);
        case 2:
            return Ana6thRescaleFactor(index, s);
        case 3:
            return ModernRescaleFactor(index, s);
        case 4:
            return MergedRescaleFactor(index, s);
        case 5:
            return FishRescaleFactor(index, s);
        default:
            return 1;
    }
}

int Rad4thAtDefaults(const double* p) { return FamilyAtDefaults(kRad4th, 8, p); }
int Ana6thAtDefaults(const double* p) { return FamilyAtDefaults(kAna6th, 23, p); }
int ModernAtDefaults(const double* p) { return FamilyAtDefaults(kModern, 7, p); }
int MergedAtDefaults(const double* p) { return FamilyAtDefaults(kMerged, 14, p); }
int FishAtDefaults(const double* p) { return FamilyAtDefaults(kFish, 8, p); }

// A type without a table gives 0, as does a null array, so 0 does not prove that some parameter
// was changed.
int AdvLensAtDefaults(int type, const double* p) {
    switch (FamilyId(type)) {
        case 1:
            return Rad4thAtDefaults(p);
        case 2:
            return Ana6thAtDefaults(p);
        case 3:
            return ModernAtDefaults(p);
        case 4:
            return MergedAtDefaults(p);
        case 5:
            return FishAtDefaults(p);
        default:
            return 0;
    }
}

// The two fallbacks differ: type 1 has no table and gives 1 for index 0, while type 4 has seven
// rows and gives 0 for index 7.
int AdvLensParmIsConstant(int type, int index) {
    if (!FamilyOf(type).parms) return 1;
    const ParmInfo* p = Lookup(type, index);
    return p ? p->constant : 0;
}

// Type 4 is not included, although its table has a VScale row.
int AdvLensIsAnamorphic(int type) { return type == 3 || type == 5 || type == 7 || type == 8; }

int AdvLensIsFisheye(int type) { return type >= 9 && type <= 12; }

// These are the rows of the horizontal centre in each table, for example row 5, "H Center", for
// type 4.
int AdvLensParmUVChannel(int type) {
    switch (type) {
        case 1:
            return -1;
        case 2:
        case 6:
        case 9:
        case 10:
        case 11:
        case 12:
            return 6;
        case 3:
        case 7:
            return 18;
        case 4:
            return 5;
        case 5:
        case 8:
            return 9;
        default:
            return 0;
    }
}

// Type 4 gives -1 because its VScale is a single vertical factor, not a pair starting with a
// horizontal one.
int AdvLensParmHScaleChannel(int type) {
    if (type == 3 || type == 7) return 20;
    if (type == 5 || type == 8) return 11;
    return -1;
}

int AdvLensParmRotationChannel(int type) {
    if (type == 3 || type == 7) return 22;
    if (type == 5 || type == 8) return 13;
    return -1;
}

// Equals the parameter count, so it lies one past the table: type 5 gives 14, for which Lookup
// finds no row. An array that uses this slot needs one more element than the type has parameters.
int AdvLensParmRollingChannel(int type) {
    if (type == 1) return -1;
    if (type >= 2 && type <= 12) return NumAdvLensSolveParm(type);
    return 0;
}

int AdvLensPrimaryCoefficient(int type) { return type == 1 ? -1 : 0; }

// Equal counts are not enough to keep the values: types 2 and 9 both have eight parameters, but in
// different families, and give 1. Types 2 and 6 give 0. Two different codes without a table also
// give 1, because family 0 never matches.
int ShouldResetAdvLensParms(int a, int b) {
    if (a == b) return 0;
    if (NumAdvLensSolveParm(a) != NumAdvLensSolveParm(b)) return 1;
    int fa = FamilyId(a);
    return fa != 0 && fa == FamilyId(b) ? 0 : 1;
}

// An entry out of range, such as the -1 a combo box reports for no selection, becomes the classic
// type.
int DropdownToLensType(int entry) {
    if (entry < 0 || entry >= kLensTypeDropdownCount) return 1;
    return kDropdown[entry].code;
}

// A code that is not in the table shows as entry 0, "Classic", and would be read back as type 1.
int LensTypeToDropdown(int type) {
    for (int i = 0; i < kLensTypeDropdownCount; i++)
        if (kDropdown[i].code == type) return i;
    return 0;
}

const char* LensTypeDropdownLabel(int entry) {
    if (entry < 0 || entry >= kLensTypeDropdownCount) return nullptr;
    return kDropdown[entry].label;
}

// Strings are added in table order, so that in an unsorted combo box the selected position is the
// entry DropdownToLensType expects.
void InitializeAdvLensTypeDropdown(HWND window, int id) {
    HWND combo = id > 0 ? GetDlgItem(window, id) : window;
    if (!combo) return;
    // Emptying the list first lets the function be called again without doubling the entries.
    SendMessage(combo, kComboResetContent, 0, 0);
    for (int i = 0; i < kLensTypeDropdownCount; i++)
        SendMessage(combo, kComboAddString, 0, reinterpret_cast<LPARAM>(kDropdown[i].label));
}
