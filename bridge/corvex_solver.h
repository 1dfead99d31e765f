#pragma once
// The solver of the bridge that runs a camera solve in the engine library:
// it builds the engine's inputs from the solve parameters and the
// pre-processed layers, feeds the clip's frames (and mattes) to the engine
// through the frame callback, and turns a finished solve into undoable
// project changes and persisted tracker data.

#include <atomic>
#include <cstdint>
#include <vector>

#include "bridge/callbacks.h"
#include "bridge/corvex_data.h"
#include "bridge/prematched_points.h"
#include "bridge/solver_base.h"

namespace Trivex {

class CorvexSolver : public SolverBase {
    Q_OBJECT

public:
    CorvexSolver(FLNT_ProjectManager& project, boost::shared_ptr<const FLNT_Clip> clip,
                 const SolveParameters& parameters, boost::shared_ptr<Nubo::CompositeCommand> commands,
                 Callbacks& callbacks);
    ~CorvexSolver() override;

    // Prepares the engine's user folder and starts the engine library; true
    // when the library is usable.
    static bool init();

    // The engine's log warnings and errors, then the solver's own: the
    // frames a solve it wrote left unsolved.
    std::list<SolveError> solverErrors() const override;
    std::vector<Error> errors() const override { return callbacks_.errors(); }
    Gavot::Matrix33 worldBasisFromSolver() const override;
    Gavot::Matrix33 cameraBasisToSolver() const override;
    // True only when the engine finished the solve and its results went into
    // the commands; a failed, cancelled or frame-starved run writes nothing.
    bool solveAllFrames() override;

    const FLNT_Clip* trackingInputClip(bool allowPreProcessed) const;
    CorvexData setSolveResult(const CorvexLib::Solve& solve);
    using SolverBase::updateParameters;
    void updateParameters(const CorvexData& trackerData);

    // The frame callback: the clip's frame (and the matte when asked for)
    // into the engine's buffers.
    bool fillVideoFrame(int frame, CorvexLib::FillVideoFrameRequest request, bool parallel);
    // The engine's pixel block: blue, green, red bytes, rows padded to four
    // bytes, bottom row first, for the clip's frame size. False for a format
    // or type not handled, or a source of another size than the clip's.
    bool rgbSourceToUInt8RGBBuffer(const Crn_Image& source, uint8_t* buffer, bool parallel) const;
    // The engine's alpha plane: the clip's width bytes a row, bottom row
    // first. False for a matte of another size than the clip's or not 8-bit.
    bool greyscaleSourceToAlphaBuffer(const Crn_Image& source, uint8_t* buffer, bool parallel) const;

    // How the last run ended, as the engine said (NoError before any run).
    CorvexLib::ErrorCode runEnd() const { return runEnd_; }
    bool frameReadFailed() const { return frameReadFailed_.load(); }
    const PointIdAllocator& pointIdAllocator() const { return allocator_; }

private:
    Callbacks& callbacks_;
    PointIdAllocator allocator_;
    std::atomic<bool> frameReadFailed_{false};
    const FLNT_Clip* trackingClip_ = nullptr;
    int32_t engineOption_ = 1;
    CorvexLib::ErrorCode runEnd_ = CorvexLib::NoError;
    std::list<SolveError> ownErrors_;

    void noteUnsolvedFrames(const CorvexLib::Solve& solve, int first, int last);
    // The camera in pieces, each in its own coordinates: one warning naming each
    // piece's frames, and one for each object in pieces.
    void notePieces(const CorvexLib::Solve& solve, const CorvexLib::PointTracks& tracks);
};

// The engine's user folder under the application's user files: created and
// named in "CORVEX_USER_FOLDER" once per process, on the first call (made
// before any solve thread runs), never again while engine threads read it.
QString engineUserFolder();

// The warning that a camera is in pieces (Solve::cameraPieceFrames), naming
// each piece's frames, and how many of the host's tracks of the static
// scene (of tracks) are keyed on more than one piece yet join nothing.
QString cameraPiecesWarning(const CorvexLib::Solve& solve, const CorvexLib::PointTracks& tracks);

}  // namespace Trivex
