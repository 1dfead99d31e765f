// The list "Mesh" and one mesh's binding: its relations, placement, colour,
// illumination, texture and topology names, tried before its user
// attributes and the meshes table.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/image_bindings.h"
#include "engine/bindings/mesh_bindings.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/shot_bindings.h"
#include "engine/scene/handles.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

using BindingArgs::Is;
bool Starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Like VectorOf and TransformOf below, returns false for a missing value or one of another kind
// and leaves out as the caller set it, so test the result before using out.
bool NumberOf(FzlRef* v, double& out) {
    FzlRef* value = BindingValue(v);
    if (!value || value->Kind() != kFzlNumber) return false;
    out = value->Dbl();
    return true;
}

bool VectorOf(FzlRef* v, Vector& out) {
    FzlRef* value = BindingValue(v);
    if (!value || value->Kind() != kFzlVector) return false;
    double c[3];
    value->Components(c);
    out = Vector(c[0], c[1], c[2]);
    return true;
}

bool TransformOf(FzlRef* v, Transform& out) {
    FzlRef* value = BindingValue(v);
    if (!value || value->Kind() != kFzlTransform) return false;
    double c[12];
    // The first nine numbers fill the rotation row by row, so c[5] lands in r[1][2], and the last
    // three are the translation. Any other count is refused before out is touched.
    if (value->Components(c) != 12) return false;
    for (int i = 0; i < 9; ++i) out.r[i / 3][i % 3] = c[i];
    for (int i = 0; i < 3; ++i) out.t[i] = c[9 + i];
    return true;
}

// The index a binding of the class holds, -1 for any other value or none.
int BoundIndex(FzlRef* v, const char* className) {
    // The cast turns away plain script values, and the class name then tells the bindings apart.
    // The index is not checked against the scene here; OwnSetAttr does that with gone.
    auto* b = dynamic_cast<CvxBindingThing*>(BindingValue(v));
    return b && Is(b->ClassName(), className) ? b->idx[0] : -1;
}

// nearest(255 x) within one colour byte.
int ColourByte(double x) {
    const int b = ScriptInt(255 * x);
    return b < 0 ? 0 : (b > 255 ? 255 : b);
}

}  // namespace

// Refuses an index outside 0 to NMesh() - 1, so OpNew can pass on whatever NewMesh returns and a
// negative result becomes null.
FzlRef* MakeMeshBinding(Fizlet* f, Mint m, int at) {
    if (!f || !f->cvx || m < 0 || m >= f->cvx->NMesh()) return nullptr;
    return new CvxMeshThing(f, at, m);
}

// ---- "Mesh" ----

CvxMeshListThing::CvxMeshListThing(Fizlet* f, int at)
    : CvxEntityListThing(f, at, kBindMeshList, -1, kClassMesh, kMeshAttrUser) {}

int CvxMeshListThing::Count() { return fizlet && fizlet->cvx ? fizlet->cvx->NMesh() : 0; }
FzlRef* CvxMeshListThing::MakeElem(int i, int at) { return new CvxMeshThing(fizlet, at, i); }
void CvxMeshListThing::EntityName(int i, RString& out) { fizlet->cvx->GetMeshName(i, out); }

FzlRef* CvxMeshListThing::OpNew() {
    if (!fizlet || !fizlet->cvx) return nullptr;
    return MakeMeshBinding(fizlet, fizlet->cvx->NewMesh(), line);
}

// ---- One mesh ----

CvxMeshThing::CvxMeshThing(Fizlet* f, int at, Mint mesh)
    : CvxEntityThing(f, at, kBindMesh, kClassMesh, mesh, kMeshAttrUser, kMeshAttrTable, &Fizlet::pendMeshes) {
}

// The handled flag, not a null result, decides whether the call was taken. A null name, an index
// out of range or a method MeshMethodCall does not take goes on to the base FunEval.
FzlRef* CvxMeshThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    bool handled = false;
    FzlRef* out = nullptr;
    if (fizlet && name && BindingIndexInRange(*fizlet, kClassMesh, index, at) && index >= 0)
        out = MeshMethodCall(fizlet, this, index, name, args, at, handled);
    return handled ? out : FzlRef::FunEval(name, args, at);
}

