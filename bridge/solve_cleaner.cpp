#include "bridge/solve_cleaner.h"

#include <QCoreApplication>
#include <QList>
#include <boost/make_shared.hpp>

#include "applib/camera_solve_exporter.h"
#include "applib/flnt_exception.h"
#include "applib/flnt_project_manager.h"
#include "applib/foliant_commands.h"
#include "bridge/corvex_solver.h"
#include "bridge/parameter_updates.h"
#include "bridge/solve_data.h"
#include "bridge/solve_info.h"
#include "engine/api/corvexlib_solver.h"

namespace Trivex {

namespace {

// The stored solve in the engine's form, with the callbacks' log lines
// forwarded to owner's signal.
template <class Owner>
SolveInfo prepareEngineInput(FLNT_ProjectManager& project, Callbacks& callbacks, Owner* owner) {
    Foliant::CameraSolve::ExporterHelper exporter;
    QList<FLNT_Layer::shared_ptr> all;
    for (const auto& layer : project.selectionManager().layersFrontToRear()) all.append(layer);
    exporter.initialise(project, Prm::View::defaultViewId(), all, 2147483647, false, false, true, nullptr);
    exporter.applyCorvexSettings(false);
    SolveInfo info = createSolveInfo(project, true, exporter);
    QObject::connect(&callbacks, &Callbacks::solverOutputChanged, owner, &Owner::solverOutputChanged,
                     Qt::QueuedConnection);
    return info;
}

// The engine's result numbers objects as the stored solve did; the writer
// numbers them from the project's moving layers as they are now. Unless the
// two agree, one object's motion and points would land on another's layers
// (or on a layer that is no object of the solve).
void requireSameObjects(const MovingObjects& solved, const FLNT_ProjectManager& project, const char* source,
                        int line) {
    std::vector<boost::shared_ptr<FLNT_Layer>> tracking, moving;
    std::vector<boost::shared_ptr<const FLNT_Layer>> masking;
    collectCamLayers(project, tracking, masking, moving);
    ObjectNames names;
    LayerObjectIds ids;
    assignObjectIDsToMovingLayers(moving, names, ids);
    if (names == solved.objectNames && ids == solved.layerObjectIds) return;
    Foliant::throwException<FLNT_OperationFailed>(
        source, line, QCoreApplication::translate("3DCameraSolver", "Moving layers changed."),
        QCoreApplication::translate("3DCameraSolver",
                                    "The project's moving layers or their groups are not those of the "
                                    "stored solve: its result would put one object's motion on "
                                    "another's layers. Solve the camera again."));
}

// The log lines were applied as they came: without a result to carry them,
// they stay as their own undo step.
void logSolveOutput(Callbacks& callbacks, FLNT_ProjectManager& project) {
    project.commandManager().logCommand(
        boost::make_shared<Foliant::ParameterChangeCommand>(callbacks.solveOutputCommands()),
        staticContext());
}

}  // namespace

SolveCleaner::SolveCleaner(FLNT_ProjectManager& project) : QObject(nullptr), callbacks(project) {
    SolveInfo info = prepareEngineInput(project, callbacks, this);
    cleaner = CorvexLib::Cleaner(info.solve, info.pointTracks, callbacks.callbacks());
    pointIds = info.pointIds;
    pointTracks = info.pointTracks;
    movingObjects = info.movingObjects;
}

// The engine's scene goes first: it holds the callbacks, which die before it
// in member order.
SolveCleaner::~SolveCleaner() { cleaner = CorvexLib::Cleaner(); }

CorvexLib::CleanupCounts SolveCleaner::calculateCleanupCounts(
    const CorvexLib::CleanupThresholds& thresholds) {
    return cleaner.getCleanupCounts(thresholds);
}

boost::shared_ptr<Nubo::CompositeCommand> SolveCleaner::clean(const CorvexLib::CleanupThresholds& thresholds,
                                                              FLNT_ProjectManager& project) {
    boost::shared_ptr<Nubo::CompositeCommand> command;
    try {
        // The project may have changed since the cleaner was built.
        requireSameObjects(movingObjects, project, "SolveCleaner", 98);
        const CorvexLib::Solve solve = cleaner.cleanUp(thresholds);
        command = createSolveParameterChanges(solve, pointIds, project);
        // Written as the solve was: the answer on each piece, said to be one.
        const std::vector<std::vector<CorvexLib::ValueRange>> pieces = solve.cameraPieceFrames();
        if (!pieces.empty()) callbacks.logWarning(cameraPiecesWarning(solve, pointTracks));
    } catch (...) {
        if (!callbacks.solveOutputCommands().empty()) logSolveOutput(callbacks, project);
        throw;
    }
    command->merge(callbacks.solveOutputCommands());
    return command;
}

boost::shared_ptr<Nubo::CompositeCommand> SolveRefiner::refine(FLNT_ProjectManager& project) {
    // Local: nothing the engine is handed outlives this call.
    Callbacks callbacks(project);
    const SolveInfo info = prepareEngineInput(project, callbacks, this);
    // Before the engine runs: nothing is written and no log line is left.
    requireSameObjects(info.movingObjects, project, "SolveRefiner", 45);
    // A camera in pieces is refined by the engine piece by piece, each in
    // its own coordinates; one whose pieces it cannot take apart (a point
    // keyed on more than one) is refused there, saying why.
    const std::optional<CorvexLib::Solve> result =
        CorvexLib::refineSolve(info.solve, info.pointTracks, callbacks.callbacks());
    // A refine that left frames unsolved has no poses there: written over
    // the project's camera it would drop the stored solve on those frames.
    if (result && !result->partial) {
        const auto command = createSolveParameterChanges(*result, info.pointIds, project);
        // Written as the solve was: each piece refined, still not one.
        const std::vector<std::vector<CorvexLib::ValueRange>> pieces = result->cameraPieceFrames();
        if (!pieces.empty()) callbacks.logWarning(cameraPiecesWarning(*result, info.pointTracks));
        command->merge(callbacks.solveOutputCommands());
        return command;
    }

    throwRefineFailure(callbacks, project);
}

void throwRefineFailure(Callbacks& callbacks, FLNT_ProjectManager& project) {
    logSolveOutput(callbacks, project);
    const CorvexLib::Callbacks& engine = callbacks.callbacks();
    if (engine.cancel && engine.cancel())
        Foliant::throwException<FLNT_OperationCancelledByUser>("SolveRefiner", 52, QString(), QString());
    const std::vector<SolverBase::Error> errors = callbacks.errors();
    if (!errors.empty())
        Foliant::throwException<FLNT_OperationFailed>("SolveRefiner", 58,
                                                      QString::fromUtf8(errors.front().message.c_str()),
                                                      errors.front().userMessage());
    for (const SolveError& e : callbacks.solverErrors())
        if (e.isError) Foliant::throwException<FLNT_OperationFailed>("SolveRefiner", 68, e.text, e.details);
    Foliant::throwException<FLNT_OperationFailed>(
        "SolveRefiner", 71, QCoreApplication::translate("Trivex::SolveRefiner", "Refine solve failed."),
        QString());
}

}  // namespace Trivex
