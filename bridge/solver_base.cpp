/*
 * Holds the common steps of a camera solve, from preparing layers to writing the result as
 * commands into one composite supplied by the caller. processLayers, setMasks and setMovingLayers
 * gather the input, runSolve clears old output and calls solveAllFrames, and createCamera followed
 * by updateParameters turns the output into project changes. The object ids assigned in
 * setMovingLayers link the stages: they label pixels in getCombinedMattes and are passed on by
 * updateParameters. Without a camera from createCamera, updateParameters does nothing.
 */
#include "bridge/solver_base.h"

#include <stdexcept>

#include <QCoreApplication>
#include <boost/make_shared.hpp>

#include "applib/flnt_project_manager.h"
#include "applib/foliant_commands.h"
#include "applib/nubo_logger.h"

namespace Trivex {

QString SolverBase::Error::userMessage() const {
    switch (code) {
    case CorvexLib::NoError:
        return QCoreApplication::translate("3DCameraSolver", "No error");
    case CorvexLib::ProjectFileError:
        return QCoreApplication::translate("3DCameraSolver", "Error processing Corvex project file.\n");
    case CorvexLib::SilentError:
        return QString();
    case CorvexLib::LocaleError:
        return QCoreApplication::translate("3DCameraSolver", "Failed to set the current locale.");
    case CorvexLib::ProjectError:
        return QCoreApplication::translate("3DCameraSolver", "Error with corvex project.");
    case CorvexLib::FrameUnavailable:
        return QCoreApplication::translate("3DCameraSolver", "Failed to get a frame.");
    default:
        // SolveFailed carries the engine's own summary in message; the rest say no more.
        return QCoreApplication::translate("3DCameraSolver", "Error");
    }
}

namespace {

const char* const kNullCommands = "Solve Commands cannot be null";

KQ::NormalizedSpace spaceOf(const boost::shared_ptr<const FLNT_Clip>& clip) {
    if (!clip) return KQ::NormalizedSpace();
    return KQ::NormalizedSpace(clip->baseInfo().width, clip->baseInfo().height);
}

}  // namespace

// space_ is computed from the member clip_, since the parameter has been moved from by then.
// Members are initialised in the order the class declares them, so clip_ must stay declared before
// space_.
SolverBase::SolverBase(FLNT_ProjectManager& project, boost::shared_ptr<const FLNT_Clip> clip,
                       const SolveParameters& parameters, boost::shared_ptr<Nubo::CompositeCommand> commands)
    : project_(project),
      clip_(std::move(clip)),
      space_(spaceOf(clip_)),
      scene_(&project.scene3D()),
      commands_(std::move(commands)),
      parameters_(parameters) {
    if (!commands_) throw std::invalid_argument(kNullCommands);
}

SolverBase::~SolverBase() = default;

uint32_t SolverBase::objectID(LayerId layer) const {
    const auto it = layerObjectIds_.find(layer);
    return it != layerObjectIds_.end() ? it->second : 0;
}

void SolverBase::processLayers(const std::vector<boost::shared_ptr<FLNT_Layer>>& tracked,
                               const std::vector<boost::shared_ptr<FLNT_Layer>>& moving) {
    // Done before the early return, so a call with two empty lists still drops the points of an
    // earlier call. That return also keeps the division below from seeing zero layers.
    data_.clearTrackedPoints();
    if (tracked.empty() && moving.empty()) return;
    FLNT_ProgressDialog& dialog = project_.progressDialog();
    dialog.setMessage(QCoreApplication::translate("3DCameraSolver", "Pre-processing layers"));
    dialog.setFraction(0);
    const float step = 1.0f / float(tracked.size() + moving.size());
    float fraction = 0;
    // A null layer is skipped but still counted, so the bar reaches its end: 3 tracked layers and
    // 1 moving layer advance it by 0.25 each.
    auto one = [&](const boost::shared_ptr<FLNT_Layer>& layer, bool reportMissing) {
        if (layer)
            data_.processLayer(reportMissing, parameters_.frameRange, project_, space_, *layer, *commands_);
        fraction += step;
        dialog.setFraction(fraction);
    };
    for (const auto& layer : tracked) one(layer, true);
    for (const auto& layer : moving) one(layer, false);
    dialog.setFraction(0);
}

// Adds to the masks already set and keeps ids, not layers, which is why getMask looks each one up
// again.
void SolverBase::setMasks(const std::vector<boost::shared_ptr<const FLNT_Layer>>& masks) {
    for (const auto& layer : masks)
        if (layer) maskLayers_.insert(LayerId(*layer));
}

void SolverBase::setMovingLayers(const std::vector<boost::shared_ptr<FLNT_Layer>>& moving) {
    assignObjectIDsToMovingLayers(moving, objectNames_, layerObjectIds_);
    // Refused before the engine runs: a solve whose object path has nowhere to go.
    requireObjectCarriers(project_, objectNames_, layerObjectIds_);
}

bool SolverBase::runSolve() {
    data_.clearOutput();
    return solveAllFrames();
}

// An existing camera is reused without any command unless fresh is set. Otherwise a new camera 0
// is made, and an existing one is removed first.
void SolverBase::createCamera(bool fresh) {
    if (!commands_) throw std::invalid_argument(kNullCommands);
    const boost::shared_ptr<KQ::Camera3DParameterSet> existing = scene_->cameraParameters(0);
    if (existing && !fresh) {
        camera_ = existing;
        return;
    }
    if (existing) {
        const auto removal =
            boost::make_shared<Foliant::AddRemoveCamera3DCommand>(project_, *scene_, existing, 0, false);
        // The removal goes in ahead of the addition because both concern camera 0; in the reverse
        // order the new camera would meet the old one still in place.
        commands_->push_back(removal);
        cameraCommands_.push_back(removal);
    }
    const auto camera = boost::make_shared<KQ::Camera3DParameterSet>(0);
    const auto addition = boost::make_shared<Foliant::AddRemoveCamera3DCommand>(project_, *scene_, camera, 0, true);
    camera_ = camera;
    // A set made by code starts locked against the user's edits.
    camera_->setLocked(false);
    commands_->push_back(addition);
    cameraCommands_.push_back(addition);
}

// The info points into this solver's maps, so it must not outlive the solver. Its scale is worked
// out for the given context.
SolverToParameterInfo SolverBase::createSolverToParamInfo(const Prm::Context& context) const {
    SolverToParameterInfo info;
    info.layerObjectIds = &layerObjectIds_;
    info.objectNames = &objectNames_;
    info.referenceContext = context;
    info.worldBasis = worldBasisFromSolver();
    info.cameraBasis = cameraBasisToSolver();
    info.scale = calculateNormalisation(data_, context, layerObjectIds_);
    return info;
}

void SolverBase::updateParameters(const Prm::Context& context) {
    if (!camera_) return;
    // The project may have lost an object's layer or group since the run began:
    // the writer would skip that path and the rest would pass for the solve.
    requireObjectCarriers(project_, objectNames_, layerObjectIds_);
    const SolverToParameterInfo info = createSolverToParamInfo(context);
    addParameterUpdates(data_, parameters_, info, project_, *scene_, *camera_, *commands_);
    commands_->push_back(boost::make_shared<Foliant::StoreSolveInputCommand>(project_));
}

// Returns one grey image of the clip's size: 255 where no matte bit is set, 0 under a mask,
// otherwise the object's id. It is null when no layer gives a usable matte, so a caller must test
// for that.
Nubo::detail::CrnImage_Ptr SolverBase::getCombinedMattes(const Prm::Context& context, bool parallel) const {
    Nubo::detail::CrnImage_Ptr result;
    if (maskLayers_.empty() && layerObjectIds_.empty()) return result;
    const FLNT_FrameManager& frames = project_.frameManager();
    // Rear to front matters, as later layers overwrite earlier ones: where object 2 lies in front
    // of a mask the pixel is 2, and with the mask in front it is 0.
    for (const FLNT_Layer::shared_ptr& layer : project_.selectionManager().layersRearToFront()) {
        const LayerId id(*layer);
        const bool mask = maskLayers_.count(id) != 0;
        const auto object = layerObjectIds_.find(id);
        if (!mask && object == layerObjectIds_.end()) continue;
        Nubo::detail::CrnImage_Ptr matte = layer->matte().image(context, 1, 3, 1);
        if (!matte) continue;
        // The engine's alpha plane is the clip's frame size: a matte of any
        // other size would be read past or misplaced.
        if (matte->width != space_.width || matte->height != space_.height || matte->type != CRN_BIT) {
            Nubo::Logger::logger().log(
                Core::LoggerBase::Warning,
                QStringLiteral("Camera Solve: matte of layer %1 is %2 x %3, not the clip's %4 x %5; left out")
                    .arg(layer->id())
                    .arg(matte->width)
                    .arg(matte->height)
                    .arg(space_.width)
                    .arg(space_.height)
                    .toStdString());
            continue;
        }
        // The request's image is the layer's own copy, so inverting it leaves the layer alone.
        if (mask && layer->invertMatte().staticValue(Prm::View::defaultViewId())) crn_image_invert(matte.get());
        if (!result) {
            result = frames.createImage(CRN_GREY, CRN_UINT8, matte->width, matte->height);
            if (!result) return result;
            crn_image_fill(result.get(), 255);
        }
        // A layer that is both mask and moving object counts as a mask. An object id is cut to its
        // low byte to fit the 8-bit pixel.
        const unsigned char value = mask ? 0 : static_cast<unsigned char>(object->second & 0xFF);
        const Crn_Image& m = *matte;
        Crn_Image& out = *result;
        // Rows can run in parallel because each call writes its own row and only reads the matte.
        // Layers still follow one another, which keeps the overwriting order.
        forEachRow(m.height, parallel, [&](int r) {
            unsigned char* row = crn_image_row(&out, r);
            for (int c = 0; c < m.width; c++)
                if (crn_image_get_bit(&m, r, c)) row[c] = value;
        });
    }
    return result;
}

// Joins the mattes of the mask layers. Their order does not matter, since OR gives the same result
// either way, and a layer that is gone or has no matte is passed over. The result is null if no
// matte was found or no image could be had.
Nubo::detail::CrnImage_Ptr SolverBase::getMask(const Prm::Context& context) const {
    Nubo::detail::CrnImage_Ptr result;
    for (const LayerId id : maskLayers_) {
        const FLNT_Layer::shared_ptr layer = project_.selectionManager().findLayer(id.value, false);
        if (!layer) continue;
        const Nubo::detail::CrnImage_Ptr matte = layer->matte().image(context, 1, 3, 1);
        if (!matte) continue;
        if (!result) {
            // The first matte is copied, not used directly, because later mattes are ORed into
            // this image; it also sets the format and size.
            result = project_.frameManager().getTempImage(matte->format, matte->type, matte->width, matte->height);
            if (!result) return result;
            KQ::CrnThreaded::copy(project_.callbacks().numProcessors(), *matte, *result);
        } else {
            crn_image_or(result.get(), matte.get());
        }
    }
    return result;
}

}  // namespace Trivex
