// Shared libraries through the dynamic loader (dlopen, dlsym, dlclose).
#include "PlatformLibrary.h"

#include <dlfcn.h>

namespace platform {

namespace {
thread_local std::string t_lastError;

void KeepError() {
    const char* text = dlerror();
    t_lastError = text ? text : "";
}
} // namespace

LibraryHandle LibraryLoad(const char* path) {
    if (!path || !*path) {
        t_lastError = "no library path";
        return nullptr;
    }
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) KeepError();
    return handle;
}

void* LibrarySymbol(LibraryHandle library, const char* name) {
    if (!library || !name) return nullptr;
    dlerror();
    void* symbol = dlsym(library, name);
    if (!symbol) KeepError();
    return symbol;
}

void LibraryFree(LibraryHandle library) {
    if (library) dlclose(library);
}

std::string LibraryPathOf(const void* address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}

std::string LastLibraryError() {
    return t_lastError;
}

} // namespace platform
