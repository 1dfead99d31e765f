#pragma once
// Warnings and errors gathered while a solve runs, and the one text the user
// sees for them at the end.

#include <list>

#include <QString>

namespace Trivex {

struct SolveError {
    QString text;     // shown to the user, already translated
    QString details;  // the untranslated form where the creator has one
    bool isError = false;  // false: a warning

    SolveError(bool isError, const QString& text, const QString& details);

    // By text, then by details; case-sensitive, by UTF-16 code units.
    bool operator<(const SolveError& other) const;
    // Texts only: the same message raised as warning and as error is one entry.
    bool operator==(const SolveError& other) const;
};

// Errors first, then warnings, each in list order, with adjacent repeats
// dropped; a heading when any error is present, and then the texts escaped
// for the rich text the heading makes. Empty for an empty list.
QString solveErrorSummary(const std::list<SolveError>& errors);

}  // namespace Trivex
