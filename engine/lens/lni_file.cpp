/*
 * Reads and writes lens preset files in XML. The reader turns a "Lens" document into a
 * heap-allocated map: it collects the samples, tests that they form a usable curve, then builds
 * the apply spline, checks that it rises, and builds the remove side last. The writer puts a
 * calibration into a replacing file, commits it, and only then tells the preset manager to drop
 * what it holds and reread. The element names and number layouts written here must match what the
 * reader and ShotAccess::UpdatePreprocessorFromCaliMap look for.
 */
#include "engine/lens/lni_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/images/file_bytes.h"
#include "engine/lens/cali_manager.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/platform/xmlnode.h"

// The bytes are read as unsigned: as signed char, a UTF-8 byte of 128 or more would be negative
// and fall under the control-byte test. Null text gives an empty result.
void XMLEntities(const char* text, RString& out) {
    std::string s;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; p++) {
        const unsigned char b = *p;
        switch (b) {
            case '"':
                s += "&quot;";
                break;
            case '&':
                s += "&amp;";
                break;
            case '\'':
                s += "&apos;";
                break;
            case '<':
                s += "&lt;";
                break;
            case '>':
                s += "&gt;";
                break;
            default:
                if ((b < 32 && b != '\t' && b != '\n' && b != '\r') || b == 127) {
                    // The longest case, "&#127;", takes six characters and the terminator, so
                    // eight bytes are enough.
                    char num[8];
                    std::snprintf(num, sizeof num, "&#%d;", int(b));
                    s += num;
                } else {
                    s += char(b);
                }
        }
    }
    // Assigned only after the whole input has been read.
    out = s.c_str();
}

namespace {

// The document's root element: the document itself, or its first element
// when a declaration or comment came first.
XMLNode* RootOf(XMLNode* doc) {
    if (doc->name.Len() > 0) return doc;
    for (int i = 0; i < doc->ChildCount(); i++)
        if (doc->Child(i)->name.Len() > 0) return doc->Child(i);
    return nullptr;
}

// Clears *present when the attribute is missing but never sets it, so one flag started at 1 can
// cover several calls. Text that is no number reads as 0.
double AttrDouble(XMLNode* n, const char* name, int* present) {
    RString v;
    if (!n->FindAttr(RString(name), v)) {
        *present = 0;
        return 0;
    }
    // strtod also accepts "nan" and "inf", so the caller has to test for finite values.
    return std::strtod(v, nullptr);
}

}  // namespace

