// The prep-set binding: the record of a stored prep set, switching a shot
// between its prep sets, the stabiliser tracks and the lens-distortion
// parameters of the live settings. Everything is read from and written to
// the store at the call, at the script's current frame.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/prep_set_bindings.h"
#include "engine/bindings/shot_bindings.h"
#include "engine/bindings/xml_kurve_bindings.h"
#include "engine/images/frame_desc.h"
#include "engine/lens/adv_lens_parms.h"
#include "engine/lens/cali_manager.h"
#include "engine/lens/cali_map.h"
#include "engine/platform/rstring.h"
#include "engine/prep/gyr_prs.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/scene/handles.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "engine/ui/prep_ui.h"

using namespace BindingArgs;

namespace {

// The highest parameter number a script may use. The store counts from 0, so 1 to 128 become 0 to
// 127.
constexpr int kLensParams = 128;
const char* const kBadParam = "Bad parameter number";

// An empty list passes. FunEval runs this first, and that is why it may later call Arg(args,
// 0)->Kind() without a null test.
bool Present(Tab<FzlRef*>& args) {
    for (int i = 0; i < args.Count(); ++i)
        if (!Arg(args, i)) return false;
    return true;
}
double ArgD(Tab<FzlRef*>& args, int i) {
    FzlRef* v = Arg(args, i);
    return v ? v->Dbl() : 0;
}
int ArgI(Tab<FzlRef*>& args, int i) { return ScriptInt(ArgD(args, i)); }

bool InLensRange(int n) { return n >= 1 && n <= kLensParams; }

// The shot a shot binding names, or -1 for anything else.
int ShotOfBinding(FzlRef* v) {
    // The cast gives null for a missing value and for a value of another class, so both end at -1.
    auto* e = dynamic_cast<CvxEntityThing*>(BindingValue(v));
    // The node class alone is not enough: a binding of live prep settings also has kClassShot and
    // a shot as its index. The class name keeps it from passing for a shot.
    return e && e->nodeClass == kClassShot && std::strcmp(e->ClassName(), "CvxShot") == 0 ? e->index : -1;
}

// The region analysis of shot s at frame f: what the shot's preprocessor
// makes of its raw frame there.
struct RegionAnalysis {
    RegionAnalysis(CvxI& app, int s, int f)
        : desc(app, s, f, 3),
          roi(desc, WhichFieldDesc(f, app.GetShotIntlc(s), nullptr), app.GetRawWidth(s), app.GetRawHeight(s),
              0) {}
    // Must stay declared before roi. Members are built in the order of declaration, and roi is
    // built from desc, so swapping them would hand over a description that does not exist yet.
    FrameDesc desc;
    ROIalyzer roi;
};

// Reads one value of the shot's lens preset's base map; 0 without a preset
// or a map of that name.
template <typename F>
double FromBaseMap(CvxI& app, int s, F read) {
    RString name;
    app.GetShotPreLensName(s, name);
    // An empty name means the shot has no lens preset.
    if (!static_cast<const char*>(name)[0] || !cali_manager) return 0;
    CaliMap* map = cali_manager->GetBaseMap(name);
    if (!map) return 0;
    // The value is read while the reference from GetBaseMap is still held. The reader must return
    // a plain number and keep no pointer into the map, because Release follows at once.
    const double v = read(*map);
    map->Release();
    return v;
}

}  // namespace

