// The stored texts of the engine's user interface: one window's state line
// (its scratch entries put back into a scene), one room's line, a scene's
// layout form built from the bytes, and the lists of window states that the
// placement manager loads from the scene and the preferences, repaired for
// two synthetic screens.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/platform/rstring.h"
#include "engine/platform/window_host.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/handles.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/room_manager.h"
#include "engine/ui/rooms.h"
#include "engine/ui/view_layout.h"
#include "engine/ui/vu_cache.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("cache.txt",
              std::string("\0", 1) + "40321 0 2 r placement 100,120,420,560 x t 1,2 s n 414200 l q -9");
    seeds.Add("scratch.txt",
              std::string("\0", 1) +
                  "40002 0 0 s scratch0 302c2d312c2d312c2d312c34373633303030312c3500 s scratch1 "
                  "39392c332c2d312c2d312c36383736373837302c3100 s scratch2 "
                  "302c302c2d312c322c312c3100");
    seeds.Add("room.txt", std::string("\1", 1) + "Summary\tCamera\thelp\t\t1094\t9\t0\t-2\t9\t");
    seeds.Add("layout.txt", std::string("\2", 1) + "A|B\n0 cam 0 0 0.5 1\n1 top 0.5 0 1 1\n*B");
    seeds.Add("states.txt", std::string("\3\3", 2) +
                                "40002 0 0 r placement 10,10,1910,1070 r monitor 0,0,1920,1080\n"
                                "40321 0 2 r placement -100,65,960,553 r monitor 1920,0,3200,1024 r usable "
                                "1920,0,1920,1024 i dpi 96\n7 -1 1 s vuc_name 4100 r placement 0,0,40,300");
}

// Two screens side by side; a point gets the one it is nearer to.
class TwoScreens : public WindowHost {
public:
    void GetScreenRectFromPt(POINT p, RECT* r) override {
        if (r) *r = p.x < 1920 ? RECT{0, 0, 1920, 1080} : RECT{1920, 0, 4480, 1440};
    }
    BOOL GetScreenRect(RECT* r) override {
        if (r) *r = RECT{0, 0, 1920, 1080};
        return 1;
    }
};

// Lines of window states into the scene's list and the preferences' list,
// then a load by the mode and force the first byte gives, the placements
// made visible and everything stored again.
void StatesFrom(CvxI* app, unsigned char how, const std::string& text) {
    static TwoScreens screens;
    WindowHost* saved = windowHost;
    windowHost = &screens;
    SetPrefI(332, how & 3);
    SetPrefI(333, (how >> 2) & 3);
    app->Delete(app->GetSafeCount(kClassScene, kScnViewCaches), kClassScene, kScnViewCaches, 0);
    app->Sprout(kClassScene, kScnViewCaches);
    std::vector<std::string> lines;
    for (size_t at = 0; at <= text.size() && lines.size() < 64;) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    for (size_t i = 0; i < lines.size(); i++)
        app->SetS(lines[i].c_str(), kClassScene, kScnViewCaches, int(i));
    if (prefs) {
        // The preferences hold the lines in the opposite order.
        UndoSuspender quietPrefs(prefs);
        prefs->Delete(prefs->GetSafeCount(kPrefWindowStates), kPrefWindowStates, 0);
        prefs->Sprout(kPrefWindowStates);
        for (size_t i = 0; i < lines.size(); i++)
            prefs->SetS(lines[lines.size() - 1 - i].c_str(), kPrefWindowStates, int(i));
    }
    vucache.Flush();
    vucache.Opening(text.c_str(), 1, 0, nullptr);
    vucache.LoadFrom(app, (how >> 4) & 1);
    for (int i = 0; i < vucache.caches.Count(); i++) {
        VuCache* c = vucache.caches[i];
        vucache.Opening(c->id, c->subId, 1, nullptr);
        RecT r;
        c->GetDlgPlacement(r);
    }
    vucache.AdjustPlacements();
    vucache.SaveTo(app, 0);
    vucache.SaveTo(app, 2);
    vucache.Flush();
    windowHost = saved;
}

// Lines of the layout form: "name|name..." then "owner type l t r b", then "*current".
void LayoutsFrom(CvxI* app, const std::string& text) {
    app->Sprout(kClassScene, kScnLayouts);
    app->Sprout(kClassScene, kScnLayoutPanes);
    size_t at = 0;
    int line = 0, panes = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string l = text.substr(at, end - at);
        if (line == 0) {
            size_t from = 0;
            for (int i = 0; from <= l.size() && i < 64; i++) {
                size_t bar = l.find('|', from);
                if (bar == std::string::npos) bar = l.size();
                app->Sprout(kClassScene, kScnLayouts, i);
                app->SetS(l.substr(from, bar - from).c_str(), kClassScene, kScnLayouts, i, 0);
                from = bar + 1;
            }
        } else if (!l.empty() && l[0] == '*') {
            app->SetS(l.c_str() + 1, kClassScene, kScnLayoutName);
        } else if (panes < 64) {
            int owner = 0;
            char type[32] = {0};
            double f[4] = {0, 0, 1, 1};
            std::sscanf(l.c_str(), "%d %31s %lg %lg %lg %lg", &owner, type, &f[0], &f[1], &f[2], &f[3]);
            app->Sprout(kClassScene, kScnLayoutPanes, panes);
            app->SetI(owner, kClassScene, kScnLayoutPanes, panes, 0);
            app->SetS(type, kClassScene, kScnLayoutPanes, panes, 1);
            for (int k = 0; k < 4; k++) app->SetD(f[k], kClassScene, kScnLayoutPanes, panes, 2 + k);
            panes++;
        }
        line++;
        at = end + 1;
    }
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    RString line;
    line.Substr(text.c_str(), 0, -1);
    switch (data[0] % 4) {
        case 0: {
            VuCache c;
            c.LoadFrom(line);
            RString out;
            c.SaveTo(out, 0);
            for (const VuCacheEntry* e : c.entries) {
                int i;
                long long l;
                double d;
                Transform t;
                RecT r;
                RString s;
                c.Get(e->key, &i, 0);
                c.Get(e->key, &l, 0LL);
                c.Get(e->key, &d, 0.0);
                c.Get(e->key, &t, Transform());
                c.Get(e->key, &r, RecT());
                c.Get(e->key, &s, "");
            }
            if (c.Find("scratch0", "s") >= 0) {
                // The numbered scratch entries name scene paths: put back into
                // a scene, then gathered again from all of it.
                static CvxI* app = corvex::fuzz::ProcessApp(true);
                static int uses = 0;
                // Scratch values are never undone: a fresh scene now and then keeps them few.
                if (++uses % 256 == 0) app->NewScene();
                c.GetScratch(app);
                VuCache back;
                back.SetScratch(app, 0, -1, 0, nullptr);
            }
            break;
        }
        case 1: {
            RoomSpec r;
            r.DecodeFrom(line);
            RString out;
            r.EncodeTo(out);
            break;
        }
        case 3: {
            static CvxI* app = corvex::fuzz::ProcessApp(true);
            if (text.empty()) break;
            UndoSuspender quiet(app);
            StatesFrom(app, static_cast<unsigned char>(text[0]), text.substr(1));
            break;
        }
        default: {
            static CvxI* app = corvex::fuzz::ProcessApp(true);
            UndoSuspender quiet(app);
            LayoutsFrom(app, text);
            app->LayoutFromCXI();
            app->BuildQuads();
            app->UpdateLayout(640, 480);
            app->DragLayout(320, 240, 100, 240, 640, 480, 0);
            FreeLayouts();
            app->panes.ZeroCount();
            break;
        }
    }
    return 0;
}
