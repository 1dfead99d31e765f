/*
 * Runs a modal dialog whose window procedure mostly routes: it keeps the CvxI pointer in the
 * window's user data and hands setup and commands to CvxI members. Each command looks up the
 * selected object afresh and changes no scene data when there is none. Scene changes are bracketed
 * by Begin and Accept, and the file picker runs before Begin, so a cancelled pick opens no step.
 * The code given to EndDialog travels back to LaunchVtxMapDialog, which accepts on 1 and cancels
 * otherwise. The tooltip window made at setup is kept on CvxI until WM_DESTROY.
 */
#include "engine/hierarchy/arb_vtxmap_dialog.h"

#include <cstdio>
#include <memory>

#include "engine/hierarchy/arb_weights_edit.h"
#include "engine/images/img_buffer.h"
#include "engine/platform/loggia.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/platform/window_misc.h"
#include "engine/prefs/color_prefs.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/butt.h"
#include "engine/ui/open_file_dialog.h"
#include "engine/ui/panel_tips.h"

namespace {

constexpr UINT kInitDialog = 272, kCommand = 273;
constexpr UINT kCtlColorFirst = 307, kCtlColorLast = 312;

constexpr int kPathChars = 260;
constexpr int kUnwrapDefaultSize = 1024;

// Only the engine's own still readers take these (the import refuses the
// camera-raw kinds that start a helper program).
const char kWeightImageFilter[] =
    "Image Files\0*.bmp;*.cin;*.dpx;*.exr;*.jpg;*.jpeg;*.png;*.psd;*.rgb;*.sgi;*.tga;*.tif;*.tiff\0";
// Label and pattern alternate, each closed by a NUL, and the list ends at an empty string; the
// literal's own terminator supplies that second NUL, so the trailing \0 has to stay.
const char kBmpFilter[] = "BMP File\0*.bmp\0";

const ToolTip kVtxMapTips[] = {
    {kVtxMapImport, "Read the file and set the weights accordingly"},
    {kVtxMapCancel, "Cancel and close without making any changes"},
    {kVtxMapFileName, "The current vertex weight map filename"},
    {kVtxMapBrowse, "Set the vertex weight map filename---click Import for the actual read"},
    {kVtxMapClear, "Clear the vertex weight map AND filename"},
    {kVtxMapUnwrap, "Write an unwrapped version of the mesh to guide painting"},
    {kVtxMapChannel,
     "Which channel of the vertex weight image to use, lets you use the same map for up to 3 different "
     "ArboTrack objects (via R,G,B)"},
    {0, nullptr},
};

// The selected moving object, -1 when the selection is anything else.
Pint SelectedObject(CvxI& app) {
    // The unique_ptr takes ownership of what SelectedThing returns; the object's index is copied
    // out before the Thing is deleted.
    std::unique_ptr<Thing> t(app.SelectedThing());
    return t && t->Kind() == kThingMovingObject ? t->Oidx() : -1;
}

// A warning box, and the same line in the log: the library's boxes show nothing.
void Warn(const char* caption, const char* text) {
    MessageBox(hMainWindow, text, caption, 48);
    RString line;
    line.MultiCat(caption, ": ", text);
    if (loggia) loggia->ReportLogged(line);
}

// Null for messages that arrive before kInitDialog has stored the pointer, since window user data
// starts at zero; this is why callers test the result.
CvxI* AppOf(HWND w) { return reinterpret_cast<CvxI*>(GetWindowLongPtr(w, GWLP_USERDATA)); }

}  // namespace

void CvxI::LaunchVtxMapDialog() {
    DlgStart();
    const INT_PTR result = DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kVtxMapDialog)),
                                          hMainWindow, VtxMapDlgProc, reinterpret_cast<LPARAM>(this));
    // Import and Clear end the dialog with 1. Any other result, such as 2 from the cancel button
    // or the -1 DialogBoxParam returns when it cannot create the window, takes the cancel path, so
    // the DlgStart above is matched either way.
    if (result == 1)
        DlgAccept("Vertex Weight Map dialog");
    else
        DlgCancel();
    RedrAll(0);
}

// Without a selected moving object the panel still opens, with the plain title, an indeterminate
// channel and an empty file name.
void CvxI::InitVtxMapPanel(HWND dialog) {
    const Pint o = SelectedObject(*this);
    if (o >= 0) {
        char title[512] = {0};
        GetWindowText(dialog, title, int(sizeof title));
        RString name, full;
        GetObjName(o, name);
        full.MultiCat(title, " (", name, ")");
        SetWindowText(dialog, full);
    }
    if (Butt* b = GetButt(dialog, kVtxMapChannel)) {
        if (buttonImages) buttonImages->Set(b, kVtxMapChannelBase, -1);
        b->ClearOptions();
        // Options are added in channel order, so an option's index is the channel number: channel
        // 2 shows image 30. VtxMapPanelCommand stores that index unchanged, so the order of the
        // image table matters.
        for (int image : kVtxMapChannelImages) b->AddOption(image);
        // The stored channel comes from the scene file: one the button has
        // no option for shows as indeterminate.
        const int channel = o >= 0 ? GetObjArbVtxWeightChan(o) : -1;
        if (channel >= 0 && channel < 4)
            b->SetOption(channel);
        else
            b->SetIndeterminate();
    }
    RString file, stamp;
    if (o >= 0) GetObjArbVtxWeightFileName(o, file, stamp);
    SetDlgItemText(dialog, kVtxMapFileName, file);
    vtxMapTipWindow = PanelTips(kVtxMapTips, dialog, 0);
}

