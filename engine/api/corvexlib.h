#pragma once
// The host interface of the engine library: what a host includes. It pulls in
// no engine internals beyond the engine's plain math value types.
//
// Conventions of every record:
// - A pose (Transform: three rotation rows r, then the offset t) maps camera
//   (or object) space to world space with row vectors: world = p r + t. Row i
//   of r is the camera's axis i in the world, t is the camera's centre. The
//   camera looks down its -z axis with +y up.
// - Focal lengths (Config::focalLengthMM, Solve::focalLengthsMM) are
//   millimetres on the clip's sensor width (VideoProperties::sensorWidthMM);
//   with no sensor size given (0 x 0) on a plate 24.892 mm wide. In pixels:
//   focal length mm / plate width mm x frame width.
// - Frames: the frame callback fills FillVideoFrameRequest::pixels with
//   8-bit blue, green, red bytes, each row padded to a multiple of 4 bytes,
//   the bottom row first; alpha (when asked) one byte per pixel, unpadded,
//   bottom row first. Track keys and tracker keyframes are pixels from the
//   top-left corner of the image.
// - Solve::cameraPath and objectPaths hold only the frames the solver solved;
//   a frame it left unsolved is absent (and Solve::partial is set). A path
//   that no one solve holds (the clip cut, or broken by frames that no
//   tracker spans) comes in pieces, each in its own coordinates, and
//   Solve::cameraPieces names each frame's piece.
//
// Threads: trackFrameRange, refineSolve, the writer and the cleaner run on
// the caller's thread and one at a time per process: a request made while
// another holds the engine (on another thread, or while a Cleaner exists)
// reports GeneralError through errorReporting and throws std::runtime_error
// "Can't access corvex object.". During a run the frame callback is called
// from the engine's frame-reading threads and from the caller's own thread,
// at most as many calls at once, all threads counted, as the engine's pool
// has threads (the processors the process may use when the engine starts),
// one at a time with Config::readOneFrameAtATime; progress and cancel
// from a timer thread of the run (and cancel and the stage text from the
// caller's thread); solveLogger from the solving thread; errorReporting from
// the caller's thread. Whatever a callback throws is caught: in the frame
// callback it fails that frame (the run fails with FrameUnavailable), in any
// other it stops the run, which ends Cancelled and reports the exception's
// text once through errorReporting.

#include "engine/api/corvexlib_checklist.h"
#include "engine/api/corvexlib_cleaner.h"
#include "engine/api/corvexlib_instance.h"
#include "engine/api/corvexlib_records.h"
#include "engine/api/corvexlib_solver.h"
#include "engine/api/corvexlib_writer.h"
