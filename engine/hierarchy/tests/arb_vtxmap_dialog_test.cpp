// The vertex weight map dialog driven through the test window layer, and the
// hierarchy tracking panel's spinner handlers called as the panel would.

#include "engine/hierarchy/arb_vtxmap_dialog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/hierarchy/arb_panel_spinners.h"
#include "engine/platform/loggia.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_misc.h"
#include "engine/prefs/remembered_settings.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/butt.h"
#include "engine/ui/spinner.h"
#include "testsupport/recording_log.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::ReadFile;
using corvex::test::ScriptedMessage;

constexpr UINT kCommand = 273;
// The control id goes into the low word of wParam. The ids used here are below 65536, so the
// notification code in the high word stays 0, which a button reports for a click.
constexpr ScriptedMessage Cmd(int id) { return ScriptedMessage{kCommand, WPARAM(id), 0}; }

// A 24-bit BMP of one colour (bottom-up rows padded to four bytes).
std::string FlatBmp(int w, int h, int r, int g, int b) {
    // Adding 3 and clearing the two low bits rounds the row up to a multiple of four: 6 pixels
    // take 18 bytes, 18 + 3 = 21, and 21 & ~3 = 20.
    const int row = (3 * w + 3) & ~3;
    // 54 is the 14-byte file header plus the 40-byte info header. Starting from zeros also fills
    // the row padding and the header fields not written below, among them the compression field,
    // where 0 means uncompressed.
    std::string s(size_t(54 + row * h), '\0');
    // Writes the low n bytes of v from offset at, least significant first, the byte order BMP
    // headers use whatever the host's own order is.
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; i++) s[at + i] = char((v >> (8 * i)) & 255);
    };
    s[0] = 'B', s[1] = 'M';
    put(2, uint32_t(s.size()), 4);
    // Pixel data starts right after both headers; the pixel loop below uses the same 54.
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, uint32_t(w), 4);
    // A positive height means that the first stored row is the bottom one.
    put(22, uint32_t(h), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const size_t at = size_t(54 + y * row + 3 * x);
            // BMP stores a pixel as blue, green, red, so the arguments are written in reverse.
            s[at] = char(b), s[at + 1] = char(g), s[at + 2] = char(r);
        }
    return s;
}

