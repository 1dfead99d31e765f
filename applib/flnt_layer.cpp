/*
 * Keeps the layer stack with its groups and roles, and the tracked corners, key ranges, mattes and
 * surface hash of its layers. LayerRoot shares ownership of layers and groups, while each of them
 * holds a raw pointer back: adding sets it, removal or the root's destruction clears it. Group
 * lookup and layerBelow go through that pointer, so both answer null outside a stack. Surface
 * writes its corner keys as kind 3 contexts, the kind that the range functions scan for.
 */
#include "applib/flnt_layer.h"

#include <QtEndian>
#include <algorithm>
#include <bit>
#include <boost/make_shared.hpp>
#include <cmath>

namespace Foliant {

LayerBase::LayerBase(std::uint32_t id, const QString& name)
    : Prm::ParameterSet(QStringLiteral("layer %1").arg(id)),
      id_(id),
      name_(name),
      layer3D_(boost::make_shared<KQ::Layer3DParameterSet>(static_cast<int>(id))) {}

bool LayerBase::role(Role r, int module, bool withGroup) const {
    if (roles_[r].count(module)) return true;
    if (!withGroup || parentGroup_.isEmpty()) return false;
    const auto group = groupLayer();
    // The group's own set is read rather than its role(), so roles are inherited one level only
    // and groups that name each other as parent cannot recurse.
    return group && group.get() != this && group->roles_[r].count(module) != 0;
}

bool LayerBase::trackingInModule(int module, bool withGroup) const {
    return role(Tracking, module, withGroup);
}
bool LayerBase::movingInModule(int module, bool withGroup) const { return role(Moving, module, withGroup); }
bool LayerBase::maskingInModule(int module, bool withGroup) const { return role(Masking, module, withGroup); }

void LayerBase::setTrackingInModule(int module, bool on) {
    // insert and erase return different types; the void casts let both share one conditional.
    // Repeating a call changes nothing.
    on ? (void)roles_[Tracking].insert(module) : (void)roles_[Tracking].erase(module);
}
void LayerBase::setMovingInModule(int module, bool on) {
    on ? (void)roles_[Moving].insert(module) : (void)roles_[Moving].erase(module);
}
void LayerBase::setMaskingInModule(int module, bool on) {
    on ? (void)roles_[Masking].insert(module) : (void)roles_[Masking].erase(module);
}

boost::shared_ptr<LayerBase> LayerBase::groupLayer() const {
    if (parentGroup_.isEmpty() || !root_) return nullptr;
    // Searched afresh on each call, so the answer follows later changes of group or root; the
    // first matching id text wins.
    for (const auto& g : root_->groups())
        if (g->idText() == parentGroup_) return g;
    return nullptr;
}

std::vector<const Prm::ParameterSet*> LayerBase::childSets() const { return {layer3D_.get()}; }

LayerRoot::~LayerRoot() {
    // Shared pointers held elsewhere can keep a layer alive after its root, so the raw back
    // pointers must not be left dangling.
    for (const auto& l : layers_) l->root_ = nullptr;
    for (const auto& g : groups_) g->root_ = nullptr;
}

boost::shared_ptr<FLNT_Layer> LayerRoot::topLayer() const {
    return layers_.empty() ? nullptr : layers_.front();
}

void LayerRoot::addLayer(const boost::shared_ptr<FLNT_Layer>& layer, std::size_t index) {
    if (!layer) return;
    layer->root_ = this;
    // The index is clamped: with two layers, 0 inserts on top, while 5 becomes 2 and appends at
    // the bottom.
    layers_.insert(layers_.begin() + static_cast<std::ptrdiff_t>(std::min(index, layers_.size())), layer);
}

void LayerRoot::removeLayer(const FLNT_Layer& layer) {
    auto it = std::find_if(layers_.begin(), layers_.end(), [&](const auto& l) { return l.get() == &layer; });
    if (it == layers_.end()) return;
    (*it)->root_ = nullptr;
    // This may drop the last reference and destroy the layer, so root_ is cleared before it and
    // the argument must not be used afterwards unless held elsewhere.
    layers_.erase(it);
}

void LayerRoot::addGroup(const boost::shared_ptr<GroupLayer>& group) {
    if (!group) return;
    group->root_ = this;
    groups_.push_back(group);
}

boost::shared_ptr<FLNT_Layer> LayerRoot::below(const FLNT_Layer& layer) const {
    auto it = std::find_if(layers_.begin(), layers_.end(), [&](const auto& l) { return l.get() == &layer; });
    if (it == layers_.end() || ++it == layers_.end()) return nullptr;
    return *it;
}

}  // namespace Foliant

