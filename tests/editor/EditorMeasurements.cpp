// Figures of the real editor, printed rather than asserted: frames reaching
// the page, the message thread's cost of one tick, the time from opening to
// the first frame, and the CPU and memory that an open editor costs, counting
// this process and every process the browser started.
#include "EditorHarness.h"
#include "MeterFrame.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace editor_test
{
namespace
{
struct ProcessFigures
{
    double cpuSeconds = 0; // user + system
    long long pssKiB = 0;
    int processes = 0;
    std::map<std::string, double> cpuByName; // per program, summed
};

// Resident memory with shared pages split among the processes that share
// them, so the libraries the browser's processes share count once.
long long proportionalSetKiB(int pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind("Pss:", 0) == 0)
            return std::stoll(line.substr(4));
    return 0;
}

// This process and all its descendants.
ProcessFigures processTree()
{
    ProcessFigures total;
    const auto all = runningProcesses();
    auto tree = descendantsOf(getpid(), all);
    for (const auto& p : all)
        if (p.pid == getpid())
            tree.push_back(p);
    for (const auto& p : tree)
    {
        total.cpuSeconds += p.cpuSeconds;
        total.cpuByName[p.name] += p.cpuSeconds;
        total.pssKiB += proportionalSetKiB(p.pid);
        ++total.processes;
    }
    return total;
}

double now()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}
} // namespace

int printEditorMeasurements()
{
    VUMeterAudioProcessor processor;
    processor.prepareToPlay(48000.0, 480);
    const auto closed = processTree();

    // Opening to the first frame: the page has drawn once its canvas has a size.
    const double openedAt = now();
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    HostWindow window(*editor);
    auto& browser = dynamic_cast<juce::WebBrowserComponent&>(*editor->getChildComponent(0));
    pumpUntil(
        [&]
        { return static_cast<int>(evaluate(browser, "document.getElementById('vu').width")) > 1; });
    const double firstFrame = now() - openedAt;

    evaluate(browser,
             juce::File(TARNWICK_EDITOR_TEST_DIR).getChildFile("page-probe.js").loadFileAsString());
    const auto events = [&]
    { return static_cast<int>(evaluate(browser, "window.__probe.meterEvents")); };
    const auto drawn = [&] { return static_cast<int>(evaluate(browser, "window.__probe.frames")); };

    // Steady state: let start-up work settle, then count over a fixed time.
    pumpUntil([] { return false; }, std::chrono::seconds(2));
    const auto before = processTree();
    const int eventsBefore = events(), framesBefore = drawn();
    const double frameMsBefore = evaluate(browser, "window.__probe.frameMs");
    const double start = now();
    pumpUntil([] { return false; }, std::chrono::seconds(10));
    const double span = now() - start;
    const int eventsAfter = events(), framesAfter = drawn();
    const double frameMsAfter = evaluate(browser, "window.__probe.frameMs");
    const auto after = processTree();

    // The message thread's share of one tick: formatting and the hand-over.
    constexpr int ticks = 2000;
    const MeterReading reading{0.7f, 0.66f, -6.7f, -7.1f, -14.3f, -15.1f, -5.9f, -6.4f, 7.2f};
    const double tickStart = now();
    for (int i = 0; i < ticks; ++i)
        browser.emitEventIfBrowserIsVisible("meter", juce::var(formatMeterFrame(reading)));
    const double tickCost = (now() - tickStart) / ticks;
    pumpUntil([&] { return events() >= eventsAfter + ticks; }, std::chrono::seconds(60));

    // Where the CPU goes: the same again with the page's drawing stopped, so
    // only the events and the page's handling of them remain.
    evaluate(browser, "window.requestAnimationFrame = () => 0; true");
    pumpUntil([] { return false; }, std::chrono::seconds(2));
    const auto quietBefore = processTree();
    const double quietStart = now();
    pumpUntil([] { return false; }, std::chrono::seconds(10));
    const double quietSpan = now() - quietStart;
    const auto quietAfter = processTree();

    editor = nullptr;
    pumpUntil([] { return false; }, std::chrono::seconds(1));
    const auto reclosed = processTree();

    std::printf("meter events reaching the page: %.1f per second (%d in %.2f s)\n",
                (eventsAfter - eventsBefore) / span, eventsAfter - eventsBefore, span);
    std::printf("animation frames drawn by the page: %.1f per second\n",
                (framesAfter - framesBefore) / span);
    std::printf("script time of one drawn frame in the page: %.2f ms\n",
                (frameMsAfter - frameMsBefore) / std::max(1, framesAfter - framesBefore));
    std::printf("opening to the first drawn frame: %.0f ms\n", firstFrame * 1000.0);
    std::printf("message-thread cost of one tick (format + emit): %.1f us\n", tickCost * 1e6);
    std::printf("CPU of the open editor: %.1f %% of one core (%d processes)\n",
                100.0 * (after.cpuSeconds - before.cpuSeconds) / span, after.processes);
    for (const auto& [name, seconds] : after.cpuByName)
        std::printf("    %-16s %.1f %%\n", name.c_str(),
                    100.0 * (seconds - before.cpuByName.at(name)) / span);
    std::printf("CPU with the page's drawing stopped (events only): %.1f %% of one core\n",
                100.0 * (quietAfter.cpuSeconds - quietBefore.cpuSeconds) / quietSpan);
    for (const auto& [name, seconds] : quietAfter.cpuByName)
        std::printf("    %-16s %.1f %%\n", name.c_str(),
                    100.0 * (seconds - quietBefore.cpuByName.at(name)) / quietSpan);
    std::printf(
        "memory (proportional set): editor closed %.1f MiB, open %.1f MiB, closed again %.1f MiB\n",
        closed.pssKiB / 1024.0, after.pssKiB / 1024.0, reclosed.pssKiB / 1024.0);
    return 0;
}
} // namespace editor_test