// With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
// Undo names are compared this way, leaving open what follows the prefix.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class VtxMapTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        // allglobal outlives the fresh scene, so the value is kept here and put back in TearDown;
        // otherwise one test's display kind would reach the next.
        savedShow = allglobal.arbshow;
        shot = app->GetObjShot(cam);
        // Frames 0 to 59 exist, which covers the frames 0 to 9 that the spinner tests key.
        app->SetShotFrameCount(shot, 60);
        app->SetShotEnd(shot, 59);
        mesh = app->NewMesh();
        // All three coordinates lie inside the image. The maps are of one colour, so the expected
        // weight does not depend on which pixel a vertex samples.
        const double uv[3][2] = {{0.25, 0.75}, {0.75, 0.75}, {0.25, 0.25}};
        for (int i = 0; i < 3; i++) {
            app->SetMeshVertex(mesh, i, Vector(i, i * i, 0));
            app->SetMeshTextureCoord(mesh, i, PoinT(uv[i][0], uv[i][1]));
        }
        app->SetMeshFace(mesh, 0, Face{1 | 2 | 4, 0, 1, 2});
        // The tests that launch the dialog at once do not select obj themselves: they rely on it
        // being the selected object after this call.
        obj = app->NewArb(shot, 0, cam, mesh, 1);
        app->SetMeshObject(mesh, obj);
        app->SetObjArbVtxWeightChan(obj, 0);
        app->SetObjName(obj, "Arm");
        windows.templates[kVtxMapDialog].controls = {{1, "Button"},    {2, "Button"},    {2227, "Edit"},
                                                     {2228, "Button"}, {2229, "Button"}, {2230, "Button"},
                                                     {2201, "Butt"}};
        // Runs at every launch, so each dialog gets a fresh title and a fresh Butt. The plain
        // title set here is what the dialog's init extends with the object's name, and the Butt
        // must hang on the control before init fills in its options.
        windows.beforeInit = [this](HWND d) {
            dialog = d;
            SetWindowText(d, "Vertex Weight Map");
            HWND c = GetDlgItem(d, kVtxMapChannel);
            butt = std::make_unique<Butt>(c);
            // The window holds just a raw pointer; the fixture's butt member owns the object and
            // has to live as long as the control is used.
            SetWindowLongPtr(c, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(butt.get()));
        };
    }
    void TearDown() override {
        allglobal.arbshow = savedShow;
        // A test that did not call RecordLog has a null before, so restoring unconditionally would
        // leave no logger. When log is installed it must come out here, since it is destroyed with
        // the fixture.
        if (loggia == &log) loggia = before;
        FreshSceneTest::TearDown();
    }
    // Call it at most once in a test: a second call would store &log itself as the logger to
    // restore.
    void RecordLog() {
        before = loggia;
        loggia = &log;
    }
    // Edits made outside a transaction stay pending: make them a step of
    // their own, so that a cancel inside the code under test keeps them.
    void Settle() { app->Accept("Test edits"); }
    // Undoes the newest step and forgets the redo, so that the next edit
    // asks nothing about branching.
    void Undo() {
        app->UndoScene(0);
        app->FlushUndo();
    }
    // Runs the dialog through the script and returns its result: 1 where a command ended it
    // accepted, 2 after a cancel or when the script ran out with the dialog still open. Commands
    // that follow an ending one have no effect, so {Import, Cancel} gives 1.
    INT_PTR Launch(std::vector<ScriptedMessage> script) {
        // Pending edits of the test become their own step first, so a cancel in the dialog does
        // not take them back.
        Settle();
        windows.script.assign(script.begin(), script.end());
        INT_PTR result = -1;
        // This hook refers to the local result, so it is valid during this call alone; every
        // Launch installs a new one.
        windows.afterScript = [&](HWND d) {
            result = d->dialog ? d->dialog->result : windows.unended;
            // Runs before a cancelled dialog's edits are taken back, so a test can see the state
            // the user saw, even with Cancel as the last command.
            if (afterScript) afterScript(d);
        };
        app->LaunchVtxMapDialog();
        return result;
    }
    // Index 0 is the newest step; the result is empty when there is none.
    std::string Newest() {
        RString n;
        return app->UndoType(n, 0) ? std::string(static_cast<const char*>(n)) : std::string();
    }
    std::string FileName() {
        RString name, stamp;
        app->GetObjArbVtxWeightFileName(obj, name, stamp);
        return std::string(static_cast<const char*>(name));
    }
    // Reads from the most recently launched dialog, whose handle stays usable after Launch
    // returns. The zeroed buffer gives an empty string when the control has no text.
    std::string ItemText(int id) {
        char text[600] = {0};
        GetDlgItemText(dialog, id, text, int(sizeof text));
        return text;
    }
    // obj's weight at vertex v: 0 when not listed, 1 when listed without weights.
    float W(int v) {
        const int i = app->FindObjArbVert(obj, v);
        if (i < 0) return 0;
        // Vertices can be listed without any stored weights, as after UpdateObjArbVFData with a
        // null weight array.
        return app->NObjArbWeights(obj) ? app->GetObjArbVertWei(obj, i) : 1.0f;
    }

    corvex::test::TestWindows windows;
    corvex::test::TempDir dir;
    corvex::test::RecordingLog log;
    Loggia* before = nullptr;
    std::function<void(HWND)> afterScript;
    std::unique_ptr<Butt> butt;
    HWND dialog = nullptr;
    ShInt shot = 0;
    Mint mesh = -1;
    Pint obj = -1;
    int savedShow = 0;
};

