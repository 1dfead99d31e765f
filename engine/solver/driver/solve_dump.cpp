// The solve-state dump: the whole working model of a solve as text, one
// value a line under its field name, for diagnosing a solve.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/platform/files.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

namespace {

// Dumps of every solve in the process are numbered in one sequence, so that
// a later solve's dump never replaces an earlier one's file.
std::atomic<int> dumpSequence{0};

// Each value passes through double and is printed with ten significant digits. Flags and small
// counts therefore come out as plain integers, while a whole number past ten digits switches to
// exponent form and is rounded if it needs more: 12345678901 prints as 1.23456789e+10.
void Scalar(FILE* f, const char* name, double v) { std::fprintf(f, "%s: %.10g\n", name, v); }

// key holds "[i]" where the index goes: "realFrame[i]", "key[i].val", "Rc[i](0, 1)".
void Element(FILE* f, const char* key, int i, double v) {
    const std::string k(key);
    // The key must contain the marker. Without it find returns npos, at + 3 wraps round to 2, and
    // the line would carry the whole key followed by a piece of itself.
    const size_t at = k.find("[i]");
    // For "key[i].val" with i = 4, the part before the marker is "key" and the part after it
    // ".val", giving "key[4].val: ...". The temporary strings live until fprintf returns, so their
    // c_str pointers stay valid for the call.
    std::fprintf(f, "%s[%d]%s: %.10g\n", k.substr(0, at).c_str(), i, k.substr(at + 3).c_str(), v);
}

// A per-frame array: skipped when absent, never read past its end.
template <class V>
void PerFrame(FILE* f, const char* key, const V& values, int nframe) {
    for (int i = 0; i < nframe && i < static_cast<int>(values.size()); i++)
        Element(f, key, i, double(values[i]));
}

// Three components of 3 x 1 matrices per frame: key holds "[i][k]".
void PerFrame3(FILE* f, const char* stem, const std::vector<Matrix>& values, int nframe) {
    // The key is filled in two passes: snprintf sets the component and leaves the literal "[i]"
    // standing, then Element replaces that with the frame. Stem "pathLock" with k = 2 on frame 7
    // goes through "pathLock[i][2]" to "pathLock[7][2]". A stem long enough to be cut at 64 bytes
    // could lose the marker Element needs.
    char key[64];
    for (int i = 0; i < nframe && i < static_cast<int>(values.size()); i++)
        for (int k = 0; k < 3; k++) {
            std::snprintf(key, sizeof key, "%s[i][%d]", stem, k);
            Element(f, key, i, values[i].data[k]);
        }
}

}  // namespace

// WriteLens calls this for its params and also for its anaDist and driver, so the parm number in
// the heading is what identifies a block.
void ParmTrace::WriteParam(FILE* f) const {
    std::fprintf(f, "Param %d\n", parm);
    Scalar(f, "advmode", advmode);
    Scalar(f, "nkey", nkey);
    Scalar(f, "nframe", nframe);
    // The loop ends at the smaller of the stated count and the array's real size. As nkey is
    // printed above, fewer key rows than nkey in the dump show that the two disagree. The frame
    // loops below work the same way against nframe.
    for (int i = 0; i < nkey && i < static_cast<int>(key.size()); i++) {
        Element(f, "key[i].val", i, key[i].val);
        Element(f, "key[i].rfrm", i, key[i].rfrm);
        Element(f, "key[i].valid", i, key[i].valid);
        Element(f, "key[i].pgcol", i, key[i].pgcol);
        Element(f, "key[i].activeFrames", i, key[i].activeFrames);
    }
    for (int i = 0; i < nframe && i < static_cast<int>(tween.size()); i++) {
        Element(f, "tween[i].pkidx", i, tween[i].pkidx);
        Element(f, "tween[i].nfactor", i, tween[i].nfactor);
    }
    for (int i = 0; i < nframe && i < static_cast<int>(anim.size()); i++) {
        Element(f, "anim[i].val", i, anim[i].val);
        Element(f, "anim[i].valid", i, anim[i].valid);
    }
    // The spline table is written only for a parameter that has a driver.
    if (driver)
        for (int i = 0; i < nspline; i++) {
            // The three arrays are checked together, so a row is written whole or not at all. With
            // nspline 5 and a driven_y2 of 3 entries, rows 0 to 2 appear and the loop stops.
            if (i >= static_cast<int>(driven_x.size()) || i >= static_cast<int>(driven_y.size()) ||
                i >= static_cast<int>(driven_y2.size()))
                break;
            Element(f, "driven_x[i]", i, driven_x[i]);
            Element(f, "driven_y[i]", i, driven_y[i]);
            Element(f, "driven_y2[i]", i, driven_y2[i]);
        }
}

