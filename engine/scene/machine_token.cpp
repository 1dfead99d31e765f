#include "engine/scene/machine_token.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/platform/files.h"
#include "engine/platform/rrand48.h"
#include "engine/platform/rstring.h"

namespace {

// Filled once under the lock, so that two first calls on two threads agree.
std::atomic<RUID> gCreatorID{0};
std::mutex gCreatorLock;

RString TokenPath() {
    RString folder;
    if (home_app_dir && *home_app_dir) {
        folder = home_app_dir;
    } else if (char* f = FindUserFolder()) {
        folder.Own(f);
    }
    if (folder.Len() == 0) return folder;
    folder += "/";
    folder += kMachineTokenFile;
    return folder;
}

struct Token {
    RUID id;
    uint32_t check[2];
};
static_assert(sizeof(Token) == 16, "the identity file is 16 bytes");

bool ReadToken(const char* path, RUID& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    Token t;
    bool whole = std::fread(&t.id, 8, 1, f) == 1 && std::fread(&t.check[0], 4, 1, f) == 1 &&
                 std::fread(&t.check[1], 4, 1, f) == 1;
    std::fclose(f);
    if (!whole || t.id == 0) return false;
    uint32_t a, b;
    MachineTokenChecks(t.id, a, b);
    if (a != t.check[0] || b != t.check[1]) return false;
    out = t.id;
    return true;
}

// Written beside the target and put in its place, so that a reader never
// sees half a file. Two processes starting on a new user folder at once each
// make an id: the first to publish its file wins (a link fails where a file
// already stands) and the other takes the winner's id, so that one
// installation has one identity. A file that does not check is replaced.
void WriteToken(const char* path, RUID& id) {
    Token t;
    t.id = id;
    MachineTokenChecks(id, t.check[0], t.check[1]);
    RString temp;
    temp.SPrintf("%s.%d.tmp", path, static_cast<int>(getpid()));
    FILE* f = std::fopen(temp, "wb");
    if (!f) return;
    bool ok = std::fwrite(&t, sizeof t, 1, f) == 1;
    ok = std::fclose(f) == 0 && ok;
    if (ok && link(temp, path) != 0) {
        RUID theirs = 0;
        if (errno == EEXIST && ReadToken(path, theirs))
            id = theirs;
        else
            std::rename(temp, path);
    }
    std::remove(temp);
}

}  // namespace

void MachineTokenChecks(RUID id, uint32_t& first, uint32_t& second) {
    uint64_t u = static_cast<uint64_t>(id);
    RRand48 rng(static_cast<int>(static_cast<uint32_t>(u ^ (u >> 32))));
    first = static_cast<uint32_t>(rng.Bip());
    second = static_cast<uint32_t>(rng.Bip());
}

RUID CreatorID() {
    if (RUID known = gCreatorID.load()) return known;
    std::lock_guard<std::mutex> hold(gCreatorLock);
    if (RUID known = gCreatorID.load()) return known;
    RString path = TokenPath();
    RUID id = 0;
    if (path.Len() == 0 || !ReadToken(path, id)) {
        id = CreateNewRUID();
        if (path.Len() > 0) WriteToken(path, id);
    }
    gCreatorID.store(id);
    return id;
}

void ForgetCreatorID() {
    std::lock_guard<std::mutex> hold(gCreatorLock);
    gCreatorID.store(0);
}
