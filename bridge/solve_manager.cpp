/*
 * Runs one camera solve at a time on a worker and announces its start and end by signals.
 * startSolver builds the solver, starts the worker, polls it while keeping the progress dialog
 * current, and turns exceptions and solver errors into a status and one text. The worker's bWork
 * hands the layers and masks to the solver and throws when the run does not succeed. Both sides
 * share one Materials, whose command composite goes on whole after a success and is otherwise cut
 * down to its log edits. While running_ is set, neither reset nor a second start can destroy the
 * solver in use.
 */
#include "bridge/solve_manager.h"

#include <algorithm>
#include <new>
#include <optional>

#include <QCoreApplication>

#include "applib/flnt_exception.h"
#include "applib/flnt_project_manager.h"
#include "applib/flnt_services.h"
#include "applib/nubo_logger.h"
#include "applib/product_settings.h"
#include "bridge/callbacks.h"
#include "bridge/corvex_solver.h"
#include "bridge/solve_error.h"

namespace Trivex {

// Plain identifiers carried by solverCompleted, left untranslated, unlike the "Failed" and
// "Cancelled" that workerText gives to exceptions.
const QString SolveManager::SolveStatus::Success = QStringLiteral("Success");
const QString SolveManager::SolveStatus::Failure = QStringLiteral("Failed");
const QString SolveManager::SolveStatus::Cancelled = QStringLiteral("Cancelled");
const QString SolveManager::SolveStatus::AbortedBadVideoIO = QStringLiteral("AbortedBadVideoIO");

const QString SolveManager::SettingName::enableThreadedImageReaders =
    QStringLiteral("/CameraSolve/EnableCorvexThreadedImageRead");

uint32_t SolveManager::ThreadedWorker::Materials::s_instanceCount = 0;

bool SolveManager::useThreadedImageReaders() {
    // The initialiser runs on the first call only, so the Disable key is removed once per process,
    // while the Enable key is read on every call.
    static const bool removedOldKey = [] {
        Product::Settings::remove(QStringLiteral("/CameraSolve/DisableCorvexThreadedImageRead"), false);
        return true;
    }();
    (void)removedOldKey;
    return Product::Settings::value(SettingName::enableThreadedImageReaders, false, true).toBool();
}

SolveManager::ThreadedWorker::Materials::Materials(FLNT_ProjectManager& project,
                                                   Nubo::CompositeCommandMPtr commands, const QString& name)
    : projectManager(project), solveCommands(std::move(commands)), solverName(name) {}

// Has to run before startSolver, which builds the solver from solveParameters.
void SolveManager::ThreadedWorker::Materials::collectSolveParameters(const FLNT_ProjectManager& project) {
    solveParameters = getSolveParameters(project, true);
}

// The base is initialised before any member, so materials is still whole when its callbacks are
// read, and only then moved from. The solver is not owned here: SolveManager deletes it.
SolveManager::ThreadedWorker::ThreadedWorker(SolverBase& solver, std::shared_ptr<Materials> materials)
    : FLNT_ThreadedWorker(materials->projectManager.callbacks()), solver_(solver), materials_(std::move(materials)) {}

namespace {

QString workerText(const char* text) { return QCoreApplication::translate("ThreadedWorker", text); }

// The first unreadable frame gives the text; text may be null, and is left alone when there is no
// such error.
bool hasFrameFailure(const std::vector<SolverBase::Error>& errors, std::string* text) {
    for (const SolverBase::Error& e : errors)
        if (e.code == CorvexLib::FrameUnavailable) {
            if (text) *text = e.message;
            return true;
        }
    return false;
}

// Only the solve-log lines stay in the commands of a run that did not solve:
// they were shown already and undo takes them away; nothing else of the run
// (camera, layer resets) may reach the project as if it had solved.
void keepOnlyLogEdits(Nubo::CompositeCommand& commands, const KQ::Scene3DParameterSet& scene) {
    std::vector<Nubo::CommandPtr> kept;
    for (const Nubo::CommandPtr& c : commands.commands()) {
        // The type alone would also keep edits of other string-list parameters; the address picks
        // out this scene's log.
        const auto* edit = dynamic_cast<const Prm::ParameterStaticValueEdit<QStringList>*>(c.get());
        if (edit && &edit->parameter() == &scene.solveLog()) kept.push_back(c);
    }
    commands.clear();
    for (const Nubo::CommandPtr& c : kept) commands.push_back(c);
}

}  // namespace

// Failure and cancel leave as exceptions, which startSolver maps to a status. A cancel leaves
// failureMessage empty, the other failures fill it first.
bool SolveManager::ThreadedWorker::bWork(void* argument) {
    (void)argument;
    failureMessage().clear();
    FLNT_ProgressDialog& dialog = materials_->projectManager.progressDialog();
    dialog.vSetStatus(0);
    dialog.vShow();
    solver_.processLayers(materials_->trackedLayers, materials_->movingLayers);
    solver_.setMasks(materials_->maskLayers);
    solver_.setMovingLayers(materials_->movingLayers);
    if (!solver_.runSolve()) {
        const std::list<SolveError> errors = solver_.solverErrors();
        std::string frameText;
        // A frame that could not be read stops the run through the cancel
        // state, but it is a failure, not the user's cancel.
        if (hasFrameFailure(solver_.errors(), &frameText)) {
            failureMessage() = frameText;
            Foliant::throwException<FLNT_OperationFailed>("SolveManager", 98, workerText("Failed"),
                                                          QString::fromStdString(frameText));
        }
        if (dialog.bCancelRequested())
            Foliant::throwException<FLNT_OperationCancelledByUser>("SolveManager", 103, workerText("Cancelled"),
                                                                   workerText("Cancel requested"));
        // The engine's own reason, when it gave one, is the failure's text.
        QString message = workerText("Could not run solve.");
        // The solver's own list comes first, then the first SolveFailed error with a text, then
        // the general sentence. With an empty list and SolveFailed errors "" and "X", the message
        // is X.
        if (!errors.empty()) {
            message = errors.front().text;
        } else {
            for (const SolverBase::Error& e : solver_.errors())
                if (e.code == CorvexLib::SolveFailed && !e.message.empty()) {
                    // Same context and key as startSolver uses for its SolveFailed entry, so the
                    // two texts come out equal.
                    message = QCoreApplication::translate("SolveManager", e.message.c_str());
                    break;
                }
        }
        failureMessage() = message.toStdString();
        Foliant::throwException<FLNT_OperationFailed>("SolveManager", 110, workerText("Failed"), message);
    }
    // Polling in startSolver ends only above 99, so this value does not yet count as finished.
    vSetStatus(99);
    return failureMessage().empty();
}

SolveManager::SolveManager() {
    // Registered so that solverCompleted can carry the commands through a queued connection; the
    // static makes it happen once.
    static const int registered = qRegisterMetaType<Nubo::CompositeCommandMPtr>("Nubo::CompositeCommandMPtr");
    (void)registered;
}

SolveManager::~SolveManager() { delete solver_; }

SolveManager& SolveManager::instance() {
    static SolveManager manager;
    return manager;
}

bool SolveManager::init() {
    if (solver_) return true;
    return CorvexSolver::init();
}

void SolveManager::reset() {
    // The running solve's worker still uses its solver: it goes at the solve's end.
    if (!solver_ || running_) return;
    SolverBase* old = solver_;
    // Cleared before the delete, so that nothing called from the solver's destructor finds a
    // half-destroyed solver here.
    solver_ = nullptr;
    delete old;
}

// Blocks until the solve has ended. False means only that another solve was running; a failed or
// cancelled solve still returns true, and its outcome comes through solverCompleted.
bool SolveManager::startSolver(boost::shared_ptr<const FLNT_Clip> clip,
                               std::shared_ptr<ThreadedWorker::Materials> materials) {
    // A receiver of solverStarted calling back in would destroy the solver
    // that the running worker still uses.
    if (running_) return false;
    // Clears the flag when an exception leaves the function early, which would otherwise block
    // every later solve.
    struct Running {
        bool& flag;
        ~Running() { flag = false; }
    } running{running_};
    FLNT_ProjectManager& project = materials->projectManager;
    Callbacks callbacks(project);
    connect(&callbacks, &Callbacks::solverOutputChanged, this, &SolveManager::solverOutputChanged,
            Qt::AutoConnection);
    // Built before the old solver goes, so a throwing constructor leaves the old one in place. The
    // reset must also come before running_ is set, or it would do nothing.
    auto* solver = new CorvexSolver(project, clip, materials->solveParameters, materials->solveCommands, callbacks);
    reset();
    solver_ = solver;
    running_ = true;
    ThreadedWorker worker(*solver, materials);
    // Done before solverStarted: an exception here goes to the caller, with no solve announced.
    solver->createCamera(false);
    emit solverStarted();

    QString status = SolveStatus::Success;
    std::optional<SolveError> thrown;
    std::list<SolveError> list;
    bool started = false;
    try {
        FLNT_ProgressDialog& dialog = project.progressDialog();
        FLNT_ErrorHandler handler(project.callbacks());
        try {
            started = worker.bStart(&materials);
            if (!started)
                Foliant::throwException<FLNT_OperationFailed>("SolveManager", 160, workerText("Failed"),
                                                              workerText("Could not run solve."));
            // The abort is sent once, and polling goes on until the worker itself reports its end.
            bool cancelSeen = false;
            for (;;) {
                if (!cancelSeen && dialog.bCancelRequested()) {
                    worker.vAbort();
                    cancelSeen = true;
                }
                const int s = worker.uiGetStatus(true);
                dialog.vSetStatus(s);
                if (s > 99) break;
            }
        } catch (const FLNT_OperationCancelledByUser&) {
            // Leaves thrown empty, so a cancel adds no error of its own to the summary.
            status = SolveStatus::Cancelled;
        } catch (const FLNT_OperationFailed& e) {
            status = SolveStatus::Failure;
            thrown = SolveError(true, e.message(), e.message());
        } catch (const FLNT_Exception& e) {
            status = SolveStatus::Failure;
            handler.ReportException(e, true, Core::LoggerBase::Error);
        } catch (const KQ_Exception& e) {
            status = SolveStatus::Failure;
            handler.ReportException(e, true, Core::LoggerBase::Error);
        } catch (const std::bad_alloc& e) {
            // Must stand before std::exception, its base, to be reported as Critical and not
            // Fatal.
            status = SolveStatus::Failure;
            handler.ReportException(e, true, Core::LoggerBase::Critical);
        } catch (const std::exception& e) {
            status = SolveStatus::Failure;
            handler.ReportException(e, true, Core::LoggerBase::Fatal);
        } catch (...) {
            status = SolveStatus::Failure;
            handler.ReportUnknownException(true, "SolveManager", 185, Core::LoggerBase::Critical);
        }
        // The solver must not be destroyed under a worker that still runs.
        while (started) {
            // The outcome is already settled, so a further exception is dropped and the wait goes
            // on.
            try {
                if (worker.uiGetStatus(true) > 99) break;
            } catch (...) {
            }
        }

        list = solver->solverErrors();
        dialog.vHide();
        for (const SolverBase::Error& error : solver->errors()) {
            const QString text = QString::fromStdString(error.message);
            if (error.code == CorvexLib::SolveFailed) {
                // Entered as a warning, without message box or log entry; it becomes an error
                // below if its text is that of the thrown failure.
                list.emplace_back(false, QCoreApplication::translate("SolveManager", error.message.c_str()), text);
                continue;
            }
            const QString user = error.userMessage();
            if (!user.isEmpty())
                FLNT_MessageBox(project.callbacks())
                    .warning((user + QStringLiteral("\n\nSee log file for details.")).toStdString(),
                             QCoreApplication::translate("SolveManager", "Camera Solve").toStdString(), 1);
            Nubo::Logger::logger().logException(
                QStringLiteral("Camera Solve: %1\nContext: %2\n").arg(user, text).toStdString(),
                Core::LoggerBase::Critical);
            // The frame that could not be read is named in the failure message.
            if (error.code == CorvexLib::FrameUnavailable) list.emplace_back(true, text, text);
        }
        if (thrown) {
            // An entry that is the failure's reason stands under the heading,
            // as an error, in place of a second copy of it.
            const auto same = std::find_if(list.begin(), list.end(),
                                           [&](const SolveError& e) { return e.text == thrown->text; });
            if (same == list.end())
                list.push_back(*thrown);
            else
                same->isError = true;
        }
        if (status != SolveStatus::Success) keepOnlyLogEdits(*materials->solveCommands, project.scene3D());
    } catch (...) {
        // Whatever goes wrong after solverStarted, the caller hears the end of the solve.
        status = SolveStatus::Failure;
        if (materials->solveCommands) keepOnlyLogEdits(*materials->solveCommands, project.scene3D());
    }
    // Cleared by hand before the guard does it, since reset does nothing while the flag is set.
    running_ = false;
    reset();
    const QString failureMessage = solveErrorSummary(list);
    // Sent last, with the solver gone and the flag down, so a receiver may start the next solve
    // from its slot. The message can hold warnings even after a success.
    emit solverCompleted(status, materials->solveCommands, materials->solverName, failureMessage);
    return true;
}

}  // namespace Trivex
