#include "applib/nubo_command.h"

#include <QStringList>

namespace Nubo {

void CompositeCommand::push_back(const CommandPtr& command) {
    if (command) commands_.push_back(command);
}

void CompositeCommand::merge(CompositeCommand& other) {
    if (&other == this) return;
    commands_.insert(commands_.end(), other.commands_.begin(), other.commands_.end());
    other.commands_.clear();
}

// A child that throws leaves the composite as it was before the call: the
// children already run are taken back, so that a failed command neither
// half-changes the project nor leaves a change that no undo can reach.
void CompositeCommand::execute() {
    std::size_t done = 0;
    try {
        for (; done < commands_.size(); ++done) commands_[done]->execute();
    } catch (...) {
        while (done > 0) commands_[--done]->undo();
        throw;
    }
}

void CompositeCommand::undo() {
    std::size_t left = commands_.size();
    try {
        for (; left > 0; --left) commands_[left - 1]->undo();
    } catch (...) {
        for (; left < commands_.size(); ++left) commands_[left]->execute();
        throw;
    }
}

}  // namespace Nubo

namespace Foliant {

void CommandManager::record(const Nubo::CommandPtr& command) {
    history_.resize(done_);
    history_.push_back(command);
    done_ = history_.size();
}

void CommandManager::execute(const Nubo::CommandPtr& command) {
    if (!command) return;
    command->execute();
    record(command);
    log_ << QStringLiteral("apply ") + command->name();
}

void CommandManager::logCommand(const Nubo::CommandPtr& command, const Prm::Context& context) {
    if (!command) return;
    command->setContext(context);
    record(command);
    log_ << QStringLiteral("log ") + command->name();
}

// The history moves only past a command that succeeded: one that throws
// stays where it was, to be undone or redone again.
bool CommandManager::undo() {
    if (done_ == 0) return false;
    const Nubo::CommandPtr& c = history_[done_ - 1];
    c->undo();
    --done_;
    log_ << QStringLiteral("undo ") + c->name();
    return true;
}

bool CommandManager::redo() {
    if (done_ >= history_.size()) return false;
    const Nubo::CommandPtr& c = history_[done_];
    c->execute();
    ++done_;
    log_ << QStringLiteral("redo ") + c->name();
    return true;
}

}  // namespace Foliant
