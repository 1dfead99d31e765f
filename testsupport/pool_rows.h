#pragma once
// Runs body(row) for rows 0 .. n-1 on a pool (inline without one), for the
// kits' renderers. Each row is computed on its own, so the split cannot
// change the result.

#include "engine/platform/parallel_server.h"

namespace corvex::shotkit {

template <class Body>
void ForRows(ParallelServer* pool, int n, const Body& body) {
    class Task : public ParallelTask {
    public:
        explicit Task(const Body& b) : body_(b) {}
        void Run(int first, int count, int) override {
            for (int i = first; i < first + count; i++) body_(i);
        }

    private:
        const Body& body_;
    };
    Task task(body);
    if (pool)
        pool->Run(&task, 0, n, 4);
    else
        task.Run(0, n, 0);
}

}  // namespace corvex::shotkit
