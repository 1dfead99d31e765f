#pragma once
// The built-in configurations loaded for one test; the ones it added are
// taken out again at the end, since new shots and objects read their
// defaults from the store and later tests of the process must see it as they
// would alone.

#include <algorithm>

#include "engine/api/builtin_config.h"
#include "engine/platform/tab.h"
#include "engine/prefs/config_db.h"

namespace corvex::test {

class BuiltinConfigScope {
public:
    BuiltinConfigScope() {
        config.ConfList(before_);
        loaded = LoadBuiltinConfig();
    }
    ~BuiltinConfigScope() {
        Tab<int> now;
        config.ConfList(now);
        for (int c : now)
            if (std::find(before_.begin(), before_.end(), c) == before_.end()) config.DeleteConf(c);
    }
    BuiltinConfigScope(const BuiltinConfigScope&) = delete;
    BuiltinConfigScope& operator=(const BuiltinConfigScope&) = delete;

    int loaded = 0;  // LoadBuiltinConfig's answer

private:
    Tab<int> before_;
};

}  // namespace corvex::test
