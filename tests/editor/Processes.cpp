/*
 * Lists this machine's processes by reading each numbered /proc directory's stat line, and finds
 * this process's descriptors and threads from /proc/self. The other queries start from the process
 * list: descendantsOf links each entry to its parent, isRunning looks for one pid, and
 * browserProcessesOfThisProcess keeps the "temp_" children of this process. ScopedEnvironment
 * saves each variable's old value before it sets the new one, and puts them back when it is
 * destroyed. runProgram builds a child's environment from environ plus the given pairs, starts it
 * with posix_spawn and polls it until it ends or its time runs out.
 */
#include "Processes.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

extern char** environ;

namespace editor_test
{
std::vector<ProcessInfo> runningProcesses()
{
    std::vector<ProcessInfo> all;
    // Clock ticks per second, which turns the kernel's tick counts into seconds.
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc"), false, "*",
                                                           juce::File::findDirectories))
    {
        // Names that are not numbers, such as "self", give 0 and are skipped.
        const int pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;
        std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        // A process that ended after the listing leaves nothing to read, and it is skipped.
        if (!std::getline(statFile, stat))
            continue;
        // The fields after the program's name, which may hold blanks, in brackets.
        const auto open = stat.find('('), close = stat.rfind(')');
        // Skips ") " so that the first field is the state. For a name such as "a) b" the last ')'
        // still ends it, because rfind is used.
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        if (f.size() < 13)
            continue;
        // f[0] is the state, f[1] the parent, and f[11] and f[12] the user and system ticks (stat
        // fields 3, 4, 14 and 15).
        all.push_back({pid, std::stoi(f[1]), stat.substr(open + 1, close - open - 1), f[0][0],
                       (std::stod(f[11]) + std::stod(f[12])) / ticks});
    }
    return all;
}

std::vector<ProcessInfo> descendantsOf(int pid, const std::vector<ProcessInfo>& all)
{
    std::map<int, int> parentOf;
    for (const auto& p : all)
        parentOf[p.pid] = p.parent;
    std::vector<ProcessInfo> below;
    // Each process climbs its chain of parents and stops at pid 1 or at a parent missing from
    // `all`. It is added once, at the first match.
    for (const auto& p : all)
        for (int up = p.parent; up > 1; up = parentOf.count(up) ? parentOf[up] : 0)
            if (up == pid)
            {
                below.push_back(p);
                break;
            }
    return below;
}

bool isRunning(int pid)
{
    for (const auto& p : runningProcesses())
        if (p.pid == pid)
            return p.state != 'Z';
    return false;
}

std::vector<ProcessInfo> browserProcessesOfThisProcess()
{
    std::vector<ProcessInfo> browsers;
    for (const auto& p : runningProcesses())
        if (p.parent == getpid() && p.name.rfind("temp_", 0) == 0)
            browsers.push_back(p);
    return browsers;
}

std::string describe(const std::vector<ProcessInfo>& processes)
{
    std::string s;
    for (const auto& p : processes)
        s += std::to_string(p.pid) + " " + p.name + " (" + p.state + ")\n";
    return s;
}

namespace
{
// The entries of a folder of /proc/self, as numbers.
std::vector<int> numberedEntries(const char* folder)
{
    std::vector<int> entries;
    if (DIR* dir = opendir((std::string("/proc/self/") + folder).c_str()))
    {
        // Leaves out "." and "..", and also the descriptor that this opendir holds, which would
        // otherwise appear under "fd".
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(dir))
                entries.push_back(std::atoi(entry->d_name));
        closedir(dir);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}
} // namespace

std::vector<int> openDescriptors()
{
    return numberedEntries("fd");
}

std::vector<int> threadsOfThisProcess()
{
    return numberedEntries("task");
}

ScopedEnvironment::ScopedEnvironment(
    const std::vector<std::pair<std::string, std::string>>& variables)
{
    for (const auto& [name, value] : variables)
    {
        const char* previous = std::getenv(name.c_str());
        saved.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
}

ScopedEnvironment::~ScopedEnvironment()
{
    // Restores in reverse order, so a name given twice ends with the value it had first. For
    // example, {A,1},{A,2} saves the old A and then "1", and restores "1" before the old A.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        it->second ? setenv(it->first.c_str(), it->second->c_str(), 1)
                   : unsetenv(it->first.c_str());
}

std::optional<int> runProgram(const std::vector<std::string>& arguments,
                              const std::vector<std::pair<std::string, std::string>>& variables,
                              std::chrono::milliseconds timeout)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    for (const auto& [name, value] : variables)
        environment.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    // The pointers refer into `arguments` and `environment`, which outlive the spawn.
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    pid_t pid = 0;
    // argv[0] is taken as a path: posix_spawn, unlike posix_spawnp, searches no PATH.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            // The killed child is reaped so that it leaves no zombie behind.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        juce::Thread::sleep(10); // polling for its end, not waiting for time to pass
    }
    // The raw wait status, to be read with WIFEXITED and WEXITSTATUS.
    return status;
}
} // namespace editor_test