// "lensparam12IsKeyed" gives 12 and 'k', and "lensparam-3" gives -3 with no suffix. A name without
// digits gives 0 and still returns true, so the caller's range test has to turn it away.
bool ParseLensParamName(const char* name, int& n, char& suffix) {
    if (!name || std::strncmp(name, "lensparam", 9) != 0) return false;
    const char* at = name + 9;
    int sign = 1;
    if (*at == '+' || *at == '-') sign = *at++ == '-' ? -1 : 1;
    // Reading stops once v has reached 1000000, so v is at most 9999999 and fits an int however
    // many digits the name has. Such a number is far outside the lens range anyway.
    long long v = 0;
    while (*at >= '0' && *at <= '9' && v < 1000000) v = v * 10 + (*at++ - '0');
    n = static_cast<int>(sign * v);
    const size_t len = std::strlen(name);
    suffix = 0;
    // The prefix has 9 characters and "IsKeyed" 7, so a length above 16 leaves room for at least
    // one character between them, as in "lensparam5IsKeyed" with 17. "Animated" is one longer,
    // hence the 17 in the next test.
    if (len > 16 && Is(name + len - 7, "IsKeyed"))
        suffix = 'k';
    else if (len > 17 && Is(name + len - 8, "Animated"))
        suffix = 'a';
    return true;
}

// A stored set is given the script's list of pending prep sets, the same one that a write to
// "willDelete" marks. The live settings get null, as they are not a record of their own.
CvxPrepSetThing::CvxPrepSetThing(Fizlet* f, int at, int cls, int i)
    : CvxEntityThing(f, at, kBindPrepSet, cls, i, -1, kPrepSetAttrTable,
                     cls == kClassPrepSet ? &Fizlet::pendPrepSets : nullptr, cls) {}

bool CvxPrepSetThing::Live() const { return nodeClass == kClassShot; }

int CvxPrepSetThing::Shot() {
    if (Live()) return index;
    // The shot of a stored set is asked for at each call, since a write to "shot" can change it.
    // The result may be -1, which FunEval turns away.
    return fizlet && fizlet->cvx ? fizlet->cvx->GetPrepSetShot(index) : -1;
}

FzlRef* CvxPrepSetThing::OwnAttr(const char* name, int at) {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    if (!app) return nullptr;
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, at); };
    if (Is(name, "uniqueID")) {
        char buf[32];
        // The id goes out as text because script numbers are doubles, which hold whole numbers
        // exactly only up to 2 to the power of 53.
        std::snprintf(buf, sizeof buf, "%lld",
                      static_cast<long long>(Live() ? app->GetShotID(index) : app->GetPrepSetID(index)));
        return NewFzlStr(fizlet, buf, 0);
    }
    // A stored set answers from its record alone and returns inside this block. All code below it
    // may therefore take index as a shot number.
    if (!Live()) {
        RString s;
        if (Is(name, "nm") || Is(name, "description")) {
            if (Is(name, "nm"))
                app->GetPrepSetName(index, s);
            else
                app->GetPrepSetDescription(index, s);
            return NewFzlStr(fizlet, s, at);
        }
        if (Is(name, "active")) return num(app->GetPrepSetActive(index));
        if (Is(name, "affects")) return num(app->GetPrepSetAffects(index));
        if (Is(name, "kind")) return num(app->GetPrepSetKind(index));
        if (Is(name, "isSelected")) return num(app->GetPrepSetSelected(index));
        if (Is(name, "willDelete")) return NewFzlDbl(fizlet, WillDelete(), 0);
        if (Is(name, "shot")) return MakeShotBinding(fizlet, Shot(), at);
        return nullptr;
    }
    if (Is(name, "shot")) return MakeShotBinding(fizlet, index, at);
    if (Is(name, "kurve") || Is(name, "kurveMode")) return new CvxKurveListThing(fizlet, at, index);
    const int frame = fizlet->Frame();
    // The base map keeps this angle in radians; scripts get degrees.
    if (Is(name, "lensNomFOV"))
        return num(FromBaseMap(*app, index, [](CaliMap& m) { return m.nominalFov * kRadToDeg; }));
    if (Is(name, "lensNomBPW"))
        return num(FromBaseMap(*app, index, [](CaliMap& m) { return m.nominalPlateWidth; }));
    if (Is(name, "inMillimeters"))
        return num(FromBaseMap(*app, index, [](CaliMap& m) { return double(m.mm); }));
    if (Is(name, "isImageMap"))
        return num(FromBaseMap(*app, index, [](CaliMap& m) { return m.IsImageMap() ? 1.0 : 0.0; }));
    if (Is(name, "stabilizeFinal")) {
        // The analysis is built anew for the current frame at each read, so a script that needs
        // the angles several times does well to keep them.
        RegionAnalysis r(*app, index, frame);
        Vector angles(0, 0, 0);
        GyrPRS(r.roi.stabRotation).Decode(angles, nullptr);
        return NewFzlVector(fizlet, angles * kRadToDeg, at);
    }
    if (Is(name, "kurveMin") || Is(name, "kurveMax")) {
        // The rectangle holds two corners: left and top are the minimum, right and bottom the
        // maximum. OwnSetAttr uses the same layout.
        const DRect k = app->GetShotPreKurveRange(index);
        return NewFzlPoint(fizlet, Is(name, "kurveMin") ? PoinT(k.left, k.top) : PoinT(k.right, k.bottom),
                           at);
    }
    if (Is(name, "lenstype") || Is(name, "lensType")) return num(app->GetShotPreLensType(index));
    if (Is(name, "lensHasDistortion")) return num(app->ShotHasPreLensDistortion(index));
    if (Is(name, "lensAtDefaults")) return num(app->ShotPreLensAtDefaults(index));
    if (Is(name, "lensAnyAnimated")) return num(app->ShotHasAnimatedPreLensDistortion(index));
    int n = 0;
    char suffix = 0;
    if (ParseLensParamName(name, n, suffix)) {
        // Never the table: a number outside the range reads as no value.
        if (!InLensRange(n)) return nullptr;
        // Script numbers start at 1 and the store's at 0, so "lensparam1" reads parameter 0. The
        // key index also starts at 0, so the test is for 0 or more; testing for nonzero would miss
        // the first key.
        if (suffix == 'k') return num(app->ShotPreAdvLensParmKeyIdx(n - 1, index, frame) >= 0 ? 1 : 0);
        if (suffix == 'a') return num(app->ShotPreAdvLensParmIsAnimated(n - 1, index) ? 1 : 0);
        return num(app->GetShotPreAdvLensParm(n - 1, index, frame));
    }
    return nullptr;
}

