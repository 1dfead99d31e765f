#pragma once
// Follow-up work on the solve stored in the project, without tracking again:
// previewing and applying the engine's tracker clean-up, and refining. Both
// rebuild the stored solve in the engine's form and hand back the result as
// one undoable command that also carries the solve-log lines written meanwhile.

#include <QObject>
#include <boost/shared_ptr.hpp>
#include <memory>

#include "applib/nubo_command.h"
#include "bridge/callbacks.h"
#include "bridge/moving_objects.h"
#include "bridge/prematched_points.h"
#include "engine/api/corvexlib_cleaner.h"

class FLNT_ProjectManager;

namespace Trivex {

class SolveCleaner : public QObject {
    Q_OBJECT

public:
    // Throws what rebuilding the stored solve throws, and what the engine's
    // cleaner throws when another request holds the engine.
    explicit SolveCleaner(FLNT_ProjectManager& project);
    ~SolveCleaner() override;

    CorvexLib::CleanupCounts calculateCleanupCounts(const CorvexLib::CleanupThresholds& thresholds);
    // The clean-up stays applied to the engine's scene: later counts start from it.
    boost::shared_ptr<Nubo::CompositeCommand> clean(const CorvexLib::CleanupThresholds& thresholds,
                                                    FLNT_ProjectManager& project);

signals:
    void solverOutputChanged();

private:
    CorvexLib::Cleaner cleaner;
    PointIdAllocator pointIds;
    // The host's tracks of the stored solve, which the pieces warning counts.
    CorvexLib::PointTracks pointTracks;
    Callbacks callbacks;
    // The objects of the solve the engine's cleaner holds, as the project had them then.
    MovingObjects movingObjects{std::vector<boost::shared_ptr<const FLNT_Layer>>()};
};

class SolveRefiner : public QObject {
    Q_OBJECT

public:
    // Throws FLNT_OperationCancelledByUser or FLNT_OperationFailed when the
    // refine gives no solve or one that left frames unsolved; its log lines
    // are then already their own undo step. A stored camera in pieces is
    // refined piece by piece.
    boost::shared_ptr<Nubo::CompositeCommand> refine(FLNT_ProjectManager& project);

signals:
    void solverOutputChanged();
};

// A refine that gave no solve: the callbacks' log edits logged as their own
// undo step, then the exception for the first reason that applies (the
// user's cancel, an engine error, a solver error message, none known).
[[noreturn]] void throwRefineFailure(Callbacks& callbacks, FLNT_ProjectManager& project);

}  // namespace Trivex
