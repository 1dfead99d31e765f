#pragma once
// Layers of the project's layer stack. A layer has a numeric id and an id
// text (its id in decimal unless a class says otherwise), may sit in a
// parent group (a group layer, named by its id text), takes roles per
// module (tracking, masking, moving), and carries a tracked surface (four
// corners keyed per frame, in image pixels), an optional track mesh, a matte
// and a 3-D placement.

#include <QString>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "applib/crn_image.h"
#include "applib/kq_mesh_tracking.h"
#include "applib/nubo_util.h"

class FLNT_Layer;

namespace Foliant {

class LayerRoot;

class LayerBase : public Prm::ParameterSet {
public:
    using shared_ptr = boost::shared_ptr<LayerBase>;

    LayerBase(std::uint32_t id, const QString& name);
    ~LayerBase() override = default;

    std::uint32_t id() const { return id_; }
    virtual QString idText() const { return QString::number(id_); }
    const QString& name() const { return name_; }
    void setName(const QString& n) { name_ = n; }
    virtual bool isGroup() const { return false; }

    // The group's id text; empty outside a group.
    const QString& parentGroupID() const { return parentGroup_; }
    void setParentGroupID(const QString& group) { parentGroup_ = group; }

    // The layer moves over the shot (an object, not background).
    bool isMoving() const { return moving_; }
    void setMoving(bool moving) { moving_ = moving; }
    // Roles per module (17: the camera solve). withGroup: a layer of a group
    // also takes the role when its group has it.
    virtual bool trackingInModule(int module, bool withGroup) const;
    bool movingInModule(int module, bool withGroup) const;
    bool maskingInModule(int module, bool withGroup) const;
    void setTrackingInModule(int module, bool on);
    void setMovingInModule(int module, bool on);
    void setMaskingInModule(int module, bool on);

    KQ::Layer3DParameterSet& layer3D() { return *layer3D_; }
    const KQ::Layer3DParameterSet& layer3D() const { return *layer3D_; }
    // The Point3DParameterSet of the layer's placement (what exporters read).
    KQ::Point3DParameterSet& point3D() { return *layer3D_; }

    // The group layer, when the layer is in one and the group is in the same root.
    boost::shared_ptr<LayerBase> groupLayer() const;
    LayerRoot* root() const { return root_; }

    std::vector<const Prm::ParameterSet*> childSets() const override;

private:
    friend class LayerRoot;
    enum Role { Tracking = 0, Masking = 1, Moving = 2 };
    bool role(Role r, int module, bool withGroup) const;

    std::uint32_t id_;
    QString name_;
    QString parentGroup_;
    bool moving_ = false;
    std::set<int> roles_[3];
    boost::shared_ptr<KQ::Layer3DParameterSet> layer3D_;
    LayerRoot* root_ = nullptr;
};

class GroupLayer : public LayerBase {
public:
    using LayerBase::LayerBase;
    bool isGroup() const override { return true; }
};

// The layer stack (top first) and the groups.
class LayerRoot {
public:
    ~LayerRoot();
    boost::shared_ptr<FLNT_Layer> topLayer() const;
    const std::vector<boost::shared_ptr<FLNT_Layer>>& layers() const { return layers_; }
    // Puts the layer on top of the stack (or below position index from the top).
    void addLayer(const boost::shared_ptr<FLNT_Layer>& layer, std::size_t index = 0);
    void removeLayer(const FLNT_Layer& layer);
    void addGroup(const boost::shared_ptr<GroupLayer>& group);
    const std::vector<boost::shared_ptr<GroupLayer>>& groups() const { return groups_; }
    boost::shared_ptr<FLNT_Layer> below(const FLNT_Layer& layer) const;

private:
    std::vector<boost::shared_ptr<FLNT_Layer>> layers_;
    std::vector<boost::shared_ptr<GroupLayer>> groups_;
};

}  // namespace Foliant

namespace Fol {

// A layer's tracked quadrilateral: corners 0..3 are bottom left, bottom
// right, top left and top right, each keyed per frame in image pixels.
class Surface {
public:
    explicit Surface(Prm::ParameterSet* owner);
    // trackingOption 1: the tracked position at the context; 0: the untracked (static) one.
    Gavot::Vector2 pointPosition(const Prm::Context& context, int corner, int trackingOption) const;
    Prm::Parameter<Gavot::Vector2>& corner(int i) { return *corners_.at(static_cast<std::size_t>(i)); }
    const Prm::Parameter<Gavot::Vector2>& corner(int i) const {
        return *corners_.at(static_cast<std::size_t>(i));
    }
    // Keys all four corners at the frame (in the view).
    void setCorners(double frame, const Gavot::Vector2& bottomLeft, const Gavot::Vector2& bottomRight,
                    const Gavot::Vector2& topLeft, const Gavot::Vector2& topRight,
                    const Prm::View& view = Prm::View::defaultViewId());

private:
    std::vector<std::unique_ptr<Prm::Parameter<Gavot::Vector2>>> corners_;
};

}  // namespace Fol

