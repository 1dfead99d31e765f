/*
 * Tests the view shift phase kind through its parameter tables, its button clicks and the check of
 * its output file name, without a successful run. Each test makes a fresh phase and sets
 * parameters by number, since the table rows, the buttons and the file check all work on that same
 * numbered list. The last two tests need real files on disk, because the check compares the output
 * name with the scene file and the shot's images.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/images/tests/shot_sequence.h"
#include "engine/mesh/mesh_placement.h"
#include "engine/mesh/mesh_records.h"
#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/tests/phase_test_scene.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scene/ruid.h"
#include "engine/scenedb/cvxi.h"
#include "engine/viewshift/name_list.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

constexpr int kViewShift = 51;

using ViewShiftKindTest = PhaseSceneTest;

// Every key of a table, in order.
std::vector<std::string> Keys(GUITxSpec* table, int n) {
    std::vector<std::string> keys;
    for (int i = 0; i < n; i++) keys.emplace_back(table[i].attr);
    return keys;
}

TEST_F(ViewShiftKindTest, DefaultsTablesAndParameterLookup) {
    auto p = Get(app->NewPhase(kViewShift));
    EXPECT_EQ(p->NPar(), 27);
    EXPECT_EQ(p->MainObj(), cam);
    EXPECT_EQ(p->GetParO(9), cam);
    EXPECT_EQ(p->GetParI(3), 9);
    EXPECT_EQ(p->GetParI(13), 9);
    EXPECT_EQ(p->GetParI(6), 2048);
    EXPECT_EQ(p->GetParI(10), -1);
    EXPECT_EQ(p->GetParI(25), 1);
    EXPECT_TRUE(p->IsAnimPar(14));
    EXPECT_TRUE(p->IsAnimPar(15));
    GUITxSpec* table = nullptr;
    ASSERT_EQ(ViewShiftPhase::GetDetailsSpec(1, table), 20);
    EXPECT_EQ(Keys(table, 20),
              (std::vector<std::string>{"viewcam", "fnm", "setfnm", "compress", "outtype", "limitout", "setf0",
                                        "vstart", "vstop", "setf1", "pullin", "pushout", "texwid", "texhei",
                                        "clipmap", "interp", "edgeaa", "lockpan", "duplicate", "previous"}));
    ASSERT_EQ(ViewShiftPhase::GetDetailsSpec(2, table), 21);
    EXPECT_EQ(Keys(table, 21),
              (std::vector<std::string>{"srccam", "timemode", "limitsrc", "setf2", "sstart", "sstop", "setf3",
                                        "distance", "frame", "honorsrc", "honorview", "honorgarbage", "remmesh",
                                        "setf4", "ignmesh", "setf5", "honorillum", "playWhenDone", "delete",
                                        "next", "runnow"}));
    // Here table still points at the second page, so the loop covers only its 21 rows.
    for (int r = 0; r < 21; r++) EXPECT_STREQ(table[r].group, "ViewShift");
    EXPECT_EQ(ViewShiftPhase::GetDetailsSpec(3, table), 0);

    // The phase table wins; Details rows describe the rest; parameter 5 has none.
    GUITxSpec row{};
    ASSERT_EQ(p->GetParInfo(4, row, 0), 1);
    EXPECT_STREQ(row.attr, "outmode");
    ASSERT_EQ(p->GetParInfo(19, row, 0), 1);
    EXPECT_STREQ(row.name, "Remove");
    ASSERT_EQ(p->GetParInfo(6, row, 0), 1);
    EXPECT_STREQ(row.attr, "texwid");
    ASSERT_EQ(p->GetParInfo(15, row, 0), 1);
    EXPECT_STREQ(row.attr, "frame");
    EXPECT_EQ(p->GetParInfo(5, row, 0), 0);
    RString name;
    p->GetParName(5, name, 0);
    EXPECT_STREQ(name, "Param5");
    for (int i = 0; i < 27; i++) {
        if (i != 5) {
            EXPECT_EQ(p->GetParInfo(i, row, 0), 1) << i;
        }
    }

    // Upgrade adds "Compensate Illumination" to older records.
    EXPECT_EQ(p->Upgrade(), 0);
    // Dropping the last parameter leaves 26, the shape of an older record; Upgrade then puts it
    // back as 0 and returns 1, while a full record returns 0.
    p->DelPar(26);
    EXPECT_EQ(p->Upgrade(), 1);
    EXPECT_EQ(p->GetParI(26), 0);
}

TEST_F(ViewShiftKindTest, RightClicksGoToFramesAndShowListedMeshes) {
    auto p = Get(app->NewPhase(kViewShift));
    std::vector<Mint> meshes;
    for (const char* n : {"Rock", "Tree", "RockTree"}) {
        const Mint m = app->NMesh();
        app->Sprout(kClassMesh, m);
        app->SetRUID(CreateNewRUID(), kClassMesh, m, kMeshID);
        app->SetMeshName(m, n);
        meshes.push_back(m);
    }
    auto selected = [&] {
        std::vector<Mint> out;
        for (int i = 0; i < app->NMeshSelected(); i++) out.push_back(app->MeshSelected(i));
        return out;
    };
    // RockTree starts selected so that the clearing shows. Its name also contains both listed
    // names, so matching by substring would wrongly select it below.
    app->SetMeshSelected(meshes[2], 1);
    p->RClicked(5);  // empty list: cleared, nothing selected
    EXPECT_TRUE(selected().empty());
    p->SetParS(19, "Rock,Tree");
    p->RClicked(5);
    EXPECT_EQ(selected(), (std::vector<Mint>{meshes[0], meshes[1]}));
    p->SetParS(20, "Rock, Tree");
    p->RClicked(6);
    // The second entry keeps its leading blank and so is not the name of any mesh here, which
    // leaves only Rock.
    EXPECT_EQ(selected(), (std::vector<Mint>{meshes[0]}));
    // One undo takes back the whole click, both the clearing and the new selection.
    app->UndoScene(0);
    EXPECT_EQ(selected(), (std::vector<Mint>{meshes[0], meshes[1]}));
    // Other buttons only redraw; left clicks change nothing.
    const std::string before = Dump();
    for (int b : {0, 7, 8, 14}) p->RClicked(b);
    for (int b = 0; b < 15; b++) p->Clicked(b);
    EXPECT_EQ(Dump(), before);

    // Button 1 goes to the frame in parameter 2, and button 4 to the one in parameter 13.
    p->SetParI(2, 4);
    p->SetParI(13, 7);
    p->RClicked(1);
    EXPECT_EQ(app->curFrame, 4);
    p->RClicked(4);
    EXPECT_EQ(app->curFrame, 7);

    EXPECT_EQ(NameListed("", ""), 0);
    // A list equal to the whole name matches even when the name itself holds a comma.
    EXPECT_EQ(NameListed("a,b", "a,b"), 1);
    EXPECT_EQ(NameListed("ab", "a"), 0);
    EXPECT_EQ(NameListed("", "Rock"), 0);
    // After ", " every entry but the first starts with the blank.
    EXPECT_EQ(NameListed("Rock, Tree", "Rock"), 1);
    EXPECT_EQ(NameListed("Rock, Tree", "Tree"), 0);
    EXPECT_EQ(NameListed("Rock, Tree", " Tree"), 1);
    EXPECT_EQ(NameListed("Rock,Tree", "rock"), 0);
    // Two commas in a row list the empty name.
    EXPECT_EQ(NameListed("Rock,,Tree", ""), 1);
    EXPECT_EQ(NameListed("Rock,Tree", ""), 0);
}

TEST_F(ViewShiftKindTest, RunFailsAndTheOutputFileIsChecked) {
    std::unique_ptr<ViewShiftPhase> p(static_cast<ViewShiftPhase*>(app->GetPhase(app->NewPhase(kViewShift))));
    std::vector<std::string> said;
    app->messageCallback = [&](const char* t) { said.emplace_back(t); };
    EXPECT_EQ(p->RunMyself(), 0);
    ASSERT_FALSE(said.empty());
    // The callback holds a reference to the local vector, so it must not stay installed after the
    // test returns.
    app->messageCallback = nullptr;

    TempDir dir;
    const std::string scene = dir.file("shot.cxi");
    ASSERT_EQ(app->SaveLevel(scene.c_str(), 6), 1);
    // The scene must be saved and named first, because the cases below expect its own file to be
    // refused.
    app->fileName = scene.c_str();
    RString why;
    struct Case {
        std::string path;
        int ok;
    };
    // Two refused paths take a detour: /dev/../dev/zero still reaches a device and /./shot.cxi the
    // scene file, so comparing the names as text would not be enough. A new file in the same
    // directory passes.
    for (const Case& k : {Case{"", 0}, Case{"/dev/null", 0}, Case{"/dev/../dev/zero", 0}, Case{dir.path(), 0},
                          Case{scene, 0}, Case{dir.path() + "/./shot.cxi", 0}, Case{dir.file("out.mov"), 1}}) {
        SCOPED_TRACE(k.path);
        p->SetParS(0, k.path.c_str());
        EXPECT_EQ(p->CheckOutputFile(why), k.ok) << static_cast<const char*>(why);
    }
}

// A sequence is written one numbered file a frame from the name given: a
// first name ahead of the shot's own images runs into them a few frames on,
// and the run would write over images it still has to read.
TEST_F(ViewShiftKindTest, AnOutputSequenceMayNotRunIntoTheShotsImages) {
    TempDir dir;
    // Images 10 to 19 serve shot frames 0 to 9, so frame f reads image 10 + f.
    for (int n = 10; n < 20; n++) WriteFrame(FrameName(dir.path(), n), n, 8, 6);
    {
        UndoSuspender quiet(app);
        app->SetShotName(0, FrameName(dir.path(), 10).c_str());
        app->SetShotStart(0, 0);
        app->SetShotEnd(0, 9);
    }
    app->FlushShot(0);
    char* last = app->GetShotImageName(0, 9);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(std::string(last), FrameName(dir.path(), 19));
    std::free(last);
    std::unique_ptr<ViewShiftPhase> p(static_cast<ViewShiftPhase*>(app->GetPhase(app->NewPhase(kViewShift))));
    struct Case {
        int first, limit, start, stop, ok;
    };
    // Ten frames are written from the first name; limited, the listed range.
    for (const Case& k : {Case{5, 0, 0, 0, 0}, Case{1, 0, 0, 0, 0}, Case{0, 0, 0, 0, 1}, Case{20, 0, 0, 0, 1},
                          Case{5, 1, 2, 5, 1}, Case{5, 1, 2, 7, 0}, Case{19, 0, 0, 0, 0}}) {
        SCOPED_TRACE(k.first);
        // Unlimited, a first name of 5 writes 5 to 14 and meets image 10, while 0 writes 0 to 9
        // and just misses it. Limited to frames 2 to 5, the files are 5 to 8, since numbering
        // starts at the name given and not at the frame; 2 to 7 makes six files, 5 to 10, and is
        // refused.
        p->SetParS(0, FrameName(dir.path(), k.first).c_str());
        p->SetParI(1, k.limit);
        p->SetParI(2, k.start);
        p->SetParI(3, k.stop);
        RString why;
        EXPECT_EQ(p->CheckOutputFile(why), k.ok) << k.limit << " " << k.stop;
        if (!k.ok) {
            // The reason is checked too, so a refusal on other grounds cannot pass for this one.
            EXPECT_NE(std::string(why).find("one of the scene's own files"), std::string::npos)
                << static_cast<const char*>(why);
        }
    }
    app->FlushShots();
}

}  // namespace
}  // namespace corvex::test
