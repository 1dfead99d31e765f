#pragma once
// Timing simulation of the point-by-point part of the frame-block
// elimination on random data of a given size, untiled (t = 0) or with tile
// size t, so that a calibration script can tell from which sizes tiling pays.

#include <cstdint>

#include "engine/platform/parallel_server.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/solver/numerics/matrix.h"

class BunSimul {
public:
    // a blocks of n rows coupling to the 3 b columns of b points.
    BunSimul(int a, int b, int n, int t);
    ~BunSimul();
    BunSimul(const BunSimul&) = delete;
    BunSimul& operator=(const BunSimul&) = delete;

    // Seconds of the fastest of seven trials.
    double Run();
    void Prepare();
    double BTrial();
    double UTrial();
    void ParallelStepImpl(int start, int count, int worker);
    void ParallelCombineImpl(int start, int count, int worker);

    int32_t blocks, rows, cols, tile;
    Tab<double> trialTimes;
    AlMatrix reduced;
    MatrixPool pool;
    PoolMatrix* W1 = nullptr;
    PoolMatrix* W2 = nullptr;
    int32_t nworkers = 0;
    AlMatrix* workerCopies = nullptr;  // untiled trial only
    uint8_t* workerUsed = nullptr;
};

// Tile pairs of the tiled trial.
class DSimulTask : public ParallelTask {
public:
    struct TilePair {
        int i, j;
    };
    DSimulTask(BunSimul* sim, int a, int k, int t);
    void Run(int start, int count, int thread) override;
    void DoItem(int pair, int worker);

    BunSimul* sim;
    int blocks, k, t, tiles;
    Tab<int32_t> tileSizes;
    Tab<TilePair> pairs;
};

class SimulStepCoreTask : public ParallelTask {
public:
    explicit SimulStepCoreTask(BunSimul* s) : sim(s) {}
    void Run(int start, int count, int thread) override { sim->ParallelStepImpl(start, count, thread); }
    BunSimul* sim;
};

class SimulCombineTask : public ParallelTask {
public:
    explicit SimulCombineTask(BunSimul* s) : sim(s) {}
    void Run(int start, int count, int thread) override { sim->ParallelCombineImpl(start, count, thread); }
    BunSimul* sim;
};

// Runs the simulation for a blocks, b points, n block rows and tile size t,
// and writes "best Args(a,b,n,t): t1 t2 t3 t4 t5" (milliseconds) into out.
// Arguments out of range (a, b, n below 1, t below 0, or data too large)
// give 0 and a message in out.
int BundleSimulation(int a, int b, int n, int t, RString& out);