void LensTrace::WriteLens(FILE* f) const {
    std::fprintf(f, "Dump Lens for cam %d shot %d:\n", cam, shot);
    Scalar(f, "nframe", nframe);
    PerFrame(f, "realFrame[i]", realFrame, nframe);
    Scalar(f, "decimate", decimate);
    Scalar(f, "lens_mode", lens_mode);
    Scalar(f, "original_lens_mode", original_lens_mode);
    Scalar(f, "isSurvey", isSurvey);
    Scalar(f, "isVR", isVR);
    Scalar(f, "stereoLens", stereoLens);
    Scalar(f, "otherLens", otherLens);
    Scalar(f, "nsubobj", nsubobj);
    Scalar(f, "gscl", gscl);
    PerFrame(f, "sclrat[i]", sclrat, nframe);
    Scalar(f, "rolling", rolling);
    Scalar(f, "guess", guess);
    Scalar(f, "aspect", aspect);
    PerFrame(f, "lensValid[i]", lensValid, nframe);
    Scalar(f, "anyLensValid", anyLensValid);
    PerFrame(f, "lensLock[i]", lensLock, nframe);
    PerFrame(f, "lensWeight[i]", lensWeight, nframe);
    Scalar(f, "weightMultiplier", weightMultiplier);
    Scalar(f, "advLensType", advLensType);
    Scalar(f, "nparam", nparam);
    // The loop runs over the real list, not over nparam printed above, and skips null slots.
    for (int i = 0; i < params.Count(); i++)
        if (params[i]) params[i]->WriteParam(f);
    Scalar(f, "hasAnimatedDistortion", hasAnimatedDistortion);
    // These two come out as further "Param" blocks in the same format as the list above, with no
    // heading of their own.
    if (anaDist) anaDist->WriteParam(f);
    if (driver) driver->WriteParam(f);
    // The order of this table is the order of the lines in the file. Each value is converted to
    // double as the table is built, so integer and flag members can share it.
    const std::pair<const char*, double> tail[] = {
        {"find_quadratic", find_quadratic},
        {"find_cubic", find_cubic},
        {"find_quartic", find_quartic},
        {"find_center", find_center},
        {"find_eccentricity", find_eccentricity},
        {"find_squashslope", find_squashslope},
        {"find_squashfov", find_squashfov},
        {"find_rolling", find_rolling},
        {"img_width", img_width},
        {"img_height", img_height},
        {"gdCol", gdCol},
        {"gdNum", gdNum},
        {"gsCol", gsCol},
        {"quadCol", quadCol},
        {"cubeCol", cubeCol},
        {"quartCol", quartCol},
        {"ctrCol", ctrCol},
        {"eccCol", eccCol},
        {"sqslpCol", sqslpCol},
        {"sqfovCol", sqfovCol},
        {"shutCol", shutCol},
        {"isZoom", isZoom},
        {"aframe", aframe},
        {"asubobj", asubobj},
        {"apoint", apoint},
        {"lensActive", lensActive},
        {"anyStereoActive", anyStereoActive},
        {"sterConstraint", sterConstraint},
        {"sterDominance", sterDominance},
        {"identiFOVActive", identiFOVActive},
        {"identiWeight", identiWeight},
        {"sterAxisLockNet", sterAxisLockNet},
        {"sterIODnorm", sterIODnorm},
    };
    for (const auto& [name, v] : tail) Scalar(f, name, v);
    // Only whether it exists is recorded; its contents are not written.
    std::fprintf(f, "PartiLens %s\n", partiaLens ? "Present" : "Absent");
    std::fprintf(f, "End of lens dump\n");
}

