#pragma once
// Shared by the JSON and YAML fuzz targets: a canonical text of script
// values, to hold a decoded value and the decoding of its encoding equal.

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/script/fzlref.h"
#include "engine/script/values.h"

namespace corvex::fuzz {

// Numbers to the digits the encoder keeps; an element without a key (or with
// an empty one) under the name the encoder gives it (emptyKey and the
// position). depth gets the deepest list nesting.
inline std::string CodecCanon(FzlRef* v, const char* numberFormat, const char* emptyKey, int& depth,
                              int level = 0) {
    if (level > depth) depth = level;
    if (!v) return "N";
    const char* cls = v->ClassName();
    if (!std::strcmp(cls, "Boolean")) return v->Dbl() != 0 ? "T" : "F";
    if (!std::strcmp(cls, "Double")) {
        char buf[64];
        std::snprintf(buf, sizeof buf, numberFormat, v->Dbl());
        return buf;
    }
    if (!std::strcmp(cls, "String")) {
        const char* t = static_cast<StringThing*>(v)->text;
        return "S" + std::to_string(std::strlen(t ? t : "")) + ":" + (t ? t : "");
    }
    if (!std::strcmp(cls, "List")) {
        auto* l = static_cast<ListThing*>(v);
        const bool keyed = l->IsKeyed() > 0;
        std::string out = keyed ? "{" : "[";
        for (int i = 0; i < l->Count(); ++i) {
            if (keyed) {
                const char* k = l->Key(i);
                std::string key = k && *k ? k : emptyKey + std::to_string(i + 1);
                out += std::to_string(key.size()) + ":" + key + "=";
            }
            out += CodecCanon(l->children[i], numberFormat, emptyKey, depth, level + 1) + ",";
        }
        return out + (keyed ? "}" : "]");
    }
    return std::string("?") + cls;
}

}  // namespace corvex::fuzz
