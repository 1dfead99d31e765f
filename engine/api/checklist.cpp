/*
 * Classifies solver output lines by looking for known phrases in them and decides what message
 * goes with each. A fixed table pairs every phrase with an action and an optional replacement
 * text. The lookup scans a private copy of that table, built on first use, and returns an action
 * object. That object's finalMessage() is then given the same line again to produce the text to
 * show. Row order is part of the behaviour, because scanning stops at the first phrase found.
 */
#include <iterator>
#include <string>
#include <vector>

#include "engine/api/corvexlib_checklist.h"

namespace CorvexLib {

namespace {

// Filled inside its own static initialisation, so threads making their first
// call together wait for one filling instead of racing a flag.
const std::vector<ChecklistElement>& Checklist() {
    // The vector is not changed after this initialisation, so later callers can read it through
    // the reference without a lock.
    static const std::vector<ChecklistElement> rows = [] {
        std::vector<ChecklistElement> r;
        // Filling through the public function keeps the lookup and any other user of the table on
        // the same rows in the same order.
        populateChecklist(r);
        return r;
    }();
    return rows;
}

}  // namespace

// Some patterns occur more than once with different actions; the first
// matching row wins, so the later ones never decide, but every row is kept.
void populateChecklist(std::vector<ChecklistElement>& rows) {
    using A = CrankMessageAction;
    // Each row holds a phrase, an action and a replacement; an empty replacement keeps the
    // solver's own line. Phrases must match exactly, including case, punctuation and trailing
    // spaces. "No trackers, please fix or set its solving mode to Disabled" is listed as Suppress,
    // Warning and Error, and resolves to Suppress because that row comes first. To change the
    // outcome for a repeated phrase, edit its first row. A new row also has no effect on lines
    // that already contain an earlier phrase, so a more specific phrase must go above a more
    // general one.
    static const ChecklistElement kRows[] = {
        {"Little perspective in shot but proceeding anyway. See FAQs", A::Suppress, ""},
        {"Consider setting start/end frames directly.", A::Suppress, ""},
        {"Can't locate satisfactory initial frames", A::Suppress, ""},
        {"No trackers, please fix or set its solving mode to Disabled", A::Suppress, ""},
        {"Reached the maximum iteration count, stopping for artist intervention.", A::Error, ""},
        {"Solution has deteriorated, impossible to continue",
         A::Error,
         "Solution has deteriorated, impossible to continue.\nCheck for moving trackers, choose better "
         "Begin/End frames."},
        {"Marginal solution requires an algorithm that can't handle this problem size", A::Error, ""},
        {"Not a crisp solution, stopping the solve for examination and repair.", A::Error, ""},
        {"Warning: not a crisp solution, advancing to next step and hoping for the best.", A::Warning, ""},
        {"Warning: not a crisp solution, using safer algorithm", A::Warning, ""},
        {"Infinity/NaN encountered(Y), stopping", A::Error, ""},
        {"Infinity/NaN encountered(X), stopping", A::Error, ""},
        {"Marginal solution requires an algorithm that can't handle this problem size", A::Warning, ""},
        {"Some active frames no longer have any trackers, abort.", A::Error, ""},
        {"Use 'Unsolve frames' on Advanced Solver Settings to fix this.", A::Suppress, ""},
        {"stopping solve for artist intervention.", A::Error, ""},
        {"*** No usable trackers, please fix or set its solving mode to Disabled", A::Error, ""},
        {"*** There's a loop in the Indirectly objects, must stop.", A::Error, ""},
        {"*** Some moving objects are being refined, though their cameras are being solved from scratch. "
         "That's typically an error.",
         A::Suppress, ""},
        {"Set the angle factor solving mode to known, it is unused for this lens type.", A::Warning, ""},
        {"Please set up a position (origin) constraint. ", A::Suppress, ""},
        {"Please set up an orientation constraint. ", A::Suppress, ""},
        {"Please set up a size (scale) constraint. ", A::Suppress, ""},
        {"No seed trackers? Can't seed.", A::Warning, ""},
        {"fisheye lenses must have a KNOWN lens field of view, ie the largest field of view desired.",
         A::Warning, ""},
        {"Can't have cubic distortion with negative, or possibly negative, eccentricity!", A::Warning, ""},
        {"Don't calculate cubic, and clear its value.", A::Warning, ""},
        {"*** some, but not all, of the translation axes are constrained, error likely.", A::Warning, ""},
        {"*** some, but not all, of the rotation axes are constrained, error likely.", A::Warning, ""},
        {"for seed points mode, need 4+ very consistent or 6+ OK seed points.", A::Warning, ""},
        {"*** Need a valid path with non-zero length for seed-path mode.", A::Warning, ""},
        {"*** All tracker target links on an object must all go to only one other object.", A::Warning, ""},
        {"*** Tracker target links on one object must go to an object that does not itself link to yet a "
         "third object.",
         A::Warning, ""},
        {"both cameras must be in stereo mode, or none", A::Warning, ""},
        {"both cameras must be in INDIVIDUAL mode, or none", A::Warning, ""},
        {"both cameras should be in refine mode, problems likely", A::Warning, ""},
        {"both cameras should be in refine tripod mode, problems likely", A::Warning, ""},
        {"Add FAR trackers for all-far stereo tripod mode (none present)", A::Warning, ""},
        {"Change all trackers to FAR for all-far stereo tripod mode", A::Warning, ""},
        {"camera should be in a tripod or tripod-refine mode", A::Warning, ""},
        {"dominant camera/object should NOT be in Indirect mode", A::Warning, ""},
        {"remove the crosslinks on dominant-camera trackers", A::Warning, ""},
        {"should you change the dominance setting?", A::Warning, ""},
        {"secondary camera/object should be in an Indirect mode", A::Warning, ""},
        {"must add crosslinks to trackers on the dominant camera!", A::Warning, ""},
        {"Can't locate satisfactory initial frames", A::Warning, ""},
        {"Aborted estimation", A::Warning, ""},
        {"Aspect ratios must match", A::Warning, ""},
        {"No trackers, please fix or set its solving mode to Disabled", A::Warning, ""},
        {"both lenses must be either fixed or zooming.", A::Warning, ""},
        {"Please set up position (origin) constraints.", A::Suppress, ""},
        {"Please set up orientation constraints.", A::Suppress, ""},
        {"Please set up a size (scale) constraint.", A::Suppress, ""},
        {"Can't locate satisfactory initial configuration", A::Error, ""},
        {"Are there enough trackers?", A::Error, ""},
        {"Strongly recommend you use Known lens mode!!!", A::Warning, ""},
        {"Roll angle now locked to zero to prevent roll glitches",
         A::Warning, "Roll angle now locked to zero to prevent roll glitches (insufficient trackers)"},
        {"    To eliminate the need for this, add additional trackers.", A::Suppress, ""},
        {"Recommend you set Tripod Fuzz to zero.", A::Warning, ""},
        {"Recommend you lock the roll angle, due to insufficient trackers.", A::Warning, ""},
        {"Recommend you enable constraints (with a valid roll constraint), due to insufficient trackers.",
         A::Warning, ""},
        {"No valid trackers? Can't solve.", A::Error, ""},
        {"Can't locate satisfactory starting frames", A::Error, ""},
        {"No trackers, please fix or set its solving mode to Disabled", A::Error, ""},
    };
    // Rows are appended and existing contents stay, so filling the same vector twice doubles the
    // table. The caller receives copies, and changing them does not affect the lookup.
    rows.insert(rows.end(), std::begin(kRows), std::end(kRows));
}

// Returns the action for one line of solver output. The result carries a text even when the action
// is Suppress, so the action itself has to be checked before anything is shown.
CrankMessageAction actionForCrankMessage(const std::string& line) {
    for (const ChecklistElement& row : Checklist()) {
        // The phrase may sit anywhere in the line, so a leading carriage return, asterisks or an
        // object name before it do not prevent a match. An empty pattern would match every line
        // and hide all rows after it.
        if (line.find(row.pattern) == std::string::npos) continue;
        // Without a replacement the whole line becomes the message, including any text around the
        // phrase. With one, the surrounding text is dropped: a line containing "Roll angle now
        // locked to zero to prevent roll glitches" yields the longer wording that mentions
        // insufficient trackers.
        return CrankMessageAction(row.action, row.replacement.empty() ? line : row.replacement);
    }
    // No row matched. The empty message makes finalMessage() fall back to the line it is given, so
    // unlisted output passes through unchanged.
    return CrankMessageAction(CrankMessageAction::Unlisted, std::string());
}

// Expects the line that produced this action, since both the fallback text and the carriage return
// are taken from it.
std::string CrankMessageAction::finalMessage(const std::string& line) const {
    // This check also guarantees that message has a first character for the test below.
    if (message.empty()) return line;
    // A replacement takes over the line's leading carriage return, which a host
    // uses to overwrite the progress line before it.
    if (!line.empty() && line[0] == '\r' && message[0] != '\r') return "\r" + message;
    // Reached when the line has no leading carriage return or the message already starts with one.
    // The latter happens when the message is the line itself, so the return is not doubled.
    return message;
}

}  // namespace CorvexLib
