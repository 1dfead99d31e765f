// ViewShift phase kind: the stored settings of one view shift (re-rendering
// a source camera's images as seen from a viewing camera), described by the
// phase table and two Details pages.

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "engine/images/movie_output.h"
#include "engine/images/sequence_names.h"
#include "engine/images/still_images.h"
#include "engine/mesh/mesh_placement.h"
#include "engine/mesh/mesh_records.h"
#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/phase_messages.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"
#include "engine/viewshift/name_list.h"
#include "engine/viewshift/view_shift_driver.h"

namespace {

// Each number is a setting's place in the phase's stored parameter list, shared by the row tables,
// Construct, RunMyself and Upgrade. Renumbering would make stored phases read the wrong settings,
// so a new one belongs at the end, with kParamCount raised to match.
constexpr int kOutput = 0, kLimitOut = 1, kViewStart = 2, kViewStop = 3, kOutType = 4, kText5 = 5,
              kTexWidth = 6, kTexHeight = 7, kClipMap = 8, kSource = 9, kTimeMode = 10, kLimitSrc = 11,
              kSrcStart = 12, kSrcStop = 13, kDistance = 14, kFrameCtl = 15, kHonorSrc = 16, kHonorView = 17,
              kHonorGarbage = 18, kRemoval = 19, kIgnore = 20, kInterp = 21, kEdgeAA = 22, kPullIn = 23,
              kPushOut = 24, kPlayWhenDone = 25, kIllum = 26;
constexpr int kParamCount = 27;

constexpr const char* kGroup = "ViewShift";

// The third path element leads to the setting: kTexWidth is 6, so its row holds 262, and
// GetParInfo looks for exactly that sum. The default column is text for the tables; Construct
// writes a new phase's values separately, so a changed default has to be changed in both places.
#define CORVEX_VS_ROW(kind, param, key, label, config, dflt, help) \
    { 0, kind, {14, -2, 256 + (param), -1}, key, label, config, dflt, help, kGroup }
// A button stores no value, so its path is filled with -1 and GetParInfo passes over it. The
// number becomes text in the config column, and RClicked switches on the numbers 1 to 6.
#define CORVEX_VS_BUTTON(number, key, label, help) \
    { 0, kGUIAction, {-1, -1, -1, -1}, key, label, #number, "", help, kGroup }

// Rows that appear in more than one table.
#define VS_VIEWCAM                                                                                         \
    {0, kGUIObject, {14, -2, 9, -1}, "viewcam", "View cam(obj)", "both", "0",                               \
     "New images are match this viewing camera (or any of its objects to select some different splines).", \
     kGroup}
#define VS_SETFNM                                                                                             \
    CORVEX_VS_BUTTON(7, "setfnm", "Set output file",                                                          \
                     "Set the output folder and file name. For sequences, the filename should be the first file " \
                     "name to be written, including any leading zeros in the frame number. ")
#define VS_RUNNOW                                                                                                \
    CORVEX_VS_BUTTON(8, "runnow", "Run Now!",                                                                    \
                     "Run the ViewShift operation now directly. (Equivalent to using Run Now on this phase's "   \
                     "right-click menu in the phase view.)")
#define VS_LIMITOUT                                                                                       \
    CORVEX_VS_ROW(kGUICheck, kLimitOut, "limitout", "Limited output frames?", "", "0",                    \
                  "If NOT checked, generate new images for entire shot. If checked, generate for the frame " \
                  "range listed next.")
#define VS_PULLIN                                                                                   \
    CORVEX_VS_ROW(kGUINumber, kPullIn, "pullin", "Pull in", "0 200 0.1", "0",                       \
                  "Blend the matte in over this many pixels from the edge. Fractions of a pixel are ok!")
#define VS_PUSHOUT                                                                                                  \
    CORVEX_VS_ROW(kGUINumber, kPushOut, "pushout", "Push out", "0 10 0.1", "0",                                     \
                  "Extend the matte this (small) number of pixels outwards, replicating the color at the edge. "    \
                  "Fractions of a pixel are ok!")
// The source camera is an ordinary parameter at 256 + 9 = 265. The viewing camera row uses a bare
// 9 in the same place, because that camera is the phase's main object and not one of its
// parameters.
#define VS_SRCCAM                                                                                               \
    {0, kGUIObject, {14, -2, 256 + kSource, -1}, "srccam", "Source cam(obj)", "both", "0",                      \
     "Images are retrieved from this source camera (or any of its objects to select some different splines).", \
     kGroup}
#define VS_TIMEMODE                                                                                              \
    CORVEX_VS_ROW(kGUIChoice, kTimeMode, "timemode", "Source mode",                                              \
                  "-1=Same|0=1:1|1=Scaled|2=Absolute|3=Relative|4=Distance|5=Same direction|6=Disjoint "        \
                  "leading|7=Disjoint following",                                                                \
                  "-1", "Selects the algorithm used to pick a source frame for any given view frame")
#define VS_LIMITSRC CORVEX_VS_ROW(kGUICheck, kLimitSrc, "limitsrc", "Limited source frames?", "", "0", "")
#define VS_HONORSRC                                                                                           \
    CORVEX_VS_ROW(kGUICheck, kHonorSrc, "honorsrc", "Use Source Splines", "", "0",                            \
                  "If set, pixels are pulled only from within the source shot's splines, excluding areas in " \
                  "garbage splines.")
#define VS_HONORVIEW                                                                                           \
    CORVEX_VS_ROW(kGUICheck, kHonorView, "honorview", "Use Viewing Splines", "", "0",                          \
                  "If set, output pixels are generated only within the viewing shot's splines, excluding areas " \
                  "in garbage splines.")
#define VS_HONORGARBAGE                                                                                         \
    CORVEX_VS_ROW(kGUICheck, kHonorGarbage, "honorgarbage", "Use Garbage Splines", "", "0",                     \
                  "If set, garbage splines in source and viewing shots cause pixels not to be generated, or "   \
                  "taken. If off, garbage splines are ignored.")
#define VS_ILLUM                                                                                                 \
    CORVEX_VS_ROW(kGUICheck, kIllum, "honorillum", "Compensate Illumination", "", "0",                           \
                  "If set, and there is a single light with an 'illumination' track, it is used to compensate "  \
                  "the exposure of the transferred pixels. If the source and destination shots are different, " \
                  "each can have a single illuminated light.")
#define VS_PLAY                                                                                   \
    CORVEX_VS_ROW(kGUICheck, kPlayWhenDone, "playWhenDone", "Play when done", "", "1",            \
                  "If set, produced movie files are automatically played when they are complete.")

// The row count is repeated as 19 in GetUISpec and GetParInfo, so adding or dropping a row means
// changing all three. GetParInfo searches this table first, so a setting with rows in several
// tables is described by its row here: the output type is found as outmode, not as the outtype of
// the first Details page.
GUITxSpec view_shift_phase_spec[19] = {
    CORVEX_VS_BUTTON(0, "openpan", "Details",
                     "Open the detailed control panel, which has MORE controls and easier ways to set them up."),
    VS_VIEWCAM,
    CORVEX_VS_ROW(kGUIChoice, kOutType, "outmode", "Type", "0=w/Alpha|1=w/Background|3=UVmap|2=Texture", "0",
                  "Selects what type of output image is desired."),
    CORVEX_VS_ROW(kGUIFileName, kOutput, "fnm", "Output to:  ", "", "",
                  "The movie file name or first sequence file name. For sequences, the filename should be the "
                  "first file name to be written, including any leading zeros in the frame number. "),
    VS_SETFNM,
    VS_LIMITOUT,
    VS_PULLIN,
    VS_PUSHOUT,
    VS_SRCCAM,
    VS_TIMEMODE,
    VS_LIMITSRC,
    VS_HONORSRC,
    VS_HONORVIEW,
    VS_HONORGARBAGE,
    CORVEX_VS_ROW(kGUIText, kRemoval, "remmesh", "Remove", "", "",
                  "The outlines of the comma-separated meshes listed here are used as viewing splines, ie "
                  "replacements will only be done within these meshes. Use to replace simple objects within 3D "
                  "solves."),
    CORVEX_VS_ROW(kGUIText, kIgnore, "ignmesh", "Ignore", "", "", "The listed meshes are ignored, as if they are hidden"),
    VS_ILLUM,
    VS_PLAY,
    VS_RUNNOW,
};

// Texture size, map clipping, interpolation, edge antialiasing and the viewing frame range have
// rows in this table alone, so GetParInfo can describe them only from here. The 20 is repeated in
// GetDetailsSpec and GetParInfo.
GUITxSpec view_shift_details1_spec[20] = {
    VS_VIEWCAM,
    CORVEX_VS_ROW(kGUIFileName, kOutput, "fnm", "Output to:  ", "", "",
                  "The movie file name or first sequence file name."),
    VS_SETFNM,
    CORVEX_VS_BUTTON(10, "compress", "Set compression", "Set the compression options for the selected file type"),
    CORVEX_VS_ROW(kGUIChoice, kOutType, "outtype", "Output type",
                  "0=With alpha|1=Over background|3=UVmap distortion map|2=Texture map", "0",
                  "Selects what type of output image is desired."),
    VS_LIMITOUT,
    CORVEX_VS_BUTTON(1, "setf0", "Set Start frame",
                     "Store the current frame# as the viewing starting frame. Right-click to go to this frame."),
    CORVEX_VS_ROW(kGUIFrame, kViewStart, "vstart", "Start Frame", "0 2000000000", "0",
                  "Starting frame in the viewing shot, only used if Entire shot checkbox is turned OFF."),
    CORVEX_VS_ROW(kGUIFrame, kViewStop, "vstop", "End Frame", "0 2000000000", "0",
                  "Ending frame in the viewing shot, only used if Entire shot checkbox is turned OFF."),
    CORVEX_VS_BUTTON(2, "setf1", "Set End frame",
                     "Store the current frame# as the viewing ending frame. Right-click to go to this frame."),
    VS_PULLIN,
    VS_PUSHOUT,
    CORVEX_VS_ROW(kGUIInt, kTexWidth, "texwid", "Texture width", "64 65536", "2048",
                  "Texture width (only) for UVMap texture map generation mode."),
    CORVEX_VS_ROW(kGUIInt, kTexHeight, "texhei", "Texture height", "64 65536", "2048",
                  "Texture height (only) for UVMap texture generation mode."),
    CORVEX_VS_ROW(kGUICheck, kClipMap, "clipmap", "Clip UVmaps?", "", "1",
                  "If set, UVMap outputs will be clipped to stay in the source image. If not set (requires a "
                  "floating-point image type), UVMaps are allowed to retrieve pixels from off the source image."),
    CORVEX_VS_ROW(kGUIChoice, kInterp, "interp", "Interpolation filter", "0=Bilinear|1=Lanczos-2|2=Lanczos-3|3=Mitchell-2",
                  "1", "Interpolation method when sampling the source image."),
    CORVEX_VS_ROW(kGUIChoice, kEdgeAA, "edgeaa", "Edge Antialiasing", "0=None|1=Low|2=Mid|3=High", "1",
                  "This antialiasing setting mainly affects the quality and number of levels of the alpha channel "
                  "at the edge of the mesh(es)."),
    CORVEX_VS_BUTTON(9, "lockpan", "Lock/unlock to this phase",
                     "Lock *this* panel to the currently-selected phase, so you can open multiple panels to "
                     "different phases simultaneously. Or, unlock it if it is already locked."),
    CORVEX_VS_BUTTON(11, "duplicate", "Duplicate phase",
                     "Duplicate this phase to create a new ViewShift, then edit the NEW phase (even if the panel is "
                     "locked. Don't forget to update the output file."),
    CORVEX_VS_BUTTON(12, "previous", "Previous phase", "Go back to the previous ViewShift phase"),
};

GUITxSpec view_shift_details2_spec[21] = {
    VS_SRCCAM,
    VS_TIMEMODE,
    VS_LIMITSRC,
    CORVEX_VS_BUTTON(3, "setf2", "Set Start frame",
                     "Store the current frame# as the source starting frame. Right-click to go to this frame."),
    CORVEX_VS_ROW(kGUIFrame, kSrcStart, "sstart", "Start Frame", "0 2000000000", "0", ""),
    CORVEX_VS_ROW(kGUIFrame, kSrcStop, "sstop", "End Frame", "0 2000000000", "0",
                  "Ending frame in the source shot, only used if Limited in checkbox is turned ON."),
    CORVEX_VS_BUTTON(4, "setf3", "Set End frame",
                     "Store the current frame# as the source ending frame. Right-click to go to this frame."),
    CORVEX_VS_ROW(kGUIDistance, kDistance, "distance", "Distance", "-1.0e10 1.0e10 0.1", "0",
                  "Leading(+) or following(-) distance for Distance mode. This can be animated!"),
    CORVEX_VS_ROW(kGUINumber, kFrameCtl, "frame", "Frame control", "-1.0e10 1.0e10 1", "0",
                  "Absolute source frame number or relative source frame offset for use in timing modes driven by "
                  "these. This is an animated floating-point value that is rounded to the nearest integer for "
                  "use. Frame zero is always the first frame!"),
    VS_HONORSRC,
    VS_HONORVIEW,
    VS_HONORGARBAGE,
    CORVEX_VS_ROW(kGUIText, kRemoval, "remmesh", "Removal meshes", "", "",
                  "The outlines of the comma-separated meshes listed here are used as viewing splines, ie "
                  "replacements will only be done within these meshes. Use to replace simple stationary objects "
                  "within 3D solves. "),
    CORVEX_VS_BUTTON(5, "setf4", "Set removal meshes",
                     "Pushing this puts the names of selected meshes into the Removal meshes list. Right-click to "
                     "show listed meshes."),
    CORVEX_VS_ROW(kGUIText, kIgnore, "ignmesh", "Ignore meshes", "", "",
                  "The listed meshes are ignored, as if they are hidden"),
    CORVEX_VS_BUTTON(6, "setf5", "Set ignore meshes",
                     "Pushing this puts the names of selected meshes into the Ignore meshes list. Right-click to "
                     "show listed meshes."),
    VS_ILLUM,
    VS_PLAY,
    CORVEX_VS_BUTTON(14, "delete", "Delete phase", "Delete this ViewShift phase"),
    CORVEX_VS_BUTTON(13, "next", "Next phase", "Go forward to the next ViewShift phase"),
    VS_RUNNOW,
};

#undef VS_PLAY
#undef VS_ILLUM
#undef VS_HONORGARBAGE
#undef VS_HONORVIEW
#undef VS_HONORSRC
#undef VS_LIMITSRC
#undef VS_TIMEMODE
#undef VS_SRCCAM
#undef VS_PUSHOUT
#undef VS_PULLIN
#undef VS_LIMITOUT
#undef VS_RUNNOW
#undef VS_SETFNM
#undef VS_VIEWCAM
#undef CORVEX_VS_BUTTON
#undef CORVEX_VS_ROW

// The canonical form of an existing file's path, else the path as given.
std::string Canonical(const char* path) {
    // realpath fails for a file that does not exist yet, which is normal for a new output, and the
    // path is then used unchanged. For an existing file it resolves links and relative parts, so
    // two spellings of one file become equal strings.
    char buf[PATH_MAX];
    return realpath(path, buf) ? std::string(buf) : std::string(path);
}

// Selects, in one undo step, every mesh named in the list parameter.
void ShowListedMeshes(Phase* p, int param, const char* undoName) {
    // Begin comes before the clearing so that the loss of the old selection belongs to the step
    // Accept closes. Clearing first also means that just the listed meshes end up selected, and a
    // listed name that matches no mesh has no effect.
    CvxI* engine = p->engine;
    RString list, name;
    p->GetParS(param, list);
    engine->Begin();
    engine->ClearMeshSelection();
    for (Mint m = 0, n = engine->NMesh(); m < n; m++) {
        engine->GetMeshName(m, name);
        if (NameListed(list, name)) engine->SetMeshSelected(m, 1);
    }
    engine->Accept(undoName);
}

}  // namespace

ViewShiftPhase* NewViewShiftPhase(CvxI* engine, int index) { return new ViewShiftPhase(engine, index); }

// Writes a value for each setting from 0 to 26, so later reads find something stored and Upgrade
// sees a full list. The viewing camera is kept apart from them, as the main object.
void ViewShiftPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    // The active object serves as both viewing and source camera until another is picked, and both
    // frame ranges start as the active shot's range. RunMyself ignores the viewing range while
    // kLimitOut is 0.
    const Pint active = ActiveObject(engine);
    const int first = engine->GetShotStart(engine->activeShot), last = engine->GetShotEnd(engine->activeShot);
    SetMainObj(active);
    SetParS(kOutput, "");
    SetParI(kLimitOut, 0);
    SetParI(kViewStart, first);
    SetParI(kViewStop, last);
    SetParI(kOutType, 0);
    SetParS(kText5, "");
    SetParI(kTexWidth, 2048);
    SetParI(kTexHeight, 2048);
    SetParI(kClipMap, 1);
    SetParO(kSource, active);
    SetParI(kTimeMode, -1);
    SetParI(kLimitSrc, 0);
    SetParI(kSrcStart, first);
    SetParI(kSrcStop, last);
    // These two need AnimPar: SetParA and GetParA do nothing useful for a setting that is not
    // already a key list, so a plain number stored here could not be given keys later.
    AnimPar(kDistance, 0.0);
    AnimPar(kFrameCtl, 0.0);
    SetParI(kHonorSrc, 0);
    SetParI(kHonorView, 0);
    SetParI(kHonorGarbage, 0);
    SetParS(kRemoval, "");
    SetParS(kIgnore, "");
    SetParI(kInterp, 1);
    SetParI(kEdgeAA, 1);
    SetParD(kPullIn, 0.0);
    SetParD(kPushOut, 0.0);
    SetParI(kPlayWhenDone, 1);
    SetParI(kIllum, 0);
}