TEST_F(VtxMapTest, InitShowsTheObjectsNameChannelFileAndTips) {
    app->SetObjArbVtxWeightFileName(obj, "/maps/arm weights.tga");
    app->SetObjArbVtxWeightChan(obj, 2);
    BunchaBtn images(nullptr, nullptr, nullptr);
    app->buttonImages = &images;
    std::string title;
    windows.afterInit = [&](HWND d) {
        char text[200] = {0};
        // Captured through the hook at each launch, so the later launches below refresh title as
        // well.
        GetWindowText(d, text, int(sizeof text));
        title = text;
    };
    EXPECT_EQ(Launch({}), 2);
    // images is a local, so the application must let go of it before the test ends.
    app->buttonImages = nullptr;
    EXPECT_EQ(title, "Vertex Weight Map (Arm)");
    // One option for each channel, 0 to 3, in order, so the option index is the channel number.
    ASSERT_EQ(butt->options.Count(), 4);
    const int images4[4] = {28, 29, 30, 41};
    for (int i = 0; i < 4; i++) EXPECT_EQ(butt->options[i].image, images4[i]) << i;
    EXPECT_EQ(butt->option, 2);
    EXPECT_EQ(butt->imageIndex, 27);
    EXPECT_EQ(ItemText(kVtxMapFileName), "/maps/arm weights.tga");
    EXPECT_EQ(windows.tips[GetDlgItem(dialog, kVtxMapUnwrap)],
              "Write an unwrapped version of the mesh to guide painting");
    EXPECT_EQ(windows.tips[GetDlgItem(dialog, kVtxMapChannel)],
              "Which channel of the vertex weight image to use, lets you use the same map for up to 3 "
              "different ArboTrack objects (via R,G,B)");
    EXPECT_EQ(windows.tips[GetDlgItem(dialog, 1)], "Read the file and set the weights accordingly");

    // The destroy message takes the tool-tip window away and clears its slot.
    HWND tip = windows.MakeWindow("Tip", nullptr);
    app->vtxMapTipWindow = tip;
    EXPECT_EQ(VtxMapDlgProc(dialog, WM_DESTROY, 0, 0), 0);
    EXPECT_FALSE(IsWindow(tip));
    EXPECT_EQ(app->vtxMapTipWindow, nullptr);

    // A stored channel the button has no option for (a hostile scene file).
    app->SetObjArbVtxWeightChan(obj, 7);
    // Channel 7 lies beyond the four options, so the button shows none of them (-1) instead of
    // indexing past the end.
    Launch({});
    EXPECT_EQ(butt->option, -1);

    // Nothing selected: the title stays, the channel is indeterminate.
    app->SelectThing(nullptr);
    Launch({});
    EXPECT_EQ(title, "Vertex Weight Map");
    EXPECT_EQ(butt->option, -1);
    EXPECT_EQ(ItemText(kVtxMapFileName), "");
}

TEST_F(VtxMapTest, ImportIsOneDialogStepAndItsFailuresAreBoxedAndLogged) {
    const std::string path = dir.file("w.bmp");
    corvex::test::WriteFile(path, FlatBmp(6, 4, 128, 51, 255));
    app->SetObjArbVtxWeightFileName(obj, path.c_str());
    Settle();
    // Counted after settling, so the one step expected below can come from the dialog alone.
    const int undos = app->UndoCount();
    EXPECT_EQ(Launch({Cmd(kVtxMapImport), Cmd(kVtxMapCancel)}), 1);
    // Channel 0 reads red, and 128 of 255 is the weight for each vertex.
    for (int v = 0; v < 3; v++) EXPECT_FLOAT_EQ(W(v), 128 / 255.0f) << v;
    EXPECT_TRUE(windows.boxTexts.empty());
    EXPECT_EQ(app->UndoCount(), undos + 1);
    EXPECT_TRUE(StartsWith(Newest(), "Vertex Weight Map dialog")) << Newest();
    Undo();
    // Undo removes the weights but not the file name, which was settled as an earlier step.
    EXPECT_EQ(app->FindObjArbVert(obj, 0), -1);

    // A failed import still ends the dialog accepted; the box shows nothing
    // in the library, so the log has it too.
    app->SetObjArbVtxWeightFileName(obj, "");
    RecordLog();
    EXPECT_EQ(Launch({Cmd(kVtxMapImport)}), 1);
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(windows.boxTexts[0], "Import operation failed: no file name");
    EXPECT_TRUE(log.Shows("Vertex Weight Map import: Import operation failed: no file name"));

    // Channel 3 of an image without alpha.
    app->SetObjArbVtxWeightFileName(obj, path.c_str());
    // The BMP has 24 bits a pixel, so it holds red, green and blue but nothing for channel 3.
    app->SetObjArbVtxWeightChan(obj, 3);
    Launch({Cmd(kVtxMapImport)});
    ASSERT_EQ(windows.boxTexts.size(), 2u);
    EXPECT_EQ(windows.boxTexts[1], "Import operation failed: no alpha data");
    EXPECT_EQ(app->FindObjArbVert(obj, 0), -1);

    // Without a selected object: a beep, no box, and the dialog ends.
    app->SelectThing(nullptr);
    EXPECT_EQ(Launch({Cmd(kVtxMapImport)}), 1);
    EXPECT_EQ(windows.beeps, 1);
    // Still the two boxes from the failures above; this launch added none.
    EXPECT_EQ(windows.boxTexts.size(), 2u);
}