// Compares the name with the known ones in turn and reads the scene afresh each time. Needs a
// fizlet with a scene. Null covers both a name not known here and a known one with nothing to
// bind, such as pinCam on a mesh without a pin shot.
FzlRef* CvxMeshThing::OwnAttr(const char* name, int at) {
    CvxI* app = fizlet->cvx;
    const Mint m = index;
    const int f = fizlet->Frame();
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, at); };
    auto obj = [&](Pint p) { return MakeObjBinding(fizlet, p, at); };
    // The camera of a shot: nothing without a shot, and nothing for a shot
    // no camera uses (an object binding never holds -1).
    auto camOf = [&](ShInt s) { return s >= 0 ? obj(app->GetShotCamera(s)) : nullptr; };

    // A mesh with no object answers the number 0, whereas texCam without one answers null.
    if (Is(name, "obj")) {
        const Pint o = app->GetMeshObject(m);
        return o >= 0 ? obj(o) : num(0);
    }
    if (Is(name, "texCam")) return obj(app->GetMeshTextureObj(m));
    if (Is(name, "vtx")) return new CvxMeshVtxListThing(fizlet, at, m);
    if (Is(name, "vtxColor")) return new CvxMeshVtxColorListThing(fizlet, at, m);
    if (Is(name, "norm")) return new CvxMeshNormListThing(fizlet, at, m);
    if (Is(name, "texco")) return new CvxMeshTexCoListThing(fizlet, at, m);
    if (Is(name, "face")) return new CvxMeshFaceListThing(fizlet, at, m);
    // PlacementAttr must give null for names it does not know: willDelete starts with w, so it
    // goes through the world branch there and is answered only further down.
    if (FzlRef* v = PlacementAttr(name)) return v;

    // The names are already matched in full, so the first letter is enough to pick the byte. Red
    // is the low byte: 0x0000ff80 gives red 128 / 255, about 0.502, green 1 and blue 0.
    if (Is(name, "red") || Is(name, "green") || Is(name, "blue")) {
        const int shift = name[0] == 'r' ? 0 : (name[0] == 'g' ? 8 : 16);
        return num(((app->GetMeshColor(m) >> shift) & 0xff) / 255.0);
    }
    if (Is(name, "isSelected")) return num(app->IsMeshSelected(m) ? 1 : 0);
    if (Is(name, "hasNormals")) return num(app->MeshHasVertexNormals(m) ? 1 : 0);
    if (Is(name, "hasTexCos")) return num(app->MeshHasTextureCoords(m) ? 1 : 0);
    if (Is(name, "hasVertexColors")) return num(app->MeshHasVertexColors(m));
    if (Is(name, "willDelete")) return num(fizlet->TestPending(fizlet->pendMeshes, m) ? 1 : 0);
    if (Is(name, "isDeformed")) return num(app->IsDeformed(m) ? 1 : 0);
    bool handled = false;
    // The test is on handled and not on v, because txShot may answer null and the search must stop
    // there too.
    if (FzlRef* v = TextureAttr(name, at, handled); handled) return v;
    if (Is(name, "txCam")) return camOf(app->GetMeshTextureShot(m));
    if (Is(name, "pinShot")) return MakeShotBinding(fizlet, app->GetMeshPinShot(m), at);
    if (Is(name, "illumShot")) return MakeShotBinding(fizlet, app->GetMeshIlluminationShot(m), at);
    if (Is(name, "pinCam")) return camOf(app->GetMeshPinShot(m));
    if (Is(name, "illumCam")) return camOf(app->GetMeshIlluminationShot(m));

    if (Is(name, "isIlluminated")) return num(app->IsMeshIlluminated(m) ? 1 : 0);
    const bool packed = Is(name, "illumColor");
    // An unlit mesh answers with its own colour, so both names have a value either way. Packed, a
    // light of (1, 0, 2) gives the bytes 255, 0 and 255, which is 255 + 255 * 65536 = 16711935.
    if (packed || Is(name, "illumination")) {
        const bool lit = app->IsMeshIlluminated(m) != 0;
        Vector light;
        if (lit) {
            light = app->GetMeshIllumination(m, f);
        } else {
            const int c = app->GetMeshColor(m);
            light = Vector((c & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, ((c >> 16) & 0xff) / 255.0);
        }
        if (!packed) return NewFzlVector(fizlet, light, at);
        // Channels brighter than 1 saturate at 255, as the colour bytes do,
        // rather than wrapping round to a dark colour.
        return num(ColourByte(light.x) + (ColourByte(light.y) << 8) + (ColourByte(light.z) << 16));
    }

    const bool unique = Starts(name, "nUnique");
    // The three names share the seven letters nUnique, so name[7] is the V, N or T that picks the
    // count.
    if (unique && (Is(name, "nUniqueVertex") || Is(name, "nUniqueNormal") || Is(name, "nUniqueTexture"))) {
        MeshOriginalDesc d;
        app->GetMeshUniqueMaps(m, d, 0);
        return num(name[7] == 'V' ? d.nOrig : (name[7] == 'N' ? d.nNorm : d.nTex));
    }
    if (Is(name, "hasOriginalVertexNumbers")) return num(app->MeshHasOriginalVertexNumbers(m));
    if (Is(name, "hasOriginalNormalNumbers")) return num(app->MeshHasOriginalNormalNumbers(m));
    if (Is(name, "hasOriginalTextureNumbers")) return num(app->MeshHasOriginalTextureNumbers(m));
    if (Is(name, "nOriginalVertex")) return num(app->NumberOriginalVertices(m));
    if (Is(name, "nOriginalNormal")) return num(app->NumberOriginalNormals(m));
    if (Is(name, "nOriginalTexture")) return num(app->NumberOriginalTextures(m));
    if (Is(name, "nVertex")) return num(app->NMeshVertex(m));
    if (Is(name, "nFace")) return num(app->NMeshFace(m));
    if (Is(name, "vtxCacheFile")) {
        RString file;
        app->GetMeshVtxCache(m, file);
        return NewFzlStr(fizlet, file, at);
    }
    // The caller owns the texture image; the binding keeps that reference.
    if (Is(name, "txImage")) return MakeImageBinding(fizlet, app->GetMeshTextureImage(m), at, 0);
    if (Is(name, "txCompactImage"))
        return MakeImageBinding(fizlet, app->GetMeshCompactTextureImage(m), at, 0);
    if (Is(name, "bboxLow")) return BoxCorner(false, at);
    if (Is(name, "bboxHigh")) return BoxCorner(true, at);
    return nullptr;
}

