#pragma once
// CvxI: the engine application object. One instance holds one open document
// and everything the engine keeps about it while it is open.
//
// It is its document store first (a CvxI is used wherever a Scene is
// expected), then the shot-cache table of ShotAccess and the tracker facade's
// state, then the data-less facades that act on the object itself, then the
// view state. The facades are bases, so every accessor is called on the
// engine object directly (app->GetShotName(...), app->NExtra()); a facade
// reaches its engine object with App().
//
// Built and destroyed on the thread that holds the document; one request
// thread uses it at a time. The critical section guards the queued solver
// messages that worker threads fill; the event is waited on and signalled by
// other subsystems.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/autotrack/blip_access.h"
#include "engine/mesh/mesh_access.h"
#include "engine/phases/phase_access.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/threads.h"
#include "engine/platform/timers.h"
#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"
#include "engine/roto/roto_access.h"
#include "engine/scene/color_curves.h"
#include "engine/scene/handles.h"
#include "engine/scene/light_access.h"
#include "engine/scene/note_access.h"
#include "engine/scene/object_access.h"
#include "engine/scene/ruid.h"
#include "engine/scene/scene_access.h"
#include "engine/scene/shot_access.h"
#include "engine/scene/shot_prep_settings.h"
#include "engine/scenedb/scene.h"
#include "engine/trackers/tracker_access.h"
#include "engine/ui/main_view_state.h"
#include "engine/ui/view_layout.h"
#include "engine/ui/vu_cache.h"

class AlphaBitmap;
class BunchaBtn;
struct ShotDialog;
struct ChgMatchFrameInfo;
class CamMouseOverlay;
class CamView;
class Map3D;
class Crank;
class FraggleBuffer;
class GMCache;
class OffScreen;
class RoomSpec;
class Thing;
namespace corvex {
class XMLNode;
}
using corvex::XMLNode;
struct FinalizeSettings;
struct KBMHeader;
struct LensGridArgs;
struct LensGridResult;
struct ToolTip;
struct TrackerKey;

// A message callback that also hears of the solve's runs again: the lines
// of a run again thrown away, and those of a solve a kept one replaced, say
// nothing of the solve that stands. Set as messageCallback through
// SolveLogCallback; a callback wrapped around it hears the lines alone.
class SolveLog {
public:
    virtual ~SolveLog() = default;
    virtual void Line(const char* text) = 0;
    virtual void RunAgainBegins() = 0;
    virtual void RunAgainEnds(bool kept) = 0;
};

struct SolveLogCallback {
    std::shared_ptr<SolveLog> log;
    void operator()(const char* text) const { log->Line(text); }
};

// The file version (year.release) of the last scene opened, as read, and its id.
extern double last_open_version;
extern RUID last_open_scene_id;

