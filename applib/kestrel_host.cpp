/*
 * Answers the project model's questions about the host and fits the project to the host's clip.
 * Plain values come from the record of the current call, while modal state, features, views and
 * point tracking are asked of the host itself. openProject installs the project that
 * conformProject and the layer lookups later fetch through pm(); without one they do nothing or
 * return an empty result. Nothing is cached here, so each answer follows the record the host
 * interface holds at that moment.
 */
#include "applib/kestrel_host.h"

#include <cmath>

#include "applib/flnt_project_manager.h"

namespace Foliant {

KestrelHost::KestrelHost(ZVHHost& host, KQ::Callbacks& callbacks, bool interactive)
    : host_(host), callbacks_(callbacks), interactive_(interactive) {}

KestrelHost::~KestrelHost() = default;

M_Status KestrelHost::enterModal() { return host_.enterModal(); }
M_Status KestrelHost::exitModal() { return host_.exitModal(); }

ZVH::HostCallMode KestrelHost::callMode() const { return host_.callMode(); }
int32_t KestrelHost::effectContext() const { return host_.effectContext(); }
double KestrelHost::currentFrame() const { return host_.callContext().currentFrame; }
int32_t KestrelHost::currentView() const { return host_.callContext().currentView; }
int32_t KestrelHost::numFramesOrFields() const { return host_.callContext().numFramesOrFields; }
float KestrelHost::time() const { return host_.callContext().time; }

void KestrelHost::currentSize(int32_t& width, int32_t& height) const {
    width = host_.callContext().currentWidth;
    height = host_.callContext().currentHeight;
}

void KestrelHost::projectSize(int32_t& width, int32_t& height) const {
    width = host_.callContext().projectWidth;
    height = host_.callContext().projectHeight;
}

float KestrelHost::frameRate() const { return host_.callContext().fps; }
float KestrelHost::pixelAspect() const { return host_.callContext().pixelAspect; }
int32_t KestrelHost::videoFormat() const { return host_.callContext().videoFormat; }
int32_t KestrelHost::numSources() const { return host_.callContext().numSources; }

void KestrelHost::trimPoints(int32_t& in, int32_t& out) const {
    in = host_.callContext().trimIn;
    out = host_.callContext().trimOut;
}

int32_t KestrelHost::hostVersion() const { return host_.callContext().hostVersion; }
bool KestrelHost::gammaCorrectionRequired() const { return host_.callContext().gammaCorrectionRequired; }
uint32_t KestrelHost::viewMatteFlags() const { return host_.callContext().viewMatteFlags; }
bool KestrelHost::invert() const { return host_.callContext().invert; }
double KestrelHost::feather() const { return host_.callContext().feather; }
double KestrelHost::dilate() const { return host_.callContext().dilate; }
int32_t KestrelHost::dilateQuality() const { return host_.callContext().dilateQuality; }
bool KestrelHost::inverseTrackingData() const { return host_.callContext().inverseTrackingData; }
bool KestrelHost::relativeTrackingData() const { return host_.callContext().relativeTrackingData; }

bool KestrelHost::splitViews() const {
    // The feature is asked first, so a host without split views is never asked for its view count.
    // A single view counts as not split.
    return host_.supportsFeature(ZVH::HostFeatureType::SplitViews) && host_.viewsCount() > 1;
}

double KestrelHost::proxyScale() const { return host_.callContext().proxyScale; }

bool KestrelHost::canSupport(int feature) const {
    // The cast keeps numbers that have no enumerator, so the host receives the value unchanged and
    // decides.
    return host_.supportsFeature(ZVH::HostFeatureType(feature));
}

QString KestrelHost::hostId() const {
    const std::string& name = host_.callContext().hostName;
    // The name comes with the call; only when it is empty is the host asked for its number, which
    // is returned as decimal text, "0" for a host that does not recognise itself.
    return name.empty() ? QString::number(host_.hostId()) : QString::fromStdString(name);
}

// The base keeps the host's project: nothing is written into its handle.
bool KestrelHost::saveProjectToHandle(bool, bool) { return false; }

bool KestrelHost::openProject(const ProjectLoader& loader) {
    // An empty loader counts as a failed load. The null result is passed to setPM as well, so the
    // return value describes this load and not a project opened before.
    setPM(loader ? loader() : nullptr);
    return pm() != nullptr;
}

std::shared_ptr<ZVH::PT::Suite> KestrelHost::pointTrackingSuite() const { return host_.pointTrackingSuite(); }

std::vector<std::shared_ptr<ZVH::PT::Track>> KestrelHost::pointTracks() const {
    std::vector<std::shared_ptr<ZVH::PT::Track>> tracks;
    if (const auto suite = pointTrackingSuite()) {
        const int32_t n = suite->trackCount();
        // Skipped tracks close the gap, so a position in the result is not always a suite index:
        // if track 1 of three is null, tracks 0 and 2 end up at positions 0 and 1. Zero or
        // negative counts give an empty list.
        for (int32_t i = 0; i < n; ++i)
            if (auto t = suite->track(i)) tracks.push_back(std::move(t));
    }
    return tracks;
}

void KestrelHost::conformClipInfo(FLNT_BaseClipInfo& base, KQ_ClipInfo& /*info*/) const {
    const ZVH::CallContext& c = host_.callContext();
    // The size is copied unchecked, so a caller must test it before use, as conformProject does.
    base.width = c.currentWidth;
    base.height = c.currentHeight;
    // No pixel is infinitely wide: an aspect past a float's range is none, like 0.
    base.pixelAspect = c.pixelAspect > 0.0f && std::isfinite(c.pixelAspect) ? c.pixelAspect : 1.0f;
}

void KestrelHost::conformProject() {
    const auto project = pm();
    if (!project) return;
    if (const auto clip = project->frameManager().defaultTrackableClipPtr()) {
        // Works on a copy, so when the host reports no usable size the clip keeps its old record
        // whole, including its pixel aspect.
        FLNT_BaseClipInfo base = clip->baseInfo();
        conformClipInfo(base, clip->clipInfo());
        if (base.width > 0 && base.height > 0) clip->setBaseInfo(base);
    }
}

FLNT_Layer::shared_ptr KestrelHost::trackingLayer(bool withFallback) const {
    const auto project = pm();
    if (!project) return nullptr;
    const FLNT_SelectionManager& s = project->selectionManager();
    // Id 0 means no tracking layer is chosen. An id that no longer finds a layer falls through to
    // the same fallback as 0.
    if (const std::uint32_t id = s.trackingLayerID())
        if (auto l = s.findLayer(id, false)) return l;
    if (!withFallback) return nullptr;
    if (auto current = project->toolManager().currentLayer()) return current;
    return s.layerRoot().topLayer();
}

std::map<std::uint32_t, FLNT_Layer::shared_ptr> KestrelHost::findPointTrackingLayers(
    std::uint32_t layerId) const {
    std::map<std::uint32_t, FLNT_Layer::shared_ptr> found;
    if (const auto project = pm())
        for (const auto& l : project->selectionManager().layersFrontToRear())
            if (layerId == kAllLayers || l->id() == layerId) found.emplace(l->id(), l);
    return found;
}

bool KestrelHost::isLayerTracked(const FLNT_Layer& layer) const {
    // Only the start of the range is tested: an invalid start time means there are no tracked
    // keys.
    return Fol::trackedRange(layer, Prm::View::defaultViewId(), false, true).first.time.isValid();
}

}  // namespace Foliant
