// Scripts through the scene bindings: a text that parses is run with the
// wrappers installed on a scene holding a record in every item class, so
// members, methods and attribute writes of every binding meet any value. As
// in the evaluator's own target, loops and function definitions are left out
// so that every run ends. Each input's changes to the scene are taken back.
//
// Scripts may reach the world outside the process: files, folders, the
// network, other processes, the preferences file. Texts that name any of
// those calls are left out (by word, in any case, and with them names made
// at run time with "$"), and the process works in a scratch folder of its
// own, removed at its end, for whatever another call may leave behind.

#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/bindings/scene_bindings.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/parse_driver.h"
#include "fuzz/fuzz_support.h"

namespace {

// Lower-case parts of the names of the calls that touch the outside.
constexpr const char* kOutsideWords[] = {
    "save",      "write", "export",  "import",    "open",   "read",    "load",   "file",
    "directory", "http",  "browser", "shutdown",  "upload", "explode", "script", "mru",
    "viewshift", "uvmap", "unwrap",  "txcompute", "render", "disk",    "folder", "$",
};
// The statements that could run without end.
constexpr const char* kLoopWords[] = {"for", "while", "function"};

bool Word(unsigned char c) { return std::isalnum(c) || c == '_'; }

bool LeftOut(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : kOutsideWords)
        if (text.find(word) != std::string::npos) return true;
    for (const std::string word : kLoopWords)
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
            const size_t end = at + word.size();
            if ((at == 0 || !Word(text[at - 1])) && (end == text.size() || !Word(text[end]))) return true;
        }
    return false;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("members.fzl",
              "o = Obj[1] r = o.nm o.weight = -1 t = Trk[1] t.gain = [1, 2] s = Shot[1] "
              "w = s.width m = Mesh[1] n = #m.vtx v = m.vtx[1]");
    seeds.Add("lists.fzl",
              "c = #Cam x = Cam[1] y = Obj[\"nope\"] z = Trk[0] q = Trk[#Trk + 1] l = Lite[1] "
              "e = Extra[1] f = Flex[1] u = Curve[1] p = Phase[1] k = Note[1]");
    seeds.Add("methods.fzl",
              "Scene.Solve() Obj[1].ClearSolveTrans() r = Mesh[1].Intersect([0, 0, 5], [0, 0, -1]) "
              "Trk[1].SetKey(3, [0.2, 0.1])");
    seeds.Add("deletes.fzl", "delete Trk[1] delete Mesh[1] n = #Trk t = Trk[1] t.nm = \"x\"");
    seeds.Add("prefs.fzl", "p = Pref[1] v = p.value p.value = 1e308 c = ColorPref[1] c.color = -1");
}

// The process works in a scratch folder of its own, removed when it ends.
void WorkInScratch() {
    static const bool done = [] {
        if (chdir(corvex::fuzz::ScratchFolder().c_str()) != 0) {
            std::perror("scratch folder");
            std::abort();
        }
        return true;
    }();
    (void)done;
}

CvxI* SceneApp() {
    static CvxI* app = [] {
        CvxI* a = corvex::fuzz::ProcessApp(false);
        corvex::fuzz::BuildEveryClassScene(*a);
        return a;
    }();
    return app;
}

}  // namespace

// A frame queue keeps a frame in arrays as long as the frame's number, and a
// shot has an image (an empty one past its footage) at any frame, so a script
// reading frame 2 * 10^9 has up to 18 GB of address space reserved, untouched
// outside the sanitizer, whose shadow of it takes 2 GB. Such allocations are
// not faults; these limits (before the command line's, which win) let them.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    corvex::fuzz::MaybeWriteSeeds(WriteSeeds);
    static char mallocLimit[] = "-malloc_limit_mb=20480";
    static char rssLimit[] = "-rss_limit_mb=4096";
    static std::vector<char*> args(*argv, *argv + *argc);
    args.insert(args.begin() + 1, {mallocLimit, rssLimit});
    *argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (LeftOut(data, size)) return 0;
    WorkInScratch();
    static FILE* sink = std::fopen("/dev/null", "w");
    CvxI* app = SceneApp();
    const int before = FzlRef_count;
    {
        corvex::fuzz::InputScope scope(app);
        Fizlet* f = new Fizlet(app, 1);
        f->InstallWrappers(0);
        FzlOutFile out{sink, nullptr};
        f->outFile = &out;
        if (FzlRef* tree = ParseScript(f, reinterpret_cast<const char*>(data), size)) {
            tree->Eval();
            tree->Release();
            f->PerformDeletes();
            f->DumpSym(sink);
        }
        f->outFile = nullptr;
        delete f;
    }
    // What the script put in the process's shared store stays there by
    // design, and the shots' frame caches keep what was read; both go with
    // the input.
    while (CvxGlobalStore::Count()) CvxGlobalStore::Remove(0);
    for (ShInt s = 0; s < app->NShot(); s++) app->FlushShot(s);
    if (FzlRef_count != before) {
        std::fprintf(stderr, "script objects left alive: %d\n", FzlRef_count - before);
        std::abort();
    }
    return 0;
}
