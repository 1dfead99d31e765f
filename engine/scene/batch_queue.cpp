// The batch queue: a scene is queued for unattended processing by writing a
// copy of it into the batch input folder, with the wanted processing
// recorded in the shot's batch mode.

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/batcher.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kPrefDefaultExport = 11;
constexpr UINT kOkCancelError = 0x0001 | 0x0010 | 0x2000;
constexpr UINT kYesNoCancelQuestion = 0x0003 | 0x0020;
constexpr int kAnswerOk = 1;
constexpr int kAnswerNo = 7;
constexpr int kBatchList = 1182;
constexpr UINT kListAdd = 384;     // LB_ADDSTRING
constexpr UINT kListDelete = 386;  // LB_DELETESTRING
constexpr UINT kListSelect = 390;  // LB_SETCURSEL
constexpr UINT kListCount = 395;   // LB_GETCOUNT

// Element i of the batch-folder preference, created when missing.
RString BatchFolder(int i) {
    RString folder = PrefListS(kPrefFolders, i);
    if (GetFileAttributes(folder) == INVALID_FILE_ATTRIBUTES) CreateDirectory(folder, nullptr);
    return folder;
}

// The batch mode goes on both shots of the active stereo pair, or on the
// active shot.
void MarkShots(CvxI& app, int mode, bool pair) {
    ShInt s = app.activeShot;
    if (pair) {
        app.SetShotBatchMode(app.StereoLeftShot(s), mode);
        app.SetShotBatchMode(app.StereoRightShot(s), mode);
    } else {
        app.SetShotBatchMode(s, mode);
    }
}

}  // namespace

int CvxI::SubmitBatch(int mode) {
    RString folder = BatchFolder(0);
    RString source = fileName;
    bool named = source.Len() > 0;
    if (!named) GetShotName(0, source);
    RString name, job, tmp;
    source.SplitPath(nullptr, nullptr, &name, nullptr);
    // Without a name the paths would be the folder's own with ".cxi": a file
    // beside the input folder, which queues nothing and may be the user's.
    if (name.Len() == 0) {
        if (loggia)
            loggia->ReportLogged(
                "Batch job not written: neither the scene nor its first shot has a file name");
        return 0;
    }
    // Without an input folder the job would land in the process's working
    // folder, where no batch run looks for it.
    if (folder.Len() == 0) {
        if (loggia) {
            RString msg;
            msg.SPrintf("Batch job %s not written: no batch input folder is set",
                        static_cast<const char*>(name));
            loggia->ReportLogged(msg);
        }
        return 0;
    }
    job.MakePath(nullptr, folder, name, ".cxi");
    tmp.MakePath(nullptr, folder, name, ".tmp");
    if (GetFileAttributes(job) != INVALID_FILE_ATTRIBUTES) {
        RString ask;
        ask.SPrintf("Batch job %s already exists, overwrite?", static_cast<const char*>(name));
        if (MessageBox(hMainWindow, ask, "Corvex", kOkCancelError) != kAnswerOk) return 0;
    }
    bool stereo = activeShot >= 0 && activeShot < NShot() && InStereoShot(activeShot);
    // The marks are the job's, written into it: they become a step only once
    // the job is in place, and a job that is not is taken back with them.
    const int32_t outerState = transState, outerMark = subMark;
    Begin();
    SubStart();
    const char* step = "Mark ready for render";
    if (mode == 1) {
        bool pair = stereo && MessageBox(hMainWindow, "Output left and right sequences?", "Corvex",
                                         kYesNoCancelQuestion) != kAnswerNo;
        MarkShots(*this, 1, pair);
    } else {
        step = "Set batch processing mode";
        MarkShots(*this, mode, stereo);
        RString type;
        GetExportFileType(type);
        if (mode != 2 && type.Len() == 0) SetExportFileType(PrefS(kPrefDefaultExport));
    }
    auto takeBackMarks = [&] {
        SubCancel();
        transState = outerState;
        subMark = outerMark;
    };
    // The job holds the meshes' geometry as it is now, not the files their
    // open read it from. Only these records are taken back after the write.
    int saved = 0;
    {
        OwnWritesTakenBack forTheJob(*this);
        KeepMeshGeometryInScene();
        saved = Save(tmp);
    }
    // The job appears whole or not at all: a failed write leaves no job and
    // the scene still counts as changed, since nothing holds its work.
    if (!saved) {
        takeBackMarks();
        DeleteFile(tmp);
        if (loggia) {
            RString msg;
            msg.SPrintf("Batch job %s not written: %s", static_cast<const char*>(name), save_error_message);
            loggia->ReportLogged(msg);
        }
        return 0;
    }
    if (!MoveFile(tmp, job)) {
        takeBackMarks();
        DeleteFile(tmp);
        if (loggia) {
            RString msg;
            msg.SPrintf("Batch job %s not written: cannot rename %s", static_cast<const char*>(name),
                        static_cast<const char*>(tmp));
            loggia->ReportLogged(msg);
        }
        return 0;
    }
    Accept(step);
    if (!named) changeCount = 0;
    return 1;
}

void CvxI::BatchQueue(int which) {
    RString folder = BatchFolder(which == 2 ? 5 : which == 1 ? 1 : 0);
    ShellExecute(nullptr, "open", folder, nullptr, nullptr, SW_SHOWNORMAL);
}

void Batcher::BatcherMessage(const char* format, ...) {
    if (!app || !app->batchWindow) return;
    char body[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(body, sizeof body, format, ap);
    va_end(ap);
    HWND list = GetDlgItem(app->batchWindow, kBatchList);
    LRESULT lines = SendMessage(list, kListCount, 0, 0);
    if (body[0] == '\r' && lines > 0) {
        body[0] = ' ';
        SendMessage(list, kListDelete, WPARAM(lines - 1), 0);
    }
    time_t now = time(nullptr);
    char stamp[64] = "";
    ctime_r(&now, stamp);
    for (char* c = stamp; *c; ++c)
        if (*c == '\n') *c = 0;
    RString line;
    line.SPrintf("%s: %s", stamp, body);
    LRESULT at = SendMessage(list, kListAdd, 0, reinterpret_cast<LPARAM>(static_cast<const char*>(line)));
    SendMessage(list, kListSelect, WPARAM(at), 0);
}
