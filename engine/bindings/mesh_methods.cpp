// The methods of a mesh binding: editing, files, textures, ray casts, links
// and pins, posed geometry, element access, topology maps and hierarchy
// weights. Each is matched by exact name and argument shape; a call nothing
// takes falls through to the base member-call error.

#include <strings.h>

#include <cmath>
#include <cstring>
#include <new>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/mesh_bindings.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/tool_bindings.h"
#include "engine/bindings/trk_bindings.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_records.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

using namespace BindingArgs;

namespace {

// Shared by the element, link and weight calls, so a bad number gives the same message whichever
// method was called.
constexpr const char* kVtxRange = "vertex index out of range";
constexpr const char* kFaceRange = "face index out of range";

// The scene index a binding argument of the class carries; -1 otherwise.
int Bound(Tab<FzlRef*>& args, int i, const char* cls) {
    // A failed cast yields null, so an argument of another type ends as -1 instead of being read
    // as a binding; a binding of a different class ends the same way. Callers rely on -1 meaning
    // "no such object".
    auto* b = dynamic_cast<CvxBindingThing*>(Arg(args, i));
    return b && Is(b->ClassName(), cls) ? b->idx[0] : -1;
}
// The array starts at zero, so a component that Components leaves unwritten reads 0. It does no
// kind check of its own: callers test for a vector first.
Vector Vec(FzlRef* v) {
    double c[3] = {0, 0, 0};
    v->Components(c);
    return Vector(c[0], c[1], c[2]);
}
PoinT Pt(FzlRef* v) {
    double c[2] = {0, 0};
    v->Components(c);
    return PoinT(c[0], c[1]);
}
// Divides each component by its divisor, a zero divisor leaving it.
Vector Unscale(const Vector& v, const Vector& d) {
    // Example: (6, 4, 5) over (2, 0, 1) gives (3, 4, 5), the y component passing through because
    // its divisor is zero.
    return Vector(d.x != 0 ? v.x / d.x : v.x, d.y != 0 ? v.y / d.y : v.y, d.z != 0 ? v.z / d.z : v.z);
}

// A colour word from a script number, rounded: words past the int range
// (0xAABBGGRR with alpha above 127) keep their bits, as the colour list
// takes them.
int ColourWord(double d) {
    // The range test works on the rounded value, so 2147483647.6 already counts as past the int
    // range. Example: 4294901760 (0xFFFF0000) goes through long long and unsigned to the int
    // -65536, which has the same 32 bits; casting such a double straight to int would be
    // undefined.
    const double r = std::nearbyint(d);
    if (r >= 2147483648.0 && r < 4294967296.0)
        return static_cast<int>(static_cast<unsigned>(static_cast<long long>(r)));
    // Other values are handed to ScriptInt as they came, not in their rounded form.
    return ScriptInt(d);
}

// Serves a single script call: MeshMethodCall builds one on the stack, asks Call once and lets it
// go. The Fizlet and scene pointers are borrowed and must outlive it. Script numbers for vertices,
// faces and links count from 1 while the scene calls count from 0, so the methods subtract 1 on
// the way in and add 1 on the way out.
class MeshMethods {
public:
    MeshMethods(Fizlet* fz, Mint m, int at) : fz(fz), app(fz->cvx), m(m), at(at), frame(fz->Frame()) {}

    // The groups are tried in order, and the first to return true has taken the call, even when it
    // did no more than report an error. Its result may still be null, so null with handled true
    // means a call without a value. If handled were false after a reported error, the caller would
    // go on to raise the member-call error as well.
    FzlRef* Call(const char* name, Tab<FzlRef*>& args, bool& handled) {
        handled = true;
        const int n = args.Count();
        FzlRef* out = nullptr;
        // Tried only for empty argument lists, so one of these names given an argument moves on to
        // the later groups.
        if (n == 0 && Whole(name)) return nullptr;
        if (Files(name, args, out)) return out;
        if (Texture(name, args, out)) return out;
        if (Intersect(name, args, out)) return out;
        if (Links(name, args, out)) return out;
        if (Deformed(name, out)) return out;
        if (Elements(name, args, out)) return out;
        if (Topology(name, args, out)) return out;
        if (Hierarchy(name, args, out)) return out;
        handled = false;
        return nullptr;
    }

private:
    FzlRef* Num(double d) { return NewFzlDbl(fz, d, at); }
    FzlRef* Str(const char* s) { return NewFzlStr(fz, s, at); }
    // The trailing 1 is the offset for script numbering: a stored 0 reads 1, and the -1 used for
    // "none" reads 0.
    FzlRef* Ints(const int* v, int count) { return new CvxIntListThing(fz, at, v, count, 1); }
    // Positions are multiplied by this transform, while normals go through MapNoTrans with it,
    // because a direction must not pick up an offset.
    Transform ToScript() { return ToScriptAxes(*fz); }
    void Error(const char* msg) { fz->ExecError(msg, at); }

