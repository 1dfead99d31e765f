// Shot bindings on shot-kit scenes: the list and its bounds, stereo pairs,
// a numbered BMP sequence given by name (with its metadata side file),
// lens-map arguments, rectification's shapes, new prep sets and the
// methods that shift time and project points. Scripts run through the
// interpreter and are compared with the engine's accessors.

#include "engine/bindings/shot_bindings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/bindings/flex_bindings.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/reader.h"
#include "engine/images/still_images.h"
#include "engine/lens/rectify.h"
#include "engine/lens/uv_map_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/cancellable_thing.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/script_runner.h"
#include "testsupport/stereo_rig.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"

namespace {

using namespace corvex;

// Frame size of the sequence WriteSequence makes. The tests expect it back as the shot's width and
// height, and a lens map read as four values a pixel has 32 * 24 * 4 = 3072 of them.
constexpr int kSeqW = 32, kSeqH = 24;

// Both cameras get 11 as their last frame, which a script reads back as the shot's stop. Each
// camera becomes a shot of its own, so the script's Shot[1] is engine shot 0 and Shot[2] is shot
// 1.
shotkit::ShotKitOptions TwoShots() {
    shotkit::ShotKitOptions o;
    o.cameras.resize(2);
    for (auto& c : o.cameras) c.last = 11;
    o.cameras[1].path.kind = shotkit::PathKind::Dolly;
    o.points.count = 20;
    o.seedPath = true;
    return o;
}

// SetUp makes only an empty scene. A test must then fill it and start the interpreter, through
// Build or through a rig builder followed by Interpreter, before it uses Run, Call or Global,
// since fz is null until then.
class ShotBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Preferences are reset for each test because a test may change them, as the lens-map test
        // does; a value left over would otherwise change what the next test writes.
        ResetPrefs(0);
        app = new CvxI(1);
        app->NewScene();
    }
    void TearDown() override {
        // The order matters. The interpreter goes first, since the values its variables hold count
        // as live objects until then, and the scene goes last, since the interpreter was built on
        // it. A test that never started one deletes a null pointer, which does nothing.
        delete fz;
        EXPECT_EQ(FzlRef_count, liveBefore) << "script objects left alive";
        delete app;
    }
    // Fills truth with what the builder knows of the scene (object and shot indexes, poses, exact
    // projections), so tests compare with that and not with numbers typed by hand. The interpreter
    // starts only once the scene stands.
    void Build(const shotkit::ShotKitOptions& o) {
        std::string err;
        ASSERT_EQ(shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        Interpreter();
    }
    void Interpreter() {
        // The count is taken before the interpreter exists, so the objects it makes for itself
        // must also be gone by TearDown. Taken later, they would be part of the baseline and the
        // comparison would be off.
        liveBefore = FzlRef_count;
        fz = new Fizlet(app, 1);
        fz->InstallWrappers(0);
    }
    // The value comes without a reference added here, so callers read it and don't release it. A
    // null result stands both for a variable set to null and for one whose assignment was refused,
    // which is why tests check the error count as well.
    FzlRef* Global(const char* name) { return fz->Find(name)->Eval(); }
    double Num(const char* name) {
        FzlRef* v = Global(name);
        // NaN compares unequal to any number, itself included, so a missing variable or one of
        // another kind fails an EXPECT_EQ and can't pass for 0.
        return v && v->Kind() == kFzlNumber ? v->Dbl() : std::nan("");
    }
    std::string Str(const char* name) {
        FzlRef* v = Global(name);
        // The marker keeps a missing value apart from an empty text, which some bindings give as
        // their proper answer.
        if (!v || v->Kind() != kFzlString) return "<none>";
        RString s;
        v->Str(s);
        return static_cast<const char*>(s);
    }
    // The shot a variable's binding names, -1 for none or another value.
    int ShotOf(const char* name) {
        auto* b = dynamic_cast<CvxShotThing*>(Global(name));
        return b ? b->index : -1;
    }
    // A run of its own: the errors of an earlier run would stop it at once.
    test::ScriptRun Run(const std::string& text) {
        fz->errorCount = 0;
        fz->flow = 0;
        return test::RunScript(fz, text);
    }
    static std::string Said(const test::ScriptRun& run) {
        std::string s;
        for (const std::string& m : run.messages) s += m + "\n";
        return s;
    }
    // Runs one statement (an error stops a run at the next statement, so
    // each refused one runs alone) and tells whether it reported text, once.
    ::testing::AssertionResult Refused(const std::string& statement, const char* text) {
        const test::ScriptRun run = Run(statement + "\n");
        // Parsing has to succeed, so a typing mistake in a test's statement can't pass as a
        // refusal. Exactly one error and one message are asked for, so an error reported twice
        // fails too.
        if (run.parsed && run.errorCount == 1 && run.messages.size() == 1 &&
            run.messages[0].find(text) != std::string::npos)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << (run.parsed ? "" : "not parsed; ") << run.errorCount << " errors: " << Said(run);
    }
    // A call with the given (floating) arguments; the result held.
    FzlRef* Call(FzlRef* b, const char* name, std::initializer_list<FzlRef*> values) {
        Tab<FzlRef*> args;
        // Each argument gets a reference for the length of the call and loses it afterwards. A
        // freshly made value is thereby freed here, while one the caller also holds survives. A
        // null argument is passed on as null.
        for (FzlRef* v : values) args.Append(v ? v->AddRef() : nullptr);
        FzlRef* r = b->FunEval(name, args, 11);
        // The result gets its reference before the arguments lose theirs, so it would survive even
        // if it were one of them. The caller has to release it.
        if (r) r->AddRef();
        for (int i = 0; i < args.Count(); ++i)
            if (args[i]) args[i]->Release();
        return r;
    }
    // Writes count numbered frames (a grey ramp that differs per frame) and
    // the metadata side file of the first, and returns the first's name.
    std::string WriteSequence(int count) {
        for (int i = 0; i < count; ++i) {
            ImgBuffer* b = MakeGenericImgBuffer(kSeqW, kSeqH, nullptr, 1);
            for (int y = 0; y < kSeqH; ++y)
                for (int x = 0; x < kSeqW; ++x) {
                    unsigned char p[3];
                    // The ramp wraps at 256: the last pixel of frame 0 is 31 * 7 + 23 * 5 = 332,
                    // stored as 76. Each further frame adds 3, so pixel (0, 0) of frame 7 is 21.
                    p[0] = p[1] = p[2] = static_cast<unsigned char>((x * 7 + y * 5 + i * 3) & 0xff);
                    b->SetPix(x, y, 1, p);
                }
            char name[32];
            // Four digits with leading zeros make the names one numbered run, seq0000.bmp onwards,
            // which the shot has to find from the first name alone.
            std::snprintf(name, sizeof name, "seq%04d.bmp", i);
            EXPECT_EQ(WriteStillImage(dir.file(name).c_str(), b, nullptr, 1.0), 1);
            b->OptRelease();
        }
        // A heading row, then one row per frame, with tabs between the columns. Row i holds take
        // and i, then 35 + i followed by .5, so frame 7 reads take7 and 42.5. The sum is worked
        // out before the text is written, as + binds tighter than <<.
        std::ofstream meta(dir.file("seq0000_meta.txt"));
        meta << "Note\tFocal\n";
        for (int i = 0; i < count; ++i) meta << "take" << i << "\t" << 35 + i << ".5\n";
        return dir.file("seq0000.bmp");
    }

    // Collects the texts of message boxes. Tests that call a binding directly, without Run, look
    // here for the error's wording.
    test::TestWindows windows;
    test::TempDir dir;
    shotkit::ShotTruth truth;
    CvxI* app = nullptr;
    Fizlet* fz = nullptr;
    int liveBefore = 0;
};

