// Extra points and tracker seeds read from plain-text lists of named 3-D
// points, one a line.

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kLineChars = 260;  // longer lines are read, and parsed, in pieces

// The names of a scene's extra points, read once each: the free helper
// name is found without reading every point again for every number tried.
class HelperNames {
public:
    explicit HelperNames(const CvxI& app) : app_(app) {}
    // "Helper%02d" with the smallest number from 1 that no extra point carries.
    // Points are only added while a file is read, so that number never falls.
    void Free(RString& out) {
        CatchUp();
        for (;; ++next_) {
            out.SPrintf("Helper%02d", next_);
            if (!taken_.count(static_cast<const char*>(out))) return;
        }
    }

private:
    void CatchUp() {
        RString name;
        for (; seen_ < app_.NExtra(); ++seen_) {
            app_.GetExtraName(seen_, name);
            taken_.insert(static_cast<const char*>(name));
        }
    }
    const CvxI& app_;
    std::unordered_set<std::string> taken_;
    int seen_ = 0;
    int next_ = 1;
};

// The first tracker (in tracker order) of each name, case ignored as
// strcasecmp ignores it; trackers made meanwhile are read when next asked.
class TrackersByName {
public:
    explicit TrackersByName(const CvxI& app) : app_(app) {}
    TkInt Find(const char* name) {
        RString have;
        for (; seen_ < app_.TNTracker(); ++seen_) {
            app_.GetTrackerName(seen_, have);
            first_.emplace(Folded(have), seen_);
        }
        const auto at = first_.find(Folded(name));
        return at == first_.end() ? -1 : at->second;
    }

private:
    static std::string Folded(const char* name) {
        std::string out(name);
        for (char& c : out) c = char(tolower(static_cast<unsigned char>(c)));
        return out;
    }
    const CvxI& app_;
    std::unordered_map<std::string, TkInt> first_;
    TkInt seen_ = 0;
};

// A line that holds no point is skipped; the log names it so the user can
// find it in the file.
void SkippedLine(const char* path, int line) {
    if (!loggia) return;
    RString msg;
    msg.SPrintf("%s: line %d is not a point, skipped", path, line);
    loggia->ReportUnforwarded(msg);
}

// The number of the file line a piece starts on: a line longer than the
// buffer arrives in several pieces.
struct LineCounter {
    int line = 1;
    void Next(bool ended) { line += ended ? 1 : 0; }
    operator int() const { return line; }
};

// One line of at most size - 1 characters; a longer one comes in pieces.
// A line ended by CR LF (a file written on Windows) or by a lone CR (one
// written on an old Mac) ends as one ended by LF: a CR would otherwise end a
// name, which then matches no tracker, and a file of lone CRs would be one
// line whose first point takes all the others into its name. False at the
// end of the file. ended tells whether the piece reached the line's end,
// which a NUL byte inside it hides from strlen.
bool ReadLine(FILE* f, char* line, int size, bool& ended) {
    int n = 0;
    ended = false;
    while (n < size - 1) {
        int c = getc(f);
        if (c == EOF) break;
        if (c == '\r') {
            int next = getc(f);
            if (next != '\n' && next != EOF) ungetc(next, f);
            c = '\n';
        }
        line[n++] = char(c);
        if (c == '\n') {
            ended = true;
            break;
        }
    }
    line[n] = 0;
    return n > 0;
}

// "nan", "inf" and numbers past the double range read as coordinates no
// point can have; such a line holds no point.
bool Finite(double x, double y, double z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

// A coordinate word is a number up to its end; a word that is not ("x",
// "Name", a decimal comma's "3,5") makes the line no point, as does one of no
// number or out of range ("nan", "inf", "1e999"): read from its start it
// would be stored as a position, over a tracker's seed that the file meant to
// set. The word ends at white space: the name-first line's last coordinate is
// the rest of the line.
bool Number(const char* word) {
    char* end = nullptr;
    double v = strtod(word, &end);
    return end != word && std::isfinite(v) && (!*end || isspace(static_cast<unsigned char>(*end)));
}

// A number read by sscanf ends at white space or at the end of the line: one
// cut at a decimal comma ("3,5") is no coordinate, and the comma no name.
bool EndsWord(const char* line, int at) {
    return at > 0 && (!line[at] || isspace(static_cast<unsigned char>(line[at])));
}

// A text editor's UTF-8 byte order mark before the first line would start the
// first name or word. Opens the file past it.
FILE* OpenList(const char* path) {
    FILE* f = path ? fopen(path, "r") : nullptr;
    if (!f) return nullptr;
    unsigned char mark[3];
    if (fread(mark, 1, 3, f) != 3 || mark[0] != 0xEF || mark[1] != 0xBB || mark[2] != 0xBF) rewind(f);
    return f;
}

// A name that ends a line keeps its inner spaces but not the white space
// after it (a spreadsheet's trailing tab): a tracker's name would not match.
void TrimEnd(char* text) {
    size_t n = strlen(text);
    while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = 0;
}

bool BlankLine(const char* line) {
    for (; *line; ++line)
        if (!isspace(static_cast<unsigned char>(*line))) return false;
    return true;
}

}  // namespace

