#pragma once

// What a test needs to see of processes, their threads and descriptors, as
// /proc tells of them, and to start programs. Needs juce_core only, so every
// test program can compile it against its own JUCE.

#include <juce_core/juce_core.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace editor_test
{
// One process as /proc tells of it.
struct ProcessInfo
{
    int pid = 0, parent = 0;
    std::string name; // the program's name, as the kernel keeps it (cut at 15)
    char state = '?'; // 'Z' for a process that has ended but is not reaped
    double cpuSeconds = 0;
};
std::vector<ProcessInfo> runningProcesses();
// The processes below `pid`, children and their children, in `all`.
std::vector<ProcessInfo> descendantsOf(int pid, const std::vector<ProcessInfo>& all);
bool isRunning(int pid); // alive and not a zombie
// The browser processes this one started itself, alive or not yet reaped.
// JUCE runs each from a temporary copy of its helper program, named
// "temp_<hex>_juce_linux_subprocess".
std::vector<ProcessInfo> browserProcessesOfThisProcess();
std::string describe(const std::vector<ProcessInfo>& processes);

// This process's open descriptors and its threads, in ascending order.
std::vector<int> openDescriptors();
std::vector<int> threadsOfThisProcess();

// Sets environment variables for as long as it lives; processes started
// meanwhile inherit them.
class ScopedEnvironment
{
public:
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& variables);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Runs a program with this process's environment and `variables` added, its
// output going where this process's goes. Its wait status, or nothing when it
// had not ended by `timeout` (it is then killed).
std::optional<int> runProgram(const std::vector<std::string>& arguments,
                              const std::vector<std::pair<std::string, std::string>>& variables,
                              std::chrono::milliseconds timeout);
} // namespace editor_test
