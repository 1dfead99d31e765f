/*
 * Finds and selects layers, runs and undoes a selection command, and turns a project into text, or
 * into bytes and back. toByteArray and createFromHandle mirror each other field by field, so a
 * change to one needs the same change in the other. The bytes can be kept in a process-wide cache
 * keyed by the project's address, which is why the destructor removes the entry. Selections are
 * held as layer ids, not pointers, so they keep no layer alive.
 */
#include "applib/flnt_project_manager.h"

#include <QDataStream>
#include <QIODevice>
#include <QStringDecoder>
#include <boost/make_shared.hpp>
#include <cmath>

FLNT_Layer::shared_ptr FLNT_SelectionManager::findLayer(std::uint32_t id, bool) const {
    for (const auto& l : root_.layers())
        if (l->id() == id) return l;
    return nullptr;
}

Foliant::LayerBase::shared_ptr FLNT_SelectionManager::layerFromID(const QString& idText) const {
    for (const auto& l : root_.layers())
        if (l->idText() == idText) return l;
    // Groups are tried after all layers, so a layer wins when both carry the same id text.
    for (const auto& g : root_.groups())
        if (g->idText() == idText) return g;
    return nullptr;
}

std::vector<FLNT_Layer::shared_ptr> FLNT_SelectionManager::layersRearToFront() const {
    return {root_.layers().rbegin(), root_.layers().rend()};
}

void FLNT_SelectionManager::selectLayer(std::uint32_t id, bool on) {
    if (on)
        selected_.insert(id);
    else
        selected_.erase(id);
}

void FLNT_ToolManager::setCurrentLayer(const FLNT_Layer::shared_ptr& layer, const Prm::Context& context,
                                       bool) {
    current_ = layer;
    context_ = context;
}

FLNT_SelectSelectionCommand::FLNT_SelectSelectionCommand(FLNT_ProjectManager& pm,
                                                         const FLNT_Layer::shared_ptr& layer,
                                                         const Prm::Context& context)
    : pm_(pm), layer_(layer) {
    setContext(context);
}

void FLNT_SelectSelectionCommand::execute() {
    FLNT_SelectionManager& s = pm_.selectionManager();
    // Copied before the clearing below, and anew on each run, so undo restores the selection as it
    // stood just before the latest execute.
    before_ = s.selectedLayers();
    s.vUnSelectAllLayers();
    if (layer_) s.selectLayer(layer_->id(), true);
}

void FLNT_SelectSelectionCommand::undo() {
    FLNT_SelectionManager& s = pm_.selectionManager();
    s.vUnSelectAllLayers();
    for (std::uint32_t id : before_) s.selectLayer(id, true);
}

namespace Fol {

std::shared_ptr<KQ::MeshTracking::ParameterSet> TrackingMeshes::mesh(const QUuid& id) const {
    auto it = meshes_.find(id);
    return it == meshes_.end() ? nullptr : it->second;
}

void TrackingMeshes::add(const std::shared_ptr<KQ::MeshTracking::ParameterSet>& mesh) {
    // Null is dropped, so a stored pointer can be followed without a check, as describe does; a
    // mesh with a known id replaces the old one.
    if (mesh) meshes_[mesh->uuid()] = mesh;
}

void TrackingMeshes::remove(const QUuid& id) { meshes_.erase(id); }

}  // namespace Fol

// Function statics are destroyed in the reverse order of their making. The call in the body
// initialises the cache's mutex and pointer before this constructor ends, without making a cache,
// so even a project held in a static is destroyed before them.
FLNT_ProjectManager::FLNT_ProjectManager()
    : scene_(boost::make_shared<KQ::Scene3DParameterSet>()),
      progress_(std::make_unique<FLNT_ProgressDialog>()),
      callbacks_(std::make_unique<KQ::Callbacks>()),
      tree_(QStringLiteral("project")) {
    // The cache is made to outlive every project made after this: the last of
    // them still finds it when it ends.
    projectsCache(false);
}

