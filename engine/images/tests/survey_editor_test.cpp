// The survey list editor: its list commands, what follows a change for an
// attached shot, and the editor's entry points in the library build (no
// dialog is shown, so every edit ends as cancelled).
#include "engine/images/survey_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/images/image_lists.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/bare_scene.h"
#include "testsupport/testsupport.h"

using corvex::test::ReadFile;
using corvex::test::TempDir;
using corvex::test::WriteFile;

namespace {

class SurveyEditorTest : public corvex::test::BareSceneTest {
protected:
    // A BMP of the given size; its path.
    std::string Still(const std::string& name, int w, int h) {
        std::string p = dir.file(name);
        ImgBuffer* b = MakeGenericImgBuffer(w, h, nullptr, 1);
        std::vector<unsigned char> black(size_t(w) * 3);
        for (int y = 0; y < h; y++) b->SetPix(0, y, w, black.data());
        EXPECT_EQ(WriteStillImage(p.c_str(), b, nullptr, 1.0), 1);
        b->OptRelease();
        return p;
    }
    // A list of the given stills, written and read back.
    void MakeList(IFLReader& list, const std::vector<std::string>& stills) {
        std::string text;
        for (const auto& s : stills) text += s + "\n";
        listPath = dir.file("survey.ifl");
        WriteFile(listPath, text);
        ASSERT_EQ(list.Read(listPath.c_str()), 1);
        list.CheckSizes();
    }
    std::vector<std::string> Names(const IFLReader& list) {
        std::vector<std::string> out;
        for (const RString& n : list.names) out.emplace_back(static_cast<const char*>(n));
        return out;
    }
    TempDir dir;
    std::string listPath;
};

TEST_F(SurveyEditorTest, ListCommandsKeepNamesAndSizesTogether) {
    std::string a = Still("a.bmp", 8, 4), b = Still("b.bmp", 6, 6), c = Still("c.bmp", 4, 2),
                d = Still("d.bmp", 2, 2);
    IFLReader list;
    MakeList(list, {a, b});
    // Added after the selection, and at the end without one.
    EXPECT_EQ(SurveyAddFiles(list, 0, {RString(c.c_str())}), 1);
    EXPECT_EQ(Names(list), (std::vector<std::string>{a, c, b}));
    EXPECT_EQ(SurveyAddFiles(list, -1, {RString(d.c_str())}), 3);
    EXPECT_EQ(SurveyAddFiles(list, 1, {}), -1);
    ASSERT_EQ(list.sizes.size(), 4u);
    EXPECT_EQ(list.sizes[1], std::make_pair(4, 2));
    EXPECT_EQ(list.sizes[3], std::make_pair(2, 2));
    struct Move {
        int index, delta, expect;
    } moves[] = {{0, -1, -1}, {3, 1, -1}, {1, 1, 2}, {2, -1, 1}, {3, -1, 2}, {7, -1, -1}};
    for (const Move& m : moves) EXPECT_EQ(SurveyMoveEntry(list, m.index, m.delta), m.expect) << m.index;
    EXPECT_EQ(Names(list), (std::vector<std::string>{a, c, d, b}));
    EXPECT_EQ(list.sizes[2], std::make_pair(2, 2));
    EXPECT_EQ(list.sizes[3], std::make_pair(6, 6));
    // Deleting leaves at least one entry; the one after (or the new last) is selected.
    EXPECT_EQ(SurveyDeleteEntry(list, 3), 2);
    EXPECT_EQ(SurveyDeleteEntry(list, 0), 0);
    EXPECT_EQ(SurveyDeleteEntry(list, 5), -1);
    EXPECT_EQ(SurveyDeleteEntry(list, 0), 0);
    EXPECT_EQ(SurveyDeleteEntry(list, 0), -1);
    EXPECT_EQ(Names(list), (std::vector<std::string>{d}));
    EXPECT_EQ(list.sizes, (std::vector<std::pair<int32_t, int32_t>>{{2, 2}}));
}

// A change writes the list and brings the attached shot in step: its length
// inside the undo step "Deleted frame", which undo takes back.
TEST_F(SurveyEditorTest, ChangesReachTheListFileAndTheShot) {
    std::string a = Still("a.bmp", 8, 4), b = Still("b.bmp", 8, 4), c = Still("c.bmp", 8, 4);
    IFLReader list;
    MakeList(list, {a, b, c});
    ShInt shot = corvex::test::AddBareShot(*app, listPath.c_str(), 3);
    list.scene = app;
    list.shot = shot;
    int at = SurveyDeleteEntry(list, 1);
    SurveyChanged(list, nullptr, at, true);
    EXPECT_EQ(ReadFile(listPath), a + "\n" + c + "\n");
    EXPECT_TRUE(list.edited);
    EXPECT_EQ(list.length, 2);
    EXPECT_EQ(app->GetShotEnd(shot), 1);
    EXPECT_EQ(app->GetShotFrameCount(shot), 2);
    app->UndoScene(0);
    EXPECT_EQ(app->GetShotEnd(shot), 2);
    // A reorder changes no length.
    SurveyChanged(list, nullptr, SurveyMoveEntry(list, 0, 1), false);
    EXPECT_EQ(ReadFile(listPath), c + "\n" + a + "\n");
    EXPECT_EQ(app->GetShotEnd(shot), 2);
    // Without a shot (or with an empty list) the length goes nowhere.
    IFLReader loose;
    loose.length = 9;
    loose.UpdateShotLength();
}

TEST_F(SurveyEditorTest, EditorEntryPoints) {
    std::string a = Still("a.bmp", 8, 4);
    const std::string text = "; kept comment\n" + a + "\n";
    listPath = dir.file("survey.ifl");
    WriteFile(listPath, text);
    ShInt shot = corvex::test::AddBareShot(*app, listPath.c_str(), 1);
    // Only survey shots are edited.
    EXPECT_EQ(app->EditSurveyFiles(shot), 0);
    app->SetShotIsSurvey(shot, 1);
    // No dialog in the library build: the edit is cancelled and the list,
    // which nothing changed, keeps its own bytes.
    EXPECT_EQ(app->EditSurveyFiles(shot), 0);
    EXPECT_EQ(ReadFile(listPath), text);
    RString missing(dir.file("missing.ifl").c_str());
    EXPECT_EQ(app->EditIFLFile(-1, missing), 0);
}

}  // namespace
