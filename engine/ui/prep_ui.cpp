/*
 * Runs the modal preprocessor dialog and carries checklines between the scene and a shared working
 * list. OpenPrepareUI opens a dialog-level undo group and builds a PrepUI, whose constructor warps
 * the stored lines into prepCheckList; PrepDlgProc then drives it, and OK warps them back through
 * SaveCheck. While openPrepUI is set, PrepCheckOverlay answers from that list instead of the
 * scene. PrepCheckUndo swaps the list's whole contents, and UndoValidateShot repeats a shot's
 * revalidation on undo or redo. The ROIalyzer must exist before lines are warped, so both load and
 * save begin with SetupCoord.
 */
#include "engine/ui/prep_ui.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/images/frame_desc.h"
#include "engine/images/img_buffer.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_geometry.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/undo_records.h"
#include "engine/ui/spinner.h"

// OpenPrepareUI sets this before the dialog runs and clears it before the final redraw and the
// delete.
PrepUI* openPrepUI = nullptr;

namespace {

constexpr UINT kInitDialog = 0x0110;
constexpr UINT kComboReset = 331, kComboSelect = 334;
constexpr int kOk = 1;
// Full chains of the preprocessor geometry: final to source, and back.
constexpr int kWarpFinalToSource = kWarpFinToSrc | kWarpStab | kWarpLens | kWarpPad;
// The same three stages without the kWarpFinToSrc bit, which is what selects the direction.
constexpr int kWarpSourceToFinal = kWarpStab | kWarpLens | kWarpPad;
constexpr const char* kPrepSetCommands[] = {"Delete", "Rename/Alter", "Reset", "New Prepset", "No prepset"};
// The index of "No prepset" in the list above; stored prep sets follow from row 5, so the two must
// change together.
constexpr int kNoPrepSetRow = 4;

// The caller owns the result and deletes it.
ROIalyzer* AnalyzerAt(CvxI& app, ShInt shot, int frame, int flags) {
    FrameDesc fd(app, shot, frame, kFrameDescFull);
    return new ROIalyzer(fd, WhichFieldDesc(frame, app.GetShotIntlc(shot), nullptr), app.GetRawWidth(shot),
                         app.GetRawHeight(shot), flags);
}

void Capture(PrepCheckState& s) {
    s.edit0 = prepCheckEdit[0];
    s.edit1 = prepCheckEdit[1];
    s.selection = prepCheckSelection;
    // An earlier copy is released first, so s must hold either null or a block from a previous
    // Capture. If the allocation fails, count drops to 0 and never promises records that are not
    // there.
    std::free(s.records);
    s.records = nullptr;
    s.count = prepCheckList.Count();
    if (s.count > 0) {
        s.records = static_cast<PrepCheck*>(std::malloc(sizeof(PrepCheck) * size_t(s.count)));
        if (s.records)
            std::memcpy(static_cast<void*>(s.records), prepCheckList.Addr(0),
                        sizeof(PrepCheck) * size_t(s.count));
        else
            s.count = 0;
    }
}

void Restore(const PrepCheckState& s) {
    prepCheckEdit[0] = s.edit0;
    prepCheckEdit[1] = s.edit1;
    prepCheckSelection = s.selection;
    // The list is resized before the copy, which needs the room. The saved records stay with s, so
    // the same state can be restored again and again.
    if (!prepCheckList.SetCount(s.count)) return;
    if (s.count > 0)
        std::memcpy(static_cast<void*>(prepCheckList.Addr(0)), s.records,
                    sizeof(PrepCheck) * size_t(s.count));
}

double Distance(const PoinT& a, const PoinT& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

// ---------------------------------------------------------------- PrepUI

PrepUI::PrepUI(CvxI* app, ShInt s) : engine(app), shot(s) { LoadCheck(); }

PrepUI::~PrepUI() {
    if (reviewImage) reviewImage->OptRelease();
    delete analyzer;
    std::free(work);
    if (ownedSpinner) {
        // The window may be gone, or its user data may name another spinner by now. The pointer is
        // cleared only if it is still this one, before the object it names is deleted.
        if (IsWindow(ownedSpinner->window) &&
            GetWindowLongPtr(ownedSpinner->window, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(ownedSpinner))
            SetWindowLongPtr(ownedSpinner->window, GWLP_USERDATA, 0);
        delete ownedSpinner;
    }
}

int PrepUI::TimeScrubFrame() {
    // Rounding takes 11.6 to frame 12, where a plain cast would give 11.
    if (Spinner* s = dialog ? GetSpinner(dialog, kPrepFrameSpinner) : nullptr)
        return static_cast<int>(std::lround(s->value));
    return engine->curFrame;
}

void PrepUI::TimeScrubSetFrame(int frame) {
    // Both are set because TimeScrubFrame reads the spinner, while the overlay and SetupCoord
    // without a window read the engine's frame.
    if (Spinner* s = dialog ? GetSpinner(dialog, kPrepFrameSpinner) : nullptr) s->Set(frame);
    engine->SetFrame(frame);
}

void PrepUI::TimeScrubRedraw() {
    PrepUIUpdate();
    PrepUIReview(0);
}

int PrepUI::PrepUICurFrame(int images) {
    const int f = TimeScrubFrame();
    // With a GetDoubleLength of 2, frame 7 is image 3. The lower bound of 1 prevents a division by
    // zero.
    return images ? f / std::max(1, engine->GetDoubleLength(shot)) : f;
}

void PrepUI::PrepUIUpdate() {
    if (dialog) {
        SendDlgItemMessage(dialog, kPrepSetCombo, kComboReset, 0, 0);
        for (const char* command : kPrepSetCommands)
            SendDlgItemMessage(dialog, kPrepSetCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(command));
        const int active = engine->GetCurrentPrepSet(shot);
        // own counts just this shot's sets, as the combo box lists no others. If sets 0 and 2 are
        // this shot's and 2 is active, own is 1 there and the row is 4 + 1 + 1 = 6. Without a
        // match the row stays on "No prepset".
        int row = kNoPrepSetRow, own = 0;
        for (int set = 0, n = engine->NPrepSet(); set < n; set++) {
            if (engine->GetPrepSetShot(set) != shot) continue;
            RString name;
            engine->GetPrepSetName(set, name);
            SendDlgItemMessage(dialog, kPrepSetCombo, CB_ADDSTRING, 0,
                               reinterpret_cast<LPARAM>(static_cast<const char*>(name)));
            if (set == active) row = kNoPrepSetRow + 1 + own;
            own++;
        }
        SendDlgItemMessage(dialog, kPrepSetCombo, kComboSelect, WPARAM(row), 0);
    }
    if (preview) SendMessage(preview, kPrepReloadMessage, 0, 0);
    if (extraPanel) SendMessage(extraPanel, kPrepReloadMessage, 0, 0);
}

void PrepUI::PrepUIReview(int quietArg) {
    if (imageView) {
        InvalidateRect(imageView, nullptr, 0);
        UpdateWindow(imageView);
    }
    if (extraPanel) SendMessage(extraPanel, kPrepReloadMessage, 0, 0);
    // Review mode 2 redraws the views even when quiet is asked for; in other modes both quiet
    // flags must be 0.
    if (reviewMode == 2 || (quietArg == 0 && quiet == 0)) engine->RedrAll(0);
}

void PrepUI::SetupCoord(HWND w, int flags) {
    if (w) GetClientRect(w, &coordRect);
    preApply = engine->GetShotPreApply(shot);
    const int frame = w ? PrepUICurFrame(0) : engine->curFrame;
    // Each call replaces the analyzer, so a pointer to it must not be kept across SetupCoord.
    delete analyzer;
    analyzer = AnalyzerAt(*engine, shot, frame, flags);
    // preApply wins over outputView: with it set, the source aspect is used whichever view is
    // chosen.
    displayAspect = preApply ? analyzer->srcAspect : outputView ? analyzer->finAspect : analyzer->padAspect;
}

void PrepUI::LoadCheck() {
    // The constructor calls this before a dialog window exists, hence the null window and the
    // engine's current frame.
    SetupCoord(nullptr, 0);
    prepCheckEdit[0] = 0;
    prepCheckEdit[1] = -1;
    const Pint camera = engine->GetShotCamera(shot);
    // A shot without a camera has a negative handle and loads as an empty set. If the list cannot
    // grow it is emptied, and the loop below runs over the count it really has.
    const int n = camera >= 0 ? engine->NCheck(camera) : 0;
    if (!prepCheckList.SetCount(n)) prepCheckList.ZeroCount();
    for (int i = 0; i < prepCheckList.Count(); i++) {
        PrepCheck& r = prepCheckList[i];
        PoinT* ends[2] = {&r.end0, &r.end1};
        for (int e = 0; e < 2; e++) {
            PoinT stored;
            engine->GetCheckEnd(camera, i, e, stored);
            // An end the geometry cannot map stays where it is stored.
            if (!analyzer->WarpDynamic(kWarpFinalToSource, stored, ends[e])) *ends[e] = stored;
        }
        r.type = engine->GetCheckType(camera, i);
    }
}

void PrepUI::SaveCheck() {
    // The analyzer is rebuilt because the preprocessing may have changed since the load. Source
    // positions are then mapped through the present geometry, which keeps the lines on the same
    // image features.
    SetupCoord(nullptr, 0);
    const Pint camera = engine->GetShotCamera(shot);
    if (camera < 0) return;
    const int n = prepCheckList.Count();
    if (engine->NCheck(camera) != n) {
        // Deleting from the end keeps the remaining indices valid. With the counts equal again,
        // working line i is stored as line i.
        for (int i = engine->NCheck(camera) - 1; i >= 0; i--) engine->DeleteCheck(camera, i);
        for (int i = 0; i < n; i++) engine->NewCheck(camera);
    }
    for (int i = 0; i < n; i++) {
        const PrepCheck& r = prepCheckList[i];
        const PoinT* ends[2] = {&r.end0, &r.end1};
        for (int e = 0; e < 2; e++) {
            PoinT final, stored;
            // An end that does not map back is not written: the stored one is kept.
            if (!analyzer->WarpDynamic(kWarpSourceToFinal, *ends[e], &final)) continue;
            engine->GetCheckEnd(camera, i, e, stored);
            // Warping there and back leaves small rounding errors, and writing them would make an
            // undo step of an untouched line. A difference of 3e-6 is ignored; 2e-5 is written.
            if (Distance(final, stored) > kCheckWriteTolerance) engine->SetCheckEnd(camera, i, e, final);
        }
        if (engine->GetCheckType(camera, i) != r.type) engine->SetCheckType(camera, i, r.type);
    }
}

void PrepUI::ValidateShot(int now, int flush) {
    // now doubles as the record's when: with 0 nothing happens until an undo, and non-zero acts
    // here at once and again on redo.
    engine->Put(new UndoValidateShot(engine, shot, now, flush));
    if (!now) return;
    if (flush)
        engine->FlushShot(shot);
    else
        engine->ShotAccess::ValidateShot(shot, 1);
    engine->FlushDLists();
}

// ---------------------------------------------------------------- undo records

PrepCheckUndo::PrepCheckUndo() {
    Capture(before);
    // Marks the after state as missing; Redo does nothing while the mark stands.
    after.edit0 = kAfterNotCaptured;
}

PrepCheckUndo::~PrepCheckUndo() {
    std::free(before.records);
    std::free(after.records);
}

void PrepCheckUndo::Undo() {
    // Taken once, when the edit is complete and about to be undone. Later calls keep it, so Undo
    // and Redo move between the same two copies.
    if (after.edit0 == kAfterNotCaptured) Capture(after);
    Restore(before);
}

void PrepCheckUndo::Redo() {
    if (after.edit0 != kAfterNotCaptured) Restore(after);
}

void PrepCheckUndo::Name(RString& out) { out = "Prep Checkline"; }

// Grows after the first Undo, when the after copy starts to count.
int64_t PrepCheckUndo::Size() { return 56 + int64_t(sizeof(PrepCheck)) * (before.count + after.count); }

namespace {
// Incremented before use, so the first record gets 1; being atomic, it gives no two threads the
// same number.
std::atomic<uint64_t> validateSerials{0};
}  // namespace

UndoValidateShot::UndoValidateShot(CvxI* app, ShInt s, int w, int f)
    : engine(app), shot(s), when(w), flush(f), serial(++validateSerials) {}

UndoValidateShot* FindValidateRecord(Scene& store, uint64_t serial) {
    // Searches from the newest step back, looking at records directly inside accepted units. The
    // returned record still belongs to the undo list.
    for (int i = store.undos.Count() - 1; i >= 0; i--) {
        auto* step = dynamic_cast<AcceptUnit*>(store.undos.At(i));
        if (!step) continue;
        for (int k = 0; k < step->list.Count(); k++) {
            auto* r = dynamic_cast<UndoValidateShot*>(step->list.At(k));
            if (r && r->serial == serial) return r;
        }
    }
    return nullptr;
}

// Does the same work as the immediate branch of PrepUI::ValidateShot; the two must stay in step.
void UndoValidateShot::Act() {
    if (flush)
        engine->FlushShot(shot);
    else
        engine->ShotAccess::ValidateShot(shot, 1);
    engine->FlushDLists();
}

void UndoValidateShot::Undo() {
    // needed can switch off the work on undo alone; Redo does not look at it. OpenPrepareUI puts
    // its record in with needed at 0.
    if (when == 0 && needed) Act();
}

void UndoValidateShot::Redo() {
    if (when != 0) Act();
}

void UndoValidateShot::Name(RString& out) { out = flush ? "Flush Shot" : "Validate Shot"; }

// ---------------------------------------------------------------- overlay

PrepCheckOverlay::PrepCheckOverlay(CvxI* app, Pint o) : engine(app), object(o) {
    // A non-null analyzer is what tells the other methods to use the working set. Both the choice
    // and the frame's geometry are fixed here, so an overlay kept across a frame change would
    // still map with the old frame.
    if (openPrepUI && openPrepUI->engine == app && openPrepUI->shot == app->GetObjShot(o))
        analyzer = AnalyzerAt(*app, openPrepUI->shot, app->curFrame, 0);
}

PrepCheckOverlay::~PrepCheckOverlay() { delete analyzer; }

int PrepCheckOverlay::NCheck(Pint o) const { return analyzer ? prepCheckList.Count() : engine->NCheck(o); }

void PrepCheckOverlay::GetCheckEnd(Pint o, int line, int end, PoinT& out) const {
    if (!analyzer) {
        engine->GetCheckEnd(o, line, end, out);
        return;
    }
    if (line < 0 || line >= prepCheckList.Count()) {
        out = PoinT(0, 0);
        return;
    }
    const PrepCheck& r = prepCheckList[line];
    // Working ends are in source coordinates, so they take the same chain as in SaveCheck to reach
    // the stored ones.
    analyzer->WarpDynamic(kWarpSourceToFinal, end ? r.end1 : r.end0, &out);
}

int PrepCheckOverlay::GetCheckType(Pint o, int line) const {
    if (!analyzer) return engine->GetCheckType(o, line);
    return line >= 0 && line < prepCheckList.Count() ? prepCheckList[line].type : 0;
}

void PrepCheckOverlay::GetSelection(int& line, int& part) const {
    line = part = -1;
    if (analyzer) {
        if (prepCheckSelection >= 0) {
            line = prepCheckSelection / 4;
            part = prepCheckSelection % 4 - 1;
        }
        return;
    }
    Thing* t = engine->SelectedThing();
    if (t && t->Kind() == kThingCheckline && t->Pidx() == object) {
        line = t->Lidx();
        part = t->Ridx();
    }
    delete t;
}

// ---------------------------------------------------------------- the dialog

INT_PTR PrepDlgProc(HWND dialog, UINT message, WPARAM p1, LPARAM p2) {
    if (message == kInitDialog) {
        SetWindowLongPtr(dialog, GWLP_USERDATA, p2);
        auto* ui = reinterpret_cast<PrepUI*>(p2);
        // Without a PrepUI the user data stays null, and later messages are turned away by the
        // check below.
        if (!ui) return 1;
        ui->dialog = dialog;
        HWND item = GetDlgItem(dialog, kPrepFrameSpinner);
        // A spinner is made only for an item that has none; ownedSpinner records it so that the
        // destructor frees just that one.
        if (IsWindow(item) && !GetWindowLongPtr(item, GWLP_USERDATA)) {
            ui->ownedSpinner = new (std::nothrow) Spinner(item);
            SetWindowLongPtr(item, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(ui->ownedSpinner));
        }
        // The last frame is the length minus 1, and an empty shot gives 0 instead of -1.
        if (Spinner* s = GetSpinner(dialog, kPrepFrameSpinner))
            s->Init(Spinner::kFrame, 0, ui->engine->curFrame,
                    std::max(0, ui->engine->GetShotLength(ui->shot) - 1), 1);
        ui->PrepUIUpdate();
        return 1;
    }
    auto* ui = reinterpret_cast<PrepUI*>(GetWindowLongPtr(dialog, GWLP_USERDATA));
    if (!ui) return 0;
    if (message == kSpinnerMessage && LOWORD(p1) == kPrepFrameSpinner) {
        if (Spinner* s = GetSpinner(dialog, kPrepFrameSpinner)) {
            // The engine's frame is moved first, so that the reloads and redraws that follow show
            // the new one.
            ui->TimeScrubSetFrame(static_cast<int>(std::lround(s->value)));
            ui->TimeScrubRedraw();
        }
        return 1;
    }
    if (message != WM_COMMAND) return 0;
    switch (LOWORD(p1)) {
        case kOk: {
            CvxI& app = *ui->engine;
            app.Begin();
            ui->SaveCheck();
            // An empty transaction is cancelled, not accepted, because OpenPrepareUI tells a real
            // change by the grown undo count.
            if (app.PendingCount() > 0)
                app.Accept("Save Checklines");
            else
                app.Cancel();
            EndDialog(dialog, kOk);
            return 1;
        }
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return 1;
        default:
            return 0;
    }
}

int CvxI::OpenPrepareUI(HWND window, ShInt shot, int) {
    if (playState) playState = 2;
    FlushPrefetch(shot);
    GetShotAspect(shot);
    DlgStart();
    Begin();
    auto* validate = new UndoValidateShot(this, shot, 0, 0);
    validate->SetNeeded(0);
    Put(validate);
    Accept("Validate shot");
    // Counted after the validation step, so that step alone does not pass for an edit. If floor is
    // 8, an OK that leaves 9 steps is kept and one that leaves 8 is not.
    const int floor = UndoCount();

    auto* ui = new PrepUI(this, shot);
    openPrepUI = ui;
    SetKeepLatest(shot, 1);
    const INT_PTR result =
        DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kPrepDialogTemplate)), window,
                       PrepDlgProc, reinterpret_cast<LPARAM>(ui));
    SetKeepLatest(shot, 0);
    // OK keeps the dialog's edits as one step; an OK that changed nothing
    // leaves no step behind, and Cancel (or no dialog) takes every edit back.
    const bool keep = result == kOk && UndoCount() > floor;
    if (keep)
        DlgAccept(kPrepDialogUndo);
    else
        DlgCancel();
    // Cleared before the redraw so that overlays built by it read the stored lines, and before ui
    // is deleted so that nothing reaches it through this pointer.
    openPrepUI = nullptr;
    ReloadAll();
    RedrAll(0);
    delete ui;
    return keep ? 1 : 0;
}