    // The comma form runs the edit and then yields true, so each branch both acts and claims the
    // call. None of them has a value for the script.
    bool Whole(const char* name) {
        if (Is(name, "ClearMeshGeometry")) return app->ClearMeshGeometry(m), true;
        if (Is(name, "Regenerate")) {
            const int type = app->GetMeshTypeNo(m);
            // A negative type number means there is no known shape to rebuild from; the mesh is
            // then left alone, but the call still counts as taken.
            if (type >= 0) app->AnalyBlast(m, type, 0);
            return true;
        }
        if (Is(name, "SubdivideEdges")) return app->SubdivideEdges(m), true;
        if (Is(name, "SubdivideFacets")) return app->SubdivideFacets(m), true;
        if (Is(name, "DeleteSelectedFaces")) return app->DeleteSelectedFaces(m), true;
        if (Is(name, "DeleteSelectedVertices")) return app->DeleteSelectedVertices(m), true;
        if (Is(name, "DeleteUnusedVertices")) return app->DeleteUnusedVertices(m), true;
        if (Is(name, "SelectFacesFromVertices")) return app->SelectMeshFacesFromVertices(m), true;
        // Bounds are recomputed from the present vertices before the display lists are dropped.
        // The vertex setters in Elements make neither of these calls themselves.
        if (Is(name, "UpdateVtxs")) return app->CalcMeshBoundBox(m), app->FlushDLists(), true;
        if (Is(name, "UpdateTexCos")) return app->CalcMeshTextureRange(m), true;
        if (Is(name, "ClearFaceSelect")) return app->ClearSelMeshFace(m), true;
        if (Is(name, "ClearVtxColor")) return app->ClearMeshVertexColors(m), true;
        if (Is(name, "ClearVtxNormals")) return app->ClearMeshVertexNormals(m), true;
        if (Is(name, "ClearVtxSelect")) return app->ClearSelMeshVtx(m), true;
        if (Is(name, "ClearVtxTexCo")) return app->ClearMeshTextureCoords(m), true;
        if (Is(name, "ClearTexture")) {
            // A null pointer with size 0 clears an attribute. The image, its compact form and the
            // alpha values go together, since clearing the image alone would leave data of the old
            // texture on the mesh.
            app->Set(kTypeTexture, nullptr, 0, kClassMesh, m, kMeshAttrTexImage);
            app->Set(kTypeTexture, nullptr, 0, kClassMesh, m, kMeshAttrTexCompact);
            app->Set(kTypeTextureAlpha, nullptr, 0, kClassMesh, m, kMeshAttrTexAlphaValues);
            return true;
        }
        if (Is(name, "RunPin")) return app->RunPinata(m), true;
        if (Is(name, "ClearPins")) {
            // Here -1 stands in for a pin index, so no single pin is meant. The pin shot and frame
            // are reset as well, so that they do not outlive the pins they belonged to.
            app->DeleteMeshPin(m, -1);
            app->SetMeshPinShot(m, -1);
            app->SetMeshPinFrame(m, -1);
            return true;
        }
        if (Is(name, "DeleteVLinks")) return app->DeleteMeshLinks(m), true;
        if (Is(name, "UpdateVertexMaps")) {
            // The descriptor and the three pointers are received and dropped: the call is made for
            // its final 1, which asks for an update, where the readers in Topology and EdgeTool
            // pass 0.
            MeshOriginalDesc d;
            app->GetMeshUniqueMaps(m, d, 1);
            int *ring, *group, *groupVertex;
            app->GetMeshRepeatMap(m, 1, &ring, &group, &groupVertex);
            return true;
        }
        if (Is(name, "UpdateOriginalMaps")) {
            MeshOriginalDesc d;
            app->GetMeshOriginalMaps(m, d, 1);
            return true;
        }
        if (Is(name, "ClearOriginalNumbers")) return app->ClearMeshOriginals(m), true;
        if (Is(name, "ClearOriginalVertexNumbers")) return app->ClearMeshOriginalVertexNumbers(m), true;
        if (Is(name, "ClearOriginalNormalNumbers")) return app->ClearMeshOriginalNormalNumbers(m), true;
        if (Is(name, "ClearOriginalTextureNumbers")) return app->ClearMeshOriginalTextureNumbers(m), true;
        return false;
    }

    bool Files(const char* name, Tab<FzlRef*>& args, FzlRef*& out) {
        // Unwrap is matched first because the test after it turns away whatever is not a single
        // string.
        if (Is(name, "Unwrap") && args.Count() == 3 && IsKind(args, 0, kFzlString) &&
            IsKind(args, 1, kFzlNumber) && IsKind(args, 2, kFzlNumber)) {
            RString path;
            Arg(args, 0)->Str(path);
            out = Num(app->MeshUnwrap(m, path, R(args, 1), R(args, 2)));
            return true;
        }
        if (args.Count() != 1 || !IsKind(args, 0, kFzlString)) return false;
        RString file;
        Arg(args, 0)->Str(file);
        const char* path = file;
        // The importers refill the mesh their index names; this one's stays.
        Mint target = m;
        if (Is(name, "ReadMesh")) {
            const char* dot = std::strrchr(path, '.');
            // The extension is what follows the last dot, compared without regard to case: "a.FBX"
            // is refused here, "a.fbx.obj" goes on to ReadMesh, and a name with no dot does too.
            if (dot && !strcasecmp(dot, ".fbx")) {
                Error("FBX mesh reading is not available in this build");
                return true;
            }
            out = Num(app->ReadMesh(path, &target));
        } else if (Is(name, "ReadOBJ")) {
            out = Num(app->ReadOBJ(path, &target));
        } else if (Is(name, "ReadVUD")) {
            out = Num(app->ReadKBM(path, &target));
        } else if (Is(name, "WriteVUD")) {
            out = Num(app->WriteKBM(m, path));
        } else if (Is(name, "VerifyVUD")) {
            out = Num(app->VerifyKBM(m, path));
        } else if (Is(name, "ReadLidar")) {
            out = Num(app->ReadLidar(path, &target));
        } else {
            // A single string also suits names unknown to this group, so the call is handed on
            // rather than reported as an error.
            return false;
        }
        return true;
    }

