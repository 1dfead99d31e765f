#pragma once
// A second engine process reading a lens preset while this one's child
// rewrites it: how many reads it made and how many found no whole preset.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "engine/lens/cali_manager.h"
#include "engine/lens/cali_map.h"

struct PresetReads {
    int reads = 0, bad = 0, status = 0;
    bool childOk() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// The child calls rewrite rounds times (each answering whether it wrote);
// meanwhile every read must find samples samples.
inline PresetReads ReadWhileAChildRewrites(const std::string& path, int samples, int rounds,
                                           const std::function<bool()>& rewrite) {
    PresetReads r;
    const pid_t pid = fork();
    if (pid < 0) {
        r.status = -1;
        return r;
    }
    if (pid == 0) {
        int ok = 1;
        for (int round = 0; round < rounds; round++) ok &= rewrite() ? 1 : 0;
        _exit(ok ? 0 : 1);
    }
    while (waitpid(pid, &r.status, WNOHANG) == 0) {
        CaliMap* m = CaliManager::ReadXMLCaliMap(path.c_str());
        r.reads++;
        if (!m || m->apply.Count() != samples) r.bad++;
        if (m) {
            m->AddRef();
            m->Release();
        }
    }
    return r;
}
