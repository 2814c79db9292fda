// Lookup in the generated resource table.
#include "ResourceTable.h"

#include <cstring>
#include <strings.h>

const SoftdialResource* FindResource(const char* type, int id) {
    if (type == nullptr) return nullptr;
    for (const SoftdialResource* r = kSoftdialResources; r->type != nullptr; ++r) {
        if (r->id == id && strcasecmp(r->type, type) == 0) return r;
    }
    return nullptr;
}

const SoftdialResource* FindResourceByName(const char* type, const char* name) {
    if (type == nullptr || name == nullptr) return nullptr;
    for (const SoftdialResource* r = kSoftdialResources; r->type != nullptr; ++r) {
        if (std::strcmp(r->name, name) == 0 && strcasecmp(r->type, type) == 0) return r;
    }
    return nullptr;
}
