/*
 * Puts commas around both strings so that a substring search finds whole names only: arm is not
 * found in forearm,leg.
 */
#include "engine/viewshift/name_list.h"

#include <string>

int NameListed(const char* list, const char* name) {
    if (!list || !*list || !name) return 0;
    const std::string haystack = std::string(",") + list + ",";
    const std::string needle = std::string(",") + name + ",";
    return haystack.find(needle) != std::string::npos ? 1 : 0;
}
