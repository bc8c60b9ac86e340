// Faults planted in the browser's helper process, for the editor tests. Loaded
// with LD_PRELOAD, its faults act only in the helper: the program JUCE starts
// as "<helper> <module> juce_gtkWebkitMain <program> --juce-gtkwebkitfork-child
// <input fd> <output fd>". Every other process that inherits the preload (the
// host's later children, WebKit's own processes) runs untouched. Chosen by
// environment variables:
//
//   TARNWICK_HELPER_STALL_MS   right after writing its window id the helper
//                              stalls this long, as if descheduled there on a
//                              busy machine; a long stall is a helper that
//                              reads nothing more, not even "quit"
//   TARNWICK_HELPER_STALL_BEFORE_WINDOW_MS
//                              the helper stalls this long right before it
//                              writes its window id, as GTK's or WebKit's
//                              start-up can on a sick machine
//   TARNWICK_HELPER_NO_WEBKIT  WebKit's libraries fail to load
//   TARNWICK_HELPER_RUNTIME_LIBRARIES_ONLY
//                              no library opens by its plain name
//                              ("libgtk-3.so"), as on a machine with the
//                              runtime packages only: those names come with
//                              the -dev packages
//   TARNWICK_HELPER_EXIT_LOG   a file that the helper's exit handlers, if they
//                              run, create
//   TARNWICK_HELPER_FD_LOG     a folder: every process that inherits the
//                              preload writes there, in a file named after its
//                              pid, a line "<program> <input fd> <output fd>"
//                              (-1 -1 but in the helper), then the descriptors
//                              it inherited ("fd target" lines)
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace
{
struct Helper
{
    bool active = false;
    int inputFd = -1, outputFd = -1;
    long stallMs = 0, stallBeforeWindowMs = 0;
    bool noWebKit = false;
    bool runtimeLibrariesOnly = false;
};

Helper& helper()
{
    static Helper h;
    return h;
}

std::vector<std::string> commandLine()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(file), {}};
    std::vector<std::string> args;
    for (size_t start = 0; start < all.size();)
    {
        const auto end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    return args;
}

void logInheritedDescriptors(const char* folder, const std::string& program, const Helper& h)
{
    std::string text = program.substr(program.rfind('/') + 1) + " " + std::to_string(h.inputFd) +
                       " " + std::to_string(h.outputFd) + "\n";
    if (DIR* dir = opendir("/proc/self/fd"))
    {
        while (const dirent* entry = readdir(dir))
        {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(dir))
                continue;
            char target[512] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (readlink(link.c_str(), target, sizeof(target) - 1) < 0)
                std::strcpy(target, "?");
            text += std::string(entry->d_name) + " " + target + "\n";
        }
        closedir(dir);
    }
    // Written whole under a temporary name, then renamed: a reader sees all or nothing.
    const std::string path = std::string(folder) + "/" + std::to_string(getpid());
    if (std::FILE* out = std::fopen((path + ".part").c_str(), "w"))
    {
        std::fputs(text.c_str(), out);
        std::fclose(out);
        std::rename((path + ".part").c_str(), path.c_str());
    }
}

void markExitHandlersRun()
{
    if (const char* path = std::getenv("TARNWICK_HELPER_EXIT_LOG"))
        if (std::FILE* out = std::fopen(path, "w"))
            std::fclose(out);
}

__attribute__((constructor)) void start()
{
    const auto args = commandLine();
    auto& h = helper();
    if (args.size() >= 7 && args[2] == "juce_gtkWebkitMain")
    {
        h.active = true;
        h.inputFd = std::atoi(args[5].c_str());
        h.outputFd = std::atoi(args[6].c_str());
        if (const char* ms = std::getenv("TARNWICK_HELPER_STALL_MS"))
            h.stallMs = std::atol(ms);
        if (const char* ms = std::getenv("TARNWICK_HELPER_STALL_BEFORE_WINDOW_MS"))
            h.stallBeforeWindowMs = std::atol(ms);
        h.noWebKit = std::getenv("TARNWICK_HELPER_NO_WEBKIT") != nullptr;
        h.runtimeLibrariesOnly = std::getenv("TARNWICK_HELPER_RUNTIME_LIBRARIES_ONLY") != nullptr;
        std::atexit(markExitHandlersRun);
    }
    if (const char* folder = std::getenv("TARNWICK_HELPER_FD_LOG"))
        logInheritedDescriptors(folder, args.empty() ? "?" : args[0], h);
}
} // namespace

namespace
{
void stallFor(long ms)
{
    timespec stall{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&stall, &stall) != 0)
    {
    }
}
} // namespace

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* data,
                                                                size_t size)
{
    using Write = ssize_t (*)(int, const void*, size_t);
    static const auto realWrite = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));

    // The window id is the helper's first write of exactly its size.
    static std::atomic<bool> windowWritten{false};
    const auto& h = helper();
    const bool window = h.active && fd == h.outputFd && size == sizeof(unsigned long) &&
                        !windowWritten.exchange(true);
    if (window && h.stallBeforeWindowMs > 0)
        stallFor(h.stallBeforeWindowMs);
    const auto written = realWrite(fd, data, size);
    if (window && h.stallMs > 0)
        stallFor(h.stallMs);
    return written;
}

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int flags)
{
    using Open = void* (*)(const char*, int);
    static const auto realOpen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    const auto& h = helper();
    if (h.noWebKit && file != nullptr && std::strstr(file, "webkit2gtk") != nullptr)
        return nullptr;
    // By plain name only: the helper opens the module holding JUCE by its path.
    if (h.runtimeLibrariesOnly && file != nullptr && std::strchr(file, '/') == nullptr &&
        std::string_view(file).ends_with(".so"))
        return nullptr;
    return realOpen(file, flags);
}