CaliMap* CaliManager::ReadXMLCaliMap(const char* path) {
    FILETIME written{};
    // The time is taken before the contents are read: if the file is rewritten in between, the map
    // carries the older stamp rather than one newer than its data.
    if (!path || !GetFileTime(path, written)) return nullptr;
    XMLNode* doc = new XMLNode;
    if (!doc->ReadFile(path)) {
        doc->Release();
        return nullptr;
    }
    XMLNode* root = RootOf(doc);
    if (!root || std::strcmp(root->name, "Lens") != 0) {
        doc->Release();
        return nullptr;
    }
    TabLensCali* m = new TabLensCali;
    char why[200] = "";
    m->path = path;
    m->fileTime = FileTimeToU64(written);
    for (int a = 0; a < root->AttrCount(); a++) {
        if (std::strcmp(root->AttrName(a), "title") == 0)
            m->name = root->AttrValue(a);
        else if (std::strcmp(root->AttrName(a), "mm") == 0)
            m->mm = int32_t(std::strtol(root->AttrValue(a), nullptr, 10));
    }
    // Other elements, such as the Info and SETTINGS sections that WriteLNI produces, are passed
    // over here.
    for (int c = 0; c < root->ChildCount(); c++) {
        XMLNode* child = root->Child(c);
        if (std::strcmp(child->name, "FLEN") == 0) {
            m->nominalFov = std::strtod(child->value, nullptr);
        } else if (std::strcmp(child->name, "BPW") == 0) {
            m->nominalPlateWidth = std::strtod(child->value, nullptr);
        } else if (std::strcmp(child->name, "DATA") == 0) {
            // A later DATA section replaces the curve of an earlier one, but a reason already in
            // why stays and still rejects the preset.
            m->apply.Clear();
            m->apply.x.reserve(size_t(child->ChildCount()));
            m->apply.y.reserve(size_t(child->ChildCount()));
            double last = 0;
            for (int s = 0; s < child->ChildCount(); s++) {
                XMLNode* sample = child->Child(s);
                if (std::strcmp(sample->name, "sample") != 0) continue;
                // A sample without both radii carries no point of the curve.
                int present = 1;
                const double rin = AttrDouble(sample, "rin", &present);
                const double rout = AttrDouble(sample, "rout", &present);
                if (!present) continue;
                // A falling rout ends the table quietly and keeps what came before: routs of 0,
                // 0.5, 0.4 leave two samples. Equal routs pass. A NaN compares false here and
                // reaches the finite test below.
                if (last > rout) break;
                // A value that is not finite is no curve at all.
                if (!std::isfinite(rin) || !std::isfinite(rout)) {
                    // Unlike the quiet stops, filling why rejects the whole preset, including the
                    // samples already read.
                    std::snprintf(why, sizeof why, "sample %d holds rin %g rout %g, not finite", s, rin,
                                  rout);
                    break;
                }
                if (std::fabs(rin) > kMaxPresetRadius || std::fabs(rout) > kMaxPresetRadius) {
                    std::snprintf(why, sizeof why,
                                  "sample %d holds rin %g rout %g, beyond the %g a radius may reach", s, rin,
                                  rout, kMaxPresetRadius);
                    break;
                }
                // The spline needs strictly increasing abscissae.
                if (!m->apply.x.empty() && !(rin > m->apply.x.back())) break;
                m->apply.x.push_back(rin);
                m->apply.y.push_back(rout);
                last = rout;
            }
        }
    }
    // root and its children are reached through doc, so it is released only after the last sample
    // is read.
    doc->Release();
    // The curve must rise from a radius of 0 or more: a flat, single or
    // negative table maps every radius to one, or to none.
    const int n = m->apply.Count();
    // The first reason found is kept. A table with no samples gets none and is turned down below
    // without a message.
    if (!*why && n > 0 && n < 2)
        std::snprintf(why, sizeof why, "its curve has a single sample (rin %g rout %g)", m->apply.x[0],
                      m->apply.y[0]);
    else if (!*why && n > 0 && !(m->apply.y[size_t(n - 1)] > m->apply.y[0]))
        std::snprintf(why, sizeof why, "its curve does not rise (rout %g to %g over %d samples)",
                      m->apply.y[0], m->apply.y[size_t(n - 1)], n);
    else if (!*why && n > 0 && m->apply.x[0] < 0)
        std::snprintf(why, sizeof why, "its curve starts at the negative radius rin %g", m->apply.x[0]);
    if (n > 0 && !*why) {
        // Needs the two or more strictly increasing abscissae established above.
        m->BuildApply();
        double at = 0, value = 0;
        // Samples that rise can still have a spline that dips between them, so the built curve is
        // tested too.
        if (!m->ApplyRises(at, value))
            std::snprintf(why, sizeof why,
                          "the spline through its samples does not rise: it falls to rout %g at rin %g",
                          value, at);
    }
    if (*why && loggia) {
        RString text;
        text.SPrintf("Lens preset %s: %s; the preset is not used.", path, why);
        loggia->ReportError(text);
    }
    if (n == 0 || *why) {
        delete m;
        return nullptr;
    }
    m->BuildRemove();
    return m;
}

