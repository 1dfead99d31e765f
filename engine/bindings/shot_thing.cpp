// The shot list and one shot's binding: its hand-written names (relations,
// image facts, the writes that rebuild caches), tried before its user
// attributes and the shots table; and a stereo pair's channels.

#include <cstdlib>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/flex_bindings.h"
#include "engine/bindings/blip_bindings.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/prep_set_bindings.h"
#include "engine/bindings/shot_bindings.h"
#include "engine/scene/handles.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

// The shot list and the single shot both hand this number to their base constructors. The two must
// agree, or attributes declared through the list would not be those looked up on a shot.
constexpr int kShotUserAttrs = 103;

using BindingArgs::Is;

// A malloc'ed file name as a script string; the empty string for none.
FzlRef* TakeName(Fizlet* f, char* name) {
    // The script string is made from the buffer, so the buffer is freed only afterwards. free
    // accepts null, so the case of no name needs no branch of its own.
    FzlRef* v = NewFzlStr(f, name ? name : "", 0);
    std::free(name);
    return v;
}

// Valid shots run from 0 to NShot() - 1. The scene pointer is tested first because the count is
// asked of it.
bool ShotExists(CvxI* app, int s) { return app && s >= 0 && s < app->NShot(); }

}  // namespace

// Gives null instead of a binding when there is no interpreter, no scene or no such shot, so
// callers can pass an index straight from a scene query, as "left" and "right" do.
FzlRef* MakeShotBinding(Fizlet* f, int s, int at) {
    return f && ShotExists(f->cvx, s) ? new CvxShotThing(f, at, s) : nullptr;
}

// ---- "Shot" ----

CvxShotListThing::CvxShotListThing(Fizlet* f, int at)
    : CvxEntityListThing(f, at, kBindShotList, -1, kClassShot, kShotUserAttrs) {}

// The count is asked of the scene on each call and not kept, so it follows shots that come and go
// while a script holds the list. Without an interpreter or scene the list is empty.
int CvxShotListThing::Count() { return fizlet && fizlet->cvx ? fizlet->cvx->NShot() : 0; }
FzlRef* CvxShotListThing::MakeElem(int i, int at) { return new CvxShotThing(fizlet, at, i); }

// ---- One shot ----

CvxShotThing::CvxShotThing(Fizlet* f, int at, int shot)
    : CvxEntityThing(f, at, kBindShot, kClassShot, shot, kShotUserAttrs, kShotAttrTable, nullptr) {}