// The index is the slot in the object's hold list, passed in by WriteObj, which skips empty slots;
// the numbers in a dump can therefore have gaps.
void HoldTrace::WriteHold(FILE* f, int index) const {
    std::fprintf(f, "Dump of HoldTrace %d:\n", index);
    Scalar(f, "active", active);
    Scalar(f, "f0", f0);
    Scalar(f, "f1", f1);
    Scalar(f, "hCol", hCol);
    Scalar(f, "pos[0]", pos.data[0]);
    Scalar(f, "pos[1]", pos.data[1]);
    Scalar(f, "pos[2]", pos.data[2]);
}

void PtTrace::WriteTracker(FILE* f) const {
    // Taken as a plain C string because a variadic call such as fprintf applies no conversion
    // operator. The opening and closing lines both use it.
    const char* own = name;
    std::fprintf(f, "Dump of tracker %d - %s\n", tk, own);
    Scalar(f, "tkhosto.o", tkhosto);
    Scalar(f, "disable", disable);
    Scalar(f, "golden", golden);
    Scalar(f, "isFiller", isFiller);
    for (int k = 0; k < 3; k++) {
        char key[16];
        std::snprintf(key, sizeof key, "pos[%d]", k);
        Scalar(f, key, pos.data[k]);
    }
    for (int k = 0; k < 3; k++) {
        char key[16];
        std::snprintf(key, sizeof key, "cons[%d]", k);
        Scalar(f, key, cons.data[k]);
    }
    Scalar(f, "live_cnt", live_cnt);
    Scalar(f, "sampleFrame", sampleFrame);
    Scalar(f, "fFirst", fFirst);
    Scalar(f, "fLast", fLast);
    Scalar(f, "link_o", link_o);
    // A linked tracker is only named, not written out in turn, so trackers that link to one
    // another cannot make the dump recurse.
    if (link) std::fprintf(f, "Linked to %d - %s\n", link->tk, static_cast<const char*>(link->name));
    Scalar(f, "link_d", link_d);
    Scalar(f, "isXTarget", isXTarget);
    Scalar(f, "valid", valid);
    Scalar(f, "isFar", isFar);
    Scalar(f, "consMask", consMask);
    Scalar(f, "pegMask", pegMask);
    Scalar(f, "isSeed", isSeed);
    Scalar(f, "polar", polar);
    Scalar(f, "err", err);
    Scalar(f, "ecnt", ecnt);
    Scalar(f, "pCol", pCol);
    std::fprintf(f, "End of tracker %d - %s\n", tk, own);
}

