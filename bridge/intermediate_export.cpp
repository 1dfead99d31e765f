#include "bridge/intermediate_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <string>

#include "applib/flnt_clip.h"
#include "bridge/solve_parameters.h"
#include "engine/api/corvexlib_writer.h"

namespace Trivex {

namespace {

const char kSolveFailure[] = "The Corvex intermediate file could not be stored.";
const char kTrackersFailure[] = "The Corvex intermediate file could not be stored";

std::string pathOf(const QTemporaryFile& file) { return file.fileName().toUtf8().toStdString(); }

// A time that truncates to an int frame; any other (no number, infinite, past
// the int range) has no frame for the writer.
bool frameOf(double t, int& frame) {
    if (!(t > -2147483649.0 && t < 2147483648.0)) return false;
    frame = static_cast<int>(t);
    return true;
}

void exportInto(CorvexLib::Writer& writer, const Prm::ContextRange& range, const QTemporaryFile& file,
                const char* failure) {
    const double from = range.first.time.toDouble(), to = range.second.time.toDouble();
    int first = 0, last = 0;
    if (!frameOf(from, first) || !frameOf(to, last))
        throw std::runtime_error(
            "Invalid frame range for the Corvex intermediate file: " + std::to_string(from) + " to " +
            std::to_string(to) + " holds no frame numbers.");
    if (!writer.exportCorvexProject(first, last, pathOf(file))) throw std::runtime_error(failure);
}

}  // namespace

void prepareTemporaryFile(QTemporaryFile& file) {
    if (file.isOpen()) return;
    // Qt names no folder for a TMPDIR that does not exist, and a file in its
    // place takes no temporary: like the C library, fall back to /tmp.
    QString folder = QDir::tempPath();
    const QFileInfo named(folder);
    if (folder.isEmpty() || !named.isDir() || !named.isWritable()) folder = QStringLiteral("/tmp");
    folder = QDir::toNativeSeparators(folder);
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    file.setFileTemplate(folder + QStringLiteral("CXItemp.XXXXXX.cxi"));
    if (!file.open())
        throw std::runtime_error("Could not open a temporary file <" + pathOf(file) + ">");
    // The scene may hold the user's work: no one else may read it while it exists.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.close();
}

QByteArray readTemporaryFile(QTemporaryFile& file, const char* failure) {
    // Read by name: the scene writer replaces the file, so the handle the
    // temporary file keeps still names the empty reservation.
    QFile written(file.fileName());
    if (!written.open(QIODevice::ReadOnly)) throw std::runtime_error(failure);
    const QByteArray bytes = written.readAll();
    written.close();
    // An empty file is no scene: never handed back as an export.
    if (bytes.isEmpty()) throw std::runtime_error(failure);
    return bytes;
}

QByteArray exportCorvexSolve(const CorvexLib::PointTracks& tracks, const CorvexLib::Solve& solve,
                             const std::vector<CorvexMesh>& meshes, const Prm::ContextRange& range) {
    QTemporaryFile file;
    prepareTemporaryFile(file);
    CorvexLib::Writer writer;
    writer.addTrackersFromPointTracks(tracks, 1.0);
    writer.setSolveData(solve);
    for (const CorvexMesh& m : meshes) writer.addStaticMesh(m.name, m.pose, m.scale, m.mesh, m.objectId);
    exportInto(writer, range, file, kSolveFailure);
    return readTemporaryFile(file, kSolveFailure);
}

QByteArray exportCorvexTrackers(const CorvexLib::Config& config, const CorvexLib::PointTracks& tracks,
                                const Prm::ContextRange& range, const FLNT_Clip& clip) {
    (void)config;
    QTemporaryFile file;
    prepareTemporaryFile(file);
    const CorvexLib::VideoProperties video = clipVideoProperties(
        clip, range, false, clip.baseInfo().sensorWidthMM, clip.baseInfo().sensorHeightMM);
    CorvexLib::Writer writer;
    writer.setVideoProperties(video);
    writer.addTrackersFromPointTracks(tracks, 1.0);
    exportInto(writer, range, file, kTrackersFailure);
    return readTemporaryFile(file, kTrackersFailure);
}

}  // namespace Trivex
