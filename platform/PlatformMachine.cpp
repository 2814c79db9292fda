// The machine identifier text from the file system, the machine id, the processor and the
// firmware's DMI fields.
#include "PlatformMachine.h"
#include "PlatformFiles.h"

#include <sys/statfs.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace platform {

namespace {

constexpr size_t kMaxPiece = 256;
// /proc/cpuinfo lines looked at before giving up on the first processor's fields.
constexpr int kMaxCpuInfoLines = 256;

// World-readable on every kernel that has them; serial numbers and the product UUID are left
// out because only root may read them, and the text must not change with the user.
constexpr const char* kDmiFields[] = {
    "bios_vendor",   "bios_version", "bios_date",    "board_vendor",    "board_name",
    "board_version", "sys_vendor",   "product_name", "product_version", "product_family",
};

std::string Clip(std::string text) {
    size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    if (text.size() > kMaxPiece) text.resize(kMaxPiece);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

// The first line of a small file, "" when it cannot be read.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string line(kMaxPiece + 1, '\0');
    in.read(line.data(), static_cast<std::streamsize>(line.size()));
    line.resize(static_cast<size_t>(in.gcount()));
    return Clip(line);
}

std::string FileSystemPiece(const char* folder) {
    struct statfs info {};
    if (folder == nullptr || statfs(folder, &info) != 0) {
        return std::to_string(ErrorFromErrno(folder == nullptr ? EINVAL : errno));
    }
    uint64_t id = 0;
    static_assert(sizeof(info.f_fsid) == sizeof id);
    std::memcpy(&id, &info.f_fsid, sizeof id);
    char type[32];
    std::snprintf(type, sizeof type, "%llx", static_cast<unsigned long long>(info.f_type));
    return std::to_string(id) + ":" + std::to_string(info.f_namelen) + ":" + type + ":";
}

// "key : value" lines of the first processor block.
std::string CpuPieces(const std::string& root) {
    const char* keys[] = {"vendor_id", "model name", "cpu family", "model", "stepping"};
    std::string values[5];
    std::ifstream in(root + "/proc/cpuinfo");
    std::string line;
    for (int n = 0; in && n < kMaxCpuInfoLines && std::getline(in, line); ++n) {
        if (line.empty()) break; // the end of the first processor
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        size_t start = line.find_first_not_of(" \t", colon + 1);
        std::string value = start == std::string::npos ? std::string() : line.substr(start);
        for (size_t i = 0; i < 5; ++i) {
            if (key == keys[i] && values[i].empty()) values[i] = Clip(value);
        }
    }
    std::string out;
    for (const std::string& value : values)
        out += value + ":";
    return out;
}

} // namespace

std::string MachineIdentifierTextAt(const char* folder, const std::string& root) {
    std::string text = FileSystemPiece(folder);
    text += FirstLine(root + "/etc/machine-id") + ":";
    text += CpuPieces(root);
    for (const char* field : kDmiFields) {
        text += FirstLine(root + "/sys/class/dmi/id/" + field) + ":";
    }
    return text;
}

std::string MachineIdentifierText(const char* folder) {
    return MachineIdentifierTextAt(folder, "");
}

} // namespace platform