void ObjTrace::WriteObj(FILE* f) const {
    std::fprintf(f, "Dump Object %d - %s\n", obj, static_cast<const char*>(name));
    const std::pair<const char*, double> head[] = {
        {"domo.o", domo},
        {"camno", camno},
        {"stereo", stereo},
        {"otherEye", otherEye},
        {"IODadjusted", IODadjusted},
        {"linkmaster_cached", linkmaster_cached},
        {"nframe", nframe},
        {"tripod", tripod},
        {"seed_mode", seed_mode},
        {"original_seed_mode", original_seed_mode},
        {"ignore", ignore},
        {"original_ignore", original_ignore},
        {"no_far_convert", no_far_convert},
        {"transit", transit},
    };
    for (const auto& [key, v] : head) Scalar(f, key, v);
    // Indexing on from the first element needs the nine values of r to lie next to one another.
    const double* m = &startPose.r[0][0];
    // Entries 0 to 8 are the rotation and 9 to 11 the translation: i = 10 prints startPose.t[1].
    for (int i = 0; i < 12; i++) Element(f, "startPose.m[i]", i, i < 9 ? m[i] : startPose.t[i - 9]);

    // Writes one vector that belongs to the whole object, keyed "hwire_orig[0]" to
    // "hwire_orig[2]". PerFrame3 is the counterpart for vectors that have one value per frame.
    auto v3 = [&](const char* stem, const Matrix& x) {
        char key[64];
        for (int k = 0; k < 3; k++) {
            std::snprintf(key, sizeof key, "%s[%d]", stem, k);
            Scalar(f, key, x.data[k]);
        }
    };
    Scalar(f, "did_prerefine", did_prerefine);
    Scalar(f, "nail_fully", nail_fully);
    Scalar(f, "nail_effective", nail_effective);
    Scalar(f, "glitch_mode", glitch_mode);
    Scalar(f, "hwire_nail", hwire_nail);
    Scalar(f, "hwire_frame", hwire_frame);
    Scalar(f, "hwire_axis1", hwire_axis1);
    Scalar(f, "hwire_axis2", hwire_axis2);
    v3("hwire_perpax1", hwire_perpax1);
    v3("hwire_perpax2", hwire_perpax2);
    Scalar(f, "hwire_plane1", hwire_plane1);
    Scalar(f, "hwire_plane2", hwire_plane2);
    v3("hwire_plnrm", hwire_plnrm);
    Scalar(f, "hwire_plnd", hwire_plnd);
    Scalar(f, "hwire_porig", hwire_porig);
    v3("hwire_orig", hwire_orig);
    Scalar(f, "hwire_psecond", hwire_psecond);
    v3("hwire_second", hwire_second);
    Scalar(f, "hwire_dp1", hwire_dp1);
    Scalar(f, "hwire_dp2", hwire_dp2);
    Scalar(f, "hwire_pathf1", hwire_pathf1);
    Scalar(f, "hwire_pathf2", hwire_pathf2);
    Scalar(f, "hwire_along1", hwire_along1);
    Scalar(f, "hwire_along2", hwire_along2);
    v3("hwire_along", hwire_along);
    Scalar(f, "hwire_d", hwire_d);

    Scalar(f, "is_object", is_object);
    Scalar(f, "already_seeded", already_seeded);
    Scalar(f, "wld_scale", wld_scale);
    Scalar(f, "original_wld_scale", original_wld_scale);
    Scalar(f, "weight", weight);
    Scalar(f, "isIndependent", isIndependent);
    Scalar(f, "anyCamValid", anyCamValid);
    PerFrame(f, "camValid[i]", camValid, nframe);
    // Only the number of entries is written, not which frames they are.
    Scalar(f, "justAddedFrm.Count()", justAddedFrm.Count());
    PerFrame(f, "at_hold[i]", at_hold, nframe);
    PerFrame(f, "freeze[i]", freeze, nframe);
    Scalar(f, "rollIsLocked", rollIsLocked);
    PerFrame(f, "pathIsLocked[i]", pathIsLocked, nframe);
    PerFrame(f, "pathZap[i]", pathZap, nframe);

    Scalar(f, "weightMultiplier", weightMultiplier);
    Scalar(f, "partialMultiplier", partialMultiplier);
    // These calls pass the bare stem because PerFrame3 appends "[i]" itself; the keys given to
    // PerFrame must already carry it.
    PerFrame3(f, "pathLock", pathLock, nframe);
    PerFrame3(f, "rotateLock", rotateLock, nframe);
    PerFrame3(f, "Rca", Rca, nframe);
    PerFrame(f, "hardDistance[i]", hardDistance, nframe);
    PerFrame(f, "valueDistance[i]", valueDistance, nframe);
    PerFrame(f, "weightDistance[i]", weightDistance, nframe);

    Scalar(f, "np", np);
    Scalar(f, "total_live_cnt", total_live_cnt);
    Scalar(f, "justAddedPt.Count()", justAddedPt.Count());
    Scalar(f, "stereoActive", stereoActive);
    Scalar(f, "nhold", nhold);

    for (int i = 0; i < nframe && i < static_cast<int>(Rc.size()); i++)
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) {
                char key[32];
                // Row and column are set here and the frame by Element, so frame 12, row 0, column
                // 1 reads "Rc[12](0, 1)".
                std::snprintf(key, sizeof key, "Rc[i](%d, %d)", r, c);
                Element(f, key, i, Rc[i](r, c));
            }
    PerFrame3(f, "Pc", Pc, nframe);

    Scalar(f, "neterr", neterr);
    Scalar(f, "aframe", aframe);
    Scalar(f, "apoint", apoint);
    Scalar(f, "active", active);
    Scalar(f, "use_seedf", use_seedf);

    // Holds and trackers are walked by their containers' own sizes rather than by nhold and np, so
    // a wrong count in the dump does not hide entries.
    for (size_t i = 0; i < hold.size(); i++)
        if (hold[i]) hold[i]->WriteHold(f, static_cast<int>(i));
    for (int i = 0; i < pt.Count(); i++)
        if (pt[i]) pt[i]->WriteTracker(f);
}