// The four transform offers and the scale offer, in that order.
FzlRef* CvxMeshThing::PlacementAttr(const char* name) {
    // Stops at the first offer that takes the name. The zup offers leave out kFzlToScript, so
    // their values are not marked for the change to script axes. The net transform is fetched only
    // for names starting with w or zupw, and with a negative frame it stays as built.
    CvxI* app = fizlet->cvx;
    const Mint m = index;
    const Transform own = app->GetMeshTrans(m);
    if (FzlRef* v = fizlet->OfferTransform(own, name, kFzlToScript, "")) return v;
    if (FzlRef* v = fizlet->OfferTransform(own, name, 0, "zup")) return v;
    const bool world = name[0] == 'w', zupWorld = Starts(name, "zupw");
    if (world || zupWorld) {
        Transform net(1.0);
        const int f = fizlet->Frame();
        if (f >= 0) app->GetMeshNetTrans(m, f, net);
        if (world) return fizlet->OfferTransform(net, name, kFzlToScript, "w");
        return fizlet->OfferTransform(net, name, 0, "zupw");
    }
    return fizlet->OfferVector(app->GetMeshScale(m), name, kFzlAbsolute | kFzlToScript, "s");
}

FzlRef* CvxMeshThing::TextureAttr(const char* name, int at, bool& handled) {
    CvxI* app = fizlet->cvx;
    const Mint m = index;
    // Set before the tests so that a return from any of them counts as an answer, even a null one;
    // only falling past the last name clears it.
    handled = true;
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, at); };
    if (Is(name, "txShot")) return MakeShotBinding(fizlet, app->GetMeshTextureShot(m), at);
    if (Is(name, "txSize")) return num(app->GetMeshTextureSize(m));
    if (Is(name, "txCompactSize")) return num(app->GetMeshCompactTextureSize(m));
    if (Is(name, "txHasTexture"))
        return num(app->GetMeshTextureSize(m) > 0 || app->GetMeshCompactTextureSize(m) > 0 ? 1 : 0);
    if (Is(name, "txHasAlpha")) return num(app->MeshTextureHasAlpha(m) ? 1 : 0);
    handled = false;
    return nullptr;
}

