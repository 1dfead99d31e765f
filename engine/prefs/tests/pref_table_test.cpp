/*
 * Guards the preference table against edits that would break stored settings or the preferences
 * panel. The first two tests walk every row and check rules that hold for the whole table: counts,
 * unique ids, and defaults that fit their configs. The others pin chosen rows by key, id,
 * position, scaling and help text. Rows are reached through FindInUISpec by key, through
 * PrefSpecForId by id, or directly by index, and the tests check that these routes agree.
 */
#include "engine/prefs/pref_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// Each row falls into one of three groups: headers, actions, and preferences with an id. The
// totals add up to the table size, 29 + 5 + 386 = 420, so adding or removing a row means updating
// the size and the count of its group.
TEST(PrefSpec, ShapeOfTheTable) {
    EXPECT_EQ(NumPrefSpecs(), 420);
    int headers = 0, actions = 0;
    std::set<int> ids;
    for (int i = 0; i < NumPrefSpecs(); i++) {
        const GUITxSpec& s = prefspec[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(s.reserved, 0);
        // This one is an assertion because the string checks below read through these pointers; a
        // null must end the test here.
        ASSERT_TRUE(s.attr && s.name && s.config && s.dflt && s.description && s.group);
        // Only the first path slot is used in this table; the remaining three stay -1.
        EXPECT_EQ(s.path[1], -1);
        EXPECT_EQ(s.path[2], -1);
        EXPECT_EQ(s.path[3], -1);
        EXPECT_GT(std::strlen(s.group), 0u);
        if (s.kind == kGUIHeader) {
            headers++;
            // A header has neither an id nor a key, while an action has a key but no id.
            EXPECT_EQ(s.path[0], -1);
            EXPECT_STREQ(s.attr, "");
        } else if (s.kind == kGUIAction) {
            actions++;
            EXPECT_EQ(s.path[0], -1);
            EXPECT_GT(std::strlen(s.attr), 0u);
        } else {
            EXPECT_GT(std::strlen(s.attr), 0u);
            EXPECT_GT(std::strlen(s.description), 0u);
            // insert reports false in second when the id is already in the set, so two rows that
            // claim one id fail at the later row.
            EXPECT_TRUE(ids.insert(s.path[0]).second) << "id " << s.path[0] << " twice";
            EXPECT_NE(s.StoredType(), 0);
        }
    }
    EXPECT_EQ(headers, 29);
    EXPECT_EQ(actions, 5);
    EXPECT_EQ(ids.size(), 386u);
    // The set is ordered, so its ends are the lowest and highest ids. Only 386 of the 496 numbers
    // from 4 to 499 are taken, so an id cannot be worked out from a row's position.
    EXPECT_EQ(*ids.begin(), 4);
    EXPECT_EQ(*ids.rbegin(), 499);
}

TEST(PrefSpec, DefaultsLieInTheirRangesAndChoices) {
    for (const GUITxSpec& s : prefspec) {
        SCOPED_TRACE(s.attr);
        if (s.IsSpinner()) {
            char* end;
            double d = std::strtod(s.dflt, &end);
            // strtod leaves end at the start of the text when it finds no number, which tells an
            // empty or wordy default from a real 0.
            EXPECT_NE(end, s.dflt) << "default not a number";
            GUIRange r = s.Range();
            // A maximum that is not above the minimum is taken as no limit, so the bounds are
            // checked only for a proper range. The default is compared unscaled, so it is written
            // in the same displayed units as the limits.
            if (r.max > r.min) {
                EXPECT_GE(d, r.min);
                EXPECT_LE(d, r.max);
            }
            // The scaling must be positive, since a displayed value is divided by it to get the
            // stored one.
            EXPECT_GT(s.Scaling(), 0);
        } else if (s.kind == kGUIChoice) {
            // The default is a choice's value, not its position. For "1=Linear|0=Spline" a default
            // of 0 means the second entry, and a value that no entry has gives -1 and fails.
            EXPECT_GE(GUIChoiceIndex(s.config, std::atoi(s.dflt)), 0)
                << s.dflt << " not offered by " << s.config;
        } else if (s.kind == kGUICheck) {
            EXPECT_TRUE(!std::strcmp(s.dflt, "0") || !std::strcmp(s.dflt, "1") || !std::strcmp(s.dflt, "-1"));
        }
    }
}

// Row positions and ids are separate numberings: "worldSize" is row 300 with id 255, and "nnModel"
// is row 258 with id 405. Inserting a row shifts the expected position of every case after it but
// must leave the ids alone.
TEST(PrefSpec, RowsLookedUpByKeyAndId) {
    struct Case {
        const char* key;
        int row, id, kind;
        const char* name;
        const char* group;
    };
    const Case cases[] = {
        {"highdpi", 1, 102, kGUIChoice, "High DPI Mode", "Appearance"},
        {"undoLimit", 29, 24, kGUIInt, "Maximum Undo levels", "Undo/Redo"},
        {"oglcam", 48, 62, kGUICheck, "Start with OpenGL Camera view", "User Interface"},
        {"maxcache", 155, 116, kGUINumber, "Max RAM Cache GB", "Image Input"},
        {"plnrotstep", 274, 227, kGUIAngle, "Rotation step (deg)", "Planar tracking"},
        {"postSolveScript", 299, 495, kGUIText, "Post-solve script", "File New"},
        {"worldSize", 300, 255, kGUINumber, "World size", "Solver"},
        {"solvercalib", 325, -1, kGUIAction, "Solver Calibration", "Solver"},
        {"nnModel", 258, 405, kGUIModel, "Model name", "Auto-Tracking"},
        {"exrUVMcmp", 392, 448, kGUICompression, "EXR cmpr", "Image Output"},
        {"nn", 419, 415, kGUINumber, "GPU memory %", "GPU"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        int row = FindInUISpec(c.key, prefspec, NumPrefSpecs());
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(prefspec[row].path[0], c.id);
        EXPECT_EQ(prefspec[row].kind, c.kind);
        EXPECT_STREQ(prefspec[row].name, c.name);
        EXPECT_STREQ(prefspec[row].group, c.group);
        // Actions carry -1 instead of an id, so there is no lookup by id to compare for
        // "solvercalib".
        if (c.id >= 0) {
            // Comparing addresses shows that the lookup by id gives the table's own row and not a
            // copy.
            EXPECT_EQ(PrefSpecForId(c.id), &prefspec[row]);
        }
    }
    // The second "oglcam" row is reached only by index.
    EXPECT_EQ(prefspec[49].path[0], 63);
    EXPECT_STREQ(prefspec[49].name, "Start with OpenGL 3D Viewport");
    // Ids that no row uses give null: 0 lies below the lowest id, and 9 falls in a gap.
    EXPECT_EQ(PrefSpecForId(0), nullptr);
    EXPECT_EQ(PrefSpecForId(277)->kind, kGUINumber);
    EXPECT_EQ(PrefSpecForId(9), nullptr);
    EXPECT_STREQ(prefspec[0].name, " *** APPEARANCE *** ");
    // A header's name is the decorated title, while its group is the plain one that the section's
    // rows also carry.
    EXPECT_STREQ(prefspec[298].name, " *** SOLVER *** ");
    EXPECT_STREQ(prefspec[298].group, "Solver");
}

// A scaled preference is stored in one unit and shown in another: multiplying by Scaling gives the
// shown value and dividing gives the stored one. For id 489 a stored 0.44 shows as 44, and 44
// typed in goes back to 0.44.
TEST(PrefSpec, ValuesThatReadThroughTheirScaling) {
    const GUITxSpec* roto = PrefSpecForId(489);
    ASSERT_TRUE(roto);
    EXPECT_STREQ(roto->config, "10 100 0.5 100 1");
    EXPECT_DOUBLE_EQ(0.44 * roto->Scaling(), 44.0);
    EXPECT_DOUBLE_EQ(44 / roto->Scaling(), 0.44);
    for (int id : {220, 222, 227}) {
        const GUITxSpec* s = PrefSpecForId(id);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->kind, kGUIAngle);
        // The factor is one degree in radians, so the product must be 1 up to rounding. This also
        // shows that these rows add no scale of their own.
        EXPECT_NEAR(0.017453292519943295 * s->Scaling(), 1.0, 1e-15);
    }
    // Check boxes whose default is -1 are shown ticked: any non-zero is on.
    for (const char* key : {"autoplace", "mayaNav", "autoSqueeze", "autoVR"}) {
        const GUITxSpec& s = prefspec[FindInUISpec(key, prefspec, NumPrefSpecs())];
        EXPECT_EQ(s.kind, kGUICheck) << key;
        EXPECT_STREQ(s.dflt, "-1") << key;
    }
    EXPECT_STREQ(PrefSpecForId(72)->config,
                 "0=Wireframe|16=Solid|1048592=Outlined Solid|2097152=Cartoon wireframe");
}

// These descriptions state rules a user acts on, such as what zero or an empty field means, so
// they are compared word for word. A change of wording in the table has to be made here too.
TEST(PrefSpec, HelpTextsThatCarryBehaviour) {
    struct Case {
        int id;
        const char* text;
    };
    const Case cases[] = {
        {116,
         "Total maximum application-wide RAM Cache size in GB. Set to zero to have a new default value "
         "chosen."},
        {27,
         "Controls how many threads Corvex uses for multi-processing. See manual. Changes take effect at the "
         "next Corvex startup."},
        {87, "Number of most-recently-used filenames to keep on the File menu"},
        {43, "Solve time required before sound will play. Set to zero for no sound."},
        {494,
         "Either a Tool script name from the Script menu, or a full filename to be run, with a .fzl, .py, or "
         ".wkq extension. Leave empty for none."},
        {495,
         "Either a Tool script name from the Script menu, or a full filename to be run, with a .fzl, .py, or "
         ".wkq extension. Leave empty for none."},
        {265,
         "When writing undistortion maps, this suffix is added to the undistort file name to create the "
         "redistort file name."},
    };
    for (const Case& c : cases) EXPECT_STREQ(PrefSpecForId(c.id)->description, c.text) << c.id;
}

// The help texts that the tools' own panels and tables word for their
// preferences, keyed by id.
TEST(PrefSpec, HelpTextsOfToolPreferences) {
    // The key is checked along with the text, so an id that has moved to another preference is
    // reported as such and not just as a changed description.
    struct Case {
        int id;
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {54, "ft_auto",
         "Fine-tune automatically during auto-tracking. Usually adjusted from the Fine-tune Trackers panel."},
        {55, "ft_kspace",
         "Generate a key every this-many frames. If 1, keep as spot trackers, re-run at full HiRez "
         "interpolated resolution. Usually adjusted from the Fine-tune Trackers panel."},
        {56, "ft_size",
         "Tracker size (as on tracker panel). Usually adjusted from the Fine-tune Trackers panel."},
        {57, "ft_aspect", "Tracker aspect. Usually adjusted from the Fine-tune Trackers panel."},
        {58, "ft_usearch", "Tracker U-axis search size. Usually adjusted from the Fine-tune Trackers panel."},
        {59, "ft_vsearch", "Tracker V-axis search size. Usually adjusted from the Fine-tune Trackers panel."},
        {73, "autogen", "Controls key autogeneration on new trackers in solved scenes"},
        {74, "autosmooth", "Smooth surrounding frames by retracking after moving a key"},
        {372, "reduceBlock",
         "Block size used by the solver, when Method Cutset suggests. Trades off efficiency and "
         "fragmentation. Set to zero to disable blocking-based algorithms."},
        {226, "plnposstep", "Position preliminary step size, pixels"},
        {227, "plnrotstep", "Rotation preliminary step size, degrees"},
        {228, "plnsclstep", "Overall scale preliminary step size, percent"},
        {229, "plnposallow", "Position minimum steps for further (time-consuming) investigation"},
        {230, "plnrotallow", "Rotation minimum steps for further (time-consuming) investigation"},
        {231, "plnsclallow", "Scaling minimum steps for further (time-consuming) investigation"},
        {177, "matrixMult", "Size multiplier for the points of a matrix object"},
        {213, "enableVBO", "Enable vertex buffer objects: can be more speed, but more memory used"},
        {332, "vucacheMode",
         "Controls whether window placement and secondary settings are loaded as CXI files are opened (or if "
         "they are always pulled from the saved preferences)"},
        {333, "placementsOnly",
         "Loads only the scene and window-placement view cache information from a Corvex file, not the "
         "secondary settings, or vice-versa."},
        {363, "hitlineTOL", "How close you have to be to a line to be 'on' it."},
        {270, "errvuSole",
         "When on, error curve mini-view is shown only when a single tracker is selected. Turn on to save "
         "time on large scenes."},
    };
    for (const Case& c : cases) {
        const GUITxSpec* s = PrefSpecForId(c.id);
        // Stops before the row is read, since an unknown id gives null.
        ASSERT_NE(s, nullptr) << c.id;
        EXPECT_STREQ(s->attr, c.key) << c.id;
        EXPECT_STREQ(s->description, c.text) << c.key;
    }
}

}  // namespace
