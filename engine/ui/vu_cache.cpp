#include "engine/ui/vu_cache.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

const char* VuCache::Get(const char* name) const {
    for (std::size_t i = 0; i < names.size(); i++)
        if (names[i].Cmp(name) == 0) return values[i];
    return nullptr;
}

void VuCache::Set(const char* name, const char* value) {
    for (std::size_t i = 0; i < names.size(); i++)
        if (names[i].Cmp(name) == 0) {
            values[i] = value;
            return;
        }
    names.emplace_back(name);
    values.emplace_back(value);
}

void VuCache::SetI(const char* name, int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    Set(name, text);
}

void VuCache::SetD(const char* name, double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    Set(name, text);
}

bool VuCache::GetI(const char* name, int32_t& out) const {
    const char* text = Get(name);
    if (!text || !*text) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0') return false;
    out = static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
    return true;
}

bool VuCache::GetD(const char* name, double& out) const {
    const char* text = Get(name);
    if (!text || !*text) return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

void VuCacheMgr::LoadFrom(CvxI*, int) { caches.clear(); }
int VuCacheMgr::SaveTo(CvxI*, int) { return 0; }
void VuCacheMgr::SaveAllWindows() {}
void VuCacheMgr::CloseFloating(CvxI*) {}
