#pragma once
// The solver message checklist: the engine's own classification of the lines
// its solver logs, so that a host can drop the noise and raise what needs the
// user's attention.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace CorvexLib {

struct CrankMessageAction {
    enum Action : int32_t { Unlisted = 0, Suppress = 1, Warning = 2, Error = 3 };

    CrankMessageAction(Action a, std::string m) : action(a), message(std::move(m)) {}

    // The text a host shows in place of line: the matched row's replacement,
    // taking over line's leading carriage return, or line itself.
    std::string finalMessage(const std::string& line) const;

    Action action;
    // The row's replacement, or the line itself when the row has none; empty
    // when no row matched.
    std::string message;
};

struct ChecklistElement {
    std::string pattern;
    CrankMessageAction::Action action;
    std::string replacement;  // empty when the row has none
};

// Appends the checklist's 64 rows, in order.
void populateChecklist(std::vector<ChecklistElement>& rows);

// The first row whose pattern occurs in line (case-sensitive) decides; Unlisted
// with an empty message when none does. Safe from any thread, the first call included.
CrankMessageAction actionForCrankMessage(const std::string& line);

}  // namespace CorvexLib