int WriteLNI(const char* path, const char* title, const LniCalibration& c) {
    // Another engine process may read the preset while it is rewritten: it
    // must find the old file or the new one, never a part.
    file_bytes::ReplacingFile out(path);
    FILE* f = out.get();
    if (!f) return 0;
    RString t;
    XMLEntities(title, t);
    const char* et = t;
    // No "mm" attribute is written, so a reread map keeps its default for it.
    std::fprintf(f, "<Lens title=\"%s\">\n", et);
    std::fprintf(f, " <Info>\n");
    std::fprintf(f, "  <creator>Corvex Lens Master Calibration Tool</creator>\n");
    std::fprintf(f, "  <title>%s</title>\n", et);
    std::fprintf(f, "  <lenstype>%d</lenstype>\n", c.lensType);
    std::fprintf(f, "  <distotype>%d</distotype>\n", c.distoType);
    std::fprintf(f, "  <outfov>%lg</outfov>\n", c.outFovDeg);
    std::fprintf(f, "  <outaspect>%lg</outaspect>\n", c.outAspect);
    std::fprintf(f, "  <u0>%lg</u0>\n", c.u0);
    std::fprintf(f, "  <v0>%lg</v0>\n", c.v0);
    std::fprintf(f, "  <tx>%lg</tx>\n", c.tx);
    std::fprintf(f, "  <ty>%lg</ty>\n", c.ty);
    std::fprintf(f, "  <fov>%lg</fov>\n", c.fov);
    std::fprintf(f, "  <radius>%lg</radius>\n", c.radius);
    std::fprintf(f, "  <quadratic>%lg</quadratic>\n", c.quadratic);
    std::fprintf(f, "  <cubic>%lg</cubic>\n", c.cubic);
    std::fprintf(f, "  <quartic>%lg</quartic>\n", c.quartic);
    std::fprintf(f, "  <rms>%lg</rms>\n", c.rms);
    std::fprintf(f, " </Info>\n");
    std::fprintf(f, " <SETTINGS>\n");
    // In degrees: the settings reader converts to radians and refuses anything not between 0 and
    // 180.
    std::fprintf(f, "  <fov>%lg</fov>\n", c.setFovDeg);
    std::fprintf(f, "  <quadratic>%lg</quadratic>\n", c.setQuadratic);
    std::fprintf(f, "  <cubic>%lg</cubic>\n", c.setCubic);
    std::fprintf(f, "  <quartic>%lg</quartic>\n", c.setQuartic);
    std::fprintf(f, "  <bpw>%lg</bpw>\n", c.backPlateWidth);
    std::fprintf(f, "  <scale>%lg</scale>\n", c.scale);
    std::fprintf(f, "  <resample>%d</resample>\n", c.resample);
    std::fprintf(f, "  <outhres>%d</outhres>\n", c.outWidth);
    std::fprintf(f, "  <outvres>%d</outvres>\n", c.outHeight);
    std::fprintf(f, "  <outaspect>%lg</outaspect>\n", c.setOutAspect);
    // The settings reader skips the second and fifth numbers, so the constant 1s hold their
    // places. Left 0.1, right 0.2, top 0, bottom 0.05 give "0.100000 1 0.200000 0.000000 1
    // 0.050000".
    std::fprintf(f, "  <padding>%.6lf 1 %.6lf %.6lf 1 %.6lf</padding>\n", c.padding.left, c.padding.right,
                 c.padding.top, c.padding.bottom);
    std::fprintf(f, " </SETTINGS>\n");
    std::fprintf(f, " <DATA>\n");
    // Samples must come in increasing rin and stay distinct at seven decimals, since the reader
    // stops at a repeated rin.
    for (const LniSample& s : c.samples) std::fprintf(f, "  <sample rin=\"%.7lf\" rout=\"%.7lf\"/>\n", s.rin, s.rout);
    std::fprintf(f, " </DATA>\n");
    std::fprintf(f, "</Lens>\n");
    // The commit comes before the manager calls so that the reread finds the new contents. A
    // failed commit still runs them, and the function returns 0.
    const int failed = out.Commit() ? 0 : 1;
    if (cali_manager) {
        cali_manager->Invalidate(title);
        // Shots name a preset by its name in the preset folders.
        const RString name = CaliManager::PresetNameOf(path);
        if (name.Len() > 0) cali_manager->Invalidate(name);
        cali_manager->UpdateLens(path);
    }
    return failed ? 0 : 1;
}
