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

void CompositeCommand::execute() {
    for (const CommandPtr& c : commands_) c->execute();
}

void CompositeCommand::undo() {
    for (auto it = commands_.rbegin(); it != commands_.rend(); ++it) (*it)->undo();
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

bool CommandManager::undo() {
    if (done_ == 0) return false;
    const Nubo::CommandPtr& c = history_[--done_];
    c->undo();
    log_ << QStringLiteral("undo ") + c->name();
    return true;
}

bool CommandManager::redo() {
    if (done_ >= history_.size()) return false;
    const Nubo::CommandPtr& c = history_[done_++];
    c->execute();
    log_ << QStringLiteral("redo ") + c->name();
    return true;
}

}  // namespace Foliant