TEST_F(VtxMapTest, BrowseAndChannelChangesAreUndoneByCancel) {
    const std::string path = dir.file("w.bmp");
    corvex::test::WriteFile(path, FlatBmp(6, 4, 128, 51, 255));
    // The answers the file dialog gives, standing in for the user; an empty string is a cancelled
    // dialog.
    windows.chosenFiles = {path};
    // The user picks the green channel on the button.
    windows.afterInit = [&](HWND) { butt->option = 1; };
    std::string shown;
    float during = -1;
    afterScript = [&](HWND) {
        shown = ItemText(kVtxMapFileName);
        during = W(1);
        EXPECT_EQ(FileName(), path);
        EXPECT_EQ(app->GetObjArbVtxWeightChan(obj), 1);
    };
    Settle();
    const int undos = app->UndoCount();
    // Browse stores the name, and the channel command then reads the file. Cancel comes last, so
    // afterScript still sees both edits while the checks after Launch see neither.
    EXPECT_EQ(Launch({Cmd(kVtxMapBrowse), Cmd(kVtxMapChannel), Cmd(kVtxMapCancel)}), 2);
    ASSERT_EQ(windows.fileRequests.size(), 1u);
    EXPECT_FALSE(windows.fileRequests[0].save);
    EXPECT_EQ(windows.fileRequests[0].title, "Open vertex weight map file name");
    EXPECT_EQ(windows.fileRequests[0].maxFile, 260u);
    EXPECT_EQ(shown, path);
    // The channel change re-read the map from its green channel.
    EXPECT_FLOAT_EQ(during, 51 / 255.0f);
    // Cancel takes every step of the dialog back.
    EXPECT_EQ(app->UndoCount(), undos);
    EXPECT_EQ(FileName(), "");
    EXPECT_EQ(app->GetObjArbVtxWeightChan(obj), 0);
    EXPECT_EQ(app->FindObjArbVert(obj, 1), -1);

    // A browse the user cancels changes nothing; a channel click without a
    // selected object beeps.
    afterScript = nullptr;
    windows.afterInit = nullptr;
    windows.chosenFiles = {""};
    // The cancelled browse leaves the name empty, so the import has nothing to read, yet it ends
    // the dialog with 1 all the same.
    EXPECT_EQ(Launch({Cmd(kVtxMapBrowse), Cmd(kVtxMapImport)}), 1);
    EXPECT_EQ(FileName(), "");
    app->SelectThing(nullptr);
    Launch({Cmd(kVtxMapChannel), Cmd(kVtxMapBrowse)});
    EXPECT_EQ(windows.beeps, 1);
    // One request from each of the two earlier launches: without a selected object, Browse does
    // not open the file dialog.
    EXPECT_EQ(windows.fileRequests.size(), 2u);
}

TEST_F(VtxMapTest, ChannelChangeThatCannotReadIsLogged) {
    const std::string path = dir.file("w.bmp");
    corvex::test::WriteFile(path, FlatBmp(6, 4, 128, 51, 255));
    app->SetObjArbVtxWeightFileName(obj, path.c_str());
    // A null result is success. This loads the red weights first, so that the failed read below
    // has something to leave in place.
    ASSERT_EQ(app->ReadObjArbVtxWeights(obj), nullptr);
    windows.afterInit = [&](HWND) { butt->option = 3; };
    RecordLog();
    bool logged = false;
    afterScript = [&](HWND) {
        logged = log.Shows("Vertex Weight Map import: Import operation failed: no alpha data");
        // The new channel is kept although its data could not be read.
        EXPECT_EQ(app->GetObjArbVtxWeightChan(obj), 3);
        // The red channel's weights stay.
        EXPECT_FLOAT_EQ(W(0), 128 / 255.0f);
    };
    Launch({Cmd(kVtxMapChannel)});
    EXPECT_TRUE(logged);
    // Unlike the Import button, a channel change reports its failure in the log without a box.
    EXPECT_TRUE(windows.boxTexts.empty());
}