// A short list means the phase lacks the last setting: with 26 stored, 26 is below 27, so number
// 26 is written as 0 and the 1 reports a change. A full list is left alone. Only kIllum is filled
// in, so a setting added after it needs its own line here.
int ViewShiftPhase::Upgrade() {
    if (NPar() >= kParamCount) return 0;
    SetParI(kIllum, 0);
    return 1;
}

int ViewShiftPhase::GetUISpec(GUITxSpec*& table, int) {
    table = view_shift_phase_spec;
    return 19;
}

// Pages count from 1. Another number, such as 0 or 3, gives a null table together with a count of
// 0.
int ViewShiftPhase::GetDetailsSpec(int page, GUITxSpec*& table) {
    table = page == 1 ? view_shift_details1_spec : (page == 2 ? view_shift_details2_spec : nullptr);
    return page == 1 ? 20 : (page == 2 ? 21 : 0);
}

// The Details tables are searched too because some settings have no row in the phase table:
// kInterp is 21, so the search is for 277, which is first found on page one. kText5 has no row in
// any of the three, so asking for 5 returns 0 and leaves out unchanged.
int ViewShiftPhase::GetParInfo(int i, GUITxSpec& out, int) {
    struct Table {
        GUITxSpec* rows;
        int count;
    };
    for (const Table& t : {Table{view_shift_phase_spec, 19}, Table{view_shift_details1_spec, 20},
                           Table{view_shift_details2_spec, 21}})
        for (int r = 0; r < t.count; r++)
            if (t.rows[r].path[0] != -1 && t.rows[r].path[2] == 256 + i) {
                out = t.rows[r];
                return 1;
            }
    return 0;
}

