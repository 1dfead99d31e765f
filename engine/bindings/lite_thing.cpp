// The light list and one light's binding. Colour words hold red in bits
// 0-7, green in 8-15 and blue in 16-23; illumination is a vector of
// fractions, 1 being full intensity.

#include <cmath>
#include <cstring>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/lite_bindings.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/shot_bindings.h"
#include "engine/scene/handles.h"
#include "engine/scene/light_access.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

// Exposes the scene's lights to scripts as a list and as single lights. A light binding holds only
// its index; OwnAttr and OwnSetAttr read and write the scene through it at the script's current
// frame. Colour travels in two forms, a packed word and a vector of fractions, and the helpers
// below convert between them for the colour, channel and illumination names. Plain stored
// attributes are described by the table that is handed to the base class, while names that need
// work are handled in the two Own methods.
constexpr int kLightUserAttrs = 7;
// One 255th, so that a full byte of 255 becomes 1.
constexpr double kByteToUnit = 0.00392156862745098;

using BindingArgs::Is;

// Channel 0 is red, 1 green, 2 blue. The word 0x336699 gives 153, 102 and 51, which ColorVector
// turns into 0.6, 0.4 and 0.2.
int ColorByte(int word, int channel) { return (word >> (8 * channel)) & 0xff; }

Vector ColorVector(int word) {
    return Vector(ColorByte(word, 0) * kByteToUnit, ColorByte(word, 1) * kByteToUnit,
                  ColorByte(word, 2) * kByteToUnit);
}

// 0 for "red", 1 "green", 2 "blue", -1 otherwise.
int ChannelOf(const char* name) {
    if (Is(name, "red")) return 0;
    if (Is(name, "green")) return 1;
    if (Is(name, "blue")) return 2;
    return -1;
}

bool SelectedIsLight(CvxI* app, int l) {
    Thing* t = app->SelectedThing();
    const bool mine = t && t->Kind() == kThingLight && t->Lidx() == l;
    // SelectedThing hands over an object the caller must free, so it is deleted once compared.
    // Deleting null when nothing is selected is harmless.
    delete t;
    return mine;
}

}  // namespace

// The entry with the null name ends the table and must stay last: the header declares the array
// without a size, so its users cannot see its length.
const ExposedAttrSpec kLightAttrTable[] = {
    {"nm", 0, 0, -1, 0},
    {"illumR", 0, 12, -1, 0},
    {"illumG", 0, 13, -1, 0},
    {"illumB", 0, 14, -1, 0},
    {"show", 0, 10, -1, 0},
    {"isExported", 0, 11, -1, 0},
    {"uniqueID", kAttrReadOnly, 8, -1, 0},
    {"castShadow", 0, 16, -1, 0},
    {"timeMode", 0, 6, -1, 0},
    {nullptr, 0, 0, 0, 0},
};

FzlRef* MakeLiteBinding(Fizlet* f, int l, int at) { return l >= 0 ? new CvxLiteThing(f, at, l) : nullptr; }

// ---- "Lite" ----

CvxLiteListThing::CvxLiteListThing(Fizlet* f, int at)
    : CvxEntityListThing(f, at, kBindLiteList, -1, kClassLight, kLightUserAttrs) {}

int CvxLiteListThing::Count() { return fizlet && fizlet->cvx ? fizlet->cvx->NLight() : 0; }
FzlRef* CvxLiteListThing::MakeElem(int i, int at) { return new CvxLiteThing(fizlet, at, i); }
// Relies on a live scene, unlike Count, which answers 0 without one.
void CvxLiteListThing::EntityName(int i, RString& out) { fizlet->cvx->GetLightName(i, out); }

FzlRef* CvxLiteListThing::OpNew() {
    if (!fizlet || !fizlet->cvx) return nullptr;
    // Adds a light to the scene on each call and binds the index that NewLight returns.
    return new CvxLiteThing(fizlet, line, fizlet->cvx->NewLight());
}

// ---- One light ----

CvxLiteThing::CvxLiteThing(Fizlet* f, int at, int light)
    : CvxEntityThing(f, at, kBindLite, kClassLight, light, kLightUserAttrs, kLightAttrTable,
                     &Fizlet::pendLights) {}

FzlRef* CvxLiteThing::OwnAttr(const char* name, int at) {
    CvxI* app = fizlet->cvx;
    const int l = index, f = fizlet->Frame();
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, 0); };
    {
        // Placement names are offered first, so a name OfferTransform accepts wins over the ones
        // further down. At a negative frame the scene is not asked and the transform keeps its
        // starting value.
        Transform t(1.0);
        if (f >= 0) app->GetLightTransform(l, f, t);
        // Names beginning with "zup" are offered with that prefix and without the script
        // conversion. If the offer is declined, the name still goes through the remaining tests.
        if (std::strncmp(name, "zup", 3) == 0) {
            if (FzlRef* v = fizlet->OfferTransform(t, name, 0, "zup")) return v;
        } else if (FzlRef* v = fizlet->OfferTransform(t, name, kFzlToScript, "")) {
            return v;
        }
    }
    if (Is(name, "illumShot")) return MakeShotBinding(fizlet, app->GetLightShot(l), at);
    if (Is(name, "illumCam")) {
        const ShInt s = app->GetLightShot(l);
        // The camera is found through the light's shot, so a light without a shot has no camera
        // and reads as null.
        return s >= 0 ? MakeObjBinding(fizlet, app->GetShotCamera(s), at) : nullptr;
    }
    if (Is(name, "isSelected")) return num(SelectedIsLight(app, l) ? 1 : 0);
    if (Is(name, "kind")) return NewFzlStr(fizlet, app->GetLightKind(l) ? "directional" : "omni", 0);
    if (Is(name, "color")) return num(app->GetLightColor(l));
    if (const int ch = ChannelOf(name); ch >= 0)
        return num(ColorByte(app->GetLightColor(l), ch) * kByteToUnit);
    if (Is(name, "illumination")) {
        // A light with no illumination of its own falls back to its plain colour, so scripts get a
        // usable vector either way.
        const Vector v =
            app->IsLightIlluminated(l) ? app->GetLightIllumination(l, f) : ColorVector(app->GetLightColor(l));
        return NewFzlVector(fizlet, v, 0);
    }
    if (Is(name, "illumColor")) {
        const Vector v = app->GetLightIllumination(l, f);
        int word = 0;
        for (int c = 0; c < 3; ++c) word |= (ScriptInt(v[c] * 255.0) & 0xff) << (8 * c);
        return num(word);
    }
    if (Is(name, "isIlluminated")) return num(app->IsLightIlluminated(l) ? 1 : 0);
    if (Is(name, "willDelete")) return num(fizlet->TestPending(fizlet->pendLights, l));
    return nullptr;
}