TEST_F(ShotBindingTest, ListCountsShotsFromOneAndRefusesOutside) {
    Build(TwoShots());
    ASSERT_EQ(app->NShot(), 2);
    const test::ScriptRun run =
        Run("n = #Shot\n"
            "a = Shot[1]\n"
            "b = Shot[2]\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << Said(run);
    EXPECT_EQ(Num("n"), 2);
    EXPECT_EQ(ShotOf("a"), 0);
    EXPECT_EQ(ShotOf("b"), 1);
    EXPECT_TRUE(Refused("z = Shot[0]", "object index out of range"));
    // With two shots this asks for Shot[3], the first index past the end, as Shot[0] is the last
    // one before the start.
    EXPECT_TRUE(Refused("y = Shot[#Shot + 1]", "object index out of range"));
    // A refused read must not leave a value behind: the variable on the left of the assignment
    // stays null.
    EXPECT_EQ(Global("z"), nullptr);
    EXPECT_EQ(Global("y"), nullptr);
}

TEST_F(ShotBindingTest, RelationsMatchTheAccessors) {
    Build(TwoShots());
    const Pint cam1 = truth.cameras[1].object;
    // Aspect and name are kept from before the run, because the script changes the aspect and a
    // later statement tries to change the name.
    const double aspectBefore = app->GetShotAspect(1);
    RString nameBefore;
    app->GetShotName(1, nameBefore);
    const test::ScriptRun run =
        Run("s = Shot[2]\n"
            "c = s.cam\n"
            "back = Cam[2].shot\n"
            "objs = #s.obj\n"
            "asp = s.aspect\n"
            "len = s.length\n"
            "bpw = s.backPlateWidth\n"
            "st = s.stop\n"
            "s.stop = 7\n"
            "id = s.uniqueID\n"
            "s.aspect = 2\n"
            "asp2 = s.aspect\n");
    ASSERT_TRUE(run.parsed);
    auto* c = dynamic_cast<CvxObjThing*>(Global("c"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->index, cam1);
    EXPECT_EQ(ShotOf("back"), 1);
    int objs = 0;
    // The comparison adds 1 for each object that belongs to shot 1, giving the count that the
    // script's #s.obj must match.
    for (int o = 0; o < app->NObj(); ++o) objs += app->GetObjShot(o) == 1;
    EXPECT_EQ(Num("objs"), objs);
    EXPECT_DOUBLE_EQ(Num("asp"), aspectBefore);
    EXPECT_EQ(Num("len"), app->GetShotLength(1));
    EXPECT_DOUBLE_EQ(Num("bpw"), app->GetShotEffBackPlateWidth(1));
    EXPECT_EQ(Num("st"), 11);
    EXPECT_EQ(app->GetShotEnd(1), 7);
    // The id reaches the script as text, so it is compared as a string of digits and not through
    // Num.
    EXPECT_EQ(Str("id"), std::to_string(static_cast<long long>(app->GetShotID(1))));
    EXPECT_EQ(run.errorCount, 0) << Said(run);
    // The read-only row refuses the write, and so does a name given no value.
    EXPECT_TRUE(Refused("Shot[2].uniqueID = 5", "Can't assign to this object"));
    EXPECT_TRUE(Refused("Shot[2].nm = null", "Can't assign to this object"));
    RString nm;
    app->GetShotName(1, nm);
    EXPECT_EQ(nm.Cmp(nameBefore), 0);
    // The write goes to the shot's reference aspect, while a read goes through GetShotAspect. Each
    // side is checked against its own accessor.
    EXPECT_DOUBLE_EQ(app->GetShotRefAspect(1), 2);
    EXPECT_DOUBLE_EQ(Num("asp2"), app->GetShotAspect(1));
}

// A frame count a script sets, doubled for a shot of fields: a length past
// the int's ends is kept at them.
TEST_F(ShotBindingTest, LengthOfAShotOfFieldsPastTheIntRange) {
    Build(TwoShots());
    // Interlace 1 and 2 double the count, 0 leaves it. 1000000000 becomes 2000000000, which still
    // fits; 1073741824 becomes 2147483648, one past INT_MAX, and is held there; -1073741825
    // becomes -2147483650, two below INT_MIN, and is held at that end.
    const struct {
        const char* count;
        int interlace;
        double length;
    } cases[] = {
        {"1000000000", 1, 2e9},     {"1073741824", 2, INT_MAX},  {"2147483647", 1, INT_MAX},
        {"2147483647", 0, INT_MAX}, {"-1073741825", 2, INT_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.count) + " interlace " + std::to_string(c.interlace));
        const test::ScriptRun run =
            Run("s = Shot[1]\ns.frameCount = " + std::string(c.count) +
                "\ns.interlace = " + std::to_string(c.interlace) + "\nlen = s.length\n");
        ASSERT_TRUE(run.parsed);
        EXPECT_EQ(run.errorCount, 0) << Said(run);
        EXPECT_EQ(Num("len"), c.length);
    }
}

TEST_F(ShotBindingTest, UserAttributesComeBeforeTheTable) {
    Build(TwoShots());
    // The attribute is added once for the whole class with 4 as its starting value. c is read
    // after shot 2 has been given 9, so it would show 9 if the shots shared one value.
    const test::ScriptRun run =
        Run("Shot.AddAttr(\"take\", 4)\n"
            "a = Shot[1].take\n"
            "Shot[2].take = 9\n"
            "b = Shot[2].take\n"
            "c = Shot[1].take\n");
    EXPECT_EQ(run.errorCount, 0) << Said(run);
    EXPECT_EQ(Num("a"), 4);
    EXPECT_EQ(Num("b"), 9);
    EXPECT_EQ(Num("c"), 4);
    EXPECT_GE(fz->HasUAttr(kClassShot, 1, 103, "take"), 0) << "kept in the shot's own list";
}

TEST_F(ShotBindingTest, UnpairedShotHasNoStereoSides) {
    Build(TwoShots());
    const test::ScriptRun run =
        Run("st = Shot[1].stereo\n"
            "l = Shot[1].left\n"
            "r = Shot[1].right\n");
    ASSERT_TRUE(run.parsed);
    // No error may be reported: for an unpaired shot null is the answer, not a failure. Without
    // this check the nulls below could also come from statements that never ran.
    EXPECT_EQ(run.errorCount, 0) << Said(run);
    EXPECT_EQ(Global("st"), nullptr);
    EXPECT_EQ(Global("l"), nullptr);
    EXPECT_EQ(Global("r"), nullptr);
}

TEST_F(ShotBindingTest, StereoPairChannelsInDegreesAndLocks) {
    std::string err;
    ASSERT_EQ(shotkit::BuildStereoRig(*app, shotkit::StereoRigShot(6, 12, 0), truth, &err), 1) << err;
    Interpreter();
    // The engine's shot numbers come from truth and not from an assumed order. The script counts
    // from one, hence right + 1 in its text.
    const ShInt left = truth.cameras[0].shot, right = truth.cameras[1].shot;
    ASSERT_EQ(app->InStereoShot(right), 1);
    // The frame is set to 2 first because the channels are read and written at the script's
    // current frame, and the accessors below are asked about frame 2. The pair is reached through
    // its right shot, yet its channels are compared with those of the left one.
    const test::ScriptRun run =
        Run("frame = 2\n"
            "p = Shot[" +
            std::to_string(right + 1) +
            "].stereo\n"
            "l = p.left\n"
            "r = p.right\n"
            "rl = Shot[" +
            std::to_string(right + 1) +
            "].left\n"
            "verg = p.vergence\n"
            "dist = p.distance\n"
            "p.tilt = 2\n"
            "p.SetWithKey(1, 1)\n"
            "locked = p.locked\n"
            "any = p.anyLock\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << Said(run);
    EXPECT_EQ(ShotOf("l"), left);
    EXPECT_EQ(ShotOf("r"), right);
    EXPECT_EQ(ShotOf("rl"), left);
    // Scripts see angles in degrees and the engine keeps radians, so the read is scaled by
    // kRadToDeg. The distance is no angle and passes unscaled.
    EXPECT_NEAR(Num("verg"), app->GetShotStereoChanValue(kStereoVergence, left, 2) * kRadToDeg, 1e-9);
    EXPECT_NEAR(Num("dist"), app->GetShotStereoChanValue(kStereoDistance, left, 2), 1e-12);
    // The opposite direction: the script wrote a tilt of 2 degrees, which must arrive as about
    // 0.0349 radians.
    EXPECT_NEAR(app->GetShotStereoChanValue(kStereoTilt, left, 2), 2 * kDegToRad, 1e-12);
    EXPECT_EQ(Num("locked"), app->GetStereoAxisLock(left, 2));
    // Compared with a plain 1 as well, since matching the accessor alone would also hold if both
    // said 0.
    EXPECT_EQ(Num("locked"), 1);
    EXPECT_EQ(Num("any"), app->GetStereoAxisLockStatus(left));
}

TEST_F(ShotBindingTest, NameOfANumberedSequenceSetsTheFrameRange) {
    Build(TwoShots());
    // Fifty frames reach well past the old stop of 11, so the checks on frame count, end and
    // length fail if setting the name leaves the range as it was.
    const std::string first = WriteSequence(50);
    const test::ScriptRun run =
        Run("s = Shot[1]\n"
            "s.nm = \"" +
            first +
            "\"\n"
            "len = s.length\n"
            "actual = s.actualLength\n"
            "w = s.width\n"
            "h = s.height\n"
            "px = s.pixasp\n"
            "frame = 7\n"
            "img = s.imageName\n"
            "note = s.metastr.Note\n"
            "noteNum = s.metanum.Note\n"
            "focal = s.metanum.Focal\n"
            "missing = s.metastr.Nope\n"
            "count = s.MetaCount()\n"
            "first = s.MetaNameByIndex(1)\n"
            "value2 = s.MetaValueByIndex(2)\n"
            "present = s.MetaPresent(\"Focal\")\n"
            "absent = s.MetaPresent(\"Nope\")\n"
            "reader = s.readerType\n"
            "bias = s.frameFirstOffset\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << Said(run);
    EXPECT_EQ(app->GetShotFrameCount(0), 50);
    EXPECT_EQ(app->GetShotEnd(0), 49);
    EXPECT_EQ(Num("len"), 50);
    EXPECT_EQ(Num("actual"), 50);
    EXPECT_EQ(Num("w"), kSeqW);
    EXPECT_EQ(Num("h"), kSeqH);
    // A pixel's aspect is the image's aspect times height over width, here times 24 / 32 = 0.75.
    // Pixels would be square for an image aspect of 4 / 3.
    EXPECT_DOUBLE_EQ(Num("px"), app->GetShotAspect(0) * kSeqH / kSeqW);
    // The script moved to frame 7 before asking. Frames count from 0 and so do the files, so the
    // name must be that of seq0007.bmp; the metadata below comes from the same frame's row.
    EXPECT_EQ(Str("img"), dir.file("seq0007.bmp"));
    EXPECT_EQ(Str("note"), "take7");
    EXPECT_EQ(Num("noteNum"), 0) << "a text that is no number reads as 0";
    EXPECT_EQ(Num("focal"), 42.5);
    // A field that doesn't exist reads as empty text and not as null, which Str would show as its
    // marker.
    EXPECT_EQ(Str("missing"), "");
    EXPECT_EQ(Num("count"), 2);
    // Indexes count from one but don't follow the file's columns: Note is the first column there,
    // yet index 1 is Focal and index 2 gives Note's value.
    EXPECT_EQ(Str("first"), "Focal");
    EXPECT_EQ(Str("value2"), "take7");
    EXPECT_EQ(Num("present"), 1);
    EXPECT_EQ(Num("absent"), 0);
    // The reader's code, low byte first, up to its first zero byte.
    std::string code;
    // The cast to unsigned makes the shift bring in zeros, so the loop ends after four bytes at
    // the latest. Shifting a negative int could keep bringing in ones, and the low byte would then
    // never become zero.
    for (unsigned c = static_cast<unsigned>(app->GetShotReaderType(0)); c & 0xff; c >>= 8)
        code += static_cast<char>(c & 0xff);
    EXPECT_FALSE(code.empty());
    EXPECT_EQ(Str("reader"), code);
    EXPECT_EQ(Num("bias"), app->GetShotSuggBias(0));
}

TEST_F(ShotBindingTest, UndistortImageArgumentsAndTheDefaultOption) {
    Build(TwoShots());
    const std::string first = WriteSequence(3);
    SetPrefI(kPrefDpxUVMap, 4);
    const test::ScriptRun named = Run("Shot[1].nm = \"" + first + "\"\n");
    ASSERT_EQ(named.errorCount, 0) << Said(named);
    {
        UndoSuspender quiet(app);
        // The distortion must be strong enough for the two map options to give different pixels, a
        // condition that is asserted further down before the script's maps are compared.
        app->SetShotPreDistort(0, 0, 0.2);
    }
    // The engine writes the two reference maps itself; only the last argument, the option,
    // differs. The script's files are measured against these.
    ASSERT_EQ(app->WriteUVMap(0, 1, dir.file("ref1.dpx").c_str(), 0, 1), 1);
    ASSERT_EQ(app->WriteUVMap(0, 1, dir.file("ref0.dpx").c_str(), 0, 0), 1);
    const test::ScriptRun run =
        Run("frame = 1\n"
            "s = Shot[1]\n"
            "one = s.WriteUndistortImage(\"" +
            dir.file("one.dpx") +
            "\")\n"
            "zero = s.WriteUndistortImage(\"" +
            dir.file("zero.dpx") + "\", 0)\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << Said(run);
    EXPECT_EQ(Num("one"), 1);
    EXPECT_EQ(Num("zero"), 1);
    // Two sorts of refusal. With a proper file name but a null option or one argument too many,
    // the method itself complains about its arguments. A number in place of the name, or the
    // sequence form with a name alone, isn't taken as a call of the method at all.
    const struct {
        std::string statement;
        const char* message;
    } kRefused[] = {
        {"t = Shot[1].WriteUndistortImage(\"" + dir.file("three.dpx") + "\", 1, 2)", "bad undistortion args"},
        {"t = Shot[1].WriteUndistortImage(\"" + dir.file("gone.dpx") + "\", null)", "bad undistortion args"},
        {"t = Shot[1].WriteRedistortImage(\"a.dpx\", 1, 2)", "bad redistortion args"},
        {"t = Shot[1].WriteUndistortSequence(\"" + dir.file("seq.dpx") + "\")", "Call, but not a function"},
        {"t = Shot[1].WriteUndistortImage(3)", "Call, but not a function"},
    };
    for (const auto& c : kRefused) EXPECT_TRUE(Refused(c.statement, c.message)) << c.statement;
    // A refused call must not have begun its output: the arguments are checked before a file is
    // made.
    EXPECT_FALSE(std::filesystem::exists(dir.file("three.dpx")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone.dpx")));

    // The maps' pixels: one argument writes what option 1 writes, and the
    // two options differ on this lens.
    auto pixels = [](const std::string& path) {
        ReaderControl rc;
        rc.alphaWanted = 1;
        rc.depthCode = 3;
        ImgBuffer* b = GetStillImage(path.c_str(), rc);
        std::vector<float> out;
        // A file that can't be read gives an empty list. The size check on the first reference
        // catches that, so two unreadable files can't count as equal maps.
        if (!b) return out;
        for (int y = 0; y < b->Hei(); ++y)
            for (int x = 0; x < b->Wid(); ++x) {
                FPixel p;
                b->GetPix(x, y, 1, &p);
                unsigned char a = 0;
                b->GetAlpha(x, y, 1, &a);
                // Alpha goes in as a fourth value beside the colours, so maps that differ only in
                // alpha compare as different.
                out.insert(out.end(), {p.r, p.g, p.b, float(a)});
            }
        b->OptRelease();
        return out;
    };
    const std::vector<float> ref1 = pixels(dir.file("ref1.dpx")), ref0 = pixels(dir.file("ref0.dpx"));
    ASSERT_EQ(ref1.size(), size_t(kSeqW * kSeqH * 4));
    // If both options gave the same pixels, the two comparisons below would hold whichever option
    // the script's call had used.
    ASSERT_NE(ref1, ref0) << "the lens must put some positions outside the image";
    EXPECT_EQ(pixels(dir.file("one.dpx")), ref1);
    EXPECT_EQ(pixels(dir.file("zero.dpx")), ref0);
}

TEST_F(ShotBindingTest, RectifyTakesAHandleOrNothingAsItsFourthArgument) {
    Build(TwoShots());
    RString want;
    {
        // The expected message comes from running the engine's own Rectify with the same names,
        // not from a text copied into the test. The block ends its life before the script starts a
        // run of its own.
        Rectify reference(app, 0, nullptr);
        POINT px{0, 0};
        double plate = 0;
        reference.Run(0, "u.dpx", "r.dpx", "", px, plate, want);
    }
    const test::ScriptRun run =
        Run("r = Shot[1].Rectify(\"u.dpx\", \"r.dpx\", \"\")\n"
            "msg = r[\"message\"]\n"
            "n = #r\n"
            "none = Shot[1].Rectify(\"u.dpx\", \"r.dpx\", \"\", null)\n"
            "noneMsg = none[\"message\"]\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << Said(run);
    EXPECT_EQ(Str("msg"), static_cast<const char*>(want));
    EXPECT_EQ(Num("n"), 1) << "a run without a grid gives only its message";
    EXPECT_EQ(Str("noneMsg"), static_cast<const char*>(want));
    // Leaving the fourth argument out and giving null are both accepted above. Another kind of
    // value, here a number, makes the call match no method.
    EXPECT_TRUE(Refused("bad = Shot[1].Rectify(\"u.dpx\", \"r.dpx\", \"\", 4)", "Call, but not a function"));

    // A cancellable handle is taken; a run that has been asked to cancel
    // still answers with a list.
    FzlHold shot(Global("Shot")->Elem(1, 3));
    CvxCancellableThing* handle = new CvxCancellableThing();
    // Call releases its arguments when it is done, which would free the handle if nothing else
    // held it. This reference keeps it alive to the end of the test.
    FzlHold keep(handle);
    FzlRef* r = Call(shot.get(), "Rectify",
                     {NewFzlStr(fz, "u.dpx", 0), NewFzlStr(fz, "r.dpx", 0), NewFzlStr(fz, "", 0), handle});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r->ClassName()), "List");
    // Gives back the reference Call took on the result. Without this the count in TearDown would
    // be one too high.
    r->Release();
}

TEST_F(ShotBindingTest, NewPrepSetIsNamedAndSavesTheCurrentOneFirst) {
    Build(TwoShots());
    ASSERT_EQ(app->NPrepSet(), 0);
    // With no current set, -1, the first new set has nothing to save into. Saving the old one
    // first can therefore be tested only with the second set.
    ASSERT_EQ(app->GetCurrentPrepSet(0), -1);
    {
        UndoSuspender quiet(app);
        app->SetShotPreDistort(0, 0, 0.07);
    }
    const test::ScriptRun run =
        Run("list = Shot[1].preset\n"
            "p = new list\n"
            "n = #list\n"
            "other = #Shot[2].preset\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << Said(run);
    EXPECT_EQ(Num("n"), 1);
    EXPECT_EQ(Num("other"), 0);
    ASSERT_EQ(app->NPrepSet(), 1);
    RString name;
    app->GetPrepSetName(0, name);
    EXPECT_STREQ(static_cast<const char*>(name), "ChangeMyName!");
    EXPECT_EQ(app->GetPrepSetShot(0), 0);
    // A new set becomes the shot's current one. The next part depends on this: the settings
    // changed there belong to set 0 when set 1 is made.
    EXPECT_EQ(app->GetCurrentPrepSet(0), 0);
    EXPECT_TRUE(Refused("z = Shot[1].preset[0]", "object index out of range"));
    EXPECT_TRUE(Refused("z = Shot[1].preset[2]", "object index out of range"));

    // With a current set, the live settings go into it before the next one
    // is made: loading it later brings them back.
    {
        UndoSuspender quiet(app);
        app->SetShotPreDistort(0, 0, 0.11);
    }
    const test::ScriptRun again = Run("q = new Shot[1].preset\nm = #Shot[1].preset\nb = Shot[1].preset[1]\n");
    EXPECT_EQ(again.errorCount, 0) << Said(again);
    EXPECT_EQ(Num("m"), 2);
    EXPECT_EQ(app->GetCurrentPrepSet(0), 1);
    {
        UndoSuspender quiet(app);
        // The live value is moved to 0 before loading, so the 0.11 found afterwards can only have
        // come out of set 0.
        app->SetShotPreDistort(0, 0, 0.0);
    }
    app->LoadPrepSet(0, 0);
    EXPECT_DOUBLE_EQ(app->GetShotPreDistort(0, 0), 0.11);
    // By name; any other key is refused.
    const test::ScriptRun byName =
        Run("x = Shot[1].preset[\"ChangeMyName!\"]\ny = Shot[1].preset[\"Nope\"]\n");
    EXPECT_EQ(byName.errorCount, 0) << Said(byName);
    {
        FzlHold shot(Global("Shot")->Elem(1, 3));
        FzlHold list(shot->Attr("preset", 3));
        FzlHold key(NewFzlDbl(fz, 1, 0));
        // The call goes to the binding directly, without Run to reset the count, so the test looks
        // for a rise of exactly one.
        const int errors = fz->errorCount;
        EXPECT_EQ(list->Assoc(key.get(), 3), nullptr);
        EXPECT_EQ(fz->errorCount, errors + 1);
        ASSERT_FALSE(windows.boxTexts.empty());
        EXPECT_NE(windows.boxTexts.back().find("bad associative key"), std::string::npos);
    }

    // The shot's sets through a file into the other shot.
    app->SetPrepSetName(1, "Second");
    const std::string file = dir.file("sets.txt");
    // This path treats sets.txt as a folder. The first save in the script makes it an ordinary
    // file, so neither writing nor reading beneath it can work.
    const std::string blocked = dir.file("sets.txt") + "/under.txt";
    const test::ScriptRun files = Run("saved = Shot[1].SavePrepSetsToFile(-2, \"" + file +
                                      "\")\n"
                                      "loaded = Shot[2].LoadPrepSetsFromFile(3, \"" +
                                      file +
                                      "\")\n"
                                      "failed = Shot[1].SavePrepSetsToFile(-2, \"" +
                                      blocked +
                                      "\")\n"
                                      "unread = Shot[1].LoadPrepSetsFromFile(3, \"" +
                                      blocked + "\")\n");
    EXPECT_EQ(files.errorCount, 0) << Said(files);
    EXPECT_EQ(Num("saved"), 2);
    EXPECT_EQ(Num("loaded"), 2);
    // A file that can't be written or read is told by a result of -1 and not by a script error, as
    // the error count above is still 0. A script has to look at the result.
    EXPECT_EQ(Num("failed"), -1);
    EXPECT_EQ(Num("unread"), -1);
    // Two sets of shot 0 plus the two copies read into shot 1. The copies come last, at 2 and 3,
    // carry the kind 3 given to the load, and are selected.
    ASSERT_EQ(app->NPrepSet(), 4);
    for (int p = 2; p < 4; ++p) {
        EXPECT_EQ(app->GetPrepSetShot(p), 1);
        EXPECT_EQ(app->GetPrepSetKind(p), 3);
        EXPECT_EQ(app->GetPrepSetSelected(p), 1);
    }
}

TEST_F(ShotBindingTest, TimeShiftMatchesTheEngineShift) {
    Build(TwoShots());
    // A second scene built from the same options serves as the reference. Object numbers agree
    // between the two, so one index can be used for both.
    CvxI twin(1);
    twin.NewScene();
    shotkit::ShotTruth twinTruth;
    ASSERT_EQ(shotkit::BuildSyntheticShot(twin, TwoShots(), twinTruth, nullptr), 1);
    twin.TimeShift(1, 3);
    const Pint cam = truth.cameras[1].object;
    for (int o = 0; o < twin.NObj(); ++o)
        if (twin.GetObjShot(o) == 1) {
            // The engine's bare shift is followed here by recalculating the path of each object in
            // the shot, and the field of view for cameras. The script's scene gets no such help,
            // so its method must leave the splines up to date by itself.
            twin.CalcPathSpline(o, 1, 1);
            if (twin.GetObjIsCamera(o)) twin.CalcFOVSpline(o, 1, 1);
        }
    const test::ScriptRun run = Run("Shot[2].TimeShift(3)\n");
    EXPECT_EQ(run.errorCount, 0) << Said(run);
    EXPECT_EQ(app->GetShotStart(1), twin.GetShotStart(1));
    EXPECT_EQ(app->GetShotEnd(1), twin.GetShotEnd(1));
    EXPECT_EQ(app->GetShotStart(0), twin.GetShotStart(0)) << "the other shot stays";
    // Frames 0 to 14 cover the old range, which ended at 11, and the shifted one, which ends at 11
    // + 3 = 14. The return values are compared too, so the frames where a transform is available
    // must agree.
    for (int f = 0; f <= 14; ++f) {
        Transform a(1.0), b(1.0);
        EXPECT_EQ(app->GetObjTrans(cam, f, a), twin.GetObjTrans(cam, f, b)) << f;
        for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(a.t[k], b.t[k]) << f;
    }
}

TEST_F(ShotBindingTest, ImagePositionIsTheTrackersExactProjection) {
    Build(TwoShots());
    FzlHold shot(Global("Shot")->Elem(1, 3));
    // The method projects at the script's current frame, so that is set to 4 to match the entries
    // of truth read below.
    fz->frameCell->Set(NewFzlDbl(fz, 4, 0));
    auto project = [&](const Vector& w, PoinT& uv) {
        FzlRef* p = Call(shot.get(), "ImagePosition", {NewFzlVector(fz, w, 0)});
        if (!p) return false;
        double c[2];
        p->Components(c);
        p->Release();
        uv = PoinT(c[0], c[1]);
        return true;
    };
    int checked = 0;
    Vector seen(0, 0, 0);
    for (const shotkit::TrackerTruth& t : truth.trackers) {
        // Left out are points of the other camera, points that ride on an object, far points and
        // those not visible at frame 4. Five of the rest are enough.
        if (t.camera != 0 || t.owner >= 0 || t.far || !t.visible[4] || checked >= 5) continue;
        PoinT uv;
        ASSERT_TRUE(project(t.pos, uv));
        EXPECT_NEAR(uv.x, t.exact[4].x, 1e-6);
        EXPECT_NEAR(uv.y, t.exact[4].y, 1e-6);
        seen = t.pos;
        ++checked;
    }
    // Guards against an empty test: if the filter let nothing through, the loop would pass without
    // comparing anything.
    EXPECT_EQ(checked, 5);
    // The point mirrored through the camera centre lies behind it.
    const Vector centre = truth.cameras[0].pose[4].Offset();
    PoinT uv;
    // Twice the centre minus the point is its mirror image: for a centre at 0 and a point at depth
    // 10 it lies at depth -10. The answer is null, and the check below makes sure no error comes
    // with it.
    EXPECT_FALSE(project(centre * 2.0 - seen, uv));
    EXPECT_EQ(fz->errorCount, 0);
}

TEST_F(ShotBindingTest, InsideSplineScalesByTheAspect) {
    Build(TwoShots());
    const double aspect = app->GetShotAspect(0);
    // The next checks need this. The corner is at 0.6, so 0.4 falls outside only if the aspect
    // carries it past that: 0.4 * 1.5 = 0.6 is the limit.
    ASSERT_GT(aspect, 1.5);
    const PoinT a(0.0, -0.5), b(0.6, 0.5);
    const Spline sp = app->NewSpline(0, 2, &a, &b);
    ASSERT_GE(sp, 0);
    app->SetSplineName(sp, "Window");
    FzlHold shot(Global("Shot")->Elem(1, 3));
    auto inside = [&](const char* name, double x, double y) {
        FzlRef* r =
            Call(shot.get(), "insideSpline", {NewFzlStr(fz, name, 0), NewFzlPoint(fz, PoinT(x, y), 0)});
        // A null result turns into -1, which keeps an error apart from the answers 0 for outside
        // and 1 for inside.
        const double d = r ? r->Dbl() : -1;
        if (r) r->Release();
        return d;
    };
    EXPECT_EQ(inside("Window", 0.25, 0), 1);
    // 0.4 lies within the corners' x only before the aspect scales it.
    EXPECT_EQ(inside("Window", 0.4, 0), 0);
    EXPECT_EQ(inside("Window", -0.1, 0), 0);
    EXPECT_EQ(fz->errorCount, 0);
    EXPECT_EQ(inside("Door", 0.25, 0), -1);
    EXPECT_EQ(fz->errorCount, 1);
    ASSERT_FALSE(windows.boxTexts.empty());
    EXPECT_NE(windows.boxTexts.back().find("spline name not found"), std::string::npos);
}

// A script's question about a spline whose outline memory runs out for is
// an error, not an answer about a spline without points: insideSpline and
// the positions along the outline. Large requests are refused from a range
// of sizes on; each call either errs so or answers as with memory to spare.
TEST_F(ShotBindingTest, AnOutlineWithoutMemoryIsAScriptError) {
    Build(TwoShots());
    const double aspect = app->GetShotAspect(0);
    // A many-cornered rectangle, so that its outline needs larger lists than
    // the call's own.
    const Spline sp = app->NewSpline(0, 0, nullptr, nullptr);
    ASSERT_GE(sp, 0);
    app->SetSplinePtPos(sp, 1, 0, PoinT(1, 0), 1, 1);
    std::vector<PoinT> edge;
    // Each side takes 200 steps and stops one short of its corner, which the next side then starts
    // with, so the 800 points hold no duplicates. The x values are multiplied by the aspect
    // because insideSpline scales its point the same way.
    for (int i = 0; i < 200; i++) edge.push_back({aspect * (-0.5 + i / 200.0), -0.5});
    for (int i = 0; i < 200; i++) edge.push_back({aspect * 0.5, -0.5 + i / 200.0});
    for (int i = 0; i < 200; i++) edge.push_back({aspect * (0.5 - i / 200.0), 0.5});
    for (int i = 0; i < 200; i++) edge.push_back({-aspect * 0.5, 0.5 - i / 200.0});
    for (const PoinT& p : edge) {
        const int pt = app->AddSplinePt(sp);
        app->SetSplinePtCorner(sp, pt, 1);
        app->SetSplinePtPos(sp, pt, 0, p, 1, 0);
    }
    app->SetSplineName(sp, "Window");
    FzlHold shot(Global("Shot")->Elem(1, 3));
    FzlHold spline(new CvxSplineThing(fz, 0, sp));
    struct Case {
        const char* name;
        FzlRef* on;
        const char* call;
        std::vector<FzlRef*> args;
    } cases[] = {
        {"insideSpline",
         shot.get(),
         "insideSpline",
         {NewFzlStr(fz, "Window", 0), NewFzlPoint(fz, PoinT(0.1, 0.1), 0)}},
        {"CPFracUV", spline.get(), "CPFracUV", {NewFzlDbl(fz, 1.5, 0)}},
        {"PerimeterUV", spline.get(), "PerimeterUV", {NewFzlDbl(fz, 0.3, 0)}},
    };
    // Held by the test across its calls.
    for (Case& c : cases)
        for (FzlRef* v : c.args) v->AddRef();
    // Makes one call while requests of refuseFrom bytes or more fail, and returns the result as
    // three numbers, or an empty list for null. The number of refused requests comes back in
    // refused.
    auto answer = [&](const Case& c, size_t refuseFrom, int& refused) {
        Tab<FzlRef*> args;
        for (FzlRef* v : c.args) args.Append(v->AddRef());
        FzlRef* r;
        {
            // The shortage covers only the call itself. The list of arguments before it and the
            // vector after it are made with memory to spare, and the count is read before the
            // block ends.
            corvex::test::RefusedReallocs shortOfMemory(refuseFrom);
            r = c.on->FunEval(c.call, args, 11);
            refused = shortOfMemory.Refused();
        }
        std::vector<double> out;
        if (r) {
            double p[3] = {0, 0, 0};
            // A point fills the first two numbers and a plain number only the first; the rest stay
            // 0, so results of either kind compare as lists of equal length.
            if (r->Kind() == kFzlPoint)
                r->Components(p);
            else
                p[0] = r->Dbl();
            out.assign(p, p + 3);
            // The result arrives without a reference held here. Taking one and dropping it frees a
            // value that nobody else holds.
            r->AddRef();
            r->Release();
        }
        for (int i = 0; i < args.Count(); ++i) args[i]->Release();
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int refused = 0;
        const int errors = fz->errorCount;
        // No real request reaches SIZE_MAX, so this is the answer with memory to spare that the
        // later rounds are held to.
        const std::vector<double> want = answer(c, SIZE_MAX, refused);
        ASSERT_FALSE(want.empty());
        ASSERT_EQ(fz->errorCount, errors);
        int failures = 0;
        // Six rounds, from 65536 bytes down to 2048, halving each time. A lower limit refuses
        // more, so the early rounds may still succeed and the later ones run short.
        for (size_t minBytes = 1 << 16; minBytes >= 2048; minBytes /= 2) {
            SCOPED_TRACE(testing::Message() << "requests of " << minBytes << " bytes on refused");
            const int before = fz->errorCount;
            const std::vector<double> got = answer(c, minBytes, refused);
            // No new error means the call claims to have managed, and then its answer must equal
            // the full one exactly. A shortened outline that gave another number would be caught
            // here.
            if (fz->errorCount == before) {
                EXPECT_EQ(got, want);
                continue;
            }
            failures++;
            // An error must have a cause: at least one request was really refused in this round,
            // and no answer came along with the error.
            EXPECT_GT(refused, 0);
            EXPECT_TRUE(got.empty());
            ASSERT_FALSE(windows.boxTexts.empty());
            EXPECT_NE(windows.boxTexts.back().find("out of memory for the spline's outline"),
                      std::string::npos);
        }
        // At least one of the sizes must have made the call fail, otherwise the error path was
        // never tried.
        EXPECT_GT(failures, 0);
        for (FzlRef* v : c.args) v->Release();
    }
}

TEST_F(ShotBindingTest, MetadataBindingsPrintAndOrderByShotThenMode) {
    Build(TwoShots());
    CvxShotMetaThing a(fz, 3, 0, 1), b(fz, 4, 1, 0), c(fz, 5, 0, 0);
    char name[64];
    a.Name(name, sizeof name);
    EXPECT_STREQ(name, "CvxShotMeta 0 1");
    EXPECT_GT(b.Compare(&a), 0) << "the shot decides first";
    // c carries a higher line number than a, 5 against 3, and still sorts before it, so the line
    // takes no part in the order.
    EXPECT_LT(c.Compare(&a), 0) << "then the mode";
    EXPECT_EQ(c.Compare(&c), 0);
    FzlRef* copy = a.Clone();
    auto* m = dynamic_cast<CvxShotMetaThing*>(copy);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Compare(&a), 0);
    // Compare doesn't look at the line, so the copy's line is checked separately.
    EXPECT_EQ(m->line, 3);
    delete copy;
    // A shot without images has no metadata: empty text, number 0.
    const test::ScriptRun run = Run("t = Shot[2].metastr.Anything\nn = Shot[2].metanum.Anything\n");
    EXPECT_EQ(run.errorCount, 0) << Said(run);
    EXPECT_EQ(Str("t"), "");
    EXPECT_EQ(Num("n"), 0);
}

// Saving the current set writes the live settings into the file only: the
// document keeps its sets, their stored settings and every change made
// before the save.
TEST_F(ShotBindingTest, SavingTheCurrentPrepSetKeepsTheDocument) {
    Build(TwoShots());
    // The set stores 0.03 and is made current, then the live value moves on to 0.09. With the two
    // apart, the test can tell which one ends up in the file and which one stays in the document.
    const int set = app->NewPrepSet(0, "grade");
    {
        UndoSuspender quiet(app);
        app->SetShotPreDistort(0, 0, 0.03);
    }
    app->SaveAsPrepSet(0, set);
    app->SetCurrentPrepSet(0, set);
    {
        UndoSuspender quiet(app);
        app->SetShotPreDistort(0, 0, 0.09);
    }
    const std::string file = dir.file("grade.cxi");
    // The stop is changed in the same run, just before the save, so the check on it fails if
    // saving puts the document back to an earlier state.
    const test::ScriptRun run =
        Run("Shot[1].stop = 8\nn = Shot[1].SavePrepSetsToFile(-2, \"" + file + "\")\n");
    EXPECT_EQ(run.errorCount, 0) << Said(run);
    EXPECT_EQ(Num("n"), 1);
    ASSERT_EQ(app->NPrepSet(), 1);
    EXPECT_EQ(app->GetPrepSetActive(set), 1);
    EXPECT_EQ(app->GetShotEnd(0), 8) << "a change made before the save stays";
    EXPECT_DOUBLE_EQ(app->GetShotPreDistort(0, 0), 0.09);
    // Loading the set again overwrites the live 0.09, so this comes after the check on the live
    // value. It shows that the stored 0.03 wasn't replaced by the save.
    app->LoadPrepSet(0, set);
    EXPECT_DOUBLE_EQ(app->GetShotPreDistort(0, 0), 0.03) << "the stored set is unchanged";
    // The file goes into the other shot, where the copy becomes set 1 next to the existing set 0.
    // Loading it there shows the file's content without touching the first shot.
    ASSERT_EQ(app->LoadPrepSetsFromFile(1, 0, file.c_str()), 1);
    ASSERT_EQ(app->NPrepSet(), 2);
    app->LoadPrepSet(1, 1);
    EXPECT_DOUBLE_EQ(app->GetShotPreDistort(1, 0), 0.09) << "the file holds the live settings";
}

}  // namespace

namespace {

// What a shot hands out: its cached frame (shared, so read-only), its lens
// maps as new float images, and its live settings, which know their shot
// and hand out its colour curves.
TEST_F(ShotBindingTest, HandsOutItsFrameLensMapsAndLiveSettings) {
    Build(TwoShots());
    // Shot[2] is used and not the first one, so a binding that fell back to shot 0 would show in
    // the check on live.shot. Both maps and frame are asked of a shot without an image sequence.
    const test::ScriptRun run = Run(
        "s = Shot[2]\n"
        "img = s.Image()\n"
        "ro = img.readOnly\n"
        "w = img.width\n"
        "um = s.UndistortImageMap(0, 0)\n"
        "uf = um.isFloat\n"
        "ur = um.readOnly\n"
        "uw = um.width\n"
        "live = s.live\n"
        "ls = live.shot\n"
        "k = live.kurve\n"
        "km = live.kurveMode\n"
        "same = (k == km)\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << Said(run);
    EXPECT_STREQ(Global("img")->ClassName(), "CvxImage");
    EXPECT_EQ(Num("ro"), 1);
    EXPECT_EQ(Num("w"), app->GetWidth(1));
    EXPECT_STREQ(Global("um")->ClassName(), "CvxImage");
    EXPECT_EQ(Num("uf"), 2);  // 32-bit float
    EXPECT_EQ(Num("ur"), 0);
    EXPECT_EQ(Num("uw"), app->GetWidth(1));
    EXPECT_STREQ(Global("live")->ClassName(), "CvxPrepSet");
    EXPECT_EQ(ShotOf("ls"), 1);
    EXPECT_STREQ(Global("k")->ClassName(), "CvxKurveList");
    // The two attributes must give bindings that the script itself finds equal, so this tests the
    // comparison of curve lists as well as what the names return.
    EXPECT_EQ(Num("same"), 1);
}

}  // namespace