// The phase's settings become a run of its own (phaseIndex = this phase,
// which keys its frame control and names the undo step); it writes only
// where CheckOutputFile allows.
int ViewShiftPhase::RunMyself() {
    RString why;
    // The check comes before the driver exists, so a refused output leaves nothing started.
    if (!CheckOutputFile(why)) {
        PostSolverMessage(engine, why);
        return 0;
    }
    ViewShiftArgs a;
    a.viewCam = engine->GetObjID(MainObj());
    a.srcCam = engine->GetObjID(GetParO(kSource));
    // Without the limit, the viewing range keeps whatever ViewShiftArgs starts with. The source
    // range below is handled differently: its frames are copied in either case, and limitSrc goes
    // along to say whether they count.
    if (GetParI(kLimitOut)) {
        a.viewFrames[0] = GetParI(kViewStart);
        a.viewFrames[1] = GetParI(kViewStop);
    }
    a.outType = GetParI(kOutType);
    a.texWidth = GetParI(kTexWidth);
    a.texHeight = GetParI(kTexHeight);
    a.clipMap = GetParI(kClipMap);
    a.timeMode = GetParI(kTimeMode);
    a.limitSrc = GetParI(kLimitSrc);
    a.srcFrames[0] = GetParI(kSrcStart);
    a.srcFrames[1] = GetParI(kSrcStop);
    a.honorSrc = GetParI(kHonorSrc);
    a.honorView = GetParI(kHonorView);
    a.honorGarbage = GetParI(kHonorGarbage);
    a.honorIllum = GetParI(kIllum);
    GetParS(kRemoval, a.removalMeshes);
    GetParS(kIgnore, a.ignoreMeshes);
    a.interp = GetParI(kInterp);
    a.edgeAA = GetParI(kEdgeAA);
    a.pullIn = GetParD(kPullIn);
    a.pushOut = GetParD(kPushOut);
    a.playWhenDone = GetParI(kPlayWhenDone);
    // Distance and frame control are animated, so they have no single value to copy with the rest;
    // the index leaves the run a way back to the phase that holds their keys.
    a.phaseIndex = index;
    RString output, writerSettings;
    GetParS(kOutput, output);
    GetParS(kText5, writerSettings);
    ViewShiftDriver driver(engine, a, output, writerSettings);
    return driver.RunUI(LiveWindow());
}

