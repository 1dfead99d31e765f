// Keeping a shot's tracking in step when its images change: the old and new
// frames are lined up by their frame numbers or their timecodes, the
// animation is time-shifted and the range adjusted, and the user confirms.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/shot_dialog.h"
#include "engine/ui/shot_open.h"

namespace {

constexpr UINT kOkCancelQuestion = 0x21, kExclamation = 0x30;
constexpr int kAnswerOk = 1;

// Picks the word from the sign of a frame offset; zero counts as "added", so an unchanged end
// reads "0 frames added".
const char* Word(int v) { return v >= 0 ? "added" : "removed"; }

}  // namespace

// Works in three stages: find the offset d between old and new images, derive the new Start and
// End Frames s and t, then apply them and ask. The result is 0 when nothing was matched or the
// user cancelled, 1 when the match was kept but the settings panel should still appear, and 2 when
// nothing is left to adjust, in which case EditShot skips the panel.
int CvxI::TryToMatchFrames(HWND owner, ChgMatchFrameInfo& before, ChgMatchFrameInfo& after,
                           ShotDialog& dialog, int byTimecode) {
    const int l0 = before.length, l1 = after.length;
    int d;
    const char* basis;
    if (byTimecode) {
        if (before.timecode.Len() == 0 || after.timecode.Len() == 0) return 0;
        // Each shot covers timecodeFrame up to but not including timecodeFrame + length. An old
        // shot at 100 with 50 frames ends at 149, so a new one starting at 150 does not overlap
        // it.
        if (after.timecodeFrame >= before.timecodeFrame + l0 ||
            before.timecodeFrame >= after.timecodeFrame + l1) {
            RString text;
            text.SPrintf(
                "The timecodes (old: %s for %df, new: %s for %df) indicate that these shots don't overlap. "
                "The "
                "timecodes may be wrong or unhelpful. You should examine the situation and adjust the "
                "Time-Shift "
                "Animation, Start Frame, and/or End Frame values on the Shot Settings panel, which that will "
                "appear next.",
                static_cast<const char*>(before.timecode), l0, static_cast<const char*>(after.timecode), l1);
            MessageBox(owner, text, kShotOpenCaption, kExclamation);
            return 0;
        }
        d = before.timecodeFrame - after.timecodeFrame;
        basis = "time codes";
    } else {
        // Frame numbers count only when the shot has that matching switched on and both image sets
        // have a name. Otherwise the 0 makes EditShot try the timecodes, without a message.
        if (!GetShotMatchFrameNumbers(dialog.shot) || !before.hasImageName || !after.hasImageName) return 0;
        // Numbers near the int's end (a sequence numbered so) are compared without wrapping.
        const int64_t b0 = before.biasFrame, b1 = after.biasFrame;
        if (b1 >= b0 + l0 || b0 >= b1 + l1) {
            RString text;
            text.SPrintf(
                "The frame numbers (old: %lld...%lld, new: %lld...%lld) indicate that these shots don't "
                "overlap. You "
                "should examine the situation and adjust the Time-Shift Animation, Start Frame, and/or End "
                "Frame "
                "values on the Shot Settings panel, which that will appear next.",
                (long long)b0, (long long)(b0 + l0 - 1), (long long)b1, (long long)(b1 + l1 - 1));
            MessageBox(owner, text, kShotOpenCaption, kExclamation);
            return 0;
        }
        // The overlap test above leaves -l0 < d < l1, so this difference fits an int even when the
        // numbers themselves lie near its limit.
        d = before.biasFrame - after.biasFrame;
        basis = "frame numbers";
    }

    // d counts the frames gained at the beginning and e those gained at the end; negative values
    // are losses. Old 100...199 against new 90...209 gives d = 10 and e = 120 - 100 - 10 = 10.
    const int e = l1 - l0 - d;
    int s = before.startFrame, t = before.endFrame, result;
    RString text, sentence;
    if (d == 0) {
        // Same first frame and same length: the timing already fits, so nothing is changed or
        // asked.
        if (l0 == l1) return 2;
        if (l0 < l1) {
            // An End Frame on the old last frame is taken to mean "up to the end" and follows the
            // new length. Any other End Frame was chosen by hand and stays.
            if (before.endFrame == l0 - 1) {
                sentence.SPrintf(
                    "The %s line up on the first frame; the shot is extended at the end by %d frames. We'll "
                    "extend the shot range to include the new frames. ",
                    basis, e);
                t = l1 - 1;
                result = 2;
            } else {
                sentence.SPrintf(
                    "The %s line up on the first frame; the shot is extended at the end by %d frames; but "
                    "the End "
                    "Frame was not at the end of the shot. We'll leave the End Frame setting for you to "
                    "adjust. ",
                    basis, e);
                t = before.endFrame;
                result = 1;
            }
        } else if (before.endFrame == l0 - 1 || before.endFrame >= l1) {
            sentence.SPrintf(
                "The %s line up on the first frame; the shot is shortened by %d frames. We'll reduce the "
                "shot "
                "range to eliminate those frames. ",
                basis, l0 - l1);
            t = l1 - 1;
            result = 2;
        } else {
            sentence.SPrintf(
                "The %s line up on the first frame; the shot is shortened by %d frames; but the End Frame "
                "was not "
                "at the end of the shot. We'll leave the End Frame setting for you to adjust. ",
                basis, l0 - l1);
            t = before.endFrame;
            result = 1;
        }
        text += sentence;
        s = before.startFrame;
        // With a Start Frame of 80 and a new shot of 60 frames, t is 59, so the start has to go
        // back to 0 to keep the range in order.
        if (t < s) {
            text +=
                "Also, the old start frame is past the end of the new shot, so we'll set it back to the "
                "beginning of the shot. ";
            s = 0;
        }
    } else if (before.startFrame == 0 && before.endFrame == l0 - 1) {
        sentence.SPrintf(
            "Based on the %s, the new shot has %d frames %s at the beginning, and %d frames %s at the end. "
            "Since "
            "the shot previously included all frames, we'll time-shift the animation %d frames to match, and "
            "adjust the frame range to include all frames of the new shot. ",
            basis, std::abs(d), Word(d), std::abs(e), Word(e), d);
        text += sentence;
        s = 0;
        t = l1 - 1;
        result = 2;
    } else {
        sentence.SPrintf(
            "Based on the %s, the new shot has %d frames %s at the beginning, and %d frames %s at the end. "
            "We'll "
            "time-shift it %d frames to match. ",
            basis, std::abs(d), Word(d), std::abs(e), Word(e), d);
        text += sentence;
        result = 1;
        const char* endSentence = nullptr;
        if (before.endFrame == l0 - 1) {
            t = l1 - 1;
        } else {
            // The End Frame moves with its image: 50 becomes 60 when ten frames are added in
            // front. If that lands outside the new shot, its last frame is used.
            t = before.endFrame + d;
            if (t >= l1 - 1 || t < 0) {
                endSentence = "We'll put the End Frame at the end of the shot. ";
                t = l1 - 1;
            } else {
                endSentence =
                    "The old End Frame falls inside the old and new shots; we'll leave it as-is for you to "
                    "adjust "
                    "as needed. ";
            }
        }
        if (before.startFrame == 0) {
            text += "We'll keep the Start Frame at the beginning of the shot. ";
            s = 0;
        } else {
            s = before.startFrame + d;
            // The shifted start is kept only strictly between 0 and t. A start of 20 with d = -30
            // gives -10 and falls back to 0.
            if (s < t && s > 0) {
                text +=
                    "The old Start Frame falls inside the old and new shots; we'll leave it as-is for you to "
                    "adjust as needed. ";
            } else {
                text += "We'll put the Start Frame at the beginning of the shot. ";
                s = 0;
            }
        }
        if (endSentence) text += endSentence;
    }
    text +=
        "\r\n \r\nTo do it differently, click Cancel then adjust the Time Shift Animation and Start/End "
        "frame "
        "controls on the upcoming Shot Settings panel.";

    const ShInt shot = dialog.shot;
    // The changes are made before the question, so the user judges the real result in the main
    // window. Accept keeps them as one undo step and Cancel takes them all back.
    Begin();
    if (d != 0) TimeShift(shot, d);
    if (GetShotStart(shot) != s) SetShotStart(shot, s);
    if (GetShotEnd(shot) != t) SetShotEnd(shot, t);

    const int f0 = curFrame;
    // u is where the image now on screen sits after the shift; the frame shown is brought into the
    // new range s to t.
    const int u = f0 + d;
    int show;
    if (u == before.startFrame)
        show = s;
    else if (u == before.endFrame)
        show = t;
    else
        show = u < s ? s : std::min(u, t);
    FillTBar();
    SetFrame(show);
    RedrAll(0);

    const char* caption =
        byTimecode ? "Change Shot Images : Match Timecode" : "Change Shot Images : Match Frame Numbers";
    if (MessageBox(owner, text, caption, kOkCancelQuestion) == kAnswerOk) {
        Accept("Timing adjustments");
        return result;
    }
    // The refused offset is handed to the settings panel through the dialog record. EditShot
    // applies whatever timeShift holds once that panel is confirmed.
    dialog.timeShift = d;
    Cancel();
    FillTBar();
    SetFrame(f0);
    RedrAll(0);
    return 0;
}