TEST_F(VtxMapTest, ClearEmptiesTheDataAndTheName) {
    app->SetObjArbVtxWeightFileName(obj, "/maps/w.bmp");
    // Marks vertices 0 and 1, hence the count of 2 after the undo. The temporary vector lives
    // until the call returns.
    app->UpdateObjArbVFData(obj, mesh, std::vector<char>{1, 1, 0}.data(), nullptr);
    std::string shown = "unset";
    afterScript = [&](HWND) { shown = ItemText(kVtxMapFileName); };
    EXPECT_EQ(Launch({Cmd(kVtxMapClear), Cmd(kVtxMapCancel)}), 1);
    EXPECT_EQ(shown, "");
    EXPECT_EQ(app->NObjArbVertIdxs(obj), 0);
    EXPECT_EQ(FileName(), "");
    EXPECT_TRUE(StartsWith(Newest(), "Vertex Weight Map dialog"));
    // One undo restores both the vertex list and the name, which shows that Clear made them a
    // single step.
    Undo();
    EXPECT_EQ(app->NObjArbVertIdxs(obj), 2);
    EXPECT_EQ(FileName(), "/maps/w.bmp");
}

TEST_F(VtxMapTest, UnwrapWritesTheGuideAtTheMapsSizeAndBoxesAndLogsFailures) {
    const std::string guide = dir.file("guide.bmp");
    windows.chosenFiles = {guide};
    // Unwrap leaves the dialog open, so the result is 2.
    EXPECT_EQ(Launch({Cmd(kVtxMapUnwrap)}), 2);
    ASSERT_EQ(windows.fileRequests.size(), 1u);
    EXPECT_TRUE(windows.fileRequests[0].save);
    EXPECT_EQ(windows.fileRequests[0].title, "Select a BMP file to unwrap to");
    // The default guide: 54 header bytes plus 1,048,576 pixels of three bytes.
    EXPECT_EQ(ReadFile(guide).size(), 3145782u);
    EXPECT_TRUE(windows.boxTexts.empty());

    // With a readable weight map the guide takes its size: 6 x 4, rows of 20 bytes.
    const std::string map = dir.file("w.bmp");
    corvex::test::WriteFile(map, FlatBmp(6, 4, 1, 2, 3));
    app->SetObjArbVtxWeightFileName(obj, map.c_str());
    windows.chosenFiles = {dir.file("small.bmp")};
    Launch({Cmd(kVtxMapUnwrap)});
    EXPECT_EQ(ReadFile(dir.file("small.bmp")).size(), size_t(20 * 4 + 54));
    std::string info;
    // The file size alone does not settle the dimensions: 5 x 5 pixels, with rows of 16 bytes,
    // would also give 54 + 80 = 134 bytes.
    ASSERT_EQ(corvex::test::RunCommand("identify -format '%w %h' '" + dir.file("small.bmp") + "'", &info), 0);
    EXPECT_EQ(info, "6 4");

    // A map that cannot be read leaves the default size.
    app->SetObjArbVtxWeightFileName(obj, dir.file("missing.bmp").c_str());
    windows.chosenFiles = {dir.file("default.bmp")};
    Launch({Cmd(kVtxMapUnwrap)});
    EXPECT_EQ(ReadFile(dir.file("default.bmp")).size(), 3145782u);

    // A path under a regular file: boxed and logged, no file.
    RecordLog();
    // A regular file cannot be a directory, so opening plain/guide.bmp fails whatever rights the
    // test runs with.
    corvex::test::WriteFile(dir.file("plain"), "x");
    windows.chosenFiles = {dir.file("plain/guide.bmp")};
    Launch({Cmd(kVtxMapUnwrap)});
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(windows.boxTexts[0], kUnwrapFailed);
    EXPECT_TRUE(log.Shows(std::string("Mesh unwrap: ") + kUnwrapFailed));

    // A save dialog the user cancels writes nothing and boxes nothing.
    windows.chosenFiles = {""};
    Launch({Cmd(kVtxMapUnwrap)});
    EXPECT_EQ(windows.boxTexts.size(), 1u);

    // An object without any mesh: no file dialog at all.
    app->NewArb(shot, 0, cam, -1, 1);
    const size_t asked = windows.fileRequests.size();
    Launch({Cmd(kVtxMapUnwrap)});
    EXPECT_EQ(windows.fileRequests.size(), asked);
    ASSERT_EQ(windows.boxTexts.size(), 2u);
    EXPECT_EQ(windows.boxTexts[1], kUnwrapNoMesh);
    EXPECT_TRUE(log.Shows(std::string("Mesh unwrap: ") + kUnwrapNoMesh));
}

