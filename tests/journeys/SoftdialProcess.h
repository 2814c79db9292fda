// Whole runs of the softdial program for tests: a private program folder (a copy of the
// binary beside the fixture files), private XDG and registry folders, the standard error
// lines collected as they come, signals and the exit status.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace softdial_test {

namespace fs = std::filesystem;

// Generous bounds for slow sanitizer builds on a loaded machine; a run that needs them has
// failed anyway.
constexpr auto kLineWait = std::chrono::seconds(90);

// One test's world: the program folder and the folders the program keeps its state in.
class SoftdialWorld {
public:
    SoftdialWorld() {
        char pattern[] = "/tmp/softdial_runXXXXXX";
        root_ = mkdtemp(pattern);
        for (const char* sub : {"bin", "config", "data", "runtime", "registry"})
            fs::create_directories(root_ / sub);
        fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        // The program's folder holds its own copy, so fixture files sit beside it.
        fs::copy_file(SOFTDIAL_BINARY, Program());
    }
    ~SoftdialWorld() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    SoftdialWorld(const SoftdialWorld&) = delete;
    SoftdialWorld& operator=(const SoftdialWorld&) = delete;

    fs::path Root() const { return root_; }
    fs::path ProgramFolder() const { return root_ / "bin"; }
    fs::path Program() const { return root_ / "bin" / "softdial"; }
    fs::path RuntimeFolder() const { return root_ / "runtime" / "softdial"; }
    fs::path RegistryFolder() const { return root_ / "registry"; }
    fs::path PromptRecord() const { return root_ / "prompts.txt"; }

    void WriteProgramFile(const std::string& name, const std::string& text) const {
        std::ofstream(ProgramFolder() / name, std::ios::binary) << text;
    }
    // Answers for the questions of the next runs, one per line.
    void ScriptPrompts(const std::string& lines) const {
        std::ofstream(root_ / "prompts.script") << lines;
    }
    std::string PromptsAsked() const {
        std::ifstream in(PromptRecord());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Everything the registry folder holds, as text (both hives).
    std::string RegistryText() const {
        std::string text;
        for (const auto& entry : fs::recursive_directory_iterator(RegistryFolder())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path());
            text +=
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return text;
    }

    std::vector<std::string> Environment() const {
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin",
            "HOME=" + root_.string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
            "SOFTDIAL_REGISTRY_DIR=" + RegistryFolder().string(),
            "SOFTDIAL_PROMPT_SCRIPT=" + (root_ / "prompts.script").string(),
            "SOFTDIAL_PROMPT_RECORD=" + PromptRecord().string(),
            "QT_QPA_PLATFORM=offscreen",
        };
        env.insert(env.end(), extra_.begin(), extra_.end());
        // Sanitizer settings of the test run reach the program too.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        }
        return env;
    }

    // One more "NAME=value" for the runs started after the call.
    void AddEnvironment(const std::string& assignment) { extra_.push_back(assignment); }
    // Later runs start inside the named network namespace (ip netns), empty: the test's own.
    void SetNetworkNamespace(const std::string& name) { netns_ = name; }
    const std::string& NetworkNamespace() const { return netns_; }

private:
    fs::path root_;
    std::vector<std::string> extra_;
    std::string netns_;
};

// One running program.
class SoftdialProcess {
public:
    SoftdialProcess(const SoftdialWorld& world, const std::vector<std::string>& args) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
        std::vector<std::string> argStrings = {world.Program().string()};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<std::string> envStrings = world.Environment();
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (auto& s : argStrings)
            argv.push_back(s.data());
        for (auto& s : envStrings)
            envp.push_back(s.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const std::string root = world.Root().string();
        const std::string netns = world.NetworkNamespace().empty()
                                      ? std::string()
                                      : "/var/run/netns/" + world.NetworkNamespace();
        pid_ = fork();
        if (pid_ == 0) {
            if (!netns.empty()) {
                const int fd = open(netns.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(125);
            }
            // A core file, should one be written, lands in the world's folder.
            if (chdir(root.c_str()) != 0) _exit(126);
            dup2(pipeFds[1], STDERR_FILENO);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(pipeFds[1]);
        reader_ = std::thread([this, fd = pipeFds[0]] { ReadLines(fd); });
    }
    ~SoftdialProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (reader_.joinable()) reader_.join();
    }
    SoftdialProcess(const SoftdialProcess&) = delete;
    SoftdialProcess& operator=(const SoftdialProcess&) = delete;

    // True once a line containing text has been written (waits for it).
    bool WaitForLine(const std::string& text) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kLineWait, [&] { return Contains(text) || eof_; }) &&
               Contains(text);
    }
    void Signal(int number) const { kill(pid_, number); }
    pid_t Pid() const { return pid_; }
    // The exit code (0-255), or -1 when it ended by a signal or could not be started.
    int Wait() {
        if (pid_ <= 0) return -1;
        if (!exited_) {
            int status = 0;
            waitpid(pid_, &status, 0);
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (reader_.joinable()) reader_.join();
        return status_;
    }
    std::string Output() {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }
    // The position of the first line containing text, or npos.
    size_t Find(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_.find(text);
    }

private:
    bool Contains(const std::string& text) const { return output_.find(text) != std::string::npos; }
    void ReadLines(int fd) {
        char buffer[4096];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            std::lock_guard<std::mutex> lock(mutex_);
            output_.append(buffer, static_cast<size_t>(n));
            changed_.notify_all();
        }
        close(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        eof_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool eof_ = false;
};

} // namespace softdial_test
