// Changes the registry store cannot save: the folder is not writable, the lock file is not
// ours, the disk is full. The run keeps the values, the cause is told once on standard error
// and for the status line, and the next save that works writes them all.
#include "PlatformRegistry.h"
#include "RegTestFolder.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

using RegistrySaveFailure = RegTestFolder;

constexpr uid_t kNobody = 65534;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string Read(const char* name) {
    std::string data;
    return RegGetValue(RegHive::CurrentUser, "K", name, nullptr, &data) ? data : "(missing)";
}

enum class EFault { FolderNotWritable, LockNotOurs, DiskFull };

// In the child: makes the fault, as a user that is not root (root writes anywhere).
bool MakeFault(EFault fault, const std::string& folder) {
    switch (fault) {
    case EFault::FolderNotWritable:
        return chmod(folder.c_str(), 0500) == 0;
    case EFault::LockNotOurs:
        return true; // made by the parent: the lock file stays root's, mode 0600
    case EFault::DiskFull: {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 64;
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    }
    return false;
}

bool RemoveFault(EFault fault, const std::string& folder) {
    switch (fault) {
    case EFault::FolderNotWritable:
        return chmod(folder.c_str(), 0700) == 0;
    case EFault::LockNotOurs:
        return unlink((folder + "/user.reg.lock").c_str()) == 0;
    case EFault::DiskFull: {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    }
    return false;
}

// The child's steps; a failed step ends it with its number.
// Standard error goes to err (a pipe: a full disk's size limit would cut a file short).
int RunChild(EFault fault, const std::string& folder, int err) {
    if (dup2(err, STDERR_FILENO) < 0) return 20;
    setenv(kRegistryFolderVariable, folder.c_str(), 1);
    if (!MakeFault(fault, folder)) return 22;
    const std::string big(200, 'n'); // more than a full disk takes
    if (RegSetValue(RegHive::CurrentUser, "K", "v", kRegSz, big.data(), big.size())) return 23;
    if (Read("v") != big) return 24;
    if (RegSetValue(RegHive::CurrentUser, "K", "w", kRegSz, "second", 6)) return 25;
    if (Read("w") != "second") return 26;
    const std::vector<std::string> told = TakeRegSaveFailures();
    if (told.size() != 1 || told[0].find(folder + "/user.reg") == std::string::npos) return 27;
    if (!TakeRegSaveFailures().empty()) return 28;
    if (ReadText(folder + "/user.reg").find(big) != std::string::npos) return 29;
    if (!RemoveFault(fault, folder)) return 30;
    if (!RegSetValue(RegHive::CurrentUser, "K", "x", kRegSz, "third", 5)) return 31;
    const std::string saved = ReadText(folder + "/user.reg");
    if (saved.find(big) == std::string::npos || saved.find("second") == std::string::npos ||
        saved.find("third") == std::string::npos)
        return 32;
    return 0;
}

TEST_F(RegistrySaveFailure, IsToldOncePerCauseAndTheRunKeepsItsValues) {
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        EFault fault;
        const char* cause; // part of the line on standard error
    } rows[] = {
        {"folder not writable", EFault::FolderNotWritable, "user.reg.tmp cannot be created"},
        {"lock not ours", EFault::LockNotOurs, "user.reg.lock cannot be opened"},
        {"disk full", EFault::DiskFull, "user.reg.tmp cannot be written"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.fault == EFault::LockNotOurs && !root) continue; // another user's file needs root
        const std::string folder = m_folder + "/" + std::to_string(static_cast<int>(row.fault));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        setenv(kRegistryFolderVariable, folder.c_str(), 1);
        ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "K", "v", kRegSz, "old", 3));
        if (root) {
            ASSERT_EQ(chmod(m_folder.c_str(), 0777), 0);
            for (const char* name : {"", "/user.reg", "/user.reg.lock"}) {
                if (row.fault == EFault::LockNotOurs && std::string(name) == "/user.reg.lock")
                    continue;
                ASSERT_EQ(chown((folder + name).c_str(), kNobody, kNobody), 0) << name;
            }
        }
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(err[0]);
            if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(10);
            _exit(RunChild(row.fault, folder, err[1]));
        }
        close(err[1]);
        std::string told;
        char buffer[4096];
        for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
            told.append(buffer, static_cast<size_t>(n));
        close(err[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << told;
        // One line for the one cause, naming the file.
        EXPECT_EQ(Count(told, "cannot be saved"), 1u) << told;
        EXPECT_EQ(Count(told, "softdial: settings file " + folder + "/user.reg cannot be saved (" +
                                  folder + "/" + row.cause),
                  1u)
            << told;
    }
}

} // namespace
