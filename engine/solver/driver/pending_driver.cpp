#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"

// LATER: the solve driver (scene solve, DoCrank and its solve core, seeding
// per solver mode, post-solve steps and stage running); until it is built
// every entry fails and nothing is solved or written.
int CvxI::SolveScene() { return 0; }
int Crank::DoCrank() { return 0; }
int Crank::CrankShaft() { return 0; }
int Crank::PerformSeed(int) { return 0; }
int Crank::PerformFullSeed(int) { return 0; }
int Crank::PostSolveTrackers() { return 1; }
int Crank::PostSolve() { return 1; }
void Crank::PostSelect() {}
int Crank::RunStages(Tab<SolverStage*>&) { return 0; }