TEST_F(VtxMapTest, DialogPaintsWithThePanelColours) {
    // Launched just to obtain a dialog window; the messages below go straight to the procedure.
    Launch({});
    EXPECT_EQ(VtxMapDlgProc(dialog, WM_PAINT, 0, 0), 1);
    EXPECT_NE(VtxMapDlgProc(dialog, 307, 0, 0), 0);
    EXPECT_NE(VtxMapDlgProc(dialog, 312, 0, 0), 0);
    // Zero is a dialog procedure's answer for a message it did not handle; an unknown command id
    // gets the same.
    EXPECT_EQ(VtxMapDlgProc(dialog, 313, 0, 0), 0);
    EXPECT_EQ(VtxMapDlgProc(dialog, kCommand, WPARAM(9999), 0), 0);
}

// ---- The panel's spinners ----

std::set<int> keysHeld;
// Reports a held key by the high bit, as GetKeyState does. It stands in for that plain function
// and cannot capture anything, which is why the held keys are a global.
SHORT HeldKeys(int key) { return keysHeld.count(key) ? SHORT(0x8000) : SHORT(0); }

// Adds a panel with one real Spinner to the scene above and calls the application's spinner
// handlers directly, without a dialog. A test puts a value in the spinner and passes the event
// bits; the handler finds the selected object and the current frame by itself.
class ArbPanelSpinnerTest : public VtxMapTest {
protected:
    void SetUp() override {
        VtxMapTest::SetUp();
        panel = windows.MakeWindow("Panel", nullptr);
        // This one control serves all spinner ids: the id passed to the handler picks the channel,
        // not the window's own id.
        control = windows.MakeWindow("Spinner", panel, 0, RECT{0, 0, 60, 20}, 2214);
        spinner = std::make_unique<Spinner>(control);
        // Wide enough that none of the test values are held to the range.
        spinner->SetRange(-1e6, 1e6, 0.1);
        SetWindowLongPtr(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(spinner.get()));
        keysHeld.clear();
        arb_panel_key_state = HeldKeys;
        // Lock values are written and deleted at the current frame, so this must be the frame the
        // checks read.
        app->curFrame = frame;
        Settle();
    }
    void TearDown() override {
        // The hook is global, so the real function goes back before the next test.
        arb_panel_key_state = GetKeyState;
        VtxMapTest::TearDown();
    }
    // The handler gets no value as an argument but reads it from the spinner, so that is set
    // first. Begin, change and end together in bits make a whole drag in one call.
    void Spin(int id, int bits, double value) {
        spinner->value = value;
        app->ArbTrackPanelSpinner(panel, id, bits, control);
    }
    static constexpr int frame = 6;
    HWND panel = nullptr, control = nullptr;
    std::unique_ptr<Spinner> spinner;
};