int CvxPrepSetThing::LensWrite(int n, char what, double v) {
    CvxI* app = fizlet->cvx;
    if (!InLensRange(n)) {
        // Reported: a script must not take an ignored write for a done one.
        Error(kBadParam);
        return 0;
    }
    const int frame = fizlet->Frame();
    if (what == 'v') {
        app->SetShotPreAdvLensParm(n - 1, index, frame, v);
        return 1;
    }
    // For keys, v is an order and not a value. 1 or more sets a key by writing back the value the
    // parameter already has at this frame, so the curve's value there stays the same. 0 and
    // negative numbers both delete, and differ in the last argument passed on.
    const int k = ScriptInt(v);
    if (k >= 1)
        app->SetShotPreAdvLensParm(n - 1, index, frame, app->GetShotPreAdvLensParm(n - 1, index, frame));
    else
        app->DeleteShotPreAdvLensParmKey(n - 1, index, frame, k == 0 ? 0 : 4);
    return 1;
}

int CvxPrepSetThing::OwnSetAttr(const char* name, FzlRef* v, FzlRef*) {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    if (!app) return 0;
    v = BindingValue(v);
    // A value that is not a shot binding is not claimed here; the method then ends at 0 and the
    // table is asked.
    if (Is(name, "shot") && v && ShotOfBinding(v) >= 0) {
        const int s = ShotOfBinding(v);
        if (Live()) {
            // Assigning the shot it already has counts as done, so copying attributes from one
            // live binding to itself raises no error.
            if (s == index) return 1;
            fizlet->ExecError("can't change the live preset's shot", 0);
            return -1;
        }
        app->SetPrepSetShot(index, s);
        return 1;
    }
    if (!Live()) {
        const bool listed = Is(name, "nm") || Is(name, "description") || Is(name, "affects") ||
                            Is(name, "kind") || Is(name, "isSelected") || Is(name, "willDelete");
        if (!listed) return 0;
        // A write of no value to a listed name changes nothing; -1 keeps it
        // from reaching the table.
        if (!v) return -1;
        if (Is(name, "nm") || Is(name, "description")) {
            RString s;
            v->Str(s);
            if (Is(name, "nm"))
                app->SetPrepSetName(index, s);
            else
                app->SetPrepSetDescription(index, s);
            return 1;
        }
        // One conversion serves the four names below, of which exactly one matches at this point.
        const int i = ScriptInt(v->Dbl());
        if (Is(name, "affects")) app->SetPrepSetAffects(index, i);
        if (Is(name, "kind")) app->SetPrepSetKind(index, i);
        if (Is(name, "isSelected")) app->SetPrepSetSelected(index, i);
        // This only marks the set in the script's pending list; the set itself is not removed by
        // this line.
        if (Is(name, "willDelete")) fizlet->SetPending(fizlet->pendPrepSets, index, i != 0);
        return 1;
    }
    if ((Is(name, "kurveMin") || Is(name, "kurveMax")) && v && v->Kind() == kFzlPoint) {
        double c[2];
        v->Components(c);
        // The whole range is read, one corner replaced and the range written back, so setting
        // "kurveMin" leaves the maximum as it was.
        DRect k = app->GetShotPreKurveRange(index);
        if (Is(name, "kurveMin"))
            k.left = c[0], k.top = c[1];
        else
            k.right = c[0], k.bottom = c[1];
        app->SetShotPreKurveRange(index, k);
        return 1;
    }
    if (Is(name, "lenstype") || Is(name, "lensType")) {
        if (!v) return -1;
        const int t = ScriptInt(v->Dbl());
        // Writing the type it already has ends here, without running the type change or resetting
        // the panel.
        if (t == app->GetShotPreLensType(index)) return 1;
        // The panel may not be open, so the pointer can be null. When it is open, it is called
        // once before the change and once after it, and page 6 is set again only if it is the one
        // showing.
        PrepUI* ui = openPrepUI;
        if (ui) ui->MaybeResetPanel(0);
        app->ChangeShotPreLensType(index, t);
        if (ui) {
            ui->MaybeResetPanel(1);
            if (ui->PanelPage() == 6) ui->PrepSetPanel(6);
        }
        return 1;
    }
    int n = 0;
    char suffix = 0;
    if (ParseLensParamName(name, n, suffix)) {
        if (!v) return -1;
        // A refused number becomes -1, not 0. LensWrite has already reported the error, and 0
        // would send the name on to the table.
        return LensWrite(n, suffix == 'k' ? 'k' : 'v', v->Dbl()) ? 1 : -1;
    }
    return 0;
}

