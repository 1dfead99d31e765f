#pragma once
// The bridge's side of the engine's callbacks for one solve: progress, stage
// names and cancel through the project's progress dialog, the engine's error
// reports kept in order, and the solver's log classified by the engine's
// message checklist and appended to the scene's solve log as coloured HTML
// lines, each through an edit collected for the solve's commands.

#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <QObject>

#include "applib/nubo_command.h"
#include "bridge/solve_error.h"
#include "bridge/solver_base.h"
#include "engine/api/corvexlib_records.h"

class FLNT_ProjectManager;

namespace Trivex {

class Callbacks : public QObject {
    Q_OBJECT

public:
    explicit Callbacks(FLNT_ProjectManager& project);
    ~Callbacks() override;

    const CorvexLib::Callbacks& callbacks() const { return callbacks_; }
    CorvexLib::Callbacks& callbacks() { return callbacks_; }
    // Copies taken under the lock: engine threads may still be adding.
    std::vector<SolverBase::Error> errors() const;
    std::list<SolveError> solverErrors() const;
    // The collected solve-log edits (already applied), for the caller to move out.
    Nubo::CompositeCommand& solveOutputCommands() { return solveOutputCommands_; }

    // One engine log line (the solveLogger callback).
    void logMessage(const std::string& message);
    // A warning of the bridge's own, already translated, logged as the
    // engine's warnings are.
    void logWarning(const QString& text);

signals:
    void solverOutputChanged();

private:
    // Appends one line to the solve log; the lock is held.
    void appendLine(QString text);

    FLNT_ProjectManager* project_;
    std::vector<SolverBase::Error> errors_;
    std::list<SolveError> solverErrors_;
    Nubo::CompositeCommand solveOutputCommands_;
    mutable std::mutex mutex_;
    CorvexLib::Callbacks callbacks_;
};

// The log's HTML line of a warning or error: the text escaped, a leading
// carriage return kept in front of the paragraph.
QString solveLogParagraph(const QString& text, bool isError);

}  // namespace Trivex
