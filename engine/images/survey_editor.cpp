/*
 * Edits the image list behind a survey shot through a modal dialog. The dialog turns each command
 * into a list operation that returns the entry to select, or -1 when nothing changed, and only a
 * non-negative result goes on to the step that rewrites the file, refreshes the list box and
 * updates the shot. Names and sizes are parallel vectors, so they are resized to match before
 * either is edited. Edits reach the file on disk while the dialog is still open, which is why a
 * second reader loaded beforehand holds the list that a cancel writes back.
 */
#include "engine/images/survey_editor.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "engine/images/img_buffer.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/open_file_dialog.h"

namespace {

constexpr UINT kWmInitDialog = 0x0110;
constexpr UINT kLbResetContent = 0x0184;
constexpr UINT kLbSetCurSel = 0x0186;
constexpr WORD kLbnSelChange = 1;
constexpr WORD kLbnDelete = 30;  // the list box's delete-key notification
constexpr int kIdOk = 1;
constexpr char kEditorTitle[] = "Corvex Image Sequence Editor";
constexpr int kImageFolder = 2;
// Every image type first, then one entry per format.
constexpr char kImageFilter[] =
    "Image "
    "Files\0*.ari;*.bmp;*.cin;*.dng;*.dpx;*.exr;*.jpg;*.jpeg;*.png;*.psd;*.rgb;*.sgi;*.tga;*.tif;*.tiff\0"
    "ARI Files\0*.ari\0BMP Files\0*.bmp\0Cineon Files\0*.cin\0DNG Files\0*.dng\0DPX Files\0*.dpx\0"
    "EXR Files\0*.exr\0JPEG Files\0*.jpg;*.jpeg\0PNG Files\0*.png\0PSD Files\0*.psd\0"
    "SGI Files\0*.rgb;*.sgi\0Targa Files\0*.tga\0TIFF Files\0*.tif;*.tiff\0";

// Keeps one recorded size per name, (0, 0) for names not yet looked at.
void EvenSizes(IFLReader& list) {
    if (list.sizes.size() != list.names.size()) list.sizes.resize(list.names.size(), {0, 0});
}

// Null until the init message has stored the reader in the window's user data, so callers must
// check it.
IFLReader* ListOf(HWND dialog) {
    return reinterpret_cast<IFLReader*>(GetWindowLongPtr(dialog, GWLP_USERDATA));
}

int Selection(HWND dialog) { return int(SendDlgItemMessage(dialog, kSurveyList, LB_GETCURSEL, 0, 0)); }

}  // namespace

int SurveyAddFiles(IFLReader& list, int after, const std::vector<RString>& files) {
    if (files.empty()) return -1;
    EvenSizes(list);
    const int n = int(list.names.size());
    // With 5 entries, after 1 inserts at 2, while after -1 or 5 appends at 5. No selection
    // therefore means append.
    const int at = after < 0 || after >= n ? n : after + 1;
    list.names.insert(list.names.begin() + at, files.begin(), files.end());
    list.sizes.insert(list.sizes.begin() + at, files.size(), {0, 0});
    // Runs once both vectors have grown, since the new entries sit at their final indices only
    // then.
    for (size_t i = 0; i < files.size(); i++) list.CheckSize(at + int(i));
    return at;
}

int SurveyMoveEntry(IFLReader& list, int index, int delta) {
    const int n = int(list.names.size()), to = index + delta;
    // Both ends need checking: with nothing selected, index -1 and delta 1 give to 0, which alone
    // would pass.
    if (index < 0 || index >= n || to < 0 || to >= n || index == to) return -1;
    EvenSizes(list);
    std::swap(list.names[size_t(index)], list.names[size_t(to)]);
    std::swap(list.sizes[size_t(index)], list.sizes[size_t(to)]);
    return to;
}

int SurveyDeleteEntry(IFLReader& list, int index) {
    const int n = int(list.names.size());
    if (n <= 1 || index < 0 || index >= n) return -1;
    EvenSizes(list);
    list.names.erase(list.names.begin() + index);
    list.sizes.erase(list.sizes.begin() + index);
    // n is still the count before the erase, so n - 2 is the last remaining index. Of 5 entries,
    // deleting 4 selects 3, and deleting 1 selects 1, the entry that moved up.
    return std::min(index, n - 2);
}

void IFLReader::UpdateShotLength() {
    if (!scene || shot < 0 || names.empty()) return;
    // The end is the last frame's index, not a count: 10 images give end 9 and frame count 10.
    scene->SetShotEnd(shot, length - 1);
    scene->SetShotFrameCount(shot, length);
}

void IFLReader::ReloadFileList(HWND dialog) {
    SendDlgItemMessage(dialog, kSurveyList, kLbResetContent, 0, 0);
    for (const RString& n : names) AddListboxRString(dialog, kSurveyList, n);
}

void IFLReader::UpdateIFL(HWND dialog) {
    // Stays set once any write succeeds; EditIFLFile reads it on cancel to decide whether the file
    // must be restored.
    if (Write(listPath)) edited = true;
    ReloadFileList(dialog);
}

