#pragma once
// The engine's task pool replaced for one scope: by a pool of n threads, or
// by none (everything runs inline) for n = 0.

#include <memory>

#include "engine/platform/parallel_server.h"

namespace corvex::test {

class PoolScope {
public:
    explicit PoolScope(int threads) : saved_(task_server) {
        if (threads > 0) pool_ = std::make_unique<ParallelServer>(threads);
        task_server = pool_.get();
    }
    ~PoolScope() { task_server = saved_; }
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;

private:
    ParallelServer* saved_;
    std::unique_ptr<ParallelServer> pool_;
};

}  // namespace corvex::test
