#pragma once
// The engine-independent half of a camera solve: the project context of one
// solve, the layers pre-processed into the solve data, the mask and moving
// layers, the camera the results go into, the per-frame matte handed to the
// engine, and the solve data turned into parameter updates.

#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QObject>
#include <QString>
#include <boost/shared_ptr.hpp>

#include "applib/crn_image.h"
#include "applib/gavot_math.h"
#include "applib/kq_mesh_tracking.h"
#include "applib/nubo_util.h"
#include "applib/prm_context.h"
#include "bridge/layer_points.h"
#include "bridge/moving_objects.h"
#include "bridge/parameter_updates.h"
#include "bridge/solve_data.h"
#include "bridge/solve_error.h"
#include "bridge/solve_parameters.h"
#include "engine/api/corvexlib_records.h"

class FLNT_Clip;
class FLNT_Layer;
class FLNT_ProjectManager;
namespace KQ {
class Camera3DParameterSet;
class Scene3DParameterSet;
}  // namespace KQ
namespace Nubo {
class CompositeCommand;
}

namespace Trivex {

class SolverBase : public QObject {
    Q_OBJECT

public:
    struct Error {
        CorvexLib::ErrorCode code = CorvexLib::NoError;
        std::string message;  // the engine's UTF-8 text

        // The user's text for the code, translated; empty for SilentError.
        QString userMessage() const;
    };

    // Throws std::invalid_argument for null commands.
    SolverBase(FLNT_ProjectManager& project, boost::shared_ptr<const FLNT_Clip> clip,
               const SolveParameters& parameters, boost::shared_ptr<Nubo::CompositeCommand> commands);
    ~SolverBase() override;

    virtual std::list<SolveError> solverErrors() const = 0;
    virtual std::vector<Error> errors() const = 0;
    virtual Gavot::Matrix33 worldBasisFromSolver() const = 0;
    virtual Gavot::Matrix33 cameraBasisToSolver() const = 0;
    virtual bool solveAllFrames() = 0;

    void processLayers(const std::vector<boost::shared_ptr<FLNT_Layer>>& tracked,
                       const std::vector<boost::shared_ptr<FLNT_Layer>>& moving);
    void setMasks(const std::vector<boost::shared_ptr<const FLNT_Layer>>& masks);
    void setMovingLayers(const std::vector<boost::shared_ptr<FLNT_Layer>>& moving);
    bool runSolve();

    bool layerIsMoving(LayerId layer) const { return layerObjectIds_.count(layer) != 0; }
    uint32_t objectID(LayerId layer) const;

    // fresh: replace camera 0 of the scene by a new one (through the commands).
    void createCamera(bool fresh);
    SolverToParameterInfo createSolverToParamInfo(const Prm::Context& context) const;
    void updateParameters(const Prm::Context& context);

    // The frame's matte for the engine: 255 background, 0 masked, else the
    // moving object's id; front layers win. Null when no layer contributes.
    // A layer whose matte is not the clip's frame size is left out (logged).
    Nubo::detail::CrnImage_Ptr getCombinedMattes(const Prm::Context& context, bool parallel) const;
    // The union of the mask layers' mattes; null without masks.
    Nubo::detail::CrnImage_Ptr getMask(const Prm::Context& context) const;
    void simplifyFocalLength() {}

    FLNT_ProjectManager& projectManager() const { return project_; }
    const boost::shared_ptr<const FLNT_Clip>& clip() const { return clip_; }
    const KQ::NormalizedSpace& normalizedSpace() const { return space_; }
    SolveData& solveData() { return data_; }
    const SolveData& solveData() const { return data_; }
    const boost::shared_ptr<KQ::Camera3DParameterSet>& camera() const { return camera_; }
    const boost::shared_ptr<Nubo::CompositeCommand>& solveCommands() const { return commands_; }
    const SolveParameters& solveParameters() const { return parameters_; }
    const std::unordered_set<LayerId>& maskLayers() const { return maskLayers_; }
    const ObjectNames& objectNames() const { return objectNames_; }
    const LayerObjectIds& layerObjectIds() const { return layerObjectIds_; }
    // The commands createCamera pushed (none when the scene's camera was used).
    const std::vector<Nubo::CommandPtr>& cameraCommands() const { return cameraCommands_; }

protected:
    FLNT_ProjectManager& project_;
    boost::shared_ptr<const FLNT_Clip> clip_;
    KQ::NormalizedSpace space_;
    SolveData data_;
    KQ::Scene3DParameterSet* scene_;
    boost::shared_ptr<KQ::Camera3DParameterSet> camera_;
    boost::shared_ptr<Nubo::CompositeCommand> commands_;
    SolveParameters parameters_;
    std::unordered_set<LayerId> maskLayers_;
    ObjectNames objectNames_;
    LayerObjectIds layerObjectIds_;
    std::vector<Nubo::CommandPtr> cameraCommands_;
};

// Rows 0 .. rows - 1 split over the processors as the image work of the
// bridge splits them (the calling thread takes the last chunk), or in order
// on the calling thread.
template <class Body>
void forEachRow(int rows, bool parallel, Body body) {
    if (parallel) {
        Nubo::parallel_for(0, rows, body);
    } else {
        for (int r = 0; r < rows; r++) body(r);
    }
}

}  // namespace Trivex
