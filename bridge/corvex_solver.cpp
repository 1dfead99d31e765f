#include "bridge/corvex_solver.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

#include "applib/flnt_exception.h"
#include "applib/flnt_project_manager.h"
#include "applib/product_settings.h"
#include "bridge/solve_manager.h"
#include "bridge/solve_results.h"
#include "bridge/static_values.h"
#include "engine/api/corvexlib_instance.h"
#include "engine/api/corvexlib_solver.h"

namespace Trivex {

namespace {

constexpr uint32_t kTrackPreProcessClipId = 4294967281u;  // -15 as an unsigned id

// Moves the solve-log edits into the solve's commands however the run ends.
struct MergeLogEdits {
    Nubo::CompositeCommand& into;
    Nubo::CompositeCommand& from;
    ~MergeLogEdits() { into.merge(from); }
};

QString solverText(const char* text, const char* disambiguation = nullptr, int n = -1) {
    return QCoreApplication::translate("3DCameraSolver", text, disambiguation, n);
}

}  // namespace

QString engineUserFolder() {
    static std::once_flag once;
    static QString folder;
    std::call_once(once, [] {
        folder = QDir::toNativeSeparators(Product::Settings::userFilesFolder(Product::registryName) +
                                          QStringLiteral("/Corvex"));
        QDir().mkpath(folder);
        // The environment is read by engine threads: it is written here once,
        // before the first solve starts any of them.
        setenv("CORVEX_USER_FOLDER", folder.toUtf8().constData(), 1);
    });
    return folder;
}

CorvexSolver::CorvexSolver(FLNT_ProjectManager& project, boost::shared_ptr<const FLNT_Clip> clip,
                           const SolveParameters& parameters, boost::shared_ptr<Nubo::CompositeCommand> commands,
                           Callbacks& callbacks)
    : SolverBase(project, std::move(clip), parameters, std::move(commands)), callbacks_(callbacks) {
    engineUserFolder();
}

CorvexSolver::~CorvexSolver() { allocator_.ids.clear(); }

bool CorvexSolver::init() {
    engineUserFolder();
    return CorvexLib::init();
}

Gavot::Matrix33 CorvexSolver::worldBasisFromSolver() const { return worldFromSolverBasis; }

Gavot::Matrix33 CorvexSolver::cameraBasisToSolver() const { return cameraToSolverBasis; }

const FLNT_Clip* CorvexSolver::trackingInputClip(bool allowPreProcessed) const {
    if (!allowPreProcessed || !clip_) return clip_.get();
    const boost::shared_ptr<const FLNT_Clip> pre =
        project_.trackPreProcessClips().preProcessClip(kTrackPreProcessClipId);
    if (pre && pre->needsPreProcessing()) return pre.get();
    return clip_.get();
}

bool CorvexSolver::solveAllFrames() {
    runEnd_ = CorvexLib::NoError;
    ownErrors_.clear();
    trackingClip_ = trackingInputClip(true);
    const bool alpha = !maskLayers_.empty() || !objectNames_.empty();
    const CorvexLib::VideoProperties video = getVideoProperties(project_, parameters_, alpha);
    CorvexLib::Config config = createConfig(parameters_);
    config.coordinateType = engineOption_;
    config.alphaMaskAlways = !maskLayers_.empty();
    for (const auto& entry : objectNames_) config.movingObjectAlphas.insert(entry.first);
    const bool threaded = SolveManager::useThreadedImageReaders();
    config.readOneFrameAtATime = !threaded;
    config.setRamCache = true;
    config.ramCacheGB = float(video.width) * float(video.height) * 0.1f / 1000000.0f;

    allocator_.nextId = 0;
    allocator_.ids.clear();
    const CorvexLib::PointTracks tracks = prematchedPoints(
        space_.width, space_.height, parameters_.frameRange.first, parameters_.frameRange.second,
        data_.trackedLayerPointsByFrame(), LayerPointNamesMap(), data_.layerPointNeighbours(), allocator_,
        [this](LayerId layer) { return objectID(layer); }, [](LayerId, LayerPointId) { return true; });

    const bool parallel = !threaded;
    CorvexLib::FrameCallback frames = [this, parallel](int frame, CorvexLib::FillVideoFrameRequest request) {
        return fillVideoFrame(frame, request, parallel);
    };
    const int first = int(parameters_.frameRange.first.time.toDouble());
    const int last = int(parameters_.frameRange.second.time.toDouble());

    MergeLogEdits merge{*commands_, callbacks_.solveOutputCommands()};
    const std::optional<CorvexLib::Solve> solve =
        CorvexLib::trackFrameRange(video, frames, config, first, last, tracks, callbacks_.callbacks());

    // Only a solve the engine finished is written: a cancelled or failed run
    // (also one that the engine still returned) leaves the project as it was.
    if (frameReadFailed_) {
        runEnd_ = CorvexLib::FrameUnavailable;
        return false;
    }
    if (!solve) {
        runEnd_ = project_.progressDialog().bCancelRequested() ? CorvexLib::Cancelled : CorvexLib::SolveFailed;
        return false;
    }
    if (solve->error != CorvexLib::NoError) {
        runEnd_ = solve->error;
        return false;
    }
    // A solve that left frames unsolved (an object tracked over part of the
    // shot) or solved the camera in pieces (across featureless frames or a
    // cut) is still the answer on the frames it solved: it is written there,
    // and the user is told which frames of what have no keys, and which
    // frames each piece of the camera (and of each object) holds.
    const std::vector<std::vector<CorvexLib::ValueRange>> pieces = solve->cameraPieceFrames();
    const bool solvedInPart = (solve->partial || !pieces.empty()) && !solve->cameraPath.empty() &&
                              !solve->points.empty() && solve->metrics.rmsError > 0.0;
    if (!solve->wasSuccess() && !solvedInPart) {
        runEnd_ = CorvexLib::SolveFailed;
        return false;
    }
    if (solve->partial) noteUnsolvedFrames(*solve, first, last);
    if (!pieces.empty()) notePieces(*solve, tracks);
    const CorvexData trackerData = setSolveResult(*solve);
    updateParameters(trackerData);
    return true;
}

std::list<SolveError> CorvexSolver::solverErrors() const {
    std::list<SolveError> all = callbacks_.solverErrors();
    all.insert(all.end(), ownErrors_.begin(), ownErrors_.end());
    return all;
}

void CorvexSolver::noteUnsolvedFrames(const CorvexLib::Solve& solve, int first, int last) {
    // One warning per camera or object, naming the frames of the range it has no pose on.
    using Path = std::map<int, Transform>;
    auto missing = [first, last](const Path& path) {
        std::map<int, int> unsolved;
        for (int f = first; f <= last; f++)
            if (!path.count(f)) unsolved[f] = 0;
        return unsolved;
    };
    auto note = [this](const QString& what, const std::map<int, int>& unsolved) {
        if (unsolved.empty()) return;
        const QString frames =
            QString::fromStdString(CorvexLib::frameRangesToString(CorvexLib::valueMapToRanges(unsolved)));
        ownErrors_.emplace_back(
            false, solverText("%1: %2 not solved; no keys are written there.").arg(what, frames), QString());
    };
    // Whether the frames on either side share one solve the engine says
    // (notePieces).
    note(solverText("The camera"), missing(solve.cameraPath));
    std::map<uint32_t, QString> objects(objectNames_.begin(), objectNames_.end());
    const Path none;
    for (const auto& [id, name] : objects) {
        const auto path = solve.objectPaths.find(id);
        const Foliant::LayerBase::shared_ptr layer = project_.selectionManager().layerFromID(name);
        note(solverText("Moving object %1").arg(layer && !layer->name().isEmpty() ? layer->name() : name),
             missing(path == solve.objectPaths.end() ? none : path->second));
    }
}

void CorvexSolver::notePieces(const CorvexLib::Solve& solve, const CorvexLib::PointTracks& tracks) {
    ownErrors_.emplace_back(false, cameraPiecesWarning(solve, tracks), QString());
    const std::map<uint32_t, QString> objects(objectNames_.begin(), objectNames_.end());
    for (const auto& [id, name] : objects) {
        const std::vector<std::vector<CorvexLib::ValueRange>> pieces = solve.objectPieceFrames(id);
        if (pieces.empty()) continue;
        QStringList frames;
        for (const std::vector<CorvexLib::ValueRange>& piece : pieces)
            frames << QString::fromStdString(CorvexLib::frameRangesToString(piece));
        const Foliant::LayerBase::shared_ptr layer = project_.selectionManager().layerFromID(name);
        ownErrors_.emplace_back(
            false,
            solverText("Moving object %1 is solved in %2 pieces, each in the coordinates of the camera's "
                       "piece: %3. Its path jumps from one piece to the next.")
                .arg(layer && !layer->name().isEmpty() ? layer->name() : name, QString::number(pieces.size()),
                     frames.join(QStringLiteral("; "))),
            QString());
    }
}

QString cameraPiecesWarning(const CorvexLib::Solve& solve, const CorvexLib::PointTracks& tracks) {
    QStringList frames;
    for (const std::vector<CorvexLib::ValueRange>& piece : solve.cameraPieceFrames())
        frames << QString::fromStdString(CorvexLib::frameRangesToString(piece));
    // A host's layer tracked over a cut is keyed on both sides; the engine
    // solves each of its points in one piece (its tracker slid onto the next
    // shot, or onto a corner of it alike), so it ties nothing, and "nothing
    // tracked" would not be true.
    constexpr uint32_t kStaticScene = 0;
    int spanning = 0;
    if (const auto points = tracks.find(kStaticScene); points != tracks.end())
        for (const auto& [id, point] : points->second) {
            std::set<int32_t> pieces;
            for (const auto& [f, key] : point.second)
                if (const auto at = solve.cameraPieces.find(f); at != solve.cameraPieces.end())
                    pieces.insert(at->second);
            spanning += pieces.size() > 1;
        }
    const QString joins =
        spanning == 0 ? solverText("Nothing tracked joins them")
                      : solverText(
                            "%n of the host's tracks are keyed on more than one of them, yet none joins "
                            "them: each track's point is solved in one piece's coordinates",
                            nullptr, spanning);
    return solverText(
               "The camera is solved in %1 pieces, each in coordinates of its own: %2. "
               "%3: the camera's path jumps from one piece to "
               "the next, and each piece's points fit its own frames only.")
        .arg(QString::number(frames.size()), frames.join(QStringLiteral("; ")), joins);
}

CorvexData CorvexSolver::setSolveResult(const CorvexLib::Solve& solve) {
    data_.clearOutput();
    if (!camera_) createCamera(false);
    addSolveParameterUpdates(solve, *scene_, *camera_, commands_);
    CorvexData trackerData;
    trackerData.trackerSize = 0.02;
    trackerData.trackerAspect = 1.0;
    trackerData.version = 1;
    setSolveDataOutput(solve, allocator_, parameters_, data_, trackerData);
    return trackerData;
}

void CorvexSolver::updateParameters(const CorvexData& trackerData) {
    const std::vector<Prm::Context> frames = data_.cameraFrames();
    if (!frames.empty()) SolverBase::updateParameters(frames.front());
    trackerData.saveToParam(project_, *commands_);
}

bool CorvexSolver::fillVideoFrame(int frame, CorvexLib::FillVideoFrameRequest request, bool parallel) {
    auto fail = [this] {
        project_.progressDialog().setCancelStatus(true, true, true);
        return false;
    };
    // The first failure of the run is reported; every later request gives up at once.
    auto report = [this](const std::string& text) {
        if (frameReadFailed_.exchange(true)) return;
        if (callbacks_.callbacks().errorReporting)
            callbacks_.callbacks().errorReporting(CorvexLib::FrameUnavailable, text);
    };
    // Called on the engine's frame threads: nothing may leave it.
    try {
        if (frameReadFailed_) return fail();
        const FLNT_Clip* clip = trackingClip_ ? trackingClip_ : clip_.get();
        if (!clip) {
            report("Failed to read frame " + std::to_string(frame) + ": no clip");
            return fail();
        }
        // The engine's buffers are sized by the clip the solve parameters
        // name; frames of any other size would be written past them.
        if ((request.width != 0 || request.height != 0) &&
            (request.width != space_.width || request.height != space_.height)) {
            report("The solve asks for frame " + std::to_string(frame) + " at " +
                   std::to_string(request.width) + " x " + std::to_string(request.height) + ", but clip " +
                   clip->name().toStdString() + " is " + std::to_string(space_.width) + " x " +
                   std::to_string(space_.height) + ": the solve's clip is another");
            return fail();
        }
        Nubo::detail::CrnImage_Ptr image;
        try {
            int status = 0;
            image = clip->getImage(Prm::Context(Prm::Time::fromDouble(frame), Prm::View::defaultViewId(), 3),
                                   status, 0);
        } catch (const FLNT_Exception& e) {
            report(e.messageUtf8());
            return fail();
        }
        if (!image) {
            report("Failed to read frame " + std::to_string(frame) + " from clip " +
                   clip->name().toStdString());
            return fail();
        }
        if (image->width != space_.width || image->height != space_.height) {
            report("Frame " + std::to_string(frame) + " of clip " + clip->name().toStdString() + " is " +
                   std::to_string(image->width) + " x " + std::to_string(image->height) +
                   ", not the clip's " + std::to_string(space_.width) + " x " +
                   std::to_string(space_.height));
            return fail();
        }
        if (!request.pixels || !rgbSourceToUInt8RGBBuffer(*image, request.pixels, parallel)) return false;
        if ((!maskLayers_.empty() || !objectNames_.empty()) && request.wantAlpha) {
            const Nubo::detail::CrnImage_Ptr matte = getCombinedMattes(
                Prm::Context(Prm::Time::fromDouble(frame), Prm::View::defaultViewId(), 3), parallel);
            if (!request.alpha) return true;
            if (!matte) {
                // No layer covers this frame: all background, the matte's own
                // fill. The engine's plane comes uninitialised, so leaving it
                // would mask (or give to an object) whatever it happened to hold.
                std::fill(request.alpha,
                          request.alpha + std::size_t(space_.width) * std::size_t(space_.height),
                          uint8_t(255));
                return true;
            }
            return greyscaleSourceToAlphaBuffer(*matte, request.alpha, parallel);
        }
        return true;
    } catch (const FLNT_Exception& e) {
        report(e.messageUtf8());
    } catch (const std::exception& e) {
        report("Failed to read frame " + std::to_string(frame) + ": " + e.what());
    } catch (...) {
        report("Failed to read frame " + std::to_string(frame) +
               ": an exception that is not a std::exception");
    }
    return fail();
}

bool CorvexSolver::rgbSourceToUInt8RGBBuffer(const Crn_Image& source, uint8_t* buffer, bool parallel) const {
    if (source.type != CRN_UINT8 && source.type != CRN_UINT16 && source.type != CRN_FLOAT) return false;
    if (source.format != CRN_RGB && source.format != CRN_RGBA) return false;
    if (!buffer || source.width != space_.width || source.height != space_.height) return false;
    const std::size_t stride = crn_image_min_stride(CRN_RGB, CRN_UINT8, source.width, 4);
    Crn_Image target;
    if (!crn_image_form_gen(&target, CRN_RGB, CRN_UINT8, source.width, source.height, stride, buffer,
                            stride * std::size_t(source.height)))
        return false;
    const int H = source.height;
    forEachRow(H, parallel, [&](int r) {
        // The engine's block runs bottom row first.
        unsigned char* row = crn_image_get_pixptr(&target, H - 1 - r, 0);
        Crn_Pixel in, out;
        for (int c = 0; c < source.width; c++) {
            crn_image_get_pix(&source, r, c, &in);
            crn_image_convert_pixel(&in, &out, CRN_RGB, CRN_UINT8);
            row[3 * c] = static_cast<unsigned char>(out.channel[2]);
            row[3 * c + 1] = static_cast<unsigned char>(out.channel[1]);
            row[3 * c + 2] = static_cast<unsigned char>(out.channel[0]);
        }
    });
    return true;
}

bool CorvexSolver::greyscaleSourceToAlphaBuffer(const Crn_Image& source, uint8_t* buffer, bool parallel) const {
    if (!buffer || source.format != CRN_GREY || source.type != CRN_UINT8) return false;
    if (source.width != space_.width || source.height != space_.height) return false;
    const int H = source.height, W = source.width;
    // The engine's alpha plane runs top row first, as the clip's images do
    // (only its colour block is stored bottom row first).
    forEachRow(H, parallel, [&](int r) {
        const unsigned char* in = crn_image_row(&source, r);
        std::copy(in, in + W, buffer + std::size_t(r) * std::size_t(W));
    });
    return true;
}

}  // namespace Trivex