int CvxI::ImportHelpers(const char* path) {
    FILE* f = OpenList(path);
    if (!f) return 0;
    Transform axes;
    GetAxes(&axes, nullptr, -1);
    HelperNames helpers(*this);
    char line[kLineChars];
    bool ended = false;
    for (LineCounter number; ReadLine(f, line, sizeof line, ended); number.Next(ended)) {
        char a[kLineChars], b[kLineChars], c[kLineChars], rest[kLineChars];
        int fields = sscanf(line, "%259s%259s%259s %259[^\n]", a, b, c, rest);
        Vector v;
        RString name;
        const bool nameFirst =
            fields == 4 && (isdigit(static_cast<unsigned char>(rest[0])) || rest[0] == '-');
        if (nameFirst && Number(b) && Number(c) && Number(rest)) {
            name = a;
            v = Vector(atof(b), atof(c), atof(rest));
        } else if (!nameFirst && fields == 4 && Number(a) && Number(b) && Number(c)) {
            TrimEnd(rest);
            name = rest;
            v = Vector(atof(a), atof(b), atof(c));
        } else if (fields == 3 && Number(a) && Number(b) && Number(c)) {
            helpers.Free(name);
            v = Vector(atof(a), atof(b), atof(c));
        } else {
            if (!BlankLine(line)) SkippedLine(path, number);
            continue;
        }
        int p = AddExtra();
        SetExtraName(p, name);
        SetExtraPos(p, 0, v * axes);
    }
    return fclose(f);
}

int CvxI::ImportTrackers(const char* path) {
    FILE* f = OpenList(path);
    if (!f) return 0;
    ClearSelection();
    Transform axes;
    GetAxes(&axes, nullptr, -1);
    TrackersByName trackers(*this);
    // One pairing of the tracker caches at the end, not one per new tracker
    // over every tracker made so far. A new tracker is on at no frame, so
    // running it tracks nothing and uses no cache.
    TrackerMaking making(*this);
    char line[kLineChars];
    bool ended = false;
    for (LineCounter number; ReadLine(f, line, sizeof line, ended); number.Next(ended)) {
        char name[kLineChars];
        double x = 0, y = 0, z = 0;
        int end = 0;
        // A name such as "nan" or "inf" reads as a number first.
        if (!(sscanf(line, "%lg%lg%lg%n %259[^\n]", &x, &y, &z, &end, name) == 4 && EndsWord(line, end) &&
              Finite(x, y, z)) &&
            !((end = 0, sscanf(line, "%259s%lg%lg%lg%n", name, &x, &y, &z, &end)) == 4 &&
              EndsWord(line, end) && Finite(x, y, z))) {
            if (!BlankLine(line)) SkippedLine(path, number);
            continue;
        }
        TrimEnd(name);
        TkInt t = trackers.Find(name);
        if (t < 0) {
            t = NewTracker(activeObj);
            if (t < 0) continue;
            SetTrackerName(t, name);
            if (playRate < 0) SetTrackerBackward(t, 1);
            // The library build has no tracker panel whose settings a new
            // tracker would take; it keeps the object's defaults.
            RunTracker(t, curFrame, nullptr, nullptr, 0);
        }
        SetTrackerSeedPos(t, Vector(x, y, z) * axes);
        SetTrackerIsSeed(t, 1);
        SetSelected(t, 1);
    }
    return fclose(f);
}