    bool Texture(const char* name, Tab<FzlRef*>& args, FzlRef*& out) {
        const int n = args.Count();
        if (n == 0) {
            if (Is(name, "txReadTextureFromFile")) return out = Num(app->ReadTextureFromFile(m)), true;
            if (Is(name, "txUpdateAlpha")) return out = Num(app->UpdateMeshAlpha(m)), true;
            if (Is(name, "txSaveTextureToFile")) return out = Num(app->SaveTextureToFile(m)), true;
            if (Is(name, "txComputeTexture")) {
                // Nobody else sees these: the extraction runs to its end.
                std::atomic<int> cancel{0};
                std::atomic<double> percent{0};
                return out = Num(app->ComputeTextures(m, &cancel, &percent)), true;
            }
        }
        if (Is(name, "ClearIllumination")) return app->ClearMeshIllumination(m), true;
        if (Is(name, "ApplyCameraMap") && n == 1 && IsClass(args, 0, "CvxObj")) {
            app->ApplyCameraMap(m, Bound(args, 0, "CvxObj"), frame);
            return true;
        }
        if (Is(name, "ShadowMapFrom") && n == 3 && IsClass(args, 0, "CvxLite") &&
            IsKind(args, 1, kFzlNumber) && IsKind(args, 2, kFzlNumber)) {
            app->CreateShadowTexture(Bound(args, 0, "CvxLite"), m, frame, R(args, 1), R(args, 2));
            return true;
        }
        return false;
    }

    bool Intersect(const char* name, Tab<FzlRef*>& args, FzlRef*& out) {
        const bool distance = Is(name, "IntersectDistance"), facet = Is(name, "IntersectFacet"),
                   details = Is(name, "IntersectDetails");
        // Handled ahead of the other three because it takes a tracker, not an origin and
        // direction. Its second argument is optional, and one that is not a CvxObj counts as
        // absent.
        if (Is(name, "IntersectTracker") && (args.Count() == 1 || args.Count() == 2) &&
            IsClass(args, 0, "CvxTrk")) {
            out = TrackerHit(Bound(args, 0, "CvxTrk"),
                             IsClass(args, 1, "CvxObj") ? Bound(args, 1, "CvxObj") : -1);
            return true;
        }
        if (!(distance || facet || details)) return false;
        if (args.Count() < 2 || !IsKind(args, 0, kFzlVector) || !IsKind(args, 1, kFzlVector)) return false;
        const Vector origin = Vec(Arg(args, 0)), dir = Vec(Arg(args, 1));
        // The view is optional: without a CvxObj in third place -1 is passed on. The ray tests
        // below also use the frame stored at construction, so a moving mesh is hit where it stands
        // at that frame.
        const Pint view = IsClass(args, 2, "CvxObj") ? Bound(args, 2, "CvxObj") : -1;
        Vector normal(0, 0, 0);
        int face = -1;
        // The result counts lengths of dir, as the position computed from it below shows, so it is
        // a true distance only for a unit direction. With dir (0, 0, -2) a hit 6 units away gives
        // 3.
        const double t = app->MeshIntersect(m, frame, view, origin, dir, &normal, &face);
        // Zero counts as a hit: the ray may start on the surface. A miss is negative.
        const bool hit = t >= 0;
        if (distance) {
            out = Num(hit ? t : -1);
        } else if (facet) {
            // Faces are reported from 1, so the first face reads 1 and 0 is left free to mean a
            // miss.
            out = Num(hit ? face + 1 : 0);
        } else {
            // The list is made before the hit is tested, so a miss gives the script an empty list
            // rather than no value.
            out = NewListThing(fz, at);
            if (hit) {
                const Vector at3 = origin + dir * t;
                Vector mix(0, 0, 0);
                // Needs the face found by MeshIntersect and the point on it. It returns the
                // smoothed normal and fills mix, while normal still holds the facet's own.
                const Vector smooth = app->MeshNormal(m, face, frame, at3, &mix);
                AddToList(out, "distance", Num(t));
                AddToList(out, "position", NewFzlVector(fz, at3, at));
                AddToList(out, "facetNumber", Num(face + 1));
                AddToList(out, "facetNormal", NewFzlVector(fz, normal, at));
                AddToList(out, "interpolatedNormal", NewFzlVector(fz, smooth, at));
                AddToList(out, "mixingCoefficients", NewFzlVector(fz, mix, at));
            }
        }
        return true;
    }