// The numbers are those given to the buttons in the Details tables, not the digits in their keys:
// 1 is setf0 and 4 is setf3. A right click shows what is stored and leaves the settings as they
// are; a button without a case still causes the redraw.
void ViewShiftPhase::RClicked(int button) {
    switch (button) {
    case 1: engine->SetFrame(GetParI(kViewStart)); break;
    case 2: engine->SetFrame(GetParI(kViewStop)); break;
    case 3: engine->SetFrame(GetParI(kSrcStart)); break;
    case 4: engine->SetFrame(GetParI(kSrcStop)); break;
    case 5: ShowListedMeshes(this, kRemoval, "Show removal meshes"); break;
    case 6: ShowListedMeshes(this, kIgnore, "Show ignore meshes"); break;
    default: break;
    }
    engine->RedrAll(0);
}

// Returns 1 when the run may write, or 0 with the reason in why, which is otherwise left
// untouched. The tests go from cheap to costly: the text, then the file system, then the names of
// the scene's images frame by frame.
int ViewShiftPhase::CheckOutputFile(RString& why) {
    RString path;
    GetParS(kOutput, path);
    const char* p = path;
    if (!p || !*p) {
        why = "No output file is set";
        return 0;
    }
    const std::string full = Canonical(p);
    // Tests whether the resolved path starts with one of these folders. The closing slash matters:
    // /dev/null is refused, while /devices/a.mov is not. An existing link that leads into one of
    // them is refused too, because full has links resolved.
    for (const char* special : {"/dev/", "/proc/", "/sys/"})
        if (full.compare(0, std::strlen(special), special) == 0) {
            why.SPrintf("The output file %s is a device or system file", p);
            return 0;
        }
    // A failing stat is accepted, since an output that does not exist yet is the ordinary case. An
    // existing name must lead to a regular file, which turns away folders and pipes.
    struct stat st {};
    if (stat(p, &st) == 0 && !S_ISREG(st.st_mode)) {
        why.SPrintf("The output file %s is not a plain file", p);
        return 0;
    }
    // The run must never write over what the scene reads: the scene file and
    // every shot's images.
    std::unordered_set<std::string> own;
    if (engine->fileName.Len() > 0) own.insert(Canonical(engine->fileName));
    // Image and alpha names are both collected, since either may be a file of its own. Frames that
    // share one file collapse to a single entry in the set.
    for (ShInt s = 0, n = NShot(); s < n; s++)
        for (int f = 0, len = GetShotLength(s); f < len; f++)
            for (char* name : {engine->GetShotImageName(s, f), engine->GetShotAlphaImageName(s, f)}) {
                // A null name adds nothing. The set holds its own copy of the text, so the name
                // can be freed at once; free accepts null, and without it each frame would leak
                // its strings.
                if (name) own.insert(Canonical(name));
                std::free(name);
            }
    if (own.count(full)) {
        why.SPrintf("The output file %s is one of the scene's own files", p);
        return 0;
    }
    // A sequence goes on to one numbered file a frame: every name the run
    // will write must stay clear of them, not only the first.
    RString ext;
    // The writer is created just to answer IsMovie and is deleted straight away. When there is
    // none for the extension, movie stays false and the output goes through the fuller sequence
    // check.
    ext.ExtensionOf(p, 0);
    BaseMovieOutput* writer = NewOutputer(ext);
    const bool movie = writer && writer->IsMovie();
    delete writer;
    // A movie goes into the one file already tested, and an empty set leaves nothing to collide
    // with.
    if (movie || own.empty()) return 1;
    const int frames = OutputFrameCount();
    RString name(p);
    // Counting starts at 1 because the first name was tested above, and the name is stepped before
    // each test: 3 frames mean two further names. The stepping changes a copy, so p still holds
    // the first name for the message.
    for (int k = 1; k < frames; k++) {
        IncrementHFileName(name);
        if (own.count(Canonical(name))) {
            why.SPrintf("The output file %s would go on to write over %s, one of the scene's own files", p,
                        static_cast<const char*>(name));
            return 0;
        }
    }
    return 1;
}

