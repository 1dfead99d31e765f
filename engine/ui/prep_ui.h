#pragma once
// The image-preprocessor dialog: its state object PrepUI, the process-wide
// working copy of the shot camera's checklines that the dialog edits in the
// raw image's coordinates, the undo records of checkline edits and of shot
// revalidation, and the read facade through which camera views see the
// working checklines while the dialog is open.
//
// The stored checklines live in the prepared image's UV coordinates; the
// working set holds them in the raw (source) image's, so that an edit of the
// preprocessing does not drag the lines along. Only one dialog is open at a
// time (openPrepUI).

#include <cstdint>

#include "engine/platform/rect.h"
#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"
#include "engine/scenedb/undo_list.h"
#include "engine/ui/time_scrub.h"
#include "engine/ui/ui_lists.h"

class CvxI;
class ImgBuffer;
class Scene;
class ROIalyzer;
class Spinner;

// Dialog items of the preprocessor dialog, its template and the reload
// message its preview and extra panel windows take.
constexpr int kPrepDialogTemplate = 197;
constexpr int kPrepFrameSpinner = 1394;
constexpr int kPrepSetCombo = 1400;
constexpr UINT kPrepReloadMessage = 4013;
// Undo text of an accepted preprocessor dialog.
constexpr const char* kPrepDialogUndo = "Image Preprocessing";

class PrepUI : public TimeScrub {
public:
    // Loads the checklines of the shot's camera into the working set.
    PrepUI(CvxI* engine, ShInt shot);
    ~PrepUI() override;
    PrepUI(const PrepUI&) = delete;
    PrepUI& operator=(const PrepUI&) = delete;

    // The frame spinner's value rounded (the engine's current frame when the
    // dialog has no spinner).
    int TimeScrubFrame() override;
    void TimeScrubSetFrame(int frame) override;
    void TimeScrubRedraw() override;

    // images non-zero: in source frames (field-interlaced shots show two
    // images per frame).
    int PrepUICurFrame(int images);
    // Refills the prep-set combo box and asks the preview and extra panel to reload.
    void PrepUIUpdate();
    void PrepUIReview(int quietArg);
    // Rebuilds the analyzer for the dialog's frame (window given) or the
    // engine's current frame (null), and records the display aspect.
    void SetupCoord(HWND w, int flags);
    void LoadCheck();
    // Writes back only what moved by more than kCheckWriteTolerance.
    void SaveCheck();
    // An UndoValidateShot into the open transaction; now non-zero also
    // revalidates (or rebuilds) the shot's frames at once.
    void ValidateShot(int now, int flush);
    // Around a change that rebuilds the panel's fields (a new lens type): 0
    // before it, 1 after, when the panel is refilled from the shot.
    void MaybeResetPanel(int after);
    // Selects the panel's page and refills it.
    void PrepSetPanel(int page);
    int PanelPage() const { return panelPage; }

    CvxI* engine;
    ShInt shot;
    HWND dialog = nullptr;
    HWND imageView = nullptr;
    HWND preview = nullptr;
    HWND extraPanel = nullptr;
    double viewFactor = 0.7;
    int32_t viewValues[2] = {400, 400};
    int32_t outputView = 1;
    int32_t reviewMode = 2;
    int32_t viewOption = 1;
    RECT coordRect{0, 0, 0, 0};
    int32_t preApply = 0;
    ROIalyzer* analyzer = nullptr;
    double displayAspect = 0;
    void* work = nullptr;
    int32_t quiet = 0;
    ImgBuffer* reviewImage = nullptr;
    int32_t panelPage = 0;
    // The frame spinner the dialog made for its item, when the template had
    // no spinner object on it.
    Spinner* ownedSpinner = nullptr;
};

// The dialog that is open; null when none.
extern PrepUI* openPrepUI;

// An end moved by at most this much (Euclidean, UV units) is not written back.
constexpr double kCheckWriteTolerance = 5e-6;

// The working set's editing state as one value.
struct PrepCheckState {
    int32_t edit0 = 0, edit1 = 0, selection = -1;
    int32_t count = 0;
    PrepCheck* records = nullptr;  // owned copy
};

class PrepCheckUndo : public IUndo {
public:
    // Copies the working set as it is now: made just before an edit of it.
    PrepCheckUndo();
    ~PrepCheckUndo() override;
    PrepCheckUndo(const PrepCheckUndo&) = delete;
    PrepCheckUndo& operator=(const PrepCheckUndo&) = delete;
    // The first call also captures the state after the edit.
    void Undo() override;
    void Redo() override;
    void Name(RString& out) override;
    int64_t Size() override;

    // edit0 is kAfterNotCaptured until the first Undo.
    static constexpr int32_t kAfterNotCaptured = -1000;
    PrepCheckState before, after;
};

class UndoValidateShot : public IUndo {
public:
    // when 0 acts on undo, non-zero on redo; flush non-zero rebuilds the
    // shot's frame cache, else only validates it.
    UndoValidateShot(CvxI* engine, ShInt shot, int when, int flush);
    void SetNeeded(int n) { needed = n; }
    void Undo() override;
    void Redo() override;
    void Name(RString& out) override;
    int64_t Size() override { return 32; }

    CvxI* engine;
    ShInt shot;
    int32_t when;
    int32_t needed = 1;
    int32_t flush;
    // Unique per record made in the process: a caller that keeps a record
    // to change later finds it again in the undo list by this, since the
    // undo limits may have destroyed it meanwhile.
    uint64_t serial;

private:
    void Act();
};

// The record of that serial inside an accepted step of the store's undo
// list; null when none is kept there.
UndoValidateShot* FindValidateRecord(Scene& store, uint64_t serial);

// What camera views read of an object's checklines: the working set while
// the dialog is open on the object's shot, else the stored lines. The
// results are in the stored (prepared UV) coordinates either way.
class PrepCheckOverlay {
public:
    PrepCheckOverlay(CvxI* engine, Pint object);
    ~PrepCheckOverlay();
    PrepCheckOverlay(const PrepCheckOverlay&) = delete;
    PrepCheckOverlay& operator=(const PrepCheckOverlay&) = delete;

    int NCheck(Pint o) const;
    void GetCheckEnd(Pint o, int line, int end, PoinT& out) const;
    int GetCheckType(Pint o, int line) const;
    // line and part (-1 whole line, 0 or 1 an end); both -1 when nothing of
    // this object is selected.
    void GetSelection(int& line, int& part) const;

    CvxI* engine;
    ROIalyzer* analyzer = nullptr;
    Pint object;
};

// The dialog's procedure: OK saves the working checklines and ends with 1,
// Cancel ends with 2.
INT_PTR PrepDlgProc(HWND dialog, UINT message, WPARAM p1, LPARAM p2);