FzlRef* CvxMeshThing::BoxCorner(bool high, int at) {
    BBox box;
    fizlet->cvx->GetMeshBoundBox(index, box);
    Vector lo = box.lo, hi = box.hi;
    // A box never computed (low above high somewhere) is shown as stored.
    if (!(lo.x > hi.x || lo.y > hi.y || lo.z > hi.z)) {
        Transform turn = ToScriptAxes(*fizlet);
        turn.NoTrans();
        lo = lo * turn;
        hi = hi * turn;
        // A turn that reverses an axis exchanges its low and high: with y negated, -2 to 5 becomes
        // 2 to -5, and the swap makes it -5 to 2. Sorting two corners is enough only while the
        // turn carries axes onto axes.
        for (int k = 0; k < 3; ++k)
            if (lo[k] > hi[k]) std::swap(lo[k], hi[k]);
    }
    return NewFzlVector(fizlet, high ? hi : lo, at);
}

// ---- Settings ----

int CvxMeshThing::OwnSetAttr(const char* name, FzlRef* v, FzlRef*) {
    // Returns 1 when the setting is taken and 0 when it is not. Where a test joins the name with
    // the kind of value, a value of another kind falls through and nothing is written.
    CvxI* app = fizlet->cvx;
    const Mint m = index;
    const int f = fizlet->Frame();
    double d = 0;
    const bool isNum = NumberOf(v, d);

    // A binding outlives what it names: one of an object or shot that is
    // gone is refused, not kept as a number a later object or shot takes up.
    auto gone = [&](int i, int nodeClass) {
        // A negative index passes, since it stands for no object or shot and not for one that has
        // gone.
        return i >= 0 && !BindingIndexInRange(*fizlet, nodeClass, i, line);
    };
    if (Is(name, "obj") || Is(name, "texCam")) {
        // A value that is not an object binding gives -1, so assigning the number 0 sends the
        // index that obj reads as no object.
        const Pint o = BoundIndex(v, "CvxObj");
        if (gone(o, kClassObject)) return 0;
        if (name[0] == 'o')
            app->SetMeshObject(m, o);
        else
            app->SetMeshTextureObj(m, o);
        return 1;
    }
    if (Is(name, "willDelete") && isNum) {
        fizlet->SetPending(fizlet->pendMeshes, m, ScriptInt(d) != 0 ? 1 : 0);
        return 1;
    }
    if (Is(name, "isSelected") && isNum) {
        app->SetMeshSelected(m, ScriptInt(d) != 0 ? 1 : 0);
        return 1;
    }
    if (int done = PlacementSet(name, v)) return done;

    // The shot settings: a shot binding, or an object standing for its shot;
    // kGone after refusing a binding of a shot or object that is gone.
    constexpr int kGone = INT_MIN + 1;
    // Gives INT_MIN when name is not base plus Shot or Cam, kGone after a refusal, and otherwise a
    // shot index, with -1 for none. With base tx, txShot uses the shot binding's own index, txCam
    // asks the object for its shot, and txImage gives INT_MIN and is left to the tests below.
    auto shotOf = [&](const char* base) {
        const size_t n = std::strlen(base);
        if (std::strncmp(name, base, n) != 0) return INT_MIN;
        if (Is(name + n, "Shot")) {
            const ShInt s = BoundIndex(v, "CvxShot");
            return gone(s, kClassShot) ? kGone : s;
        }
        if (Is(name + n, "Cam")) {
            const Pint o = BoundIndex(v, "CvxObj");
            if (gone(o, kClassObject)) return kGone;
            return o >= 0 ? app->GetObjShot(o) : -1;
        }
        return INT_MIN;
    };
    if (int s = shotOf("tx"); s != INT_MIN) {
        if (s == kGone) return 0;
        app->SetMeshTextureShot(m, s);
        return 1;
    }
    if (int s = shotOf("pin"); s != INT_MIN) {
        if (s == kGone) return 0;
        app->SetMeshPinShot(m, s);
        return 1;
    }
    if (int s = shotOf("illum"); s != INT_MIN) {
        if (s == kGone) return 0;
        app->SetMeshIlluminationShot(m, s);
        return 1;
    }
    Vector vec;
    if (Is(name, "illumination") && VectorOf(v, vec)) {
        app->SetMeshIllumination(m, f, vec);
        return 1;
    }
    if (Is(name, "illumColor") && isNum) {
        app->SetMeshIlluminationColor(m, f, ScriptInt(d));
        return 1;
    }
    bool handled = false;
    if (int done = ColourSet(name, v, handled); handled) return done;

    FzlRef* value = BindingValue(v);
    if (Is(name, "vtxCacheFile") && value && value->Kind() == kFzlString) {
        RString file;
        value->Str(file);
        // Each of the three vtxCache settings passes one real value and fills the other places
        // with null, -1 or INT_MIN. The offset's filler is INT_MIN, so an offset of -1 stays
        // distinct from it.
        app->SetMeshVtxCacheWithUndo(m, file, -1, INT_MIN);
        return 1;
    }
    if (Is(name, "vtxCacheAxisMode") && isNum) {
        app->SetMeshVtxCacheWithUndo(m, nullptr, ScriptInt(d), INT_MIN);
        return 1;
    }
    if (Is(name, "vtxCacheFrameOffset") && isNum) {
        app->SetMeshVtxCacheWithUndo(m, nullptr, -1, ScriptInt(d));
        return 1;
    }
    const bool full = Is(name, "txImage");
    if (full || Is(name, "txCompactImage")) {
        // A value that carries an image replaces the texture; one without an image passes null
        // data and size 0 instead. In both cases full chooses between the main and the compact
        // texture.
        if (ImgBuffer* image = ImageOfBinding(v))
            return full ? (app->SetTextureFromImage(m, image), 1)
                        : (app->SetCompactTextureFromImage(m, image), 1);
        if (full)
            app->SetMeshTextureData(m, nullptr, 0);
        else
            app->SetMeshCompactTexture(m, nullptr, 0);
        return 1;
    }
    if (Is(name, "bboxLow") || Is(name, "bboxHigh")) {
        fizlet->ExecError("bboxLow/bboxHigh are read only, use Mesh.vtx.Update()", line);
        return 1;
    }
    return 0;
}