    // Where the tracker's viewing ray at the current frame meets the mesh;
    // nothing without a valid position there or without a hit.
    FzlRef* TrackerHit(TkInt t, Pint view) {
        // Bound gives -1 when the argument is no tracker, so the index is checked before it is
        // used to look up the camera.
        if (t < 0 || t >= app->TNTracker()) return nullptr;
        const Pint c = app->GetObjEffCamera(app->GetTrackerObject(t));
        if (c < 0) return nullptr;
        const Transform T = app->GetObjTrans(c, frame);
        const ShInt shot = app->GetObjShot(c);
        if (!(app->GetTrackerOutcome(t, frame) & 4)) return nullptr;
        const PoinT xy = app->GetTrackerPos(t, frame, 0);
        Vector d;
        if (shot >= 0 && (app->GetShotPreVRMode(shot) & 1)) {
            // With x and y running from -1 to 1 this reduces to lon = x * pi and lat = y * pi / 2.
            // The image centre looks along (0, 0, -1), x = 0.5 along (1, 0, 0) and y = 1 along (0,
            // -1, 0), so y grows downward. The direction already has unit length.
            const double lon = (xy.x + 1) * M_PI - M_PI, lat = (xy.y + 1) * M_PI / 2 - M_PI / 2;
            d = Vector(std::cos(lat) * std::sin(lon), -std::sin(lat), -std::cos(lon) * std::cos(lat));
        } else {
            const double aspect = app->GetShotAspect(shot);
            double fov = 0;
            app->GetObjFOV(c, frame, fov);
            // The focal length in units of half the image width: a 90 degree field of view gives
            // 1, a narrower one gives more.
            const double F = 1 / std::tan(fov / 2);
            SolverLensModel model;
            app->GetObjLensModel(c, frame, model);
            SolverLensEngine lens(model, aspect);
            int ok = 1;
            // Distortion is taken out first, because the direction below is that of a plain
            // pinhole camera, which a distorted position would not match.
            const PoinT uv = lens.LensRemove(xy, F, &ok);
            // The image y also spans -1 to 1 over a height that is smaller by the aspect, hence
            // the extra divisor, and it is negated because image y grows downward. With F = 1 and
            // aspect 2, the corner (1, 1) gives (1, -0.5, -1); its length is 1.5, so the next line
            // makes it (0.667, -0.333, -0.667).
            d = Vector(uv.x / F, -uv.y / (F * aspect), -1);
            d = d * (1 / Length(d));
        }
        // The camera transform turns the direction without shifting it, and its offset is where
        // the ray starts.
        const Vector D = MapNoTrans(d, T), P = T.Offset();
        const double hit = app->MeshIntersect(m, frame, view, P, D, nullptr, nullptr);
        return hit < 0 ? nullptr : NewFzlVector(fz, P + D * hit, at);
    }

    bool Links(const char* name, Tab<FzlRef*>& args, FzlRef*& out) {
        const int n = args.Count();
        if (n == 0) {
            if (Is(name, "NVLinks")) return out = Num(app->NumMeshLink(m)), true;
            // The three names share one alignment call and differ only in the mode passed. The
            // message it fills in becomes the script's result.
            static const struct {
                const char* name;
                int mode;
            } kAlign[] = {{"AlignViaLinks", 0}, {"AlignViaLinksUniform", 1}, {"AlignViaLinksScaled", 2}};
            for (const auto& a : kAlign)
                if (Is(name, a.name)) {
                    RString message;
                    app->GeneralAlignLinks(m, frame, message, a.mode, -1);
                    out = Str(message);
                    return true;
                }
        }
        if (Is(name, "VLinkVtx") && n == 1 && IsKind(args, 0, kFzlNumber)) {
            const int k = R(args, 0);
            // Checked before the fetch, since k - 1 goes straight to GetMeshLink. On a mesh
            // without links no number passes.
            if (k < 1 || k > app->NumMeshLink(m)) return Error("link index out of range"), true;
            VertexTrackerLink l;
            app->GetMeshLink(m, k - 1, l);
            out = Num(l.vertex + 1);
            return true;
        }
        if (Is(name, "AddVLink") && n == 2 && IsKind(args, 0, kFzlNumber) && IsClass(args, 1, "CvxTrk")) {
            const int v = R(args, 0);
            // The vertex must already exist: a link cannot append one, so the number is tested
            // without the extra place that SetVtx allows.
            if (InRange(v, app->NMeshVertex(m), false, kVtxRange))
                app->SetMeshLink(m, v - 1, Bound(args, 1, "CvxTrk"));
            return true;
        }
        if (Is(name, "VLinkTrk") && n == 1 && IsKind(args, 0, kFzlNumber)) {
            const int k = R(args, 0);
            if (k < 1 || k > app->NumMeshLink(m)) return Error("link index out of range"), true;
            VertexTrackerLink l;
            app->GetMeshLink(m, k - 1, l);
            out = MakeTrkBinding(fz, l.tracker, at);
            return true;
        }
        // The reverse lookup of VLinkTrk: a vertex and a shot lead to a tracker. A vertex with no
        // link there leaves the result null and is no error.
        if (Is(name, "TrkVLink") && n == 2 && IsKind(args, 0, kFzlNumber) && IsClass(args, 1, "CvxShot")) {
            const int v = R(args, 0);
            if (InRange(v, app->NMeshVertex(m), false, kVtxRange)) {
                const TkInt t = app->GetMeshLink(m, v - 1, Bound(args, 1, "CvxShot"));
                if (t >= 0) out = MakeTrkBinding(fz, t, at);
            }
            return true;
        }
        // With no argument both frame and shot go in as -1; with a shot, or an object standing for
        // its shot, the current frame is used. An argument of another kind is reported here
        // instead of being passed on to later groups.
        if (Is(name, "UpdateVerticesFromLinks") && n <= 1) {
            if (n == 0) {
                app->UpdateVerticesFromLinks(m, -1, -1);
            } else if (IsClass(args, 0, "CvxShot")) {
                app->UpdateVerticesFromLinks(m, frame, Bound(args, 0, "CvxShot"));
            } else if (IsClass(args, 0, "CvxObj")) {
                app->UpdateVerticesFromLinks(m, frame, app->GetObjShot(Bound(args, 0, "CvxObj")));
            } else {
                return Error("Bad UpdateVerticesFromLinks arguments"), true;
            }
            // The vertices may have moved, so display lists built from their old places must not
            // be drawn again.
            app->FlushDLists();
            return true;
        }
        return false;
    }