// Uses fizlet and its scene untested, so the caller must have made sure of both. Null means either
// that the name is not one of these or that it has nothing to give, as "left" outside a stereo
// pair; the caller cannot tell the two apart.
FzlRef* CvxShotThing::OwnAttr(const char* name, int at) {
    CvxI* app = fizlet->cvx;
    const int s = index;
    const int f = fizlet->Frame();
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, 0); };

    if (Is(name, "obj")) return new CvxShotObjListThing(fizlet, at, s);
    if (Is(name, "cam")) return MakeObjBinding(fizlet, app->GetShotCamera(s), at);
    if (Is(name, "metastr")) return new CvxShotMetaThing(fizlet, at, s, 0);
    if (Is(name, "metanum")) return new CvxShotMetaThing(fizlet, at, s, 1);
    if (Is(name, "preset")) return new CvxShotPrepListThing(fizlet, at, s);
    if (Is(name, "live")) return MakeLivePrepBinding(fizlet, s, at);
    if (Is(name, "blip")) return new CvxBlipListThing(fizlet, at, s);
    if (Is(name, "spline")) return new CvxShotSplineListThing(fizlet, at, s);
    // The pair is bound by its left shot whichever of the two was asked, so both shots of a pair
    // lead to a binding with the same index.
    if (Is(name, "stereo"))
        return app->InStereoShot(s) ? new CvxStereoShotThing(fizlet, at, app->StereoLeftShot(s)) : nullptr;
    if (Is(name, "left") || Is(name, "right")) {
        if (!app->InStereoShot(s)) return nullptr;
        return MakeShotBinding(fizlet, Is(name, "left") ? app->StereoLeftShot(s) : app->StereoRightShot(s),
                               at);
    }
    // Image names are asked for the script's current frame. The scene hands over a malloc'ed name
    // here, which TakeName frees; the alpha name below is filled into a string instead.
    if (Is(name, "imageName")) return TakeName(fizlet, app->GetShotImageName(s, f));
    if (Is(name, "alphaImageName")) return TakeName(fizlet, app->GetShotAlphaImageName(s, f));
    if (Is(name, "alphaName")) {
        RString n;
        app->GetShotAlphaName(s, n);
        return NewFzlStr(fizlet, n, 0);
    }
    if (Is(name, "aspect")) return num(app->GetShotAspect(s));
    if (Is(name, "aspectSrc")) return num(app->GetShotSrcAspect(s));
    if (Is(name, "aspectRef")) return num(app->GetShotRefAspect(s));
    if (Is(name, "is16Bit")) return num(app->Get16BitRdrShot(s, f));
    if (Is(name, "pixasp")) {
        // A shot without images has no size: its pixels are taken as square.
        const int w = app->GetWidth(s), h = app->GetHeight(s);
        // The product comes first so that the integers h and w never divide each other. An aspect
        // of 1.5 at 720 by 480 gives 1.5 * 480 / 720 = 1, where h / w alone would be 0.
        return num(w ? app->GetShotAspect(s) * h / w : app->GetShotAspect(s));
    }
    if (Is(name, "width")) return num(app->GetWidth(s));
    if (Is(name, "height")) return num(app->GetHeight(s));
    if (Is(name, "length")) return num(app->GetShotLength(s));
    if (Is(name, "frameFirstOffset")) return num(app->GetShotSuggBias(s));
    // The same offset as "frameFirstOffset" while the shot matches frame numbers, otherwise 0.
    if (Is(name, "frameMatchOffset"))
        return num(app->GetShotMatchFrameNumbers(s) ? app->GetShotSuggBias(s) : 0);
    if (Is(name, "frameUIOffset")) return num(app->GetShotEffBiasFrame(s));
    if (Is(name, "rawWidth")) return num(app->GetRawWidth(s));
    if (Is(name, "rawHeight")) return num(app->GetRawHeight(s));
    if (Is(name, "rawLength")) return num(app->GetRawLength(s));
    if (Is(name, "actualLength")) return num(app->GetShotActualLength(s));
    if (Is(name, "parity")) return num(app->GetStartParity(s));
    // The code packs up to four characters, lowest byte first, and ends early at a zero byte:
    // 0x00434241 reads as "ABC" and 0 as the empty string. The fifth element of text stays zero to
    // end a full four-character code.
    if (Is(name, "readerType")) {
        const unsigned code = static_cast<unsigned>(app->GetShotReaderType(s));
        char text[5] = {0, 0, 0, 0, 0};
        for (int b = 0; b < 4; ++b) {
            const char c = static_cast<char>((code >> (8 * b)) & 0xff);
            if (!c) break;
            text[b] = c;
        }
        return NewFzlStr(fizlet, text, 0);
    }
    if (Is(name, "backPlateWidth") || Is(name, "effBackPlateWidth"))
        return num(app->GetShotEffBackPlateWidth(s));
    if (Is(name, "skipFrame")) return num(app->GetShotSkipFrame(s, f));
    return nullptr;
}

// These must be the names OwnSetAttr handles. A name added here without a branch there would be
// refused, since SetAttr does not pass it on to the base class.
bool CvxShotThing::HandWritten(const char* name) {
    return Is(name, "nm") || Is(name, "alphaName") || Is(name, "aspect") || Is(name, "skipFrame");
}

int CvxShotThing::SetAttr(const char* name, FzlRef* v, FzlRef* target) {
    // A refused write of a hand-written name goes no further: "nm" would
    // otherwise meet the table's read-only row.
    if (!fizlet || !name || !HandWritten(name)) return CvxEntityThing::SetAttr(name, v, target);
    // The shot may have gone since the binding was made, so the index is checked again before each
    // write. The result is 1 for a write that was done and 0 for a refused one.
    return BindingIndexInRange(*fizlet, kClassShot, index, line) ? OwnSetAttr(name, v, target) : 0;
}

// The name and the value are both checked before the scene is touched, so a refused write changes
// nothing.
int CvxShotThing::OwnSetAttr(const char* name, FzlRef* v, FzlRef*) {
    const bool nm = Is(name, "nm"), alpha = Is(name, "alphaName"), aspect = Is(name, "aspect"),
               skip = Is(name, "skipFrame");
    if (!nm && !alpha && !aspect && !skip) return 0;
    FzlRef* value = BindingValue(v);
    if (!value) return 0;
    CvxI* app = fizlet->cvx;
    const int s = index;
    if (nm) {
        RString text;
        value->Str(text);
        // The reload must come before the length is asked, so that the frame count and end are
        // taken from the renamed shot. Frames count from 0: a length of 100 gives the end 99. The
        // splines are recalculated last, once the new range is in place.
        app->MustReloadShots(0);
        app->SetShotName(s, text);
        app->MustReloadShots(1);
        app->ReloadShots();
        const int count = app->GetShotActualLength(s);
        app->SetShotFrameCount(s, count);
        app->SetShotEnd(s, count - 1);
        RecalcObjects(true, false);
    } else if (alpha) {
        RString text;
        value->Str(text);
        app->SetShotAlphaName(s, text);
        app->FlushShot(s);
    } else if (aspect) {
        // The old aspect is read before the write because ShotAspectChanging needs it after the
        // new one has taken effect.
        const double before = app->GetShotAspect(s);
        app->SetShotRefAspect(s, value->Dbl());
        app->RegenAspect(s, 0);
        app->ShotAspectChanging(s, before);
    } else {
        // The skip value belongs to the script's current frame, the same frame that reading
        // "skipFrame" uses.
        app->SetShotSkipFrame(s, fizlet->Frame(), ScriptInt(value->Dbl()));
    }
    return 1;
}

