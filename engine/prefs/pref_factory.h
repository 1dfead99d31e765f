#pragma once
// Factory values of the preferences: what ResetPrefs writes, and what a
// preference falls back to when a preference file holds no usable value.

// Store type codes of scalar preferences.
enum : int {
    kPrefInt = 3,
    kPrefDouble = 4,
    kPrefString = 5,
};

struct PrefFactory {
    int id;
    int type;  // kPrefInt, kPrefDouble or kPrefString
    int i;
    double d;
    const char* s;
};

// The engine build whose number preference 477 records (times ten).
constexpr int kEngineBuild = 1056;
// The version text of this build.
constexpr const char* kEngineVersionText = "2023.04.1056";

// Factory value of scalar preference id on a primary screen screenWidth pixels
// wide; false for the colour list, the list preferences, the tracker-cleanup
// settings (277-283, written by their own reset) and ids that have none.
bool PrefFactoryFor(int id, int screenWidth, PrefFactory* out);

// The list and table preferences (8, 15, 33, 85, 113, 319, 331).
bool IsPrefTableId(int id);

// Tracker-cleanup defaults (277-283), written between ids 276 and 284.
bool PrefCleanupDefault(int id, PrefFactory* out);