// A layer's matte: a one-bit image (format 0, type 0) per frame, or one for
// every frame. Each request gets its own copy.
class FLNT_Matte {
public:
    // Arguments after the context (quality, channel, mode) are accepted for any
    // value; the matte is always the full-size one-bit image.
    Nubo::detail::CrnImage_Ptr image(const Prm::Context& context, int quality, int channel, int mode) const;
    void setImage(const Nubo::detail::CrnImage_Ptr& image);             // every frame
    void setImage(int frame, const Nubo::detail::CrnImage_Ptr& image);  // one frame
    bool empty() const { return !all_ && frames_.empty(); }

private:
    Nubo::detail::CrnImage_Ptr all_;
    std::map<int, Nubo::detail::CrnImage_Ptr> frames_;
};

class FLNT_Layer : public Foliant::LayerBase {
public:
    using shared_ptr = boost::shared_ptr<FLNT_Layer>;
    using const_shared_ptr = boost::shared_ptr<const FLNT_Layer>;

    FLNT_Layer(std::uint32_t id, const QString& name);

    // Null when the layer has no track mesh.
    const KQ::MeshTracking::ParameterSet* trackMesh() const { return mesh_.get(); }
    KQ::MeshTracking::ParameterSet* trackMesh() { return mesh_.get(); }
    const std::shared_ptr<KQ::MeshTracking::ParameterSet>& trackMeshPtr() const { return mesh_; }
    void setTrackMesh(const std::shared_ptr<KQ::MeshTracking::ParameterSet>& mesh) { mesh_ = mesh; }

    Fol::Surface& surface() { return surface_; }
    const Fol::Surface& surface() const { return surface_; }
    FLNT_Matte& matte() { return matte_; }
    const FLNT_Matte& matte() const { return matte_; }
    Prm::Parameter<bool>& invertMatte() { return invert_; }
    const Prm::Parameter<bool>& invertMatte() const { return invert_; }

    // The frames the layer spans (clipFlag: of its clip, the same here).
    std::uint32_t inPoint(bool /*clipFlag*/) const { return in_; }
    std::uint32_t outPoint(bool /*clipFlag*/) const { return out_; }
    void setInOutPoints(std::uint32_t in, std::uint32_t out) {
        in_ = in;
        out_ = out;
    }
    // Where the layer's surface was placed by hand (the reference of its track).
    const Prm::Context& referenceContext() const { return reference_; }
    void setReferenceContext(const Prm::Context& c) { reference_ = c; }
    // The id of the layer's records handed to a host.
    std::int32_t recordId() const { return static_cast<std::int32_t>(id()); }

    // The next layer down the stack; null at the bottom or outside a stack.
    shared_ptr layerBelow() const;
    // The layer's own shared pointer (it must be held by one).
    shared_ptr sharedFromThis();

    std::vector<const Prm::ParameterSet*> childSets() const override;

private:
    Fol::Surface surface_;
    std::shared_ptr<KQ::MeshTracking::ParameterSet> mesh_;
    FLNT_Matte matte_;
    Prm::Parameter<bool> invert_;
    std::uint32_t in_ = 0;
    std::uint32_t out_ = 0xFFFFFFFFu;
    Prm::Context reference_ = Prm::Context::atFrame(0);
};

namespace Fol {

// The frames a layer's surface is keyed on in the view, as a first and last
// context (kind 3); both ends (INVALID_TIME_VALUE, view, 3) when it has none.
// The flags (hidden frames, tracked only) are accepted for any value.
Prm::ContextRange trackedRange(const FLNT_Layer& layer, const Prm::View& view, bool withHidden,
                               bool trackedOnly);
// The same for the tracked offsets of the layer's track-mesh vertices.
Prm::ContextRange trackedMeshRange(const FLNT_Layer& layer, const Prm::View& view, bool withHidden);

}  // namespace Fol

namespace Foliant::Motion3DSolverBase {
// SHA-1 over the layer's surface: every corner's default-view static value and keys
// (view, kind, time, x, y) in order, as big-endian doubles and ints.
Nubo::HashSHA1 computeSurfaceHash(const FLNT_Layer& layer);
}  // namespace Foliant::Motion3DSolverBase