FLNT_ProjectManager::~FLNT_ProjectManager() {
    // The cache is keyed by address: an entry left behind would keep the
    // project's bytes for good and be found by a later project made there.
    if (Foliant::ProjectsCache* cache = projectsCache(false)) cache->forget(*this);
}

std::uint32_t FLNT_ProjectManager::playbackInPoint(bool) const { return in_; }
std::uint32_t FLNT_ProjectManager::playbackOutPoint(bool) const { return out_; }

void FLNT_ProjectManager::setPlaybackRange(std::uint32_t in, std::uint32_t out) {
    in_ = in;
    out_ = out;
}

QString FLNT_ProjectManager::describe() const {
    QString s = QStringLiteral("playback %1-%2 current %3\n").arg(in_).arg(out_).arg(Prm::toString(current_));
    s += scene_->describe();
    for (const auto& f : scene_->featureSets())
        s += QStringLiteral("features %1 mesh %2\n").arg(f->id()).arg(f->meshId().toString());
    for (const auto& l : selection_.layerRoot().layers()) {
        // Name, group and mesh go in through one arg call, which replaces its markers in a single
        // pass: a layer named "%4" stays as typed and does not swallow the mesh id.
        s += QStringLiteral("layer %1 \"%2\" group \"%3\" mesh %4\n")
                 .arg(l->id())
                 .arg(l->name(), l->parentGroupID(),
                      l->trackMesh() ? l->trackMesh()->uuid().toString() : QStringLiteral("none"));
        s += l->describe();
    }
    for (const auto& g : selection_.layerRoot().groups()) s += g->describe();
    s += QStringLiteral("tracking meshes %1\n").arg(meshes_.size());
    for (const auto& [id, mesh] : meshes_.all()) {
        s += QStringLiteral("mesh %1 faces %2\n").arg(id.toString()).arg(mesh->faces().size());
        s += mesh->describe();
    }
    return s;
}

namespace {

constexpr quint32 kProjectMagic = 0x564e5450;  // "VNTP"
constexpr quint32 kProjectVersion = 1;
// Names are at most this long; a count is never more than the bytes left.
constexpr qsizetype kMaxName = 4096;

void putText(QDataStream& out, const QString& s) { out << s.toUtf8(); }

// A name that is not UTF-8 is not ours: read, it would not write back the same.
bool getText(QDataStream& in, QString& s) {
    QByteArray b;
    in >> b;
    if (in.status() != QDataStream::Ok || b.size() > kMaxName) return false;
    // A null name and an empty one are written apart: keep which it was.
    if (b.isEmpty()) {
        s = b.isNull() ? QString() : QString(QLatin1String(""));
        return true;
    }
    // Stateless makes a sequence cut off at the end an error instead of something to be continued
    // by a later call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    s = utf8(b);
    return !utf8.hasError();
}

}  // namespace

QByteArray FLNT_ProjectManager::toByteArray(bool /*forHost*/) const {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Pinned here and in createFromHandle, so the encoding does not shift with the Qt library in
    // use.
    out.setVersion(QDataStream::Qt_6_0);
    // Five 4-byte numbers and one 8-byte double: 28 bytes. With the two counts, a project without
    // layers or groups takes 36.
    out << kProjectMagic << kProjectVersion << quint32(in_) << quint32(out_) << current_.time.toDouble()
        << quint32(selection_.trackingLayerID());
    const auto& layers = selection_.layerRoot().layers();
    out << quint32(layers.size());
    for (const auto& l : layers) {
        out << quint32(l->id());
        putText(out, l->name());
        putText(out, l->parentGroupID());
        out << bool(l->isMoving());
    }
    const auto& groups = selection_.layerRoot().groups();
    out << quint32(groups.size());
    for (const auto& g : groups) {
        out << quint32(g->id());
        putText(out, g->name());
    }
    return bytes;
}