    // The posed vertices (or normals) of a mesh cache at the current frame.
    bool Deformed(const char* name, FzlRef*& out) {
        // Four names share one pass: positions or normals, each as posed or with the mesh scale
        // divided out for the US forms.
        const bool plain = Is(name, "Deformed"), us = Is(name, "DeformedUS"),
                   normals = Is(name, "DeformedNormals"), usNormals = Is(name, "DeformedUSNormals");
        if (!(plain || us || normals || usNormals)) return false;
        const Transform toScript = ToScript();
        const Vector s = app->GetMeshScale(m);
        GMCache cache(app, m, frame);
        // Loading the cache is the step that is guarded: running out of memory there becomes a
        // script error and the script gets no partial list.
        try {
            cache.LoadVertices(normals || usNormals ? 1 : 0);
        } catch (const std::bad_alloc&) {
            return Error("Out of memory for the mesh's posed vertices"), true;
        }
        out = NewListThing(fz, at);
        for (int i = 0; i < cache.nVerts; ++i) {
            Vector v;
            if (plain || us) {
                v = cache.Vtx(i);
                // Scale belongs to the mesh's own axes, so it must be taken out before the change
                // to script axes, which may order the axes differently.
                if (us) v = Unscale(v, s);
                v = v * toScript;
            } else {
                v = cache.Nrm(i);
                if (usNormals) {
                    // Under an uneven scale a normal grows by the products of the other two
                    // factors, so those are the divisors. With scale (2, 1, 1) they are (1, 2, 2):
                    // a posed normal along (1, 2, 2) goes back to (1, 1, 1). The length is not
                    // kept by this, hence the normalizing that follows.
                    v = Unscale(v, Vector(s.y * s.z, s.x * s.z, s.x * s.y));
                    const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
                    // A zero normal stays zero instead of being divided by its length.
                    if (len != 0) v = v * (1 / len);
                }
                v = MapNoTrans(v, toScript);
            }
            AddToList(out, nullptr, NewFzlVector(fz, v, at));
        }
        return true;
    }

    // 1-based k within 1 .. count (+1 when appending); else the message.
    bool InRange(int k, int count, bool append, const char* msg) {
        // With 8 vertices, 9 passes only when appending and 10 never does; on an empty mesh 1 is
        // the only number that can pass, and only when appending. A refusal reports the error
        // here, so callers need only return true.
        if (k >= 1 && k <= count + (append ? 1 : 0)) return true;
        Error(msg);
        return false;
    }

