#pragma once
// Parameter tables of the advanced lens types (codes 2 to 12; 1 is the
// classic model, which has no advanced parameters). The types form families
// that share one parameter layout: {2, 6} radial 4th order, {4} radial with
// squash, {3, 7} anamorphic 6th order, {5, 8} merged anamorphic 6th order and
// {9, 10, 11, 12} fisheye. All functions read constant tables only.

#include "engine/platform/window_types.h"

// The most parameters any type has (the anamorphic 6th-order types).
constexpr int kMaxAdvLensParms = 23;

int NumAdvLensSolveParm(int type);
// The image preprocessor keeps the same parameter lists.
int NumAdvLensImgPreParm(int type);

// Display name; null for an index outside the type's list or a type without one.
const char* AdvLensParmName(int type, int index);

// Range and rest value; -25, 0 and 25 for every pair the tables do not name.
double MinAdvLensParmValue(int type, int index);
double NominalAdvLensParmValue(int type, int index);
double MaxAdvLensParmValue(int type, int index);

// Factor by which parameter index changes when the image is rescaled by s;
// 1 outside a list.
double AdvLensParmRescaleFactor(int type, int index, double s);
double Rad4thRescaleFactor(int index, double s);
double Ana6thRescaleFactor(int index, double s);
double ModernRescaleFactor(int index, double s);
double MergedRescaleFactor(int index, double s);
double FishRescaleFactor(int index, double s);

// 1 when every parameter of the type's list equals its rest value exactly.
int AdvLensAtDefaults(int type, const double* p);
int Rad4thAtDefaults(const double* p);
int Ana6thAtDefaults(const double* p);
int ModernAtDefaults(const double* p);
int MergedAtDefaults(const double* p);
int FishAtDefaults(const double* p);

// 1 for lens constants (centre, anamorphic rotation) rather than zoom-dependent
// parameters; 1 for every index of codes without a list.
int AdvLensParmIsConstant(int type, int index);

int AdvLensIsAnamorphic(int type);
int AdvLensIsFisheye(int type);

// Index of the horizontal centre (vertical follows): -1 for type 1, 0 outside 1-12.
int AdvLensParmUVChannel(int type);
// Index of the horizontal scale (vertical follows); -1 when the type has none.
int AdvLensParmHScaleChannel(int type);
// Index of the lens rotation; -1 when the type has none.
int AdvLensParmRotationChannel(int type);
// The slot after the type's last parameter; -1 for type 1, 0 outside 1-12.
int AdvLensParmRollingChannel(int type);
// Index of the main radial coefficient; -1 for type 1, 0 outside 1-12.
int AdvLensPrimaryCoefficient(int type);

// 0 when a change from type a to type b keeps the parameter values (same type,
// or the same family), else 1.
int ShouldResetAdvLensParms(int a, int b);

// The lens-type dropdown: twelve entries, "Classic" first.
constexpr int kLensTypeDropdownCount = 12;
int DropdownToLensType(int entry);
int LensTypeToDropdown(int type);
const char* LensTypeDropdownLabel(int entry);
// Fills a combo box (dialog item id of window when id > 0, else window itself).
void InitializeAdvLensTypeDropdown(HWND window, int id);