namespace Fol {

Surface::Surface(Prm::ParameterSet* owner) {
    // This order fixes the corner indices 0 to 3 that setCorners and the callers of corner() rely
    // on.
    static const char* const names[] = {"corner bottom left", "corner bottom right", "corner top left",
                                        "corner top right"};
    for (const char* n : names)
        corners_.push_back(std::make_unique<Prm::Parameter<Gavot::Vector2>>(owner, QString::fromLatin1(n)));
}

Gavot::Vector2 Surface::pointPosition(const Prm::Context& context, int corner, int trackingOption) const {
    // at() throws std::out_of_range for an index outside 0 to 3; a negative one turns into a huge
    // unsigned value and throws too.
    const auto& p = *corners_.at(static_cast<std::size_t>(corner));
    return trackingOption == 0 ? p.staticValue(context.view) : p.value(context);
}

void Surface::setCorners(double frame, const Gavot::Vector2& bl, const Gavot::Vector2& br,
                         const Gavot::Vector2& tl, const Gavot::Vector2& tr, const Prm::View& view) {
    const Prm::Context c(Prm::Time::fromDouble(frame), view, 3);
    corners_[0]->setValue(c, bl);
    corners_[1]->setValue(c, br);
    corners_[2]->setValue(c, tl);
    corners_[3]->setValue(c, tr);
}

namespace {

Prm::ContextRange invalidRange(const Prm::View& view) {
    const Prm::Context c(Prm::Time::INVALID_TIME_VALUE, view, 3);
    return {c, c};
}

template <class P>
void widen(const P& parameter, const Prm::View& view, double& lo, double& hi, bool& any) {
    for (const auto& [c, v] : parameter.keys()) {
        // Keys of another view or kind, or without a valid time, do not count towards the range.
        if (c.view != view || c.kind != 3 || !c.time.isValid()) continue;
        const double t = c.time.toDouble();
        // The first key replaces the starting zeros, which would otherwise stretch the range to
        // frame 0. Keys at 12, 5 and 20 give 12..12, 5..12, then 5..20.
        lo = any ? std::min(lo, t) : t;
        hi = any ? std::max(hi, t) : t;
        any = true;
    }
}

Prm::ContextRange rangeOf(bool any, double lo, double hi, const Prm::View& view) {
    if (!any) return invalidRange(view);
    return {Prm::Context(Prm::Time::fromDouble(lo), view, 3),
            Prm::Context(Prm::Time::fromDouble(hi), view, 3)};
}

}  // namespace

Prm::ContextRange trackedRange(const FLNT_Layer& layer, const Prm::View& view, bool, bool) {
    double lo = 0, hi = 0;
    bool any = false;
    // The bounds and flag carry over between corners, so the result is their union: a frame keyed
    // on a single corner counts.
    for (int i = 0; i < 4; ++i) widen(layer.surface().corner(i), view, lo, hi, any);
    return rangeOf(any, lo, hi, view);
}

Prm::ContextRange trackedMeshRange(const FLNT_Layer& layer, const Prm::View& view, bool) {
    double lo = 0, hi = 0;
    bool any = false;
    if (const auto* mesh = layer.trackMesh())
        for (const auto& v : mesh->vertices()) widen(v->trackedOffset(), view, lo, hi, any);
    return rangeOf(any, lo, hi, view);
}

}  // namespace Fol

Nubo::detail::CrnImage_Ptr FLNT_Matte::image(const Prm::Context& context, int, int, int) const {
    Nubo::detail::CrnImage_Ptr source = all_;
    if (context.time.isValid()) {
        auto it = frames_.find(static_cast<int>(std::trunc(context.time.toDouble())));
        // Time 7.9 looks up frame 7. A frame's own entry wins over the shared matte even when it
        // is null, and the answer is then null.
        if (it != frames_.end()) source = it->second;
    }
    return source ? Nubo::detail::copyImage(*source) : nullptr;
}

void FLNT_Matte::setImage(const Nubo::detail::CrnImage_Ptr& image) { all_ = image; }
void FLNT_Matte::setImage(int frame, const Nubo::detail::CrnImage_Ptr& image) { frames_[frame] = image; }

FLNT_Layer::FLNT_Layer(std::uint32_t id, const QString& name)
    : Foliant::LayerBase(id, name), surface_(this), invert_(this, QStringLiteral("invert matte"), false) {}

FLNT_Layer::shared_ptr FLNT_Layer::layerBelow() const { return root() ? root()->below(*this) : nullptr; }

FLNT_Layer::shared_ptr FLNT_Layer::sharedFromThis() {
    return boost::static_pointer_cast<FLNT_Layer>(shared_from_this());
}

std::vector<const Prm::ParameterSet*> FLNT_Layer::childSets() const {
    auto out = LayerBase::childSets();
    // The pointers are borrowed: the mesh set stays valid only while the layer or another owner
    // holds it.
    if (mesh_) out.push_back(mesh_.get());
    return out;
}

namespace Foliant::Motion3DSolverBase {

Nubo::HashSHA1 computeSurfaceHash(const FLNT_Layer& layer) {
    Nubo::HashSHA1 hash;
    auto addDouble = [&](double d) {
        // Fixed byte order makes the digest independent of the host. The bit pattern is hashed, so
        // 0.0 and -0.0 differ.
        const auto be = qToBigEndian(std::bit_cast<quint64>(d));
        hash.addData(&be, sizeof be);
    };
    auto addInt = [&](qint32 i) {
        const auto be = qToBigEndian(i);
        hash.addData(&be, sizeof be);
    };
    for (int i = 0; i < 4; ++i) {
        const auto& p = layer.surface().corner(i);
        const auto s = p.staticValue();
        addDouble(s.x);
        addDouble(s.y);
        for (const auto& [c, v] : p.keys()) {
            addInt(c.view.id());
            addInt(c.kind);
            addDouble(c.time.toDouble());
            addDouble(v.x);
            addDouble(v.y);
        }
    }
    return hash;
}

}  // namespace Foliant::Motion3DSolverBase
