#pragma once
// Small builders of application projects for the bridge's tests.

#include <QUuid>
#include <boost/make_shared.hpp>
#include <memory>
#include <string>
#include <vector>

#include "applib/flnt_clip.h"
#include "applib/flnt_project_manager.h"
#include "bridge/demo/orbit_project.h"

namespace bridgetest {

// A layer added at the bottom of the stack, so layers added in turn read top first.
inline FLNT_Layer::shared_ptr addLayer(FLNT_ProjectManager& project, std::uint32_t id,
                                       const QString& name, const QString& group = QString()) {
    auto layer = boost::make_shared<FLNT_Layer>(id, name);
    layer->setParentGroupID(group);
    auto& root = project.selectionManager().layerRoot();
    root.addLayer(layer, root.layers().size());
    return layer;
}

// Corners keyed on frames first .. last, moving one pixel right a frame.
inline void keySurface(FLNT_Layer& layer, int first, int last) {
    for (int f = first; f <= last; f++)
        layer.surface().setCorners(f, {100.0 + f, 200}, {300.0 + f, 200}, {100.0 + f, 50},
                                   {300.0 + f, 50});
}

// Four vertices in two triangles (0 1 2) and (1 2 3), offsets keyed on first .. last.
inline std::shared_ptr<KQ::MeshTracking::ParameterSet> addMesh(FLNT_ProjectManager& project,
                                                               FLNT_Layer& layer, int first,
                                                               int last) {
    auto mesh = std::make_shared<KQ::MeshTracking::ParameterSet>(
        QUuid::createUuid(), &project.parameterTree(), &project.parameterTree());
    const Gavot::Vector2f rest[4] = {{-0.25f, 0.1f}, {0.25f, 0.1f}, {-0.25f, -0.2f}, {0.3f, -0.2f}};
    for (int j = 0; j < 4; j++) {
        KQ::MeshTracking::Vertex& v = mesh->addVertex({0, 0}, Prm::Context::staticContext());
        v.restPosition().setStaticValue(rest[j]);
        for (int f = first; f <= last; f++)
            v.trackedOffset().setValue(Prm::Context::atFrame(f), {0.01f * f, -0.005f * j});
    }
    mesh->addFace(0, 1, 2);
    mesh->addFace(1, 2, 3);
    layer.setTrackMesh(mesh);
    return mesh;
}

// A cut in the orbit's clip: frames first .. last made featureless (a gap)
// or turned upside down (a hard cut to a view nothing else shares); the
// clip so made replaces the project's.
enum class Cut { Gap, Turned };
inline bool cutOrbitClip(trivexdemo::OrbitProject& orbit, int frames, int width, int height, Cut cut,
                         int first, int last, std::string& error) {
    std::vector<Nubo::detail::CrnImage_Ptr> images;
    for (int f = 0; f < frames; f++) {
        int status = 0;
        Nubo::detail::CrnImage_Ptr image = orbit.clip->getImage(Trivex::frameContext(f), status, 0);
        if (!image) return error = "no frame " + std::to_string(f), false;
        if (f >= first && f <= last && cut == Cut::Gap) {
            image = Nubo::detail::makeImage(CRN_RGB, CRN_UINT8, width, height);
            crn_image_fill(image.get(), 128);
        } else if (f >= first && f <= last) {
            Nubo::detail::CrnImage_Ptr turned = Nubo::detail::copyImage(*image);
            const int w = image->width, h = image->height;
            Crn_Pixel p;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    crn_image_get_pix(image.get(), y, x, &p);
                    crn_image_set_pix(turned.get(), h - 1 - y, w - 1 - x, &p);
                }
            image = turned;
        }
        images.push_back(image);
    }
    orbit.project->frameManager().removeClip(KQ::ClipID(7));
    orbit.clip = boost::make_shared<FLNT_MemoryClip>(KQ::ClipID(7), QStringLiteral("cut"), images);
    orbit.project->frameManager().addClip(orbit.clip);
    return true;
}

}  // namespace bridgetest
