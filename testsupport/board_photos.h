#pragma once
// Calibration from photographs of a flat nine-by-six inner-corner chessboard
// (the views of Debian's opencv-doc): LensGridFind's corners on each view
// matched to a peer's corners, which give each its board cell (on cluttered
// views the finder also marks the background, and the naming walk strays off
// the board), one tracker per board corner, and the camera solver set up to
// calibrate the lens from them with the board as pegged seed points.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/scenedb/cvxi.h"

namespace corvex::test {

using BoardCell = std::pair<int, int>;                          // column, row; (0, 0) at the board's centre
using BoardTracks = std::map<BoardCell, std::map<int, PoinT>>;  // cell -> frame -> image position

// Shot 0 as frames views photo.0001.bmp ... in folder, width x height; the
// photographs missing from folder are written there as grey frames of that
// size.
void OpenPhotoShot(CvxI* app, const std::string& folder, int frames, int width, int height);

// Image coordinates (-1 to 1 across the image) as pixels with 0 at the first
// pixel's centre, as OpenCV counts them.
PoinT PhotoPixels(PoinT uv, int width, int height);

struct BoardMatch {
    int joined = 0;         // views where every corner of the peer's has one of ours
    int refFrame = -1;      // the first of them
    double worstMatch = 0;  // pixels
};

// LensGridFind on every view of cam's shot, ours matched to the peer's 54
// corners of each view (pixels, nine to a row; empty where it found none)
// within 1.5 px into tracks, the cells laid out with the columns to the
// right and the rows down in every view. Only views where all 54 match are
// kept; the finder's own trackers are deleted.
BoardMatch MatchBoardCorners(CvxI* app, Pint cam, int width, int height,
                             const std::vector<std::vector<PoinT>>& peer, BoardTracks& tracks);

// The engine's own reading of one view: LensGridFind's trackers, named by
// the lens grid's naming at that view; of them the board's corners.
struct BoardView {
    int found = 0;           // trackers LensGridFind kept
    int named = 0;           // of them named by the naming
    int saddles = 0;         // of the named, on saddle points of the corner image (kBoardSaddleDepth)
    bool joined = false;     // the saddles fill the board's block of cells exactly
    std::string why;         // when not joined
    std::vector<PoinT> all;  // every tracker found (image coordinates)
    std::vector<std::pair<BoardCell, PoinT>> names;  // every named tracker: its cell from the naming
    std::map<BoardCell, PoinT> board;                // when joined: board cell -> position
};

// The board's corners are saddle points of the corner image (the finder's
// CheckeredCorners: 0 a full saddle, 1 none); the corners where the outer
// squares meet the board's white margin, which the finder also marks and
// the naming names as the grid's outer ring, and the clutter beyond are
// shallower (on the opencv-doc views 95 % of the board's corners are below
// 0.37, 95 % of the others above 0.48). A view's board is the block of the
// board's size whose corners are on average darker than this.
constexpr float kBoardSaddleDepth = 0.45f;

// LensGridFind and the lens grid's naming (LensGrid::AssignTrackerNames at
// that view) on every view of cam's shot; the fully named block of columns
// x rows cells (or rows x columns: the board turned a quarter) with the
// deepest saddles, when they are deep enough, is the view's board, its
// cells counted from the block's middle ((0, 0) at the board's centre, as
// MatchBoardCorners counts them; a quarter turn is undone by turning the
// cells, never by mirroring them). Joined views go into tracks; the
// finder's trackers are deleted. views (when given) gets every view's
// reading.
BoardMatch NameBoardCorners(CvxI* app, Pint cam, int frames, int width, int height, int columns, int rows,
                            BoardTracks& tracks, std::vector<BoardView>* views = nullptr);

// One tracker per board corner over the whole shot, named "column,row".
std::map<BoardCell, TkInt> MakeBoardTrackers(CvxI* app, Pint cam, const BoardTracks& tracks);

// A cell's board point, one unit a square, in the board's plane z = 0.
Vector BoardPoint(const BoardCell& cell);

// The board as pegged seed points, the views a survey of stills (views
// without the board skipped), the solver from seed points, one fixed lens of
// unknown field of view with its quadratic and quartic terms and centre
// solved, and no weight ramps at the skipped views.
void SetUpBoardSolve(CvxI* app, Pint cam, int frames, const std::map<BoardCell, TkInt>& trackers,
                     const BoardTracks& tracks);

// Where a solve starts: nothing solved, the lens undistorted, worldSize.
void ResetBoardSolve(CvxI* app, Pint cam, double worldSize);

struct BoardFit {
    double rms = 0;        // pixels, over every observation, as calibrateCamera reports it
    double focal = 0;      // pixels
    int observations = 0;  // compared
    int unsolved = 0;      // observations on a view without a solved pose
    int unmapped = 0;      // observations behind the camera or outside the lens
};

// Every observation against its board point projected through the solved
// pose, field of view and lens.
BoardFit ReprojectBoard(CvxI* app, Pint cam, const BoardTracks& tracks, int width, int height);

// Empty when a solved calibration stands: every observation on a solved
// view, in front of its camera and inside the lens, a finite positive focal
// length and finite lens terms, an RMS of at most kBoardMaxRms; otherwise
// what fails it. A solve that said
// it succeeded is judged by this, not by its own error.
constexpr double kBoardMaxRms = 1.0;  // pixels
std::string BoardCalibrationFault(CvxI* app, Pint cam, const BoardFit& fit);

}  // namespace corvex::test