    bool Elements(const char* name, Tab<FzlRef*>& args, FzlRef*& out) {
        const int n = args.Count();
        if (n == 0) {
            if (Is(name, "NSelectVtx")) return out = Num(app->NSelMeshVtx(m)), true;
            if (Is(name, "NSelectFace")) return out = Num(app->NSelMeshFace(m)), true;
            return false;
        }
        // The remaining element calls start with a one-based number, so a different first argument
        // leaves the name to the later groups.
        if (!IsKind(args, 0, kFzlNumber)) return false;
        const int k = R(args, 0);
        const int nv = app->NMeshVertex(m), nf = app->NMeshFace(m);
        if (n == 1) {
            if (Is(name, "SelectedVtx")) {
                // Here k is a place within the selection, not a vertex number; the result is the
                // vertex number found at that place.
                if (InRange(k, app->NSelMeshVtx(m), false, "selected vtx index out of range"))
                    out = Num(app->GetSelMeshVtx(m, k - 1) + 1);
                return true;
            }
            if (Is(name, "SelectedFace")) {
                if (InRange(k, app->NSelMeshFace(m), false, "selected face index out of range"))
                    out = Num(app->GetSelMeshFace(m, k - 1) + 1);
                return true;
            }
            if (Is(name, "GetVtx") || Is(name, "GetVtxNormal") || Is(name, "GetVtxTexCo") ||
                Is(name, "GetVtxColor") || Is(name, "GetVtxSelect")) {
                if (!InRange(k, nv, false, kVtxRange)) return true;
                const int i = k - 1;
                Vector v;
                // Positions take the full script transform, normals only its turning part, and
                // texture coordinates and colours none.
                if (Is(name, "GetVtx")) {
                    app->GetMeshVertex(m, i, v);
                    out = NewFzlVector(fz, v * ToScript(), at);
                } else if (Is(name, "GetVtxNormal")) {
                    app->GetMeshVertexNormal(m, i, v);
                    out = NewFzlVector(fz, MapNoTrans(v, ToScript()), at);
                } else if (Is(name, "GetVtxTexCo")) {
                    PoinT p;
                    app->GetMeshTextureCoord(m, i, p);
                    out = NewFzlPoint(fz, p, at);
                } else if (Is(name, "GetVtxColor")) {
                    out = Num(app->GetMeshVertexColor(m, i));
                } else {
                    out = Num(app->IsMeshVtxSelected(m, i) ? 1 : 0);
                }
                return true;
            }
            if (Is(name, "GetFace") || Is(name, "GetFaceShow") || Is(name, "GetFaceSelect") ||
                Is(name, "DeleteFace")) {
                if (!InRange(k, nf, false, kFaceRange)) return true;
                Face f;
                app->GetMeshFace(m, k - 1, f);
                // The three corners come back as a vector counted from 1: a face on vertices 0, 1,
                // 2 reads (1, 2, 3), which is the form SetFace takes.
                if (Is(name, "GetFace"))
                    out = NewFzlVector(fz, Vector(f.p + 1, f.q + 1, f.r + 1), at);
                else if (Is(name, "GetFaceShow"))
                    out = Num(f.flags);
                else if (Is(name, "GetFaceSelect"))
                    out = Num(app->IsMeshFaceSelected(m, k - 1) ? 1 : 0);
                else
                    app->DeleteFacet(m, k - 1);
                return true;
            }
            return false;
        }
        if (n != 2) return false;
        FzlRef* value = Arg(args, 1);
        // A missing value gets -1 as its kind, so it can be compared with the table without being
        // dereferenced.
        const int kind = value ? value->Kind() : -1;
        // One row for each setter: whether it counts faces or vertices, whether the number one
        // past the end may add an element, and the kind of value it needs. Selections and face
        // flags cannot append, as they describe an element that must already be there.
        static const struct {
            const char* name;
            bool face, append;
            int kind;
            const char* wrongKind;
        } kSetters[] = {
            {"SetVtx", false, true, kFzlVector, "trying to assign non-vector to vertex"},
            {"SetVtxNormal", false, true, kFzlVector, "trying to assign non-vector to vertex"},
            {"SetVtxTexCo", false, true, kFzlPoint, "trying to assign non-poitn to vertex"},
            {"SetVtxColor", false, true, kFzlNumber, "trying to assign non-number to vertex color"},
            {"SetVtxSelect", false, false, kFzlNumber, "trying to assign non-number to vertex selection"},
            {"SetFace", true, true, kFzlVector, "trying to assign non-vector to face"},
            {"SetFaceShow", true, false, kFzlNumber, "trying to assign non-number to face flags"},
            {"SetFaceSelect", true, false, kFzlNumber, "trying to assign non-number to face select"},
        };
        for (const auto& s : kSetters) {
            if (!Is(name, s.name)) continue;
            // The number is judged before the value, so a call wrong in both ways reports the
            // range message.
            if (!InRange(k, s.face ? nf : nv, s.append, s.face ? kFaceRange : kVtxRange)) return true;
            if (kind != s.kind) return Error(s.wrongKind), true;
            const int i = k - 1;
            if (Is(name, "SetVtx") || Is(name, "SetVtxNormal")) {
                Vector v = Vec(value);
                // Changes v in place from script axes before it is stored. The getters apply
                // ToScript on the way out, so skipping this step would store a vector in the wrong
                // axes.
                fz->Demangle(v, 0);
                if (Is(name, "SetVtx"))
                    app->SetMeshVertex(m, i, v);
                else
                    app->SetMeshVertexNormal(m, i, v);
            } else if (Is(name, "SetVtxTexCo")) {
                app->SetMeshTextureCoord(m, i, Pt(value));
            } else if (Is(name, "SetVtxColor")) {
                // Uses ColourWord rather than ScriptInt, so a colour with its top bit set keeps
                // its bits.
                app->SetMeshVertexColor(m, i, ColourWord(value->Dbl()));
            } else if (Is(name, "SetVtxSelect")) {
                app->SetSelMeshVtx(m, i, ScriptInt(value->Dbl()) != 0);
            } else if (Is(name, "SetFaceSelect")) {
                app->SetSelMeshFace(m, i, ScriptInt(value->Dbl()) != 0);
            } else {
                Face f{0, 0, 0, 0};
                // An existing face is loaded first so that the part not being set survives:
                // SetFace keeps the flags and SetFaceShow keeps the corners. A face being appended
                // has nothing to load and starts with flags 0.
                if (i < nf) app->GetMeshFace(m, i, f);
                if (Is(name, "SetFaceShow")) {
                    f.flags = ScriptInt(value->Dbl());
                } else {
                    const Vector c = Vec(value);
                    // All three corners are converted and checked before f is changed or written,
                    // so one bad corner leaves the mesh as it was.
                    const int p = ZeroBased(ScriptInt(c.x)), q = ZeroBased(ScriptInt(c.y)),
                              r = ZeroBased(ScriptInt(c.z));
                    // As the face element does: no corner outside the vertices.
                    for (int v : {p, q, r})
                        if (v < 0 || v >= nv) return Error("face vertex out of range"), true;
                    f.p = p, f.q = q, f.r = r;
                }
                app->SetMeshFace(m, i, f);
            }
            return true;
        }
        return false;
    }

