#pragma once
// The generic modal progress dialog of long, cancellable operations. The
// caller fills a CvxProgressive (a derived record may carry fields of its own
// that only its worker reads) and hands it to ShowProgressive. Where the
// window layer shows dialogs, the dialog runs the worker on a thread of its
// own, shows the percentage once a second and turns its Cancel button into
// the cancel flag. The library's window layer shows none: there the worker
// runs on the calling thread, under a window record that stands in for the
// dialog, so that its end report still comes back as the result.
//
// The worker's contract either way: do the work, poll *cancel, keep *percent
// up to date and finish with EndProgressive (the command kProgressDone with
// the result in the high word, sent to record->dialog): 1 completed, 0
// stopped after a cancel; it touches the record no more after that call.
// Undo transactions of the work are the worker's. The percentage and the
// cancel flag cross threads, so both are atomics.

#include <atomic>

#include "engine/platform/rstring.h"
#include "engine/platform/window_types.h"

class CvxI;

struct CvxProgressive {
    CvxI* app = nullptr;  // the owner, for the worker's own use
    HWND parent = nullptr;
    HWND dialog = nullptr;  // set while the dialog (or its stand-in) lives
    RString title;          // the dialog's title when not empty
    void (*worker)(CvxProgressive* record) = nullptr;
    std::atomic<double>* percent = nullptr;  // 0-100; may be null
    std::atomic<int>* cancel = nullptr;      // may be null
};

constexpr int kProgressTemplate = 186;
constexpr int kProgressBar = 1819;
constexpr int kProgressCancel = 2;
// The worker's end command; its notification code (high word) is the result.
constexpr int kProgressDone = 7;

// The dialog's end value: 1 completed, 0 stopped after a cancel; -1 when
// nothing ran (no record or no worker, or a worker that never reported).
int ShowProgressive(CvxProgressive* record);
INT_PTR GenericProgressDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
// The worker's end report to the dialog.
void EndProgressive(CvxProgressive* record, int result);
// The percentage of a run over frames first .. last when frame is done:
// 100 (frame - first) / (last - first); a range of a single frame (or an
// empty one) is complete at its frame (100; 0 before it).
double ProgressPercent(int frame, int first, int last);
// Workers started behind a dialog that have not returned yet; a window host
// waits for their reports while it is above 0.
int ProgressWorkersRunning();
// For a dialog of its own that runs a worker: counted among them while it runs.
void NoteProgressWorker(int delta);
