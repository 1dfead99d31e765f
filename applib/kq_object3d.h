#pragma once
// The project's 3-D objects: cameras, nulls, layers' 3-D placements and
// feature point sets. Each is a parameter set; placements are a position,
// a rotation (Euler angles in degrees, order code 0) and a scale.

#include <QString>
#include <QUuid>
#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "applib/gavot_math.h"
#include "applib/prm_parameter.h"

namespace KQ {

// 0xAARRGGBB.
using Colour = std::uint32_t;

// One vector value (a Gavot::Vector3 parameter) of a set.
class Vector3ParameterSet {
public:
    Vector3ParameterSet(Prm::ParameterSet* owner, const QString& name, const Gavot::Vector3& def)
        : parameter_(owner, name, def) {}

    Gavot::Vector3 value(const Prm::Context& c) const { return parameter_.value(c); }
    Gavot::Vector3 staticValue(const Prm::View& v = Prm::View::defaultViewId()) const {
        return parameter_.staticValue(v);
    }
    void setStaticValue(const Gavot::Vector3& v, const Prm::View& view = Prm::View::defaultViewId()) {
        parameter_.setStaticValue(v, view);
    }
    void setValue(const Prm::Context& c, const Gavot::Vector3& v) { parameter_.setValue(c, v); }
    void setValueCommand(const Prm::Context& c, const Gavot::Vector3& v, Nubo::CompositeCommand& cmd) {
        parameter_.setValueCommand(c, v, cmd);
    }
    void appendStaticValueChange(const Gavot::Vector3& v, const Prm::View& view,
                                 Nubo::CompositeCommand& cmd) {
        parameter_.appendStaticValueChange(v, view, cmd);
    }
    Prm::Parameter<Gavot::Vector3>& parameter() { return parameter_; }
    const Prm::Parameter<Gavot::Vector3>& parameter() const { return parameter_; }

private:
    Prm::Parameter<Gavot::Vector3> parameter_;
};

class Object3D : public Prm::ParameterSet {
public:
    // Object types, also the argument of defaultColour.
    enum Type {
        Camera = 0,
        StaticFeatures = 1,
        Null = 2,
        MovingFeatures = 3,
        Mesh = 4,
        Surface = 5,
        MeshVertex = 6
    };

    Object3D(int type, int index, const QString& setName);
    virtual ~Object3D() = default;
    // Virtual operations after the destructor and childSets: objectType,
    // setLocked (what a solve calls with false on a camera set it creates),
    // isLocked. A set made by code starts locked against the user's edits.
    virtual int objectType() const { return type_; }
    virtual void setLocked(bool locked) { locked_ = locked; }
    virtual bool isLocked() const { return locked_; }

    // A numeric id unique in the process.
    std::uint32_t id() const { return id_; }
    int index() const { return index_; }
    Prm::Parameter<QString>& name() { return name_; }
    const Prm::Parameter<QString>& name() const { return name_; }
    Prm::Parameter<Colour>& colour() { return colour_; }
    const Prm::Parameter<Colour>& colour() const { return colour_; }

    // The colour a new object of the type is drawn in (selected: highlighted).
    static Colour defaultColour(int type, bool selected);

private:
    int type_;
    int index_;
    std::uint32_t id_;
    bool locked_ = true;
    Prm::Parameter<QString> name_;
    Prm::Parameter<Colour> colour_;
};

class Point3DParameterSet : public Object3D {
public:
    Point3DParameterSet(int type, int index, const QString& setName);
    Vector3ParameterSet& position() { return position_; }
    Vector3ParameterSet& rotation() { return rotation_; }
    Vector3ParameterSet& scale() { return scale_; }
    const Vector3ParameterSet& position() const { return position_; }
    const Vector3ParameterSet& rotation() const { return rotation_; }
    const Vector3ParameterSet& scale() const { return scale_; }

private:
    Vector3ParameterSet position_;
    Vector3ParameterSet rotation_;
    Vector3ParameterSet scale_;
};

class Camera3DParameterSet : public Point3DParameterSet {
public:
    explicit Camera3DParameterSet(int index);
    Prm::Parameter<float>& focalLength() { return focalLength_; }  // millimetres
    Prm::Parameter<bool>& tripod() { return tripod_; }
    Prm::Parameter<bool>& zoom() { return zoom_; }
    Prm::Parameter<double>& sensorWidth() { return sensorWidth_; }  // millimetres
    Prm::Parameter<double>& sensorHeight() { return sensorHeight_; }
    const Prm::Parameter<float>& focalLength() const { return focalLength_; }

private:
    Prm::Parameter<float> focalLength_;
    Prm::Parameter<bool> tripod_;
    Prm::Parameter<bool> zoom_;
    Prm::Parameter<double> sensorWidth_;
    Prm::Parameter<double> sensorHeight_;
};

class Null3DParameterSet : public Point3DParameterSet {
public:
    explicit Null3DParameterSet(int index);
};

// A layer's 3-D placement, its nulls (corners and centre of its surface)
// and what a camera solve keeps on it.
class Layer3DParameterSet : public Point3DParameterSet {
public:
    static constexpr int kNulls = 5;

    explicit Layer3DParameterSet(int index);
    // Null i (0..4); std::out_of_range past them.
    Null3DParameterSet& layerNull(int i);
    const Null3DParameterSet& layerNull(int i) const;
    Prm::Parameter<bool>& enabled() { return enabled_; }  // the layer has 3-D parameters
    Prm::Parameter<bool>& movingObject() { return movingObject_; }
    Prm::Parameter<Colour>& surfaceColour() { return surfaceColour_; }
    Prm::Parameter<QString>& surfaceHash() { return surfaceHash_; }
    const Prm::Parameter<QString>& surfaceHash() const { return surfaceHash_; }
    std::vector<const Prm::ParameterSet*> childSets() const override;

private:
    Prm::Parameter<bool> enabled_;
    Prm::Parameter<bool> movingObject_;
    Prm::Parameter<Colour> surfaceColour_;
    Prm::Parameter<QString> surfaceHash_;
    std::array<boost::shared_ptr<Null3DParameterSet>, kNulls> nulls_;
};

// A set of feature points: the vertices of its track mesh (named by id).
class Features3DParameterSet : public Object3D {
public:
    explicit Features3DParameterSet(int index);
    // The object name of the layer or group the set belongs to; empty for the static scene.
    Prm::Parameter<QString>& owner() { return owner_; }
    const Prm::Parameter<QString>& owner() const { return owner_; }
    const QUuid& meshId() const { return meshId_; }
    void setMeshId(const QUuid& id) { meshId_ = id; }

private:
    Prm::Parameter<QString> owner_;
    QUuid meshId_;
};

}  // namespace KQ