TEST_F(ArbPanelSpinnerTest, ChannelSpinnersFollowTheAxisSetting) {
    allglobal.arbshow = 3;  // lock values
    struct Case {
        // The channel written with the axis setting at 0 and at 1. Only Y and Z differ: they trade
        // channels 1 and 2.
        int id, channel, altChannel;
        const char* undo;
    };
    const Case cases[] = {
        {2214, 0, 0, "Set key on arbo X"},        {2215, 1, 2, "Set key on arbo Y"},
        {2216, 2, 1, "Set key on arbo Z"},        {2217, 5, 5, "Set key on arbo pan"},
        {2218, 3, 3, "Set key on arbo tilt"},     {2219, 4, 4, "Set key on arbo roll"},
        {2220, 6, 6, "Set key on arbo distance"},
    };
    for (int axes : {0, 1}) {
        app->SetI(axes, kClassScene, 4);
        // Keeps the change of setting out of the undo step the first spinner makes.
        Settle();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.id) + " axes " + std::to_string(axes));
            const int channel = axes ? c.altChannel : c.channel;
            // Different for every id and setting, so a value left from another round cannot pass.
            // Id 2215 gives 0.625 with axes 0 and 1.625 with axes 1. Multiples of 0.125 are exact
            // in binary.
            const double value = 0.125 * (c.id - 2210) + axes;
            Spin(c.id, kSpinBegin | kSpinChange | kSpinEnd, value);
            EXPECT_DOUBLE_EQ(app->GetObjArbLock(obj, channel, frame), value);
            EXPECT_TRUE(StartsWith(Newest(), c.undo)) << Newest();
        }
    }
    // Another id, or no selected object: nothing at all.
    const int undos = app->UndoCount();
    Spin(2221, kSpinBegin | kSpinChange | kSpinEnd, 9);
    EXPECT_EQ(app->UndoCount(), undos);
    app->SelectThing(nullptr);
    Settle();
    // Counted again, because settling the deselection may itself have added a step.
    const int undos2 = app->UndoCount();
    Spin(2214, kSpinBegin | kSpinChange | kSpinEnd, 9);
    EXPECT_EQ(app->UndoCount(), undos2);
    EXPECT_NE(app->GetObjArbLock(obj, 0, frame), 9);
}

