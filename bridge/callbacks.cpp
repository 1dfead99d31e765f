/*
 * Connects the engine's solve callbacks to the project's progress dialog, error lists and solve
 * log. A log line is classified first, then warnings and errors are recorded and coloured before
 * the line joins the log through an edit that is run at once and kept. One non-recursive mutex
 * guards the error lists and the log, so the public entry points take it and appendLine relies on
 * its caller holding it. A leading carriage return means that a line replaces the one before it,
 * and it has to survive formatting for that to work.
 */
#include "bridge/callbacks.h"

#include <cstring>

#include <QCoreApplication>
#include <QStringList>
#include <boost/make_shared.hpp>

#include "applib/flnt_project_manager.h"
#include "applib/prm_parameter.h"
#include "engine/api/corvexlib_checklist.h"

namespace Trivex {

QString solveLogParagraph(const QString& text, bool isError) {
    // The carriage return is taken off and put back before the paragraph, because appendLine looks
    // for it at the very start of the line.
    const bool cr = text.startsWith(QLatin1Char('\r'));
    const QString inner = cr ? text.mid(1) : text;
    const QString colour = isError ? QStringLiteral("red") : QStringLiteral("yellow");
    // The engine's text may hold '<' or '&' (paths, comparisons): it is text, not markup.
    return (cr ? QStringLiteral("\r") : QString()) + QStringLiteral("<p style=\"color:") + colour +
           QStringLiteral(";white-space:pre\">") + inner.toHtmlEscaped() + QStringLiteral("</p>");
}

// The lambdas capture this, so neither callbacks_ nor a copy of it may be called once this object
// is gone.
Callbacks::Callbacks(FLNT_ProjectManager& project) : QObject(nullptr), project_(&project) {
    callbacks_.progress = [this](float percent) { project_->progressDialog().setFraction(percent / 100.0); };
    callbacks_.stageDescription = [this](const std::string& stage) {
        // Going through c_str() cuts the name at its first NUL, should the string carry bytes
        // beyond it.
        const std::string text(stage.c_str(), std::strlen(stage.c_str()));
        project_->progressDialog().setMessage(
            QCoreApplication::translate("QCoreApplication", "Running solve: %1").arg(QString::fromStdString(text)));
    };
    callbacks_.cancel = [this] { return project_->progressDialog().bCancelRequested(); };
    callbacks_.errorReporting = [this](CorvexLib::ErrorCode code, const std::string& text) {
        std::lock_guard<std::mutex> hold(mutex_);
        errors_.push_back(SolverBase::Error{code, text});
    };
    // No lock here: logMessage takes it itself, and locking twice would hang.
    callbacks_.solveLogger = [this](const std::string& line) { logMessage(line); };
}

Callbacks::~Callbacks() = default;

std::vector<SolverBase::Error> Callbacks::errors() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return errors_;
}

std::list<SolveError> Callbacks::solverErrors() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return solverErrors_;
}

void Callbacks::logMessage(const std::string& message) {
    const CorvexLib::CrankMessageAction action = CorvexLib::actionForCrankMessage(message);
    if (action.action == CorvexLib::CrankMessageAction::Suppress) return;
    QString text = QString::fromStdString(action.finalMessage(message));

    std::lock_guard<std::mutex> hold(mutex_);
    // Other actions skip this block and reach the log as plain, untranslated text.
    if (action.action == CorvexLib::CrankMessageAction::Warning ||
        action.action == CorvexLib::CrankMessageAction::Error) {
        const bool isError = action.action == CorvexLib::CrankMessageAction::Error;
        const QString translated = QCoreApplication::translate("QCoreApplication", text.toUtf8().constData());
        solverErrors_.emplace_back(isError, translated, translated);
        text = solveLogParagraph(translated, isError);
    }
    appendLine(text);
}

void Callbacks::logWarning(const QString& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    solverErrors_.emplace_back(false, text, text);
    appendLine(solveLogParagraph(text, false));
}

void Callbacks::appendLine(QString text) {
    KQ::Scene3DParameterSet& scene = project_->scene3D();
    Prm::Parameter<QStringList>& log = scene.solveLog();
    const Prm::View view = scene.useStoredInputs().staticValue(Prm::View::defaultViewId())
                               ? scene.storedView().staticValue(Prm::View::defaultViewId())
                               : project_->currentFrame().view;
    // The line joins the lines of the view the edit writes: read from another
    // view, every edit would replace the lines before it.
    QStringList lines = log.staticValue(view);
    // From a last line "a", "\rb" leaves "b": the return is dropped. After a blank line, "\rb" is
    // appended whole, and a following "\rc" replaces it, return included. Repeated empty lines
    // collapse into one.
    const bool cr = text.startsWith(QLatin1Char('\r'));
    if (lines.isEmpty()) {
        lines.append(text);
    } else if (text.isEmpty()) {
        if (lines.last().isEmpty()) return;
        lines.append(QString());
    } else if (lines.last().isEmpty() || !cr) {
        lines.append(text);
    } else if (lines.last().startsWith(QLatin1Char('\r'))) {
        lines.last() = text;
    } else {
        lines.last() = text.mid(1);
    }

    // Each edit writes the whole list, so the collected edits must keep their order.
    const auto edit = boost::make_shared<Prm::ParameterStaticValueEdit<QStringList>>(log, lines, view);
    edit->execute();
    solveOutputCommands_.push_back(edit);
    emit solverOutputChanged();
}

}  // namespace Trivex