int CvxPrepSetThing::SetAttr(const char* name, FzlRef* v, FzlRef* target) {
    if (!fizlet || !name || !BindingIndexInRange(*fizlet, nodeClass, index, line)) return 0;
    // Three outcomes are told apart: 1 is a finished write, -1 gives the script 0 without asking
    // the table, and only 0 goes on to SharedSet.
    const int done = OwnSetAttr(name, v, target);
    if (done) return done > 0 ? 1 : 0;
    return fizlet->SharedSet(v, target, name, table, 0, nodeClass, index, -1);
}

FzlRef* CvxPrepSetThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    // A null argument or an index out of range is left to the base class, so the functions below
    // can count on a store, a name and full arguments.
    if (!app || !name || !Present(args) || !BindingIndexInRange(*fizlet, nodeClass, index, at))
        return FzlRef::FunEval(name, args, at);
    const int n = args.Count();
    // From here s is the shot for both kinds of binding, while index may be a prep set. Calls that
    // take a shot must be given s.
    const int s = Shot();
    if (s < 0) return FzlRef::FunEval(name, args, at);
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, at); };
    // Writes the live settings into the shot's current set, so that changes made since it was
    // loaded are not lost on a switch. Does nothing when no set is current.
    auto saveCurrent = [&] {
        const int cur = app->GetCurrentPrepSet(s);
        if (cur >= 0) app->SaveAsPrepSet(s, cur);
    };
    // Works on the shot's current set, whichever binding it is called through; that need not be
    // the set bound here.
    if (n == 0 && Is(name, "Disconnect")) {
        saveCurrent();
        if (app->GetCurrentPrepSet(s) >= 0) app->SetCurrentPrepSet(s, -1);
        return nullptr;
    }
    if (!Live()) {
        if (n == 0 && Is(name, "WriteBack")) {
            app->SaveAsPrepSet(s, index);
            return nullptr;
        }
        if (n == 0 && Is(name, "Activate")) {
            // The save must come before the load, which replaces the live settings. With set 2
            // current and set 5 activated, the live settings go into 2, then 5 is loaded and
            // becomes current. Loading first would put the values of 5 into 2. Activating the
            // current set saves and reloads it, so live changes survive.
            saveCurrent();
            app->LoadPrepSet(s, index);
            app->SetCurrentPrepSet(s, index);
            app->RegenAspect(s, 0);
            return nullptr;
        }
        // Unlike "Disconnect", this drops the link without saving the live settings into the
        // current set.
        if (n == 0 && Is(name, "Deactivate")) {
            app->SetCurrentPrepSet(s, -1);
            return nullptr;
        }
        return FzlRef::FunEval(name, args, at);
    }
    if (n == 0) {
        // The comma runs the call and then yields null, as these functions have no result to give.
        if (Is(name, "MakeStabilizeActual")) return app->MakeGyroTrack(s), nullptr;
        if (Is(name, "MakeStabilizeReference")) return app->MakeGyroRef(s), nullptr;
        // The first argument picks the track, 0 for the actual and 1 for the reference, here and
        // in HasGyroTrack.
        if (Is(name, "ClearActual")) return app->ClearGyroTrack(0, s), nullptr;
        if (Is(name, "ClearReference")) return app->ClearGyroTrack(1, s), nullptr;
        if (Is(name, "HasActual")) return num(app->HasGyroTrack(0, s));
        if (Is(name, "HasReference")) return num(app->HasGyroTrack(1, s));
        if (Is(name, "ResetPreset")) return app->ResetImgPrep(s), nullptr;
        if (Is(name, "ResetStabilizer")) return app->GyroReset(s, 0), nullptr;
        if (Is(name, "LensResetParams")) return app->ResetShotPreAdvLensParms(s), nullptr;
        if (Is(name, "LensNParam")) return num(app->GetShotPreNumAdvLensParm(s));
        if (Is(name, "FilledInner") || Is(name, "FilledOuter") || Is(name, "FilledScale")) {
            RegionAnalysis r(*app, s, fizlet->Frame());
            DRect inner{}, outer{};
            double scale = 1;
            // One call fills both boxes and the scale, so asking for all three by name runs the
            // whole analysis three times.
            r.roi.FilledFinal(&inner, &outer, &scale);
            if (Is(name, "FilledScale")) return num(scale);
            const DRect& box = Is(name, "FilledInner") ? inner : outer;
            FzlRef* out = NewListThing(fizlet, at);
            AddToList(out, "min", NewFzlPoint(fizlet, PoinT(box.left, box.top), at));
            AddToList(out, "max", NewFzlPoint(fizlet, PoinT(box.right, box.bottom), at));
            return out;
        }
    }
    // Arguments of other kinds do not raise an error here; the call runs on to the base class at
    // the end.
    if (n == 2 && Is(name, "WarpPt") && Arg(args, 0)->Kind() == kFzlNumber &&
        Arg(args, 1)->Kind() == kFzlPoint) {
        double c[2];
        Arg(args, 1)->Components(c);
        RegionAnalysis r(*app, s, fizlet->Frame());
        PoinT out(0, 0);
        // A point that cannot be warped gives null, which a script can tell from a point at the
        // origin.
        if (!r.roi.WarpDynamic(ArgI(args, 0), PoinT(c[0], c[1]), &out)) return nullptr;
        return NewFzlPoint(fizlet, out, at);
    }
    const int frame = fizlet->Frame();
    const int type = app->GetShotPreLensType(s);
    // The object argument is looked at before any argument is read as a number.
    if (n == 1 && Is(name, "LensCopyCameraDistortion")) {
        auto* o = dynamic_cast<CvxEntityThing*>(Arg(args, 0));
        if (!o || o->nodeClass != kClassObject || !Is(o->ClassName(), "CvxObj"))
            return FzlRef::FunEval(name, args, at);
        // What a parameter number stands for depends on the lens type, as the lookup of names by
        // type shows, so values are copied only between equal types.
        if (app->GetObjAdvLensType(o->index) == type)
            app->ShotCopyObjAdvLensDistortion(s, o->index);
        else
            fizlet->ExecError("Camera and shot must have same type!", at);
        return nullptr;
    }
    if (n == 1) {
        const int p = ArgI(args, 0);
        if (Is(name, "LensParam") || Is(name, "LensParamIsAnimated") || Is(name, "LensParamIsKeyed")) {
            // Reading a number out of range gives null quietly, whereas the writing functions
            // report it.
            if (!InLensRange(p)) return nullptr;
            if (Is(name, "LensParam")) return num(app->GetShotPreAdvLensParm(p - 1, s, frame));
            if (Is(name, "LensParamIsAnimated"))
                return num(app->ShotPreAdvLensParmIsAnimated(p - 1, s) ? 1 : 0);
            return num(app->ShotPreAdvLensParmKeyIdx(p - 1, s, frame) >= 0 ? 1 : 0);
        }
        if (Is(name, "LensRescale")) return app->ShotRescaleAdvLensDistortion(s, ArgD(args, 0)), nullptr;
        if (Is(name, "LensParamName")) {
            // The limit is the number of parameters the shot's lens has, not 128. With 5 of them,
            // 5 asks for the name at position 4, and 6 is an error.
            if (p < 1 || p > app->GetShotPreNumAdvLensParm(s)) {
                fizlet->ExecError(kBadParam, at);
                return nullptr;
            }
            const char* pn = AdvLensParmName(type, p - 1);
            return NewFzlStr(fizlet, pn ? pn : "", at);
        }
        if (Is(name, "LensParamDefault")) return num(NominalAdvLensParmValue(type, ZeroBased(p)));
    }
    if (n == 2) {
        const int p = ArgI(args, 0);
        if (Is(name, "LensSetParam") || Is(name, "LensSetKeyed")) {
            // Tested here although LensWrite tests too, so that the error carries the line of this
            // call. The result of LensWrite can then be ignored.
            if (!InLensRange(p)) {
                fizlet->ExecError(kBadParam, at);
                return nullptr;
            }
            LensWrite(p, Is(name, "LensSetKeyed") ? 'k' : 'v', ArgD(args, 1));
            return nullptr;
        }
        if (Is(name, "LensParamRescaleFactor"))
            return num(AdvLensParmRescaleFactor(type, ZeroBased(p), ArgD(args, 1)));
    }
    return FzlRef::FunEval(name, args, at);
}

FzlRef* MakeLivePrepBinding(Fizlet* f, int s, int line) {
    // A lookup that ended in -1 can be passed straight in and gives null. The upper limit is not
    // tested until the binding is used.
    return s >= 0 ? new CvxPrepSetThing(f, line, kClassShot, s) : nullptr;
}

FzlRef* MakePrepSetBinding(Fizlet* f, int p, int line) {
    return p >= 0 ? new CvxPrepSetThing(f, line, kClassPrepSet, p) : nullptr;
}