    bool Topology(const char* name, Tab<FzlRef*>& args, FzlRef*& out) {
        const int n = args.Count();
        if (n == 0) {
            if (Is(name, "RepeatedVertexLoops")) {
                int *ring = nullptr, *group = nullptr, *groupVertex = nullptr;
                app->GetMeshRepeatMap(m, 0, &ring, &group, &groupVertex);
                const int nv = app->NMeshVertex(m);
                // When there is no ring map, all vertices count as standing alone, so the list
                // still has one entry per vertex.
                Tab<int> values;
                // A vertex alone at its place holds -1: it reads 0.
                for (int i = 0; i < nv; ++i) values.Append(ring ? ring[i] : -1);
                out = Ints(values.Addr(0), values.Count());
                return true;
            }
            // A "To" map has an entry for each mesh vertex, a "From" map one for each distinct
            // item. A cube stored with 24 vertices at 8 positions has 24 entries in
            // ToUniqueVertexMap and 8 in FromUniqueVertexMap.
            static const struct {
                const char* name;
                bool original;
                int which;  // 0 vertex, 1 normal, 2 texture
                bool to;
            } kMaps[] = {
                {"ToUniqueVertexMap", false, 0, true},     {"ToUniqueNormalMap", false, 1, true},
                {"ToUniqueTextureMap", false, 2, true},    {"FromUniqueVertexMap", false, 0, false},
                {"FromUniqueNormalMap", false, 1, false},  {"FromUniqueTextureMap", false, 2, false},
                {"ToOriginalVertexMap", true, 0, true},    {"ToOriginalNormalMap", true, 1, true},
                {"ToOriginalTextureMap", true, 2, true},   {"FromOriginalVertexMap", true, 0, false},
                {"FromOriginalNormalMap", true, 1, false}, {"FromOriginalTextureMap", true, 2, false},
            };
            for (const auto& mp : kMaps) {
                if (!Is(name, mp.name)) continue;
                MeshOriginalDesc d;
                if (mp.original)
                    app->GetMeshOriginalMaps(m, d, 0);
                else
                    app->GetMeshUniqueMaps(m, d, 0);
                // The unique and the original maps fill the same descriptor fields, so one set of
                // lookups serves both once the right call has filled d.
                const int count[3] = {d.nOrig, d.nNorm, d.nTex};
                int* to[3] = {d.vtxToOrig, d.vtxToNorm, d.vtxToTex};
                int* from[3] = {d.origToVtx, d.normToVtx, d.texToVtx};
                const int w = mp.which;
                // Without any items of this sort the call is taken but yields no value, not an
                // empty list.
                if (count[w] <= 0) return true;
                if (mp.to && to[w])
                    out = Ints(to[w], d.nVertex);
                else if (!mp.to && from[w])
                    out = Ints(from[w], count[w]);
                return true;
            }
            return false;
        }
        // Member pointers let the three kinds of import-time number share one loop; a new kind
        // needs only another row.
        static const struct {
            const char* get;
            const char* set;
            int (MeshAccess::*has)(Mint) const;
            int (MeshAccess::*read)(Mint, int) const;
            void (MeshAccess::*write)(Mint, int, int);
        } kOrig[] = {
            {"OriginalVertex", "SetOriginalVertex", &MeshAccess::MeshHasOriginalVertexNumbers,
             &MeshAccess::GetMeshOrigVtxNum, &MeshAccess::SetMeshOrigVtxNum},
            {"OriginalNormal", "SetOriginalNormal", &MeshAccess::MeshHasOriginalNormalNumbers,
             &MeshAccess::GetMeshOrigNormNum, &MeshAccess::SetMeshOrigNormNum},
            {"OriginalTexture", "SetOriginalTexture", &MeshAccess::MeshHasOriginalTextureNumbers,
             &MeshAccess::GetMeshOrigTexNum, &MeshAccess::SetMeshOrigTexNum},
        };
        MeshAccess& ma = *app;
        for (const auto& o : kOrig) {
            const bool get = Is(name, o.get) && n == 1, set = Is(name, o.set) && n == 2;
            if (!get && !set) continue;
            // Wrong argument kinds are not reported here: the call passes on untaken.
            if (!IsKind(args, 0, kFzlNumber) || (set && !IsKind(args, 1, kFzlNumber))) return false;
            const int k = R(args, 0);
            // A mesh without these numbers or a vertex out of range raises no error, unlike
            // InRange: the getter answers -1 and the setter does nothing. A stored 4 reads 5 and a
            // stored -1 reads 0, so neither is mistaken for that answer.
            const bool ok = (ma.*o.has)(m) && k >= 1 && k <= app->NMeshVertex(m);
            if (get)
                out = Num(ok ? (ma.*o.read)(m, k - 1) + 1 : -1);
            else if (ok)
                (ma.*o.write)(m, k - 1, ZeroBased(R(args, 1)));
            return true;
        }
        return false;
    }

