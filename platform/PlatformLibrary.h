// Loading shared libraries at run time and finding their exports (the error sinks and the
// handset plug-ins use it).
#pragma once
#include <string>

namespace platform {

// An opaque handle of a loaded library; null means none.
using LibraryHandle = void*;

// Loads the library at path (symbols resolved now, kept local to it). Null on failure, with the
// reason available from LastLibraryError on the same thread.
LibraryHandle LibraryLoad(const char* path);
// The address of an exported symbol, or null.
void* LibrarySymbol(LibraryHandle library, const char* name);
// Drops one load of the library; a null handle is ignored.
void LibraryFree(LibraryHandle library);
// The full path of the loaded file (program or library) that holds address; "" when none
// does.
std::string LibraryPathOf(const void* address);
// The loader's text for the last failure on this thread ("" when none).
std::string LastLibraryError();

} // namespace platform
