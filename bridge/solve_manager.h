#pragma once
// The bridge's entry point for a camera solve: one solve at a time, run on a
// worker thread while the calling (UI) thread polls it and forwards the
// user's cancel, ending with solverCompleted and the undoable commands the
// solve produced. Also the outcome texts of a solve and the threaded-reader switch.

#include <cstdint>
#include <memory>
#include <vector>

#include <QMetaType>
#include <QObject>
#include <QString>
#include <boost/shared_ptr.hpp>

#include "applib/flnt_threaded_worker.h"
#include "applib/nubo_command.h"
#include "bridge/solve_parameters.h"

class FLNT_Clip;
class FLNT_Layer;
class FLNT_ProjectManager;

Q_DECLARE_METATYPE(Nubo::CompositeCommandMPtr)

namespace Trivex {

class SolverBase;

class SolveManager : public QObject {
    Q_OBJECT

public:
    struct SolveStatus {
        static const QString Success;
        static const QString Failure;
        static const QString Cancelled;
        static const QString AbortedBadVideoIO;  // for the application; never produced here
    };
    struct SettingName {
        static const QString enableThreadedImageReaders;
    };

    class ThreadedWorker : public FLNT_ThreadedWorker {
    public:
        struct Materials {
            Materials(FLNT_ProjectManager& project, Nubo::CompositeCommandMPtr commands,
                      const QString& solverName = QString());

            FLNT_ProjectManager& projectManager;
            Nubo::CompositeCommandMPtr solveCommands;
            QString solverName;
            std::vector<boost::shared_ptr<FLNT_Layer>> trackedLayers;
            std::vector<boost::shared_ptr<const FLNT_Layer>> maskLayers;
            std::vector<boost::shared_ptr<FLNT_Layer>> movingLayers;
            SolveParameters solveParameters;

            static uint32_t s_instanceCount;

            // The current settings of the project (stored inputs ignored).
            void collectSolveParameters(const FLNT_ProjectManager& project);
        };

        ThreadedWorker(SolverBase& solver, std::shared_ptr<Materials> materials);

    protected:
        bool bWork(void* argument) override;

    private:
        SolverBase& solver_;
        std::shared_ptr<Materials> materials_;
    };

    static SolveManager& instance();
    ~SolveManager() override;

    // True at once while a solve runs; else whether the engine library is usable.
    bool init();
    // Does nothing while startSolver runs (a call from its receivers).
    void reset();
    bool isSolving() const { return solver_ != nullptr; }

    // Whether the engine's own threaded readers fetch the frames: off unless
    // the user set it. The first call drops the older, inverted setting.
    static bool useThreadedImageReaders();

    // Runs one solve to its end on the calling thread and returns true after
    // solverCompleted. Exceptions before solverStarted leave it; after it,
    // every outcome ends in solverCompleted with its status. False at once,
    // with no signal, while another solve runs (a call from its receivers).
    bool startSolver(boost::shared_ptr<const FLNT_Clip> clip, std::shared_ptr<ThreadedWorker::Materials> materials);

signals:
    void solverStarted();
    void solverCompleted(QString status, Nubo::CompositeCommandMPtr change, QString solverName,
                         QString failureMessage);
    void solverOutputChanged();

private:
    SolveManager();
    SolverBase* solver_ = nullptr;
    bool running_ = false;  // from the solver's creation to the end of its solve
};

}  // namespace Trivex