void SurveyChanged(IFLReader& list, HWND dialog, int entry, bool countChanged) {
    if (countChanged) list.CheckSizes();
    list.UpdateIFL(dialog);
    // Must follow the reload, which empties the list box and its selection with it.
    SendDlgItemMessage(dialog, kSurveyList, kLbSetCurSel, WPARAM(entry), 0);
    CvxI* app = list.scene;
    // A list edited without a shot is finished here, with its file and list box already up to
    // date.
    if (!app || list.shot < 0) return;
    if (countChanged) {
        app->Begin();
        list.UpdateShotLength();
        app->Accept("Deleted frame");
    }
    app->FlushShot(list.shot);
    // List entries and shot frames share one zero-based index, so the entry number serves directly
    // as the frame.
    app->SetFrame(entry);
    app->RedrAll(0);
}

INT_PTR Survey_DlgProc(HWND dialog, UINT message, WPARAM p1, LPARAM p2) {
    if (message == kWmInitDialog) {
        // p2 is the DialogBoxParam argument, a pointer to a reader on EditIFLFile's stack, valid
        // because the dialog is modal.
        SetWindowLongPtr(dialog, GWLP_USERDATA, p2);
        if (IFLReader* list = ListOf(dialog)) list->ReloadFileList(dialog);
        return 1;
    }
    if (message != WM_COMMAND) return 0;
    IFLReader* list = ListOf(dialog);
    if (!list) return 0;
    const int id = LOWORD(p1), code = HIWORD(p1), selected = Selection(dialog);
    switch (id) {
        case kSurveyAdd: {
            std::vector<RString> files;
            Tab<char*> chosen;
            if (MyOpenMultiple(chosen, kImageFilter, "Select Image File(s)", dialog, kImageFolder) > 0)
                for (char* path : chosen) files.emplace_back(path);
            // Runs whatever the picker returned; by now the chosen paths have gone into files.
            for (char* path : chosen) std::free(path);
            chosen.Free();
            int at = SurveyAddFiles(*list, selected, files);
            if (at >= 0) SurveyChanged(*list, dialog, at, true);
            return 1;
        }
        case kSurveyMoveUp:
        case kSurveyMoveDown: {
            int at = SurveyMoveEntry(*list, selected, id == kSurveyMoveUp ? -1 : 1);
            if (at >= 0) SurveyChanged(*list, dialog, at, false);
            return 1;
        }
        case kSurveyList:
            if (code == kLbnDelete) {
                int at = SurveyDeleteEntry(*list, selected);
                if (at >= 0) SurveyChanged(*list, dialog, at, true);
            } else if (code == kLbnSelChange && list->scene && selected >= 0) {
                list->scene->SetFrame(selected);
                list->scene->RedrAll(0);
            }
            return 1;
        case kIdOk:
        case IDCANCEL:
            EndDialog(dialog, id);
            return 1;
        default:
            return 0;
    }
}

int CvxI::EditSurveyFiles(ShInt shot) {
    if (!GetShotIsSurvey(shot)) {
        MessageBox(LiveWindow(), "Only survey-style shot image lists can be edited", kEditorTitle, 0);
        return 0;
    }
    RString path;
    GetShotName(shot, path);
    return EditIFLFile(shot, path);
}

int CvxI::EditIFLFile(ShInt shot, RString& path) {
    IFLReader edit, untouched;
    // Both copies are read before DlgStart, so a failed read can return without a dialog step to
    // close.
    if (!edit.Read(path) || !untouched.Read(path)) {
        MessageBox(LiveWindow(), "Couldn't read the IFL file", kEditorTitle, 0);
        return 0;
    }
    DlgStart();
    double oldAspect = 0;
    // A negative shot edits the file alone: scene stays unattached and the aspect steps below are
    // skipped.
    if (shot >= 0) {
        edit.scene = this;
        edit.shot = shot;
        // Taken before the dialog and before SetShotRefAspect, as the comparison after OK needs
        // the earlier value.
        oldAspect = GetShotAspect(shot);
    }
    edit.CheckSizes();
    // The dialog is named by its number, passed in the pointer argument as Win32 resource ids are.
    const INT_PTR result = DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kSurveyDialog)),
                                          LiveWindow(), Survey_DlgProc, reinterpret_cast<LPARAM>(&edit));
    // Any result other than OK, including a dialog that could not be created, takes the cancel
    // branch.
    if (result == kIdOk) {
        edit.Write(path);
        if (shot >= 0) {
            Begin();
            SetShotRefAspect(shot, edit.aspect);
            Accept("Fix up aspect");
            if (edit.aspect != oldAspect) {
                RegenAspect(shot, 0);
                ShotAspectChanging(shot, oldAspect);
            }
        }
        DlgAccept("Edit IFL");
    } else {
        // Only a list the dialog rewrote is put back: a list nobody changed
        // keeps its own bytes (comments and all).
        if (edit.edited) untouched.Write(path);
        DlgCancel();
    }
    RedrAll(0);
    return result == kIdOk ? 1 : 0;
}
