// Camera-view mesh drawing onto a device context (pens) and through OpenGL
// client arrays: the wireframe of the drawn faces' flagged edges and the
// vertex dots, from the same projection as the software route.

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_projection.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/window_gdi.h"
#include "engine/prefs/color_prefs.h"
#include "engine/scene/camera_projector.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_view.h"

namespace {

// Both routes ask a MeshViewProjection for screen points, integers for the device context and
// floats for OpenGL, and draw nothing when that fails. Edges go first, in one colour for the whole
// mesh, for the faces Drawn accepts. Dots follow when the mesh shows its vertices, in that same
// colour or, on an unselected mesh that has them, in per-vertex colours. The points, faces and
// visibility all come from the projection object, so it has to stay alive until the last draw
// call.
constexpr int kSelectedMeshColour = 21;
constexpr int kPenSolid = 0;

// The ends of face i's flagged edges, in the order a-b, b-c, c-a.
template <class F>
void ForEdges(const MeshFace& f, F edge) {
    // A quad stored as two triangles, flags 3 on (a, b, c) and 6 on (a, c, d), yields a-b, b-c,
    // c-d and d-a; the shared diagonal a-c is flagged in neither and stays undrawn.
    if (f.flags & 1) edge(f.p, f.q);
    if (f.flags & 2) edge(f.q, f.r);
    if (f.flags & 4) edge(f.r, f.p);
}

}  // namespace

void MeshAccess::DrawCamMesh(Mint m, int frame, HDC dc, Map3DCamView* view) {
    CvxI& app = App();
    MeshViewProjection p;
    if (!dc || !p.Project(app, m, frame, view, kMeshPointsInt)) return;
    // Coordinates are packed in pairs: vertex i has x at 2 * i and y at 2 * i + 1.
    const auto* pts = static_cast<const int32_t*>(p.points);
    const bool selected = IsMeshSelected(m) != 0;
    const int colour = selected ? ColorPref(kSelectedMeshColour) : GetMeshNetColor(m, frame);
    HPEN pen = CreatePen(kPenSolid, 0, static_cast<COLORREF>(colour));
    HGDIOBJ previous = SelectObject(dc, pen);
    for (int i = 0; i < p.nf; i++) {
        if (!p.Drawn(i)) continue;
        ForEdges(p.faces[i], [&](int a, int b) {
            MoveToEx(dc, pts[2 * a], pts[2 * a + 1], nullptr);
            LineTo(dc, pts[2 * b], pts[2 * b + 1]);
        });
    }
    // The earlier pen goes back first, so the pen being deleted is no longer selected.
    SelectObject(dc, previous);
    DeleteObject(pen);

    if (!ShowMeshVertices(m)) return;
    // The cast drops any fraction before the 1 is added: a size of 2.5 gives width 3.
    const int width = static_cast<int>(app.GetPerspSmallPointSize()) + 1;
    const int32_t* vertexColours = nullptr;
    if (!selected && MeshHasVertexColors(m)) {
        p.cache->LoadColor();
        vertexColours = p.cache->colours;
    }
    // A null pen here means the loop makes one per dot; without a colour list, one pen serves them
    // all.
    HPEN one =
        vertexColours ? nullptr : CreatePen(kPenSolid, width, static_cast<COLORREF>(colour & 0xFFFFFF));
    if (one) previous = SelectObject(dc, one);
    for (int i = 0; i < p.nv; i++) {
        if (!MeshVisible(p.visible, i)) continue;
        HPEN own = nullptr;
        if (vertexColours) {
            // The mask keeps the three colour bytes and clears the fourth.
            own = CreatePen(kPenSolid, width, static_cast<COLORREF>(vertexColours[i] & 0xFFFFFF));
            previous = SelectObject(dc, own);
        }
        // The line ends where it starts, so the pen's width alone makes the dot.
        MoveToEx(dc, pts[2 * i], pts[2 * i + 1], nullptr);
        LineTo(dc, pts[2 * i], pts[2 * i + 1]);
        if (own) {
            SelectObject(dc, previous);
            DeleteObject(own);
        }
    }
    if (one) {
        SelectObject(dc, previous);
        DeleteObject(one);
    }
}

