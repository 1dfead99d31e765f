// The bridge's demo: one solve request through the application model on a
// rendered orbit. The project gets a memory clip of the orbit and a layer
// tracking some of its points; the solve manager runs the engine on a worker
// thread; the commands it hands back are executed, judged against the truth
// and undone.
//
// Usage: trivex_demo [width height frames]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QCoreApplication>

#include "applib/product_settings.h"
#include "bridge/demo/orbit_project.h"
#include "bridge/solve_manager.h"

int main(int argc, char** argv) {
    trivexdemo::OrbitOptions options;
    // Exactly three arguments replace the defaults; with any other count the demo renders 60
    // frames of 641 x 361.
    if (argc == 4) {
        options.width = std::atoi(argv[1]);
        options.height = std::atoi(argv[2]);
        options.frames = std::atoi(argv[3]);
    }
    std::error_code folderError;
    // The error_code overloads report through folderError instead of throwing. The folder is
    // created only when the temporary path was found, so the first error is the one printed. A
    // folder that already exists is no error.
    const std::filesystem::path home = std::filesystem::temp_directory_path(folderError) / "trivex-demo";
    if (!folderError) std::filesystem::create_directories(home, folderError);
    if (folderError) {
        std::fprintf(stderr, "no folder for the demo's files under TMPDIR: %s\n",
                     folderError.message().c_str());
        return 1;
    }
    Product::Settings::setUserFilesFolder(QString::fromStdString(home.string()));

    Trivex::SolveManager& manager = Trivex::SolveManager::instance();
    // Has to come before buildOrbitProject, which needs the engine started.
    if (!manager.init()) {
        std::fprintf(stderr, "the engine library is not usable on this machine\n");
        return 1;
    }
    trivexdemo::OrbitProject orbit;
    std::string error;
    if (!trivexdemo::buildOrbitProject(options, orbit, &error)) {
        std::fprintf(stderr, "could not build the orbit project: %s\n", error.c_str());
        return 1;
    }
    std::printf("clip: %d x %d, %d frames; layer of %zu tracked points\n", options.width, options.height,
                options.frames, orbit.tracked.size());
    // Taken before any command runs, as the state that undo has to bring back.
    const QString before = orbit.project->describe();

    QString status, failure;
    Nubo::CompositeCommandMPtr result;
    // The lambda writes to main's locals by reference, and they are read straight after
    // startSolver with no wait in between. The signal therefore has to have been delivered by the
    // time that call returns.
    QObject::connect(&manager, &Trivex::SolveManager::solverCompleted,
                     [&](QString s, Nubo::CompositeCommandMPtr change, QString, QString message) {
                         status = s;
                         result = change;
                         failure = message;
                     });
    auto commands = boost::make_shared<Nubo::CompositeCommand>(QStringLiteral("Camera Solve"));
    manager.startSolver(orbit.clip, trivexdemo::orbitMaterials(orbit, commands));
    std::printf("status: %s\n", status.toStdString().c_str());
    if (!failure.isEmpty()) std::printf("failure message: %s\n", failure.toStdString().c_str());
    // Without a command there is nothing to execute, measure or undo.
    if (!result) return 1;
    std::printf("commands made: %zu\n", result->size());

    // Executed through the project's command manager, not directly, so that the undo below can
    // take the whole composite back in one step.
    orbit.project->commandManager().execute(result);
    const auto camera = orbit.project->scene3D().cameraParameters(0);
    if (camera) {
        std::printf("camera: %zu position keys, focal length %.3f mm\n",
                    camera->position().parameter().keys().size(),
                    double(camera->focalLength().staticValue()));
        std::printf("camera centres within %.3g of the scene size of the truth\n",
                    trivexdemo::cameraCentreError(orbit));
        std::printf("layer points reprojected within %.3f px of their tracks\n",
                    trivexdemo::layerReprojectionError(orbit));
    }
    std::printf("solve error %.3f px\n", double(orbit.project->scene3D().solveError().staticValue()));
    // The measurements above read the solved project, so they have to come before this.
    orbit.project->commandManager().undo();
    std::printf("undo restores the project: %s\n", orbit.project->describe() == before ? "yes" : "no");
    std::filesystem::remove_all(home, folderError);
    // The solve status alone decides the exit code here; the reprojection figures and the undo
    // comparison are printed but do not change it.
    return status == Trivex::SolveManager::SolveStatus::Success ? 0 : 1;
}
