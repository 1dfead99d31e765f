// Extra points read from a plain-text list of named 3-D points.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kLineChars = 260;  // longer lines are read, and parsed, in pieces

// "Helper%02d" with the smallest number from 1 that no extra point carries.
void FreeHelperName(const CvxI& app, RString& out) {
    for (int k = 1;; ++k) {
        out.SPrintf("Helper%02d", k);
        bool taken = false;
        RString name;
        for (int p = 0; p < app.NExtra() && !taken; ++p) {
            app.GetExtraName(p, name);
            taken = strcmp(name, out) == 0;
        }
        if (!taken) return;
    }
}

}  // namespace

int CvxI::ImportHelpers(const char* path) {
    FILE* f = path ? fopen(path, "r") : nullptr;
    if (!f) return 0;
    Transform axes;
    GetAxes(&axes, nullptr, -1);
    char line[kLineChars];
    while (fgets(line, sizeof line, f)) {
        char a[kLineChars], b[kLineChars], c[kLineChars], rest[kLineChars];
        int fields = sscanf(line, "%259s%259s%259s %259[^\n]", a, b, c, rest);
        Vector v;
        RString name;
        if (fields == 4 && (isdigit(static_cast<unsigned char>(rest[0])) || rest[0] == '-')) {
            name = a;
            v = Vector(atof(b), atof(c), atof(rest));
        } else if (fields == 4) {
            name = rest;
            v = Vector(atof(a), atof(b), atof(c));
        } else if (fields == 3) {
            FreeHelperName(*this, name);
            v = Vector(atof(a), atof(b), atof(c));
        } else {
            continue;
        }
        int p = AddExtra();
        SetExtraName(p, name);
        SetExtraPos(p, 0, v * axes);
    }
    return fclose(f);
}