class CvxI : public Scene,
             public ShotAccess,
             public TrackerAccess,
             public ObjectAccess,
             public SceneAccess,
             public LightAccess,
             public NoteAccess,
             public MeshAccess,
             public RotoAccess,
             public FlexAccess,
             public PhaseAccess,
             public BlipAccess,
             public ShotPrepSettings,
             public ColorCurveAccess {
public:
    // libraryForm non-zero: the engine library's instance, with no drawing
    // handle, menus or viewport layouts; 0: the interactive application's.
    explicit CvxI(int libraryForm);
    // Releases the owned engine objects, then the tracker facade state, the
    // shot caches and last the document store.
    ~CvxI() override;

    // ---- View and flag words ----
    // 1 when any of bits is set in the view-flag word ("view_flags").
    int TestVF(int bits) const { return (viewFlags & bits) ? 1 : 0; }
    void SetVF(int bits, int on) { viewFlags = on ? (viewFlags | bits) : (viewFlags & ~bits); }
    // The same on the second flag word ("taffy_flags").
    int TestTAFFY(int bits) const { return (taffyFlags & bits) ? 1 : 0; }
    void SetTAFFY(int bits, int on) { taffyFlags = on ? (taffyFlags | bits) : (taffyFlags & ~bits); }
    // The main window's view, tool and display state, the graph editor's
    // scratch values and the remembered tool settings into the main window's
    // cache (nothing when it has none); the assistant window's placement too.
    void SaveToVuCache();
    MainViewState mainView;

    // ---- Viewport layouts (the process-wide list `layouts`, view_layout.cpp) ----
    int NLayout() const;
    void GetLayoutName(int i, RString& out) const;
    // Index of the layout named name, ASCII case ignored; -1 when none.
    int FindLayout(const char* name) const;
    // The first layout of exactly one pane of that view type; -1 when none.
    int FindLayout(int viewType) const;
    // Makes sure one layout exists ("Dummy Layout" without panes).
    void ReadLayouts(int unused);
    // Stores the layouts into the scene; nothing in the library build.
    void LayoutToCXI(int unused);
    // Replaces the layout list from the scene form ((0, 40) to (0, 42)).
    void LayoutFromCXI();
    // Appends a copy of the current layout ("New " and its name) and makes it current.
    int AddLayout();
    // Removes the current layout; the index is clamped at once and the list
    // never becomes empty.
    void DeleteLayout();
    // The live panes' descriptions back into the current layout.
    void RetrieveLayout();
    void SetView(int i, int retrieveFirst);
    // The live panes of the current layout, their windows and their rectangles.
    void BuildQuads();
    void AdjustQuads();
    void UpdateLayout(int width, int height);
    // Gutter bits (1 vertical, 2 horizontal), or 4 and 5 for a pane's header buttons.
    int OnGutter(int x, int y, int* pane);
    // 1 when the drag from (x0, y0) to (x1, y1) moved gutters.
    int DragLayout(int x0, int y0, int x1, int y1, int width, int height, int flags);
    void SetPane(int pane, int viewType);
    // Writes "layout14.ini" in the user folder; 0 when it cannot be written.
    int SaveLayouts();
    // Gutter half-width in pixels.
    int Gutter() const { return 3 << scaleShift; }
    // Builds the main window's bitmaps; nothing in the library build.
    void BuildMainBitmaps();
    // Saved window layouts of the full application; nothing here.
    void ReadWindowLayouts();
    // Replaces any layout named "Splash" by one full-area pane of view kind
    // 26 and makes it current.
    void SetupSplashLayout();

    // ---- Unique ids and names ----
    // Index of the item of the class whose id attribute holds id; -1 when
    // none. Binary search: the class must be in ascending id order.
    int FindIndexByRUID(RUID id, int nodeClass, int idAttr) const;
    // Ascending id order by adjacent swaps (recorded for undo); items of
    // pairedClass (>= 0) move in step. Returns the swaps made.
    int SortSlotByRUID(int nodeClass, int idAttr, int pairedClass);
    // True when ids made now exceed the scene's stored high-water mark
    // (waiting out a gap of at most a minute); false, after telling the
    // user, when the clock is further behind.
    bool CheckHighWater();
    // prefix followed by one more than the number after prefix in the last
    // item (table order) whose name starts with it.
    void CreateUniqueName(int nodeClass, int nameAttr, const char* prefix, RString& out) const;
    // Renames items first .. last so that none has (case ignored) the name of
    // an earlier item, by raising the trailing number.
    void MakeNamesUnique(int nodeClass, int first, int nameAttr);

    // ---- Frame numbers of a shot ----
    // "%d" of frame plus the shot's effective bias.
    void F2String(int frame, ShInt shot, RString& out);
    // The leading decimal number of text minus the shot's effective bias.
    int String2F(ShInt shot, const char* text);

    // ---- Display axes and the locked-item warning ----
    void FromUIForm(Transform& t, int kind, const Vector& position, const Vector& angles, int mode);
    void ToUIForm(const Transform& t, int kind, Vector& position, Vector& angles, int mode);
    // Tells the user an edit touched something locked; beeps at most once per
    // 1.25 s (preference 339). Returns 1 when it beeped.
    int ReportLocked();

    // ---- New documents and items (new_scene.cpp) ----
    // Replaces the document by a new scene (settings, shot 0, camera 0 and
    // its roto spline) without undo, empties the undo history and returns
    // the camera.
    Pint NewScene();
    // Appends a shot with every default; recorded like any store edit, the
    // shot caches marked for reload first and rebuilt last.
    ShInt NewShot();
    // Appends an object with its defaults (these two belong with the object
    // facade). attachToActive: a moving object under the active object's
    // camera with a seed key at frame 0; else the caller sets the parent.
    Pint NewObj(int attachToActive);
    // Appends a camera on a new shot.
    Pint NewCamera();

    // ---- Deleting objects and clearing solves (delete_objects.cpp) ----
    // Deletes the object with its hierarchy children, attached objects,
    // meshes and trackers (a camera also with its shot and everything on it)
    // and renumbers every index reference. o follows the object while the
    // work moves it and ends -1. Refused (0, nothing changed) when it would
    // leave the scene without a camera.
    int DeleteObj(Pint& o);
    // Throws away solve results: mode 0 everything, 1 keeping the lens
    // settings, 2 only paths within each shot's range, keeping the solver log.
    // Objects in asDisabled are spared as Disabled ones are.
    void ClearAllSolved(int mode, const std::vector<Pint>& asDisabled = {});

    // ---- Merging scenes (merge.cpp, ruin_drive.cpp) ----
    // Adds every item of other (used up on the way) with fresh ids, keeping
    // every reference on the same item; renameTrackers non-zero also makes
    // tracker names unique. The caller brackets it in a transaction of this
    // scene; nothing done to other is recorded. Returns 1; 0, changing
    // nothing, when other is null or this scene itself.
    int Merge(CvxI* other, int renameTrackers);
    // other's user-attribute declarations that this scene lacks.
    void MergeUAttr(CvxI* other);
    void Merge1UAttr(CvxI* other, int kind, int pair);
    // Rewrites every id at and below the path (all -1: the whole scene):
    // oldIds (ascending) [k] becomes newIds[k].
    void ChangeRUID(const Tab<int64_t>& oldIds, const Tab<int64_t>& newIds, int c = -1, int i = -1,
                    int a = -1, int s = -1, int e = -1);

    // ---- Batch queue (batch_queue.cpp) ----
    // Writes the scene as a job into the batch input folder with the batch
    // mode on the active shot (or stereo pair). 1 when the job was written;
    // 0 when the user declined or the job could not be written (the scene
    // then stays marked as changed).
    int SubmitBatch(int mode);
    // Opens batch folder which (0 input, 1 the second, 2 the sixth) in the
    // desktop's file manager, creating it first.
    void BatchQueue(int which);

    // ---- Time shifting (time_shift.cpp) ----
    // n > 0: the content starts n frames later; n < 0: the first -n frames
    // were cut, keeping the value seen at the new first frame.
    // Per-frame list at (c, i, a): elements cut from, or defaults put in front
    // of, a non-empty list.
    int TimeShiftList(int c, int i, int a, int n);
    // Channel keys at (c, i, a), or at (c, i, a, sub) for the deeper form.
    void TimeShiftGenKey(int c, int i, int a, int n);
    void TimeShiftGenKey5(int c, int i, int a, int sub, int n);
    // On/off keys; backward: the channel is read backward.
    void TimeShiftEnableKey(int c, int i, int a, int n, int backward);
    // Per-frame axis-lock words (bits 12-23 mark keys).
    void TimeShiftAxisLocks(int c, int i, int a, int n);
    // Areal or cross maps of a shot; frame numbers leaving 0 .. length - 1 become -1.
    void TimeShiftAreal(ShInt shot, int attr, int n, int length);
    // Everything timed by shot s (time_shift_shot.cpp); the shot's length is
    // the one after the change. The caller brackets it in a transaction.
    // Returns 0.
    int TimeShift(ShInt s, int n);
    void TimeShiftTracker(TkInt t, int n, int length);
    void TimeShiftObject(Pint o, int n);
    void TimeShiftSpline(Spline sp, int n);
    void TimeShiftCurve(int curve, int n);
    void TimeShiftMesh(Mint m, int n);
    // c 1 (a shot) or 10 (a prep set); doubleLength 2 halves the shift.
    void TimeShiftPrepSet(int c, int i, int n, int length, int doubleLength);
    void TimeShiftPhase(int i, ShInt s, int n);
    void TimeShiftNote(int note, ShInt s, int n);

    // ---- Importing points (import_points.cpp) ----
    // Adds an extra point per line "name x y z" or "x y z name" (a name
    // followed by a number or "-" comes first), or "x y z" with the next free
    // "HelperNN" name; coordinates are in the displayed axes. Other lines are
    // skipped and named in the log. 0 when the file cannot be opened, else
    // the close result.
    int ImportHelpers(const char* path);
    // Seeds a tracker per line "x y z name" or "name x y z": the first tracker
    // of that name (case ignored), or a new one on the active object, tracked
    // from the current frame. Each is marked as a seed and selected. Lines
    // that hold no point are skipped and named in the log.
    int ImportTrackers(const char* path);

    // The survey list editor: only a survey shot's list may be edited.
    int EditSurveyFiles(ShInt shot);
    // Edits the list at path (for shot when it is 0 or more); 1 when the
    // edit was accepted, else the list is put back as it was.
    int EditIFLFile(ShInt shot, RString& path);

    // ---- The image-preprocessor dialog (engine/ui/prep_ui.cpp) ----
    // Runs the dialog on the shot as one dialog transaction: 1 when it ended
    // with OK and changed something (one undo step), else 0 with every edit
    // taken back.
    int OpenPrepareUI(HWND window, ShInt shot, int unused);

    // ---- Putting images under shots (engine/ui/shot_open.cpp) ----
    // With a negative shot only asks for a name (1 when one was chosen);
    // else resets the shot from the named (or chosen) images, and unless
    // noEdit runs EditShot. 0 when nothing was chosen or the images fail.
    int OpenShot(ShInt shot, HWND owner, RString* name, int noEdit);
    // The shot settings dialog, changing the images first with changeImages
    // (keeping the tracking in step by frame numbers or timecodes); 1 when
    // the settings were applied.
    int EditShot(ShInt shot, HWND owner, int changeImages, int forceDialog);
    // 0 not applicable, declined or no overlap; 1 applied but the range was
    // left to the user; 2 applied completely.
    int TryToMatchFrames(HWND owner, ChgMatchFrameInfo& before, ChgMatchFrameInfo& after, ShotDialog& dialog,
                         int byTimecode);
    // Opens the right eye beside a left shot (in the caller's transaction):
    // 1 when created, else -1; rightShot -1 unless created.
    int OpenRightShot(HWND owner, ShInt leftShot, ShInt& rightShot, RString* rightName);
    // Sets or clears the shot's separate alpha sequence; 1 when changed.
    int AddAlphaChannel(HWND owner, ShInt shot);
    // 0 nothing or refused, 1 images, 2 a scene file, 3 a "wdl" file.
    int OpenSomething(RString& name, HWND owner);
    // Why a shot's images change: 1897, 1898, 1899, 1 (no choice), 2
    // (Cancel), -1 without dialogs.
    int GetChgShotMode(HWND owner);

    // ---- Current frame, active object, tracker upkeep (current_frame.cpp) ----
    // Clamps f to the active shot (start first, then end) and returns it.
    int SetFrame(int f);
    // Brings shots, frame, play range, views and trackers in line with the store.
    void ReloadAll();
    void SetActiveObject(Pint obj);
    // map: old tracker index -> new index, -1 deleted.
    void RemapTrackers(Tab<int>& map);
    // The listed trackers (each once), or the selected ones when list is null.
    void DeleteSelectedTrackers(Tab<int>* list);
    // Every tracker of the shot's objects that is not golden.
    void DeleteLeadenTrackers(ShInt shot);
    // The undo (51400-51449) and redo (51450-51499) menu commands: steps
    // the store back or forward, then brings the derived state along.
    void SeveralUndoRedo(int commandId);

    // ---- Features of the full application (absent_features.cpp) ----
    // The library build has no user interface and no FBX or Alembic exchange:
    // the interface hooks do nothing and the exchanges answer -99.
    void SetMainTitle();
    void ReloadToolbar(int how);
    void UpdatePanels();
    void FlushDLists();
    void ScrollSolverViewToEnd();
    void MaybeRelaunchAdvLensPanel();
    void AdjustWindows();
    void CamVuExpand();
    void RemoveRedrawNotify(HWND w);
    void AddRedrawNotify(HWND w);
    void UndoRedoMenu();
    void InitMenu();
    void MenuHit(int commandId);
    void UpdateMenuKeys();
    void FillTBar();
    void ReloadPlaybar();
    void Export();
    void ShowTimeBar(int show);
    void SetPanel(int panel);
    void NoPanel();
    void MultiExport();
    void LaunchSceneInfo();
    void XYZPan_Changed();
    void RedrawTBar();
    int RedrAll(int how);                          // 0
    int OpenCleanup(const char* path, int flags);  // 1
    int ReadFBXMesh(const char* path, Mint* mesh);
    int FBXImport(const char* path);
    int FBXExport(const char* path);
    int ABCExport(const char* path);
    // The camera views ("CamVu" windows) among the children of the main
    // client window, then among the floating windows; their number.
    int CamViewList(Tab<CamView*>& out);
    // 1 and the view when the window is of class "CamVu"; else 0 and null.
    static int IsCamVu(HWND w, CamView** view);
    // Rooms (room_manager.cpp): enters the first room of that panel.
    void EnterRoomByPanel(int panel, int keepLayout);
    // Creates the main window (screen_geometry.cpp); null in the library build.
    HWND OpenMainWindow();

    // ---- Background prefetch of the active shot (prefetch_demon.cpp) ----
    // 1 starts the prefetch timer (timer 6 of the main window, 250 ms), 2
    // stops it, 3 and 4 lower and raise the hold count, 5 answers 1 while
    // nothing holds prefetching; anything else answers 0.
    int PrefetchCmd(int command);
    // One pass of the timer: asks the active shot's pipeline for the frames
    // about to be shown.
    void PrefetchDemon();

    // ---- The single selected element (thing.cpp) ----
    // Handles are the caller's to delete.
    Thing* SelectedThing();
    void SelectThing(Thing* t);
    void ZapThing();
    // Deleting an element moves the later ones of its kind down by one: the
    // single selection follows its element, or goes with it. kind is the
    // selection kind of the deleted element (a camera or moving object also
    // carries the check lines on it).
    void ThingDeleted(int kind, int index);
    void CheckLineDeleted(Pint o, int line);
    int AnythingSelected();
    int SelectedThings(Tab<Thing*>& out, int all);
    void FreeSelectedThings(Tab<Thing*>& things);
    Pint GetRelevantObject();

    // ---- Whole-scene transforms (scene_transform.cpp) ----
    int ApplyTransform(Pint o, int frame, double s, const Transform& T, int mode, int meshesFollow);
    void ReScale(double from, double to);
    Pint IndirectFrom(Pint o);

    // ---- Opening and saving scene files ----
    // Replaces the document by the scene file at path and brings it up to the
    // current schema. keepFloating non-zero keeps the floating windows. 0 when
    // the user cancelled at the save prompt or the file could not be read (a
    // new scene then stands in its place, with no file name).
    int PerformOpen(const char* path, int keepFloating);
    // mode 0 saves under the current name (asking only when there is none),
    // any other always asks; 2 also leaves the change count. 1 written, 0
    // cancelled or failed (the reason in save_error_message).
    int PerformSave(int mode);
    // The question before the document is replaced: 0 when the user cancelled.
    int SaveIfChangedOrCancel();
    // Moves the file name to the next numbered version, then culls.
    void NextFileVersion();
    // The move alone (the save culls once the new version is written);
    // false when there is no file name.
    bool AdvanceFileVersion();
    // Deletes the version that falls out of the kept range.
    void CullSceneVersions();
    // Brings prep set p up to date from a file of integer version; the changes made.
    int UpgradePrepSet(int p, int version);
    // Converts old key types of a shot (class 1) or prep set (class 10).
    int UpgradeKeyTypes(int nodeClass, int item);
    // Finds the moved files of the scene; the references rewritten, the ones
    // left unresolved in unresolved.
    int RemapFiles(int& unresolved);
    void RemapFileName(int mode, int& rewritten, int& unresolved, const char* kind, int p0, int p1 = -1,
                       int p2 = -1, int p3 = -1);
    // Converts normalised image coordinates of files older than 2023.01.
    int UpgradeUVs();
    // Scales the first and second values of every key of a channel-key list.
    void UpgradeGenKeyUV(int nodeClass, int item, int attr, double fx, double fy);
    // Renumbers old graph-editor channel entries of the view caches.
    int UpgradeVUCdata(int version);
    // The ladders of the open: scene settings and node classes, then every
    // record (fileVersion the file's year.release); each answers its changes.
    int UpgradeSceneSettings(const char* path, double fileVersion);
    int UpgradeRecords(double fileVersion);
    int UpgradeShot(ShInt j, double fileVersion);
    // Writes (and after a load, reloads) the meshes kept beside the scene:
    // the meshes left out of this save (-1: the user cancelled), and the
    // meshes found nowhere at open (a placeholder box stands in).
    int DeDupeMeshes();
    int ReloadDeDupeMeshes();
    // For a copy written straight from the store, not by the save: a mesh
    // marked as de-duplicated by its open holds its geometry here, which may
    // have changed since its file was written, and the open would take the
    // file's. Such meshes are marked as kept in the scene; call inside a
    // transaction that is taken back after the write. Returns how many.
    int KeepMeshGeometryInScene();
    // Mesh files (engine/mesh/mesh_file.cpp, mesh_obj.cpp): each reader checks
    // the whole file before it touches a mesh; into *mesh when it names one,
    // else a new selected mesh. 1 read (the mesh written back), 0 failed.
    long CreateKBMHeader(Mint m, KBMHeader& out);
    int WriteKBM(Mint m, const char* path);
    int VerifyKBM(Mint m, const char* path);
    int ReadKBM(const char* path, Mint* mesh);
    int ReadOBJ(const char* path, Mint* mesh);
    int ReadDXF(const char* path, Mint* mesh);
    // The point-cloud importer (mesh_lidar.cpp); stores only a complete read.
    int ReadLidar(const char* path, Mint* mesh);
    // The importer of the file's extension (case ignored); 0 for another.
    int ReadMesh(const char* path, Mint* mesh);
    // Names the mesh's vertex-cache file (null: unchanged), axis mode
    // (negative: unchanged) and frame offset (INT_MIN: unchanged) inside the
    // caller's transaction, with undo records that drop the mesh's drawing
    // cache and close unused cache files on undo and redo.
    void SetMeshVtxCacheWithUndo(Mint m, const char* file, int axisMode, int frameOffset);

    // ---- View state ----
    Pint activeObj = 0;
    int curFrame = 0;
    ShInt activeShot = 0;
    int playStart = 0;
    int playEnd = 0;
    // Further play ranges ("playStart1".."playStart4", "playEnd1".."playEnd4").
    int playStarts[4] = {0, 0, 0, 0};
    int playEnds[4] = {1000000000, 1000000000, 1000000000, 1000000000};
    // The document's file; empty while untitled (the open and save code sets it).
    RString fileName;
    uTimer sessionTimer;
    uTimer openTimer;     // restarted by every open
    uTimer versionTimer;  // restarted when a new numbered version begins
    // The numbered version whose start has yet to cull the oldest kept one:
    // the cull waits for that version's first successful write.
    RString versionToCull;
    // Set while a host saves: the file goes to the name the host gave, no
    // numbered version takes its place, no backup is made beside it and
    // every mesh's geometry stays in it.
    int32_t saveUnderNameOnly = 0;
    // Set: output file references are left alone when files are remapped.
    int32_t noQuestions = 0;
    uTimer stepTimer;
    HANDLE event = nullptr;  // auto-reset
    Transform viewTransform{1.0};
    double playRate = 0.001;  // "pbrate"; negative plays backward
    // ---- The supervised tracking run (engine/trackers/tracker_run.cpp) ----
    // Set while the interactive player tracks during playback; directions 0
    // and 1 of RunTrackers run only while it is set.
    int32_t playTracking = 0;
    // Tracks one frame (negative: the current frame) for the listed trackers,
    // or when trackers is null for the active object's (and its stereo
    // partner's) trackers that qualify. direction 0 forward, 1 backward, 2
    // either. Returns the number of automatic keys set.
    int RunTrackers(int direction, int frame, Tab<TkInt>* trackers);
    // 1 when shot s has the active shot's frame width and height.
    int OKtoAlsoTrack(ShInt s, int frame);
    // 1 when an open camera view shows the shot (engine/ui/cam_view.cpp).
    int IsShotInCamView(ShInt s);
    // ---- All camera views (engine/ui/cam_view_nav.cpp, cam_tools.cpp, cam_overlays.cpp) ----
    // The first view that shows the active object; null when none.
    CamView* ActiveCamView();
    // PanToFollow, CamVuFill and ReloadView (0, 0) on every view (no redraw).
    void PanToFollow(int unused);
    void CamVuFill(int mode);
    void ReloadView();
    // The cursor where a camera-view drag began, in window pixels.
    int32_t dragAnchorX = 0, dragAnchorY = 0;
    // The one installed mouse overlay of the camera views; owned.
    CamMouseOverlay* mouseOverlay = nullptr;
    void InstallMouse(CamMouseOverlay* overlay);
    // The selection in one line: a name, two trackers' distance, or a count.
    void SelectionText(RString& out);
    // A 2- or 5-point lasso becomes its rectangle's four corners when the
    // rectangle switch (negative: the instance's) is on.
    void FixLassoShape(Tab<PoinT>& points, int rectangle);
    // The type word of the single selected checkline, in one undo step.
    void CamSetCKLType(int type);
    // A light's marker and rays, and its hit test (ray -1 the light itself).
    void DrawRays(int light, int frame, HDC dc, Map3D& map, int shift);
    int HitRays(IPoint p, int light, int frame, Map3D& map, int shift, int& ray);
    // The visible 3-D curves, when view flag 0x2000 is set.
    void DrawFlexes(HDC dc, int frame, Map3D& map, int shift);
    // The interactive player: non-zero while it runs, 2 asks it to stop.
    int32_t playState = 0;
    // Raised while something must not be disturbed by prefetching.
    int32_t prefetchHold = 0;
    double playScale = 1.0;
    int32_t viewFlags = 0;   // "view_flags"
    int32_t taffyFlags = 0;  // "taffy_flags"
    int32_t burnFlags = 0;   // 4 camera, 1 perspective, 2 preview, 8 saved sequence
    int32_t burnWhat = 0;
    // Display preferences copied at construction.
    int32_t pref66 = 0;
    int32_t startGLCamera = 0;        // 62
    int32_t startGL3D = 0;            // 63
    int32_t swRender = 0;             // 199
    int32_t wholeAffectsMeshes = 0;   // 298, "whole_affects_meshes"
    int32_t affectWhole = 0;          // "affect_whole"
    int32_t searchFromSolved = 0;     // 82
    int32_t keyAllPoints = 0;         // 345
    int32_t keyAllPointsDefault = 0;  // 345 as at construction
    int32_t groupColor = 0;           // 75
    int32_t showPath = 0;             // 338
    int32_t showSeedKeys = 0;         // 365
    int32_t objectColorPath = 0;      // 423
    int32_t timebarBackground = 0;    // 315
    int32_t autoGenerate = 0;         // 73
    int32_t autoSmooth = 0;           // 74
    int32_t showViewportSpacing = 0;  // 447
    double screenOverlayAlpha = 0;    // 490
    int32_t enableZwtCalc = 1;        // "enable_zwt_calc"
    // The cancel flag of every solve, also its failure flag: 0 carry on, any
    // other value stop at the next poll, 2 stop early keeping the solution.
    // Written by the host's thread and polled by the solving thread.
    std::atomic<int> solveCancel{0};
    // Set by each solve: 1 when it ran through and its result is a solution
    // of the shot (points in front, no flips, a real lens, within a few
    // times its trackers' own noise), even if it failed to reach that noise.
    // What is built on a solve (the first-solve clean-up) needs this.
    int32_t solveHeld = 0;
    // Set by a solve (runs again included) whose automatic start found no
    // frame pair with the perspective its threshold asks and picked its
    // frames anyway: the shot shows little perspective. Cleared by each
    // solve that is not a run again.
    int32_t startLittlePerspective = 0;
    // Set by each clean-up without dialogs: how many trackers its error
    // limit deletes that it kept because the solve needs them.
    int32_t cleanupSpared = 0;
    // Set by a solve that passed but, after its runs again, still misses its
    // trackers by more than their jitter (from third differences), whether
    // the first solve stands or a run again replaced it: through a given
    // lens that can be a false minimum.
    int32_t solveAboveJitter = 0;
    // How many times that jitter the error of the solve handed back is, a
    // kept run again's too, where it passed above the jitter; 0 otherwise.
    double solveMissOverJitter = 0;
    // Set by the road while it refines a camera once only to see how well
    // another lens meets its trackers: whatever its judgement, that solve
    // runs nothing again.
    int32_t solveRunsNoneAgain = 0;
    // Set by the road while it solves a camera again from a barrel: an
    // automatic start takes the quadratic distortion it is to find from the
    // lens as stored, where it otherwise starts from none.
    int32_t startFromStoredDistortion = 0;
    // Set by a solve that failed because its trackers all move as a camera
    // turning about its centre would move them: nothing told its travel.
    // Cleared by each solve that is not a run again.
    int32_t solvePathUntold = 0;
    // Set by a solve that passed and then failed because its run again
    // from every field of view met the trackers as well on a path turning
    // this many degrees otherwise (0 when none did), with the two errors
    // (hpix, the run again's first). Cleared by each solve that is not a
    // run again.
    double solveOtherPathDeg = 0;
    double solveOtherPathHpix[2] = {0, 0};
    // Progress of the long frame runs (blip detection, linking): the frame
    // being worked on, the offset added when it is shown and the fraction
    // done, for display only (every worker writes them; the last write wins);
    // and the stop flag, which the host's progress callback sets to 1 and the
    // runs poll before each frame. The solver's failures never touch it.
    std::atomic<int> progressFrame{0};
    std::atomic<int> progressBias{0};
    std::atomic<float> progressFraction{0};
    std::atomic<int> progressStop{0};
    // The run flag: non-zero while a long tracker run (fine-tuning) goes on;
    // 2 asks it to stop at its next frame (hierarchy tracking failed).
    std::atomic<int> runFlag{0};
    // The scene solve: through the phase graph when one is selected or
    // rooted, else the whole scene. 1 when the solve succeeded.
    int SolveScene();
    // Unsolves the object's path from the end (mode 0, count frames), the
    // start (1), the play range (2) or no range (3), with the trackers and
    // frames that lose their support (engine/solver/driver/unsolver.cpp).
    // 1 with the report in text; 0 when the object has no path keys (text
    // unchanged). The caller holds the undo transaction.
    int Unsolve(Pint object, int count, int mode, int everywhere, int minFrames, int minTrackers,
                RString& text);
    // Re-places one or both cameras of the stereo pair of shot over real
    // frames first .. last so that they show the wanted six stereo values:
    // direction > 0 the right camera from the left, < 0 the left from the
    // right, 0 both about their middle; flags 1 seed keys, 2 solved keys;
    // valueSource picks channel or actual values (negative: all channel).
    void StereoPanSet(ShInt shot, int first, int last, int direction, int flags, int valueSource);
    int32_t solvePhase = -1;  // phase to solve; -1 the root phase
    int32_t phaseRerun = 0;   // 1 rerun the chosen phase, 2 every phase
    // Non-zero asks the whole-scene solve for the first-solve treatment; the
    // solve then overwrites it with the scene's autoplace setting, which the
    // pass-through phase reports as its run-autoplace flag (6).
    int32_t initialSolve = 0;
    // The tracker clean-up on object o with the scene's settings and no
    // dialogs; appends its report (lines ended by line feeds). 1 when it ran.
    int CleanupWithoutUI(Pint o, RString& report);
    // ---- Finalizing trackers (engine/trackers/finalize.cpp) ----
    // The modal Finalize Trackers dialog: its result is accepted as the undo
    // step "Finalize Trackers", a cancel undoes every preview.
    void LaunchFinal();
    // Recomputes the selected trackers from the dialog's values when forced
    // or in live preview.
    void RecalcFinal(HWND dialog, int force);
    // Stores the four settings on the active object, then unlocks, freezes
    // and finalizes each selected tracker. Opens no transaction.
    void FinalizeSelected(const FinalizeSettings& settings);
    // The same as one undo step "Finalize Trackers" (inside the caller's
    // transaction when one is open); the number of trackers finalized.
    int FinalizeTrackers(const FinalizeSettings& settings);
    // Freezes t's enable state into its stored history.
    void PrepDone(TkInt t);
    // Filters, gap-fills and writes back t's valid positions of first ..
    // last, then locks it.
    void TrkFinalize(TkInt t, int halfWidth, int largestGap, int fitWindow, double strength, int first,
                     int last);
    // Appends the filtered sample of path[i].
    void TrkFilter(Tab<TrackerKey>& path, int i, int halfWidth, double strength, Tab<TrackerKey>& out);
    // Appends path[i] and, when the gap to path[i + 1] is fillable, its
    // fitted samples; i + 1 must be a valid index.
    void TrkGapFill(Tab<TrackerKey>& path, int i, int largestGap, int fitWindow, Tab<TrackerKey>& out);
    // Tool members whose roles belong to the views.
    int32_t toolMode = 9;
    int32_t toolTarget = -1;
    int32_t currentLayout = -1;
    // Rooms (named workspaces) as RoomManager keeps them, owned, in room-bar
    // order, and the active one's index (-1 none).
    Tab<RoomSpec*> rooms;
    int32_t activeRoom = -1;
    int32_t curPanel = -1;  // the side panel shown; -1 none
    int32_t timeBarShown = 1;
    // The live panes of the current layout, inside the main client window.
    Tab<LivePane> panes;
    HWND mainClient = nullptr;
    Tab<HWND> floatingWindows;  // not owned
    int32_t scaleShift = 0;
    AlphaBitmap* paneHeaderImage = nullptr;  // owned
    HWND statusWindow = nullptr;             // the status line; null in the library build
    HWND batchWindow = nullptr;              // the batch progress window; null when closed
    int32_t libraryForm;

    // ---- Green-screen panel (engine/autotrack/green_panel.cpp) ----
    // Opacity (0..1) of the key overlay in the camera view, the matte shown in
    // its place, and the colour-picking mode; the panel's window, whether it
    // is open and the spinner being dragged (0 none).
    double greenScreenAlpha = 0.5;
    int32_t showGreenScreenMatte = 0;
    int32_t eyedropper = 0;
    HWND greenPanel = nullptr;
    int32_t greenPanelOpen = 0;
    int32_t greenDragSpinner = 0;
    // What the panel's controls show: the seven spinners (luma, chroma, hue,
    // hue tolerance, radius, coverage, opacity), the enable box, the matte and
    // eyedropper buttons and the swatch colour (0x00BBGGRR, also the colour
    // the user picked when the swatch reports a change).
    struct GreenPanelControls {
        double spin[7] = {0, 0, 0, 0, 0, 0, 0};
        int32_t enable = 0, matte = 0, eyedropper = 0;
        int32_t swatch = 0;
    } greenControls;
    // The panel's per-window state ("greenScreenAlpha", "showGreenScreenMatte",
    // "eyedropper", "placement"), kept by the global cache manager.
    VuCache& GreenPanelState();
    // Opens the panel, or closes it when open; switching keying on first sets
    // the shot up from the active frame in one undo step.
    void LaunchGreenDialog();
    void InitGreenPanel(HWND panel);
    // A command of the panel by control id and notification code.
    void GreenPanelCommand(HWND panel, int id, int code);
    // Loads every control from the active shot and the view state.
    void GreenPanelChanged(HWND panel);
    // A spinner's notification word (id and kSpin* events) with its value.
    void GreenSpinner(HWND panel, unsigned long notification, double value);
    // The view state into the panel's cache, and the panel's destruction.
    void SaveGreenPanel();
    void GreenPanelDestroyed();

    // ---- Tracker clean-up panel (engine/trackers/cleanup_panel.cpp) ----
    // Opens the panel by the process-wide panel state: modal from no panel
    // or on its way back, floating on its way there; while one is open it
    // only beeps.
    void LaunchCleanup();
    // The panel's per-window state ("placement"), kept by the global cache manager.
    VuCache& CleanupVuCache();

    // ---- Hold-region panel (engine/solver/driver/hold_prep_tool.cpp) ----
    // Its per-window state ("placement", window id 40248, kept by the global
    // cache manager) and the spinner being dragged (0 none).
    VuCache& HoldPanelState();
    int32_t holdActiveSpinner = 0;

    // ---- Fine-tuning (engine/trackers/fine_tune.cpp) ----
    // The open Fine-tune Trackers panel, null when closed, and its per-window
    // state ("ftune_do_selected", "ftune_make_gold", "placement"), kept by
    // the global cache manager.
    HWND fineTunePanel = nullptr;
    VuCache& FineTunePanelState();
    // Fine-tunes the trackers of o (or the selection) through the progress
    // dialog: 1 when it ran to the end, 0 when it was cancelled, -1 when it
    // could not run.
    int PerformFineTuning(HWND parent, Pint o, int selectedOnly, int makeGolden);
    // Opens the Fine-tune Trackers panel, or closes it when open.
    void LaunchFineTune();
    // Attaches a panel's tool tips from a table ending with id 0 (null panel:
    // the main panel), with the buttons' keyboard shortcuts appended when
    // withShortcuts is non-zero; always null.
    HWND PanelTips(const ToolTip* tips, HWND panel, int withShortcuts);
    // Sets both tips of a control of panel window number panel (0 to 15).
    void ModifyTip(int panel, int id, const char* tip, const char* longTip);
    // The panel windows by number, and the main panel; not owned.
    HWND panelWindows[16] = {};
    HWND mainPanelWindow = nullptr;

    // ---- Vertex weight map dialog and hierarchy panel spinners
    // (engine/hierarchy/arb_vtxmap_dialog.cpp, arb_panel_spinners.cpp) ----
    // They act on the selected moving object and do nothing useful otherwise.
    // The dialog is one dialog transaction ("Vertex Weight Map dialog").
    void LaunchVtxMapDialog();
    void InitVtxMapPanel(HWND dialog);
    void VtxMapPanelCommand(HWND dialog, int id, int code, LPARAM lParam);
    // Spinner handlers of the hierarchy tracking panel: bits are the
    // spinner's kSpin* events, spinner its control window.
    void ArbTrackPanelGenSpinner(HWND panel, int id, int bits, HWND spinner);
    void ArbTrackPanelSpinner(HWND panel, int id, int bits, HWND spinner);
    // The application's button image set (null in the library build: buttons
    // keep no images) and the vertex weight map dialog's tool-tip window.
    BunchaBtn* buttonImages = nullptr;  // not owned
    HWND vtxMapTipWindow = nullptr;

    // ---- Coalescing trackers (engine/trackers/coalesce.cpp, coalesce_close.cpp) ----
    // The per-window state of the Coalesce Nearby Trackers dialog and of the
    // Coalesce Closest panel, kept by the global cache manager. The open
    // Coalesce Closest panel, null when closed.
    VuCache& CoalescePanelState();
    VuCache& CoaClosePanelState();
    HWND coaClosePanel = nullptr;
    // Opens the Coalesce Closest panel, or asks it to close when open.
    void LaunchCoalesceClosest();

    // ---- Tracker clean-up (engine/trackers/cleanup.cpp) ----
    // Trackers the views blink, and the flash request: the library has no
    // views, so a request is only recorded.
    Tab<TkInt> flashTrackers;
    int32_t flashRequests = 0;
    void Flash();

    // ---- Adding more trackers (fruitful.cpp) ----
    // "Add many more trackers" on a solved camera or object, with a lasso
    // (normalised image points) drawn on lassoFrame, or none. With a parent
    // window the settings panel decides; without one the remembered settings
    // run at once. The trackers added (0 when stopped or cancelled), in one
    // undo step.
    int BeFruitful(Pint object, int lassoFrame, Tab<PoinT>& lasso, HWND parent);

    // ---- Lens grid points (engine/lens/lens_grid_find.cpp) ----
    // One tracker of object on every point of a calibration grid in frame:
    // checkerboard corners (checkerboard nonzero) or dark dots, refined onto
    // the points, duplicates deleted. Clears the tracker selection. The number
    // of trackers kept; 0 when none was found or the frame has no image.
    int LensGridFind(Pint object, int frame, int checkerboard);

    // ---- Distortion-map (UV map) images (engine/lens/uv_map_gen.cpp, uv_map_writers.cpp) ----
    // The map of one frame in the preprocessor's geometry: direction 0 the
    // undistort map (the prepared image's size, positions in the raw image),
    // 1 the redistort map (the raw image's size, positions in the prepared
    // one); alpha mode 0 none, 1 an alpha plane, 2 an alpha plane with black
    // invalid pixels. A new buffer for the caller (null when the shot has no
    // image size), the map's pixel aspect in *pixelAspect.
    ImgBuffer* GenUVMap16(ShInt shot, int frame, int direction, int alphaMode, double* pixelAspect);
    // clip 0 keeps positions outside the target image (B = 1 marks them).
    ImgBuffer* GenUVMapFloat(ShInt shot, int frame, int direction, int alphaMode, int clip,
                             double* pixelAspect);
    // One map file in the pixel format the preferences give its file type; 1 on success.
    int WriteUVMap(ShInt shot, int frame, const char* path, int direction, int clip);
    // The undistort map and its redistort companion of the current frame.
    int WriteUVMapDriver(int reuse);
    // A numbered map sequence over the shot's frames, written in the
    // background: 1 when every frame was written, 0 when cancelled or a write failed.
    int WriteUVMapSeq(HWND window, ShInt shot, const char* path, const char* compression, int direction,
                      int isFloat, int alphaMode, int clip);
    int WriteUVMapSeqDriver(HWND window, int direction);

    // ---- Lens grid analysis (engine/lens/lens_grid_run.cpp) ----
    // Names the grid trackers of args.object, fits the lens to them over the
    // frames where most of the grid is tracked and applies it to the shot, as
    // one undo step, under the progress dialog. 1 with result filled; 0 when
    // the analysis stopped, was cancelled or its preset could not be written.
    int AnalyzeLensGrid(HWND parent, LensGridArgs& args, LensGridResult& result);
    // 1 while a long-running worker (the lens grid analysis) has the document.
    std::atomic<int> backgroundWork{0};

    // ---- Owned engine objects (null when none) ----
    CRITICAL_SECTION solverMessageLock{nullptr};
    Crank* crank = nullptr;
    std::function<void(const char*)> messageCallback;
    // ---- The solver message path (engine/solver/driver/solver_messages.cpp) ----
    // The solver window, or null (the library build has none).
    HWND solverWnd = nullptr;
    // Non-zero: the pre-solve checks ask nothing and take the prompt's
    // default (an Indirectly object still fails, seed points go on).
    int32_t noPrompt = 0;
    // Lines waiting for the solver window, owned copies; guarded by
    // solverMessageLock.
    Tab<char*> messageQueue;
    uTimer messageTimer;  // restarted by every flush
    // Hands text to the host's callback and, with a solver window, queues it
    // and appends it to the scene's solver log. Any thread.
    void EnqueueMessage(const char* text);
    // Asks the solver window to show the queued lines.
    void FlushMessages();
    // The solver window's handler of that request.
    void DisplayMessages();
    // Frees every queued line; the queue's storage stays.
    void FreeMessageBuffers();
    // Trackers needed per frame for the object's solver mode and lens:
    // recommended and minimum on ordinary frames, then on tripod or hold frames.
    void ReqdTrackers(Pint o, int& recommended, int& minimum, int& tripodRecommended, int& tripodMinimum);
    Scene* otherScene = nullptr;
    // Step counts of the undo and redo menu items; empty until a menu fills it.
    Tab<int32_t> undoMenuSteps;
    // One drawing cache per mesh index; null slots are built on demand.
    Tab<GMCache*> meshCaches;
    // The mesh's cache for the frame, rebuilt when the mesh no longer matches
    // it; null for an index outside the scene's meshes or when memory ran out.
    GMCache* GetGMCache(Mint mesh, int frame);
    XMLNode* xmlState = nullptr;   // one reference held
    XMLNode* xmlState2 = nullptr;  // one reference held
    HANDLE drawDib = nullptr;
    FraggleBuffer* fraggle = nullptr;
    // The window's drawing buffer, sized to its client area over a bitmap the
    // buffer owns (the previous one is released); null for a side above 32767.
    FraggleBuffer* PrepareFraggle(HWND w);
    OffScreen* offScreen = nullptr;
    HGDIOBJ drawObjects[3] = {nullptr, nullptr, nullptr};
    AlphaBitmap* alphaBitmaps[3] = {nullptr, nullptr, nullptr};
    HMENU mainMenu = nullptr;
    HMENU mainSubMenu = nullptr;  // part of mainMenu

    // ---- Links, seeds and reports (tracker_links.cpp, tracker_reports.cpp) ----
    // Links the one selected tracker to target: within one object as a
    // distance constraint (flag 0x4 also measures the distance), across the
    // eyes of a stereo pair as a named stereo pair, across other objects as
    // a cross-link held in all three axes. target < 0 clears the link.
    // Nothing happens unless exactly one tracker is selected and it is not
    // the target.
    void SetLink(TkInt target, unsigned long flags);
    // The time bar's colour of every frame 0 .. the clamped end of [first,
    // last + 1], from how many of the active object's trackers are followed
    // to the next frame: colours[0] outside the range, then 1 below the
    // minimum count, 2 below the required one, 3 below the safe count of
    // preference 46, 4 at or above it.
    void GetBackgroundColor(int first, int last, int const* colours, Tab<int>& out);
    // The trackers of the bar graph, in its order. sortMode < 0 and source < 0
    // take the settings below; object < 0 is the active object. source 0
    // lists the object's trackers, 9999 those already in list, any other the
    // selection.
    void BarGraphList(Tab<TkInt>& list, Pint object, int sortMode, int source);
    // Bar-graph settings; group by colour is groupColor.
    int32_t barSortMode = 2;    // "sort_alpha": 0 first frame, 1 length, 2 name, 3 error
    int32_t barListSource = 0;  // "only_selected"

protected:
    // A file may hold a phase graph with a loop, which no edit makes: it is
    // cut on every load (phase_access.cpp), not only when a scene is opened.
    void AfterLoad() override;
    // Undo and redo rewrite mesh records behind the mesh facade's setters:
    // every mesh drawing cache is dropped (mesh_access.cpp).
    void AfterUndoRedo() override;
};

// The facades reach their engine object. Not for use while the CvxI is being
// built or torn down.
inline CvxI& ShotAccess::App() { return static_cast<CvxI&>(*this); }
inline const CvxI& ShotAccess::App() const { return static_cast<const CvxI&>(*this); }
inline CvxI& TrackerAccess::App() { return static_cast<CvxI&>(*this); }
inline const CvxI& TrackerAccess::App() const { return static_cast<const CvxI&>(*this); }
inline CvxI& BlipAccess::App() { return static_cast<CvxI&>(*this); }
inline const CvxI& BlipAccess::App() const { return static_cast<const CvxI&>(*this); }
inline CvxI& ObjectAccess::App() { return static_cast<CvxI&>(*this); }
inline const CvxI& ObjectAccess::App() const { return static_cast<const CvxI&>(*this); }
inline CvxI& SceneAccess::App() { return static_cast<CvxI&>(*this); }
inline const CvxI& SceneAccess::App() const { return static_cast<const CvxI&>(*this); }
inline CvxI& NoteAccess::App() { return static_cast<CvxI&>(*this); }
inline const CvxI& NoteAccess::App() const { return static_cast<const CvxI&>(*this); }