// Cuts zup off before comparing, so one branch serves trans, wtrans, zuptrans and zupwtrans. The
// last leaves wtrans, which sets the net transform at the current frame. svec is compared with the
// whole name and so has no zup form.
int CvxMeshThing::PlacementSet(const char* name, FzlRef* v) {
    CvxI* app = fizlet->cvx;
    const Mint m = index;
    const bool zup = Starts(name, "zup");
    const char* rest = zup ? name + 3 : name;
    const bool local = Is(rest, "trans");
    if (local || Is(rest, "wtrans")) {
        Transform t;
        if (!TransformOf(v, t)) return 0;
        // Values in script axes must pass through Demangle before they are stored. A zup value
        // skips it, just as the zup offers in PlacementAttr leave out kFzlToScript.
        if (!zup) fizlet->Demangle(t, 0);
        if (local)
            app->SetMeshTrans(m, t);
        else
            app->SetMeshNetTrans(m, fizlet->Frame(), t);
        return 1;
    }
    if (Is(name, "svec")) {
        Vector s;
        if (!VectorOf(v, s)) return 0;
        fizlet->Demangle(s, kFzlAbsolute);
        app->SetMeshScale(m, s);
        return 1;
    }
    return 0;
}

// One byte of the colour word from a channel value 0 .. 1; the top byte is
// cleared with it.
int CvxMeshThing::ColourSet(const char* name, FzlRef* v, bool& handled) {
    handled = false;
    int shift;
    if (Is(name, "red"))
        shift = 0;
    else if (Is(name, "green"))
        shift = 8;
    else if (Is(name, "blue"))
        shift = 16;
    else
        return 0;
    double d = 0;
    if (!NumberOf(v, d)) return 0;
    handled = true;
    CvxI* app = fizlet->cvx;
    // With word 0x12345678 and green set to 1, the masks keep 0x00340078 and 255 << 8 is added, so
    // 0x0034ff78 is stored. The two other channels come through unchanged.
    const unsigned word = static_cast<unsigned>(app->GetMeshColor(index));
    const unsigned kept = word & 0x00ffffffu & ~(0xffu << shift);
    app->SetMeshColor(index, static_cast<int>(kept | (static_cast<unsigned>(ColourByte(d)) << shift)));
    return 1;
}
