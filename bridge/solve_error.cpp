#include "bridge/solve_error.h"

#include <QStringList>

namespace Trivex {

SolveError::SolveError(bool isError_, const QString& text_, const QString& details_)
    : text(text_), details(details_), isError(isError_) {}

bool SolveError::operator<(const SolveError& other) const {
    if (text != other.text) return text < other.text;
    return details < other.details;
}

bool SolveError::operator==(const SolveError& other) const { return text == other.text; }

QString solveErrorSummary(const std::list<SolveError>& errors) {
    std::list<SolveError> unique = errors;
    unique.unique();
    QStringList texts;
    bool anyError = false;
    for (const SolveError& e : unique) {
        if (e.isError) {
            texts << e.text;
            anyError = true;
        }
    }
    for (const SolveError& e : unique)
        if (!e.isError) texts << e.text;
    QString summary;
    if (anyError) {
        // The heading makes the summary rich text; the texts under it are
        // the engine's and the user's own (tracker, object and layer names,
        // paths), text and not markup.
        summary += QStringLiteral("<p>Could not run solve. Reason:</p>");
        for (QString& text : texts) text = text.toHtmlEscaped();
    }
    summary += texts.join(QStringLiteral("\n\n"));
    return summary;
}

}  // namespace Trivex
