// The text that tells this machine from others, from which the program derives its machine
// identifier: stable across runs and restarts, readable without special rights.
#pragma once
#include <string>

namespace platform {

// In order, each piece followed by ':':
//  1. the file system holding folder: its id (unsigned decimal), its longest file name and
//     its type number (hexadecimal); when it cannot be examined, the Windows error number
//     alone, without a colon;
//  2. /etc/machine-id;
//  3. the first processor's vendor, model name, family, model and stepping (/proc/cpuinfo);
//  4. the world-readable DMI fields of the firmware, board and product.
// Missing pieces are empty. Pieces are cut at their first line and at 256 bytes.
std::string MachineIdentifierText(const char* folder);

// The same with the files read from below root instead of "/" (tests).
std::string MachineIdentifierTextAt(const char* folder, const std::string& root);

} // namespace platform