void CamView::COGLDrawMesh(Mint m, int frame) {
    if (!owner) return;
    CvxI& app = *owner;
    Map3DCamView map(this);
    MeshViewProjection p;
    if (!p.Project(app, m, frame, &map, kMeshPointsFloat)) return;
    const bool selected = app.IsMeshSelected(m) != 0;
    if (selected) {
        glColor3fv(PrefCVector(kSelectedMeshColour));
    } else {
        FVectoR c;
        OpenGLConvertColor(app.GetMeshNetColor(m, frame), c);
        const float rgb[3] = {c.x, c.y, c.z};
        glColor3fv(rgb);
    }
    // OpenGL keeps only the pointer and reads the points at each draw call.
    glVertexPointer(2, GL_FLOAT, 0, p.points);
    glEnableClientState(GL_VERTEX_ARRAY);

    // Indices go out in batches of at most 4096, 16-bit where they fit; a
    // face adds at most six, so a batch is sent once 4090 are queued.
    const bool shorts = p.nv <= 65535;
    // The product is taken in 64 bits so a huge face count cannot overflow; a mesh of 10 faces
    // needs room for just 60 indices.
    const int room = static_cast<int>(std::min<int64_t>(6 * static_cast<int64_t>(p.nf), 4096));
    std::vector<uint16_t> small(shorts ? room : 0);
    std::vector<uint32_t> large(shorts ? 0 : room);
    int queued = 0;
    auto flush = [&] {
        if (queued == 0) return;
        if (shorts)
            glDrawElements(GL_LINES, queued, GL_UNSIGNED_SHORT, small.data());
        else
            glDrawElements(GL_LINES, queued, GL_UNSIGNED_INT, large.data());
        queued = 0;
    };
    for (int i = 0; i < p.nf; i++) {
        if (!p.Drawn(i)) continue;
        ForEdges(p.faces[i], [&](int a, int b) {
            if (shorts) {
                small[queued] = static_cast<uint16_t>(a);
                small[queued + 1] = static_cast<uint16_t>(b);
            } else {
                large[queued] = static_cast<uint32_t>(a);
                large[queued + 1] = static_cast<uint32_t>(b);
            }
            queued += 2;
        });
        // Indices come in pairs, so at most 4088 are queued before a face and 4094 after it,
        // within the 4096.
        if (queued >= 4090) flush();
    }
    flush();

    if (app.ShowMeshVertices(m)) {
        const bool perVertex = !selected && app.MeshHasVertexColors(m);
        if (perVertex) {
            p.cache->LoadColor();
            // Three bytes are read from every four, skipping the last of each entry.
            glColorPointer(3, GL_UNSIGNED_BYTE, 4, p.cache->colours);
            glEnableClientState(GL_COLOR_ARRAY);
        }
        glPointSize(static_cast<float>(app.GetPerspSmallPointSize() * pointSize));
        for (int i = 0; i < p.nv;) {
            if (!MeshVisible(p.visible, i)) {
                i++;
                continue;
            }
            // Each run of visible vertices is one call: with 0, 1 and 3 visible, the calls cover
            // 0-1, then 3.
            int j = i;
            while (j < p.nv && MeshVisible(p.visible, j)) j++;
            glDrawArrays(GL_POINTS, i, j - i);
            i = j;
        }
        glPointSize(static_cast<float>(pointSize));
        if (perVertex) glDisableClientState(GL_COLOR_ARRAY);
    }
    // Left enabled, the array would make later draws read through this mesh's pointer.
    glDisableClientState(GL_VERTEX_ARRAY);
}
