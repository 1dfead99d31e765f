#pragma once
// Takes every key off a parameter and keeps its static values; undo puts the
// keys back. A result clears the keys of its last one this way before writing
// its own, so that no frame it does not cover shows the last result.

#include <boost/make_shared.hpp>

#include "applib/foliant_commands.h"
#include "applib/nubo_command.h"
#include "applib/prm_parameter.h"

namespace Trivex {

template <class T>
class ClearKeysCommand : public Foliant::ParameterSnapshotCommand {
public:
    explicit ClearKeysCommand(Prm::Parameter<T>& parameter)
        : ParameterSnapshotCommand(QStringLiteral("Clear keys of ") + parameter.name(), {&parameter}),
          parameter_(parameter) {}

protected:
    void apply() override { parameter_.clearKeys(); }

private:
    Prm::Parameter<T>& parameter_;
};

template <class T>
void appendClearKeys(Prm::Parameter<T>& parameter, Nubo::CompositeCommand& command) {
    command.push_back(boost::make_shared<ClearKeysCommand<T>>(parameter));
}

}  // namespace Trivex