    bool Hierarchy(const char* name, Tab<FzlRef*>& args, FzlRef*& out) {
        const int n = args.Count();
        if (Is(name, "CheckArboWeights") && n == 0) return out = Num(app->CheckArbMeshWeights(m, 0)), true;
        if (Is(name, "ArboReplace") && n == 2 && IsClass(args, 0, "CvxMesh") && IsKind(args, 1, kFzlNumber)) {
            // The number is passed on as a double, so a fraction reaches the call.
            app->ArbObjMeshReplace(m, Bound(args, 0, "CvxMesh"), Arg(args, 1)->Dbl());
            return true;
        }
        if (Is(name, "ArbVertexWeights") && n == 1 && IsKind(args, 0, kFzlNumber)) {
            const int k = R(args, 0);
            // The per-vertex data is only as long as the vertex list.
            if (!InRange(k, app->NMeshVertex(m), false, kVtxRange)) return true;
            Tab<Pint> objects;
            Tab<float> weights;
            // Fills two parallel lists, one weight to an object; the loop stops at the shorter.
            // Each weight is listed under its object's name.
            app->GetMeshNetVertexWeights(m, k - 1, objects, weights);
            out = NewListThing(fz, at);
            for (int i = 0; i < objects.Count() && i < weights.Count(); ++i) {
                RString objName;
                app->GetObjName(objects[i], objName);
                AddToList(out, objName, Num(weights[i]));
            }
            return true;
        }
        return false;
    }

    Fizlet* fz;
    CvxI* app;
    Mint m;
    int at;
    // Read once at construction, so all steps of a call, such as camera, lens and mesh lookups for
    // one ray, refer to the same frame.
    int frame;
};

// The edge tables, numbered by the mesh's vertices, its unique positions or
// its import-time numbers, and an empty accumulator sized for the mesh.
FzlRef* EdgeTool(Fizlet* fz, Mint m, const char* name, int at, bool& handled) {
    CvxI* app = fz->cvx;
    // Claimed in advance and given back only when the name turns out not to be an edge table.
    handled = true;
    // A triangle has three edges, so three per face is enough even if no edge is shared: 12 faces
    // give room for 36, though a closed box of 12 triangles has 18.
    if (Is(name, "EdgeAccumulator"))
        return new CvxMEdAccumThing(fz, at, app->NMeshVertex(m), 3 * app->NMeshFace(m));
    // The prefix is five letters long: "ShownUniqueEdges" sets shown and leaves "UniqueEdges" to
    // be matched below.
    const bool shown = std::strncmp(name, "Shown", 5) == 0;
    const char* kind = shown ? name + 5 : name;
    int count = 0;
    int* remap = nullptr;
    // Plain "Edges" never fills this, so the test of vtxToOrig further down counts on a fresh
    // descriptor holding null there.
    MeshOriginalDesc d;
    if (Is(kind, "UniqueEdges")) {
        app->GetMeshUniqueMaps(m, d, 0);
    } else if (Is(kind, "OriginalEdges")) {
        app->GetMeshOriginalMaps(m, d, 0);
        if (!d.vtxToOrig) return nullptr;  // no import-time numbers
    } else if (!Is(kind, "Edges")) {
        handled = false;
        return nullptr;
    }
    // With a map, edges are named by the shared numbers: if vertices 3 and 17 both map to 2, the
    // two sides of a seam become one edge. Without one, count 0 and a null remap leave the mesh's
    // own vertex numbers in use.
    if (d.vtxToOrig) {
        count = d.nOrig;
        remap = d.vtxToOrig;
    }
    UTab<int> first;
    UTab<MeshEdgeHunter> edges;
    app->GetMeshEdges(m, shown ? 1 : 0, first, edges, count, remap);
    return new CvxMEdgeThing(fz, at, first, edges);
}

}  // namespace

// Entry point for a method call on a mesh binding. Names that build a new object are tried first,
// then the MeshMethods groups. The result may be null for a call that succeeded, so the caller
// must look at handled, not at the pointer, to learn whether the name was taken.
FzlRef* MeshMethodCall(Fizlet* fz, CvxMeshThing* self, Mint m, const char* name, Tab<FzlRef*>& args, int at,
                       bool& handled) {
    handled = false;
    if (!fz || !fz->cvx || !name) return nullptr;
    if (Is(name, "Clone")) {
        handled = true;
        // The one place that uses self, which must not be null here; the new binding takes its
        // line from it.
        return MakeMeshBinding(fz, fz->cvx->CloneMesh(m), self->line);
    }
    if (Is(name, "Quads") && args.Count() == 0) {
        handled = true;
        Tab<Face> quads;
        fz->cvx->MeshQuads(m, quads);
        return new CvxMeshQuadListThing(fz, at, quads);
    }
    if (args.Count() == 0) {
        // Tests handled rather than r, because an edge call can be taken and still give null, as
        // OriginalEdges does on a mesh without import-time numbers. For other names EdgeTool sets
        // handled back to false and the search goes on.
        if (FzlRef* r = EdgeTool(fz, m, name, at, handled); handled) return r;
    }
    MeshMethods methods(fz, m, at);
    return methods.Call(name, args, handled);
}