void CvxI::VtxMapPanelCommand(HWND dialog, int id, int, LPARAM) {
    const Pint o = SelectedObject(*this);
    switch (id) {
        case kVtxMapBrowse: {
            if (o < 0) return;
            RString file, stamp;
            GetObjArbVtxWeightFileName(o, file, stamp);
            if (!MyOpenFile(0, file, kPathChars, kWeightImageFilter, "Open vertex weight map file name",
                            dialog, -1))
                return;
            // The picker has filled only the local string so far, so returning above leaves the
            // stored name untouched. The weights themselves are not read until Import.
            Begin();
            SetObjArbVtxWeightFileName(o, file);
            Accept("Set vertex weight map filename");
            SetDlgItemText(dialog, kVtxMapFileName, file);
            RedrAll(0);
            return;
        }
        case kVtxMapImport: {
            if (o < 0) {
                MessageBeep(0);
            } else {
                Begin();
                const char* error = ReadObjArbVtxWeights(o);
                // The step is closed whether or not the read failed, and before Warn opens its
                // box, so no modal box runs inside an open Begin.
                Accept("Imported vertex weight map");
                FlushDLists();
                RedrAll(0);
                if (error) {
                    char text[300];
                    std::snprintf(text, sizeof text, kVtxMapImportFailed, error);
                    Warn(kVtxMapImportCaption, text);
                }
            }
            EndDialog(dialog, 1);
            return;
        }
        case kVtxMapCancel:
            EndDialog(dialog, 2);
            return;
        case kVtxMapChannel: {
            if (o < 0) {
                MessageBeep(0);
                return;
            }
            const Butt* b = GetButt(dialog, kVtxMapChannel);
            // An indeterminate button names no channel.
            if (!b || b->option < 0 || b->option > 3) return;
            Begin();
            SetObjArbVtxWeightChan(o, b->option);
            RString file, stamp;
            GetObjArbVtxWeightFileName(o, file, stamp);
            if (file.Len()) {
                // Not boxed on a channel change, but never silent: the old
                // channel's weights stay when the new one cannot be read.
                if (const char* error = ReadObjArbVtxWeights(o)) {
                    char text[300];
                    std::snprintf(text, sizeof text, kVtxMapImportFailed, error);
                    RString line;
                    line.MultiCat(kVtxMapImportCaption, ": ", text);
                    if (loggia) loggia->ReportLogged(line);
                }
            }
            // Solved before Accept, so the channel change and the solve's effects fall in one
            // step.
            ArbSolve(o, curFrame, -99, 1);
            Accept("Set ArboTrack Channel");
            RedrAll(0);
            return;
        }
        case kVtxMapClear: {
            if (o < 0) return;
            Begin();
            ClearObjArbMeshInfo(o);
            Accept("Clear vertex weight map");
            SetDlgItemText(dialog, kVtxMapFileName, "");
            RedrAll(0);
            EndDialog(dialog, 1);
            return;
        }
        case kVtxMapUnwrap: {
            if (o < 0) return;
            const Mint base = GetObjArbBaseMesh(o);
            // The short circuit keeps a negative mesh index away from the stamp test.
            if (base < 0 || !IsObjArbMeshStamp(o, base)) {
                Warn(kUnwrapCaption, kUnwrapNoMesh);
                return;
            }
            RString path;
            if (!MyOpenFile(1, path, kPathChars, kBmpFilter, "Select a BMP file to unwrap to", dialog, -1))
                return;
            // The guide takes the size of the weight image already in use, so a 2048 by 512 map
            // gives a 2048 by 512 guide. An unnamed, unreadable or empty image leaves the 1024
            // square default.
            int width = kUnwrapDefaultSize, height = kUnwrapDefaultSize;
            RString file, stamp;
            GetObjArbVtxWeightFileName(o, file, stamp);
            if (file.Len()) {
                if (ImgBuffer* img = ReadArbWeightImage(file)) {
                    if (img->Wid() > 0 && img->Hei() > 0) {
                        width = img->Wid();
                        height = img->Hei();
                    }
                    // Only the dimensions are needed, so the buffer is given back here, on the
                    // empty-image path too.
                    img->OptRelease();
                }
            }
            if (!MeshUnwrap(base, path, width, height)) Warn(kUnwrapCaption, kUnwrapFailed);
            return;
        }
        default:
            return;
    }
}

INT_PTR VtxMapDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    switch (message) {
        case kInitDialog: {
            // Has to come before the panel setup: AppOf reads this slot, and InitVtxMapPanel would
            // be skipped if it were still empty.
            SetWindowLongPtr(w, GWLP_USERDATA, p2);
            AdjustNewDialog(w, kVtxMapDialog);
            if (CvxI* app = AppOf(w)) app->InitVtxMapPanel(w);
            GossipToListeners(w, kVtxMapDialog, 4);
            return 1;
        }
        case kCommand: {
            const unsigned long id = LOWORD(p1);
            GossipToListeners(w, id, 1);
            if (CvxI* app = AppOf(w)) app->VtxMapPanelCommand(w, int(LOWORD(p1)), int(HIWORD(p1)), p2);
            // The command may have called EndDialog, but that only marks the dialog for closing;
            // the window lives until this procedure returns, so w can still be passed to the
            // listeners.
            GossipToListeners(w, id, 2);
            return 0;
        }
        case WM_DESTROY: {
            GossipToListeners(w, kVtxMapDialog, 5);
            if (CvxI* app = AppOf(w)) {
                if (app->vtxMapTipWindow) DestroyWindow(app->vtxMapTipWindow);
                app->vtxMapTipWindow = nullptr;
            }
            return 0;
        }
        default: {
            INT_PTR framed = 0;
            return PrefDialogFrame(w, message, p1, kCtlColorFirst, kCtlColorLast, &framed) ? framed : 0;
        }
    }
}