// The frames the run will write, as its time warp takes them: the viewing
// camera's shot, narrowed to the listed range when output is limited.
int ViewShiftPhase::OutputFrameCount() {
    // The result is 1 when no main object is set or it has no effective camera, and the caller
    // then tests no further names. A moving object is led to its camera first, because the shot is
    // looked up from there.
    const Pint view = MainObj();
    const Pint cam = view >= 0 ? engine->GetObjEffCamera(view) : -1;
    if (cam < 0) return 1;
    const ShInt shot = engine->GetObjShot(cam);
    const bool limited = GetParI(kLimitOut) != 0;
    // The stored range is clipped to the shot: with a shot of 10 to 99 and a stored 0 to 49, first
    // is 10 and last is 49, which makes 40 frames. Without a limit, 0 and 1000000000 are loose
    // bounds that let the shot's own ends win.
    const int first = std::max(engine->GetShotStart(shot), limited ? GetParI(kViewStart) : 0);
    // The outer max keeps last from falling below first: a shot of 0 to 99 with a stored 120 to
    // 150 gives 120 for both, a count of 1 and not a negative number.
    const int last =
        std::max(first, std::min(engine->GetShotEnd(shot), limited ? GetParI(kViewStop) : 1000000000));
    // Both ends are included, hence the + 1. In 64 bits a range of 0 to INT_MAX, whose count is
    // one too large for an int, can be computed and then capped.
    const int64_t count = int64_t(last) - first + 1;
    return count > INT_MAX ? INT_MAX : int(count);
}
