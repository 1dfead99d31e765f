#pragma once
// Undoable commands. A command changes the project when executed and puts
// back exactly what it changed when undone; executing it again redoes it.
// A composite command runs its children in order and undoes them in reverse;
// when a child throws, the children already run are put back and the
// exception goes on, so the composite is applied whole or not at all.

#include <QString>
#include <QVariant>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "applib/prm_context.h"

namespace Nubo {

class Command {
public:
    Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    virtual void execute() = 0;
    virtual void undo() = 0;
    virtual bool canUndo() const { return true; }
    virtual QString description() const { return {}; }
    virtual ~Command() = default;
    virtual bool isValid() const { return true; }
    virtual QString name() const = 0;
    virtual QString undoText() const { return name(); }
    virtual bool changesSelection() const { return false; }
    virtual void setContext(const Prm::Context& c) { context_ = c; }
    virtual Prm::Context context() const { return context_; }
    virtual const Command* parentCommand() const { return nullptr; }
    virtual std::uint64_t mergeId() const { return mergeId_; }
    virtual void setMergeId(std::uint64_t id) { mergeId_ = id; }
    virtual QVariant userData() const { return userData_; }
    virtual void setUserData(const QVariant& v) { userData_ = v; }

private:
    Prm::Context context_ = Prm::Context::staticContext();
    std::uint64_t mergeId_ = 0;
    QVariant userData_;
};

using CommandPtr = boost::shared_ptr<Command>;

class CompositeCommand : public Command {
public:
    explicit CompositeCommand(const QString& name = QString()) : name_(name) {}

    void push_back(const CommandPtr& command);
    // Moves every command of other to the end of this one, in their order;
    // other is left empty.
    void merge(CompositeCommand& other);

    void execute() override;
    void undo() override;
    QString name() const override { return name_; }
    void setName(const QString& n) { name_ = n; }

    bool empty() const { return commands_.empty(); }
    std::size_t size() const { return commands_.size(); }
    const std::vector<CommandPtr>& commands() const { return commands_; }
    void clear() { commands_.clear(); }

private:
    QString name_;
    std::vector<CommandPtr> commands_;
};

using CompositeCommandMPtr = boost::shared_ptr<CompositeCommand>;

}  // namespace Nubo

namespace Foliant {

using Command = Nubo::Command;

// The project's undo history. execute applies a command and records it;
// logCommand records one that the caller has already applied.
class CommandManager {
public:
    void execute(const Nubo::CommandPtr& command);
    void logCommand(const Nubo::CommandPtr& command, const Prm::Context& context);
    bool canUndo() const { return done_ > 0; }
    bool canRedo() const { return done_ < history_.size(); }
    // Each returns false when there is nothing to undo or redo. A command that
    // throws keeps its place in the history (still done, or still undone).
    bool undo();
    bool redo();
    std::size_t undoCount() const { return done_; }
    std::size_t redoCount() const { return history_.size() - done_; }
    const Nubo::CommandPtr& command(std::size_t i) const { return history_.at(i); }
    // Forgets the whole history (nothing is undone).
    void clear() {
        history_.clear();
        done_ = 0;
        log_ << QStringLiteral("clear");
    }

    // One line per event: "apply <name>", "log <name>", "undo <name>", "redo <name>".
    const QStringList& log() const { return log_; }

private:
    void record(const Nubo::CommandPtr& command);

    std::vector<Nubo::CommandPtr> history_;
    std::size_t done_ = 0;
    QStringList log_;
};

}  // namespace Foliant