// Recalculates the splines of the objects in this shot and leaves those of other shots alone.
// cameraFOVOnly limits just the first field-of-view pass to cameras; the pass under solvedToo
// covers each object that has a history.
void CvxShotThing::RecalcObjects(bool solvedToo, bool cameraFOVOnly) {
    CvxI* app = fizlet->cvx;
    const int n = app->NObj();
    for (int o = 0; o < n; ++o) {
        if (app->GetObjShot(o) != index) continue;
        app->CalcPathSpline(o, 1, 1);
        if (!cameraFOVOnly || app->GetObjIsCamera(o)) app->CalcFOVSpline(o, 1, 1);
        if (solvedToo && app->GetObjHasHistory(o, 0)) {
            app->CalcPathSpline(o, 0, 1);
            app->CalcFOVSpline(o, 0, 1);
        }
    }
}

// ---- A stereo pair ----

CvxStereoShotThing::CvxStereoShotThing(Fizlet* f, int at, int shot)
    : CvxBindingThing(f, at, kBindStereoShot, shot) {}

FzlRef* CvxStereoShotThing::Attr(const char* name, int at) {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    const int s = idx[0];
    // The pair holds a plain index that can outlive its shot, so the range is checked before any
    // name is looked at. Names not handled below go on to the stereo table.
    if (!name || !app || !BindingIndexInRange(*fizlet, kClassShot, s, at)) return nullptr;
    const int f = fizlet->Frame();
    if (Is(name, "left") || Is(name, "right")) {
        if (!app->InStereoShot(s)) return nullptr;
        return MakeShotBinding(fizlet, Is(name, "left") ? app->StereoLeftShot(s) : app->StereoRightShot(s),
                               at);
    }
    // This status is asked for the shot as a whole, while "locked" and "keyed" are asked at the
    // current frame.
    if (Is(name, "anyLock")) return NewFzlDbl(fizlet, app->GetStereoAxisLockStatus(s), at);
    if (Is(name, "locked")) return NewFzlDbl(fizlet, app->GetStereoAxisLock(s, f), at);
    if (Is(name, "keyed")) return NewFzlDbl(fizlet, app->GetStereoAxisLockKey(s, f), at);
    return fizlet->SharedGet(name, kStereoAttrTable, at, kClassShot, s, -1);
}

// No name is written by hand here. Each write goes to the stereo table, including one to a name
// that Attr answers itself.
int CvxStereoShotThing::SetAttr(const char* name, FzlRef* v, FzlRef* target) {
    if (!fizlet || !name || !BindingIndexInRange(*fizlet, kClassShot, idx[0], line)) return 0;
    return fizlet->SharedSet(v, target, name, kStereoAttrTable, line, kClassShot, idx[0], -1);
}

// A method runs only when its name, argument count and argument kinds all fit and the shot exists.
// Anything else falls through to the base class, just as an unknown method does. The methods
// change the scene and return null.
FzlRef* CvxStereoShotThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    const int s = idx[0];
    // Checks the position before reading, so asking for the second number of a one-argument call
    // gives null and does not read past the table.
    auto number = [&](int i) {
        FzlRef* a = i < args.Count() ? BindingValue(args[i]) : nullptr;
        return a && a->Kind() == kFzlNumber ? a : nullptr;
    };
    if (app && name && ShotExists(app, s)) {
        const int f = fizlet->Frame();
        FzlRef* a = number(0);
        FzlRef* b = number(1);
        if (args.Count() == 2 && a && b && Is(name, "SetWithKey")) {
            app->SetStereoAxisLock(s, f, ScriptInt(a->Dbl()), ScriptInt(b->Dbl()));
            return nullptr;
        }
        if (args.Count() == 2 && a && b && Is(name, "SetViaStereo")) {
            app->StereoPanSet(s, f, f, ScriptInt(a->Dbl()), ScriptInt(b->Dbl()), 0);
            return nullptr;
        }
        if (args.Count() == 1 && a && Is(name, "Truncate")) {
            app->TruncateStereoAxisLock(s, f, ScriptInt(a->Dbl()));
            return nullptr;
        }
    }
    return FzlRef::FunEval(name, args, at);
}