// A null or empty folder means the user folder. When there is no folder or the file cannot be
// opened, it returns without a message and nothing is written.
void Crank::WriteAll(const char* folder) {
    std::string dir;
    if (folder && *folder) {
        dir = folder;
    } else {
        char* user = FindUserFolder();
        if (!user) return;
        // The string belongs to this function and must be copied before it is freed.
        dir = user;
        std::free(user);
    }
    // The atomic increment gives solves dumping at the same time different numbers, and the local
    // n keeps this dump's own. The first is 1, and a number is used up even if the open below
    // fails.
    const int n = lastDump = ++dumpSequence;
    const std::string path = dir + "/write" + std::to_string(n) + ".txt";
    // Mode "w" empties an existing file. The sequence restarts with each process, so a new run
    // dumping into the same folder replaces the previous run's write1.txt.
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;

    std::fprintf(f, "Dumping entire cranker\n");
    const std::pair<const char*, double> scalars[] = {
        {"worldScaleList.Count()", worldScaleList.Count()},
        {"want_constraints", want_constraints},
        {"enable_constraints", enable_constraints},
        {"maxIterations", maxIterations},
        {"stopOnIterations", stopOnIterations},
        {"stopOnHPix", stopOnHPix},
        {"troubleMode", troubleMode},
        {"nobject", nobject},
        {"nlens", nlens},
        {"max_img_width", max_img_width},
        {"nraw", nraw},
        {"far_converts.Count()", far_converts.Count()},
        {"madezwt.Count()", madezwt.Count()},
        {"unsolved.Count()", unsolved.Count()},
        {"tBcol", tBcol},
        {"tLcol", tLcol},
        {"nblk", nblk},
        {"colL", colL},
        {"latch_SVD", latch_SVD},
        {"diagAdder", diagAdder},
        {"max_bundle_time", max_bundle_time},
        {"reuse_bundle", reuse_bundle},
        {"bundle_iterations", bundle_iterations},
        {"prealign_fom", prealign_fom},
        {"nominal_blocksize", nominal_blocksize},
        {"reduce_block", reduce_block},
        {"choNBlk", choNBlk},
        {"want_timing", want_timing},
        {"prior_timing_cols", prior_timing_cols},
    };
    for (const auto& [name, v] : scalars) Scalar(f, name, v);
    // Unlike the per-frame loops this has no check against the container's size, so nlens, and
    // nobject below, must not exceed the slots that exist. Null slots are skipped.
    for (int i = 0; i < nlens; i++)
        if (lens[i]) lens[i]->WriteLens(f);
    for (int i = 0; i < nobject; i++)
        if (object[i]) object[i]->WriteObj(f);
    // The writers above only borrow the file handle; it is closed here once, which also flushes
    // what is still buffered.
    std::fclose(f);
}