TEST_F(ArbPanelSpinnerTest, DeleteRequestsTakeLockKeysByModifier) {
    struct Case {
        const char* name;
        int kind;
        // 0x10 and 0x11 are Windows' virtual key codes for Shift and Ctrl.
        std::set<int> held;
        std::vector<int> left;  // frames still keyed on channel 0
    };
    // Keys stand at 0, 2, 6 and 9 and the current frame is 6. A plain request deletes frame 6,
    // Shift deletes 6 and 9 (this frame onwards), Ctrl deletes all four. Kinds 1 and 4 delete
    // nothing.
    const Case cases[] = {
        {"plain, lock kind", 3, {}, {0, 2, 9}},
        {"shift, lock kind", 3, {0x10}, {0, 2}},
        {"ctrl, lock kind", 3, {0x11}, {}},
        {"ctrl, effective kind", 0, {0x11}, {}},
        {"plain, effective kind", 0, {}, {0, 2, 9}},
        {"ctrl, actual kind", 1, {0x11}, {0, 2, 6, 9}},
        {"ctrl, pivot kind", 4, {0x11}, {0, 2, 6, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew in each round, since the round before may have deleted some.
        for (int f : {0, 2, 6, 9}) app->SetObjArbLock(obj, 0, f, f * 0.5);
        Settle();
        allglobal.arbshow = c.kind;
        keysHeld = c.held;
        const int undos = app->UndoCount();
        Spin(2214, kSpinDeleteKeys, 0);
        std::vector<int> left;
        for (int f : {0, 2, 6, 9})
            if (app->ObjArbLockKeyIdx(0, obj, f) >= 0) left.push_back(f);
        EXPECT_EQ(left, c.left);
        if (c.kind == 0 || c.kind == 3) {
            EXPECT_EQ(app->UndoCount(), undos + 1);
            EXPECT_TRUE(StartsWith(Newest(), "Delete lock key(s)")) << Newest();
        } else {
            // Where nothing can be deleted, no empty step is left in the undo list either.
            EXPECT_EQ(app->UndoCount(), undos);
        }
    }
    // The alternative axes delete on the swapped channel.
    app->SetI(1, kClassScene, 4);
    allglobal.arbshow = 3;
    keysHeld = {0x11};
    // Both channels get a key, so the checks show that the Y spinner deleted on channel 2 and left
    // channel 1 alone.
    app->SetObjArbLock(obj, 1, 2, 1.0);
    app->SetObjArbLock(obj, 2, 2, 1.0);
    Settle();
    Spin(2215, kSpinDeleteKeys, 0);
    EXPECT_GE(app->ObjArbLockKeyIdx(1, obj, 2), 0);
    EXPECT_EQ(app->ObjArbLockKeyIdx(2, obj, 2), -1);
}

TEST_F(ArbPanelSpinnerTest, AWriteThatIsRefusedIsLoggedAndTheFrameStillTracked) {
    // Every channel but the distance is locked: tracking the frame puts the
    // lock values into the object's actual channels.
    app->SetObjArbLock(obj, 0, frame, 3.0);
    Settle();
    double actual[7];
    ASSERT_EQ(app->GetArbChannelData(1, obj, frame, actual), 1);
    // The actual value must differ from the lock beforehand, or the check for 3.0 below would pass
    // without any tracking.
    ASSERT_NE(actual[0], 3.0);
    allglobal.arbshow = 2;  // actual world: never set
    RecordLog();
    Spin(2214, kSpinBegin | kSpinChange | kSpinEnd, 5.0);
    EXPECT_TRUE(log.Shows("Could NOT Set key on arbo X"));
    ASSERT_EQ(app->GetArbChannelData(1, obj, frame, actual), 1);
    EXPECT_NEAR(actual[0], 3.0, 1e-9);
    // The refused 5.0 did not end up in the lock value.
    EXPECT_EQ(app->GetObjArbLock(obj, 0, frame), 3.0);
}

TEST_F(ArbPanelSpinnerTest, AnAbandonedDragIsTakenBack) {
    allglobal.arbshow = 3;
    app->SetObjArbLock(obj, 0, frame, 1.5);
    Settle();
    const int undos = app->UndoCount();
    // The events come in separate calls here, as in a real drag, so the edit stays open from one
    // call to the next.
    Spin(2214, kSpinBegin, 1.5);
    Spin(2214, kSpinChange, 2.0);
    Spin(2214, kSpinChange, 2.5);
    // Each change is applied at once, before the drag ends.
    EXPECT_EQ(app->GetObjArbLock(obj, 0, frame), 2.5);
    // Abandoning returns to the value from before the drag, not to the previous change of 2.0, and
    // leaves no step.
    Spin(2214, kSpinAbandon, 2.5);
    EXPECT_EQ(app->GetObjArbLock(obj, 0, frame), 1.5);
    EXPECT_EQ(app->UndoCount(), undos);
    // A drag carried to its end is one step.
    Spin(2214, kSpinBegin, 1.5);
    Spin(2214, kSpinChange, 2.0);
    Spin(2214, kSpinChange | kSpinEnd, 2.25);
    EXPECT_EQ(app->UndoCount(), undos + 1);
    // A single undo reaches 1.5 again, so the intermediate 2.0 did not become a step of its own.
    Undo();
    EXPECT_EQ(app->GetObjArbLock(obj, 0, frame), 1.5);
}

TEST_F(ArbPanelSpinnerTest, KeyEverySpinnerRoundsAndReachesTheChildren) {
    // obj is passed where the fixture passes cam, which makes the new object its child.
    const Pint child = app->NewArb(shot, 0, obj, -1, 0);
    ObjThing parent(app, obj);
    // Selects the parent explicitly, so the spinner acts on obj and the child can change only
    // through it.
    app->SelectThing(&parent);
    Settle();
    // Tells rounding from truncation: 4.6 rounds to 5 but would truncate to 4.
    spinner->value = 4.6;
    const int undos = app->UndoCount();
    app->ArbTrackPanelGenSpinner(panel, kArbSpinKeyEvery, kSpinBegin | kSpinChange | kSpinEnd, control);
    EXPECT_EQ(app->GetObjArbKeyEvery(obj), 5);
    EXPECT_EQ(app->GetObjArbKeyEvery(child), 5);
    EXPECT_EQ(app->UndoCount(), undos + 1);
    EXPECT_TRUE(StartsWith(Newest(), "Set Arbo Key Every")) << Newest();
    // Abandoned, and another id: nothing stays.
    spinner->value = 9;
    app->ArbTrackPanelGenSpinner(panel, kArbSpinKeyEvery, kSpinBegin | kSpinChange, control);
    EXPECT_EQ(app->GetObjArbKeyEvery(obj), 9);
    app->ArbTrackPanelGenSpinner(panel, kArbSpinKeyEvery, kSpinAbandon, control);
    EXPECT_EQ(app->GetObjArbKeyEvery(obj), 5);
    // The spinner still holds 9, so an id wrongly accepted here would show up as 9 in place of 5.
    app->ArbTrackPanelGenSpinner(panel, 2242, kSpinBegin | kSpinChange | kSpinEnd, control);
    EXPECT_EQ(app->GetObjArbKeyEvery(obj), 5);
    EXPECT_EQ(app->UndoCount(), undos + 1);
}

}  // namespace