int CvxLiteThing::OwnSetAttr(const char* name, FzlRef* value, FzlRef*) {
    CvxI* app = fizlet->cvx;
    const int l = index, f = fizlet->Frame();
    FzlRef* v = BindingValue(value);
    // A missing value gets kind 0, so the branches that insist on a vector or a number refuse it,
    // while those using the number lambda take it as 0.
    const int kind = v ? v->Kind() : 0;
    // A missing value stands for 0 where a number is wanted, and for empty
    // text for "kind".
    auto number = [v] { return v ? v->Dbl() : 0.0; };
    if (Is(name, "vec") || Is(name, "illumination")) {
        if (kind != kFzlVector) return 0;
        double c[3];
        v->Components(c);
        Vector p(c[0], c[1], c[2]);
        if (Is(name, "vec")) {
            // Positions are converted from the script's axis convention before they are stored;
            // illumination holds colour fractions and is stored as given.
            fizlet->Demangle(p, 0);
            app->SetLightPos(l, f, p);
        } else {
            app->SetLightIllumination(l, f, p);
        }
        return 1;
    }
    if (Is(name, "illumShot") || Is(name, "illumCam")) {
        auto* b = dynamic_cast<CvxBindingThing*>(v);
        // Stays -1 when the value is no binding of the wanted class. That is still stored and
        // detaches the light from its shot, so assigning null is how a script clears it.
        ShInt s = -1;
        // A shot or object that is gone is refused: the light would lose its
        // shot, or take the one a missing object reads as.
        if (b && Is(name, "illumShot") && Is(b->ClassName(), "CvxShot")) {
            if (!BindingIndexInRange(*fizlet, kClassShot, b->idx[0], line)) return 0;
            s = b->idx[0];
        } else if (b && Is(name, "illumCam") && Is(b->ClassName(), "CvxObj")) {
            if (!BindingIndexInRange(*fizlet, kClassObject, b->idx[0], line)) return 0;
            // A light stores a shot, not a camera, so assigning an object stores the shot that
            // object belongs to.
            s = app->GetObjShot(b->idx[0]);
        }
        app->SetLightShot(l, s);
        return 1;
    }
    if (Is(name, "willDelete")) {
        fizlet->SetPending(fizlet->pendLights, l, ScriptInt(number()));
        return 1;
    }
    if (Is(name, "kind")) {
        RString text;
        if (v) v->Str(text);
        // Only the first letter counts: "directional" and "D" both give a directional light, and
        // other text, including empty, gives an omni light.
        const char first = static_cast<const char*>(text)[0];
        app->SetLightKind(l, first == 'd' || first == 'D' ? kLightDirectional : kLightOmni);
        return 1;
    }
    if (Is(name, "isSelected")) {
        if (kind != kFzlNumber) return 0;
        const double d = v->Dbl();
        // NaN counts as set, like a non-zero number.
        if (d != 0 || d != d) {
            LightThing t(app, l, 0);
            app->SelectThing(&t);
        } else if (SelectedIsLight(app, l)) {
            app->SelectThing(nullptr);
        }
        return 1;
    }
    if (Is(name, "color")) {
        app->SetLightColor(l, ScriptInt(number()));
        return 1;
    }
    if (Is(name, "illumColor")) {
        app->SetLightIllumination(l, f, ColorVector(ScriptInt(number())));
        return 1;
    }
    if (const int ch = ChannelOf(name); ch >= 0) {
        int t = ScriptInt(number() * 255.0);
        // Clamped so that a fraction outside 0 to 1 cannot spill into neighbouring channels: 2.0
        // becomes 510 and then 255, and -1.0 becomes 0.
        t = t < 0 ? 0 : t > 255 ? 255 : t;
        // Keeps the other two channels and drops bits above the 24 used for colour. Setting green
        // to 1 on 0x336699 leaves 0x330099, and the next line makes it 0x33ff99.
        const int word = app->GetLightColor(l) & 0xffffff & ~(0xff << (8 * ch));
        app->SetLightColor(l, word | (t << (8 * ch)));
        return 1;
    }
    // Tells the caller that the name was not taken here.
    return 0;
}

FzlRef* CvxLiteThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    // The index is checked before the scene is touched, as the light may have been deleted since
    // the binding was made. When a test fails, the call goes to the base class.
    if (fizlet && fizlet->cvx && Is(name, "ClearIllumination") &&
        BindingIndexInRange(*fizlet, kClassLight, index, at)) {
        fizlet->cvx->ClearLightIllumination(index);
        return nullptr;
    }
    return FzlRef::FunEval(name, args, at);
}