std::shared_ptr<FLNT_ProjectManager> FLNT_ProjectManager::createFromHandle(const QByteArray& bytes) {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0, version = 0, first = 0, last = 0, count = 0, tracking = 0;
    double frame = 0.0;
    in >> magic >> version >> first >> last >> frame >> tracking;
    if (in.status() != QDataStream::Ok || magic != kProjectMagic || version != kProjectVersion)
        return nullptr;
    if (!std::isfinite(frame)) return nullptr;
    auto pm = std::make_shared<FLNT_ProjectManager>();
    pm->setPlaybackRange(first, last);
    pm->setCurrentFrame(Prm::Context::atFrame(frame));
    pm->selectionManager().setTrackingLayerID(tracking);
    // Each layer takes at least 13 bytes, each group 8: a count past what is
    // left is refused before anything is made.
    in >> count;
    // 13 is the id, two length prefixes of 4 bytes and the moving flag. The bound uses the size of
    // the whole array: 100 bytes let a count of at most 7 through, and the checks in the loop stop
    // one that is still too high.
    if (in.status() != QDataStream::Ok || count > quint64(bytes.size()) / 13) return nullptr;
    std::vector<FLNT_Layer::shared_ptr> layers;
    for (quint32 i = 0; i < count; ++i) {
        quint32 id = 0;
        QString name, group;
        quint8 moving = 0;
        in >> id;
        if (!getText(in, name) || !getText(in, group)) return nullptr;
        in >> moving;
        if (in.status() != QDataStream::Ok || moving > 1) return nullptr;
        auto l = boost::make_shared<FLNT_Layer>(id, name);
        l->setParentGroupID(group);
        l->setMoving(moving != 0);
        // Held back until all are read, since the bytes list the top layer first: for A, B, C the
        // loop below adds C, B, then A, which leaves A on top.
        layers.push_back(l);
    }
    // addLayer puts each on top: add from the bottom up.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        pm->selectionManager().layerRoot().addLayer(*it);
    in >> count;
    if (in.status() != QDataStream::Ok || count > quint64(bytes.size()) / 8) return nullptr;
    for (quint32 i = 0; i < count; ++i) {
        quint32 id = 0;
        QString name;
        in >> id;
        if (!getText(in, name)) return nullptr;
        pm->selectionManager().layerRoot().addGroup(boost::make_shared<Foliant::GroupLayer>(id, name));
    }
    // Leftover bytes are refused: a project must fill the array exactly.
    if (!in.atEnd()) return nullptr;
    return pm;
}

Foliant::ProjectsCache* FLNT_ProjectManager::projectsCache(bool create) {
    static std::mutex mutex;
    static std::unique_ptr<Foliant::ProjectsCache> cache;
    // This lock guards only the making of the cache; its contents have their own mutex. The
    // pointer stays owned here, and is null until some call passes create.
    std::lock_guard lock(mutex);
    if (!cache && create) cache = std::make_unique<Foliant::ProjectsCache>();
    return cache.get();
}

namespace Foliant {

void ProjectsCache::updateByBlob(const FLNT_ProjectManager& pm, const QByteArray& blob, int /*flags*/) {
    // Made before the lock is taken, so writing out a project does not hold up other users of the
    // cache.
    QByteArray bytes = blob.isEmpty() ? pm.toByteArray(true) : blob;
    std::lock_guard lock(mutex_);
    blobs_[&pm] = std::move(bytes);
}

QByteArray ProjectsCache::blob(const FLNT_ProjectManager& pm) const {
    std::lock_guard lock(mutex_);
    auto it = blobs_.find(&pm);
    // No entry gives an empty array. A stored one has bytes, since updateByBlob swaps an empty
    // blob for the project's own form.
    return it == blobs_.end() ? QByteArray() : it->second;
}

void ProjectsCache::forget(const FLNT_ProjectManager& pm) {
    std::lock_guard lock(mutex_);
    blobs_.erase(&pm);
}

std::size_t ProjectsCache::size() const {
    std::lock_guard lock(mutex_);
    return blobs_.size();
}

void ProjectsCache::clear() {
    std::lock_guard lock(mutex_);
    blobs_.clear();
}

}  // namespace Foliant
