// Shows what the engine can do today: fills a scene store with records of
// several value types, makes and undoes one edit, writes the store as a
// node-table file, reads it back and prints it path by path.

#include <cstdio>
#include <string>

#include "engine/platform/rstring.h"
#include "engine/platform/transform.h"
#include "engine/scenedb/scene.h"

static void Fill(Scene& scene) {
    // Building the document is not an undoable user action.
    UndoSuspender quiet(&scene);
    for (int c = 0; c < 3; ++c) scene.Sprout(c);
    scene.Sprout(0, 0);
    scene.SetS("demo shot", 0, 0, 0);
    scene.SetI(1920, 0, 0, 1);
    scene.SetD(23.976, 0, 0, 2);
    scene.SetV(Vector(1.5, -2.0, 10.0), 0, 0, 3);
    Transform xf(1.0);
    xf.SetOffset(Vector(0.0, 0.0, 5.0));
    scene.Set(7, &xf, sizeof xf, 0, 0, 4);
    scene.SetRUID(0x0123456789ABCDEFll, 0, 0, 5);
    PoinT p0{0.25, -0.5};
    scene.SetList(13, &p0, sizeof p0, 1);
    for (int i = 0; i < 4; ++i) scene.SetP(PoinT{0.1 * i, -0.1 * i}, 1, i);
    scene.SetS("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", 2);
}

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : "/tmp/corvex_demo.cxi";

    Scene scene;
    Fill(scene);

    scene.Begin();
    scene.SetI(3840, 0, 0, 1);
    scene.Accept("Change width");
    std::printf("after the edit the width is %d; ", scene.GetI(0, 0, 1));
    scene.UndoScene(0);
    std::printf("after undo it is %d\n", scene.GetI(0, 0, 1));

    if (!scene.Save(path.c_str())) {
        std::fprintf(stderr, "save failed: %s\n", save_error_message);
        return 1;
    }
    Scene back;
    if (!back.Load(path.c_str())) {
        std::fprintf(stderr, "load failed: %s\n", load_error_message);
        return 1;
    }
    RString a = scene.DumpText(), b = back.DumpText();
    std::printf("scene store written to %s and read back:\n%s", path.c_str(), (const char*)b);
    std::printf("stored and reloaded stores %s\n", a.Cmp(b) == 0 ? "agree" : "DIFFER");
    return a.Cmp(b) == 0 ? 0 : 1;
}
