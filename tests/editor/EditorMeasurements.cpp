// Figures of the real editor, printed rather than asserted: frames reaching
// the page, the message thread's cost of one tick, the time from opening to
// the first frame, and the CPU and memory that an open editor costs, counting
// this process and every process the browser started. The CPU figures come
// with a sine of -18 dBFS peak playing through the processor in real time, so
// the meter events carry live values, for the editor closed, shown, and hidden
// by its host (the host window unmapped).
#include "EditorHarness.h"
#include "MeterFrame.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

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

// The browser's helper runs from a temporary copy with a random name.
std::string roleOf(const std::string& name)
{
    if (name.rfind("WebKitWebProces", 0) == 0)
        return "web process";
    if (name.rfind("WebKitNetworkPr", 0) == 0)
        return "network process";
    if (name.rfind("temp_", 0) == 0)
        return "browser helper";
    return "host";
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
        total.cpuByName[roleOf(p.name)] += p.cpuSeconds;
        total.pssKiB += proportionalSetKiB(p.pid);
        ++total.processes;
    }
    return total;
}

double now()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

// A stereo 1 kHz sine of -18 dBFS peak, fed in blocks of 480 samples at the
// pace of a 48 kHz audio device, on a thread of its own as a host's audio
// thread would.
class PlayingSine
{
public:
    explicit PlayingSine(VUMeterAudioProcessor& p) : processor(p)
    {
        thread = std::thread([this] { run(); });
    }
    ~PlayingSine()
    {
        running = false;
        thread.join();
    }

private:
    void run()
    {
        constexpr int blockSize = 480;
        constexpr double rate = 48000.0;
        juce::AudioBuffer<float> block(2, blockSize), buffer(2, blockSize);
        const double peak = std::pow(10.0, -18.0 / 20.0);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample(
                    ch, i,
                    static_cast<float>(
                        peak * std::sin(juce::MathConstants<double>::twoPi * 1000.0 * i / rate)));
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        while (running)
        {
            buffer.makeCopyOf(block, true);
            processor.processBlock(buffer, midi);
            next += std::chrono::microseconds(10000);
            std::this_thread::sleep_until(next);
        }
    }

    VUMeterAudioProcessor& processor;
    std::atomic<bool> running{true};
    std::thread thread;
};

double seconds(const char* variable, double fallback)
{
    const char* text = std::getenv(variable);
    return text != nullptr && std::atof(text) > 0 ? std::atof(text) : fallback;
}

void printCpu(const char* state, const ProcessFigures& before, const ProcessFigures& after,
              double span, const ProcessFigures& closedBefore, const ProcessFigures& closedAfter,
              double closedSpan)
{
    const auto share = [](double s, double t) { return 100.0 * s / t; };
    std::printf("%-22s", state);
    for (const char* role : {"host", "browser helper", "web process", "network process"})
    {
        const auto it = after.cpuByName.find(role);
        const auto was = before.cpuByName.find(role);
        const double s = (it == after.cpuByName.end() ? 0.0 : it->second) -
                         (was == before.cpuByName.end() ? 0.0 : was->second);
        std::printf(" %7.1f", share(s, span));
    }
    const double total = share(after.cpuSeconds - before.cpuSeconds, span);
    const double audioOnly = share(closedAfter.cpuSeconds - closedBefore.cpuSeconds, closedSpan);
    std::printf(" %7.1f %9.1f\n", total, total - audioOnly);
}
} // namespace

int printEditorMeasurements()
{
    const double span = seconds("TARNWICK_MEASURE_SECONDS", 20.0);
    VUMeterAudioProcessor processor;
    processor.prepareToPlay(48000.0, 480);
    const auto closed = processTree();
    PlayingSine sine(processor);

    // The host with the editor closed: the audio alone.
    pumpUntil([] { return false; }, std::chrono::seconds(1));
    const auto audioBefore = processTree();
    const double audioStart = now();
    pumpUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(span * 1000)));
    const double audioSpan = now() - audioStart;
    const auto audioAfter = processTree();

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
    const auto timerFrames = [&]
    { return static_cast<int>(evaluate(browser, "window.__probe.timerFrames")); };

    struct Window
    {
        ProcessFigures before, after;
        double span = 0;
        int events = 0, frames = 0, timerFrames = 0;
        double frameMs = 0;
        bool hidden = false;
    };
    // Lets start-up work or a change of state settle, then counts over a
    // fixed time.
    const auto measure = [&]
    {
        Window w;
        pumpUntil([] { return false; }, std::chrono::seconds(2));
        const int eventsBefore = events(), framesBefore = drawn(), timerBefore = timerFrames();
        const double frameMsBefore = evaluate(browser, "window.__probe.frameMs");
        w.before = processTree();
        const double start = now();
        pumpUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(span * 1000)));
        w.span = now() - start;
        w.after = processTree();
        w.events = events() - eventsBefore;
        w.frames = drawn() - framesBefore;
        w.timerFrames = timerFrames() - timerBefore;
        w.frameMs =
            static_cast<double>(evaluate(browser, "window.__probe.frameMs")) - frameMsBefore;
        w.hidden = static_cast<bool>(evaluate(browser, "document.hidden"));
        return w;
    };

    const auto shown = measure();
    // As a host hides a plug-in's window: it unmaps its own window, and the
    // plug-in is not told.
    setMapped(window, false);
    const bool becameHidden =
        pumpUntil([&] { return static_cast<bool>(evaluate(browser, "document.hidden")); },
                  std::chrono::seconds(10));
    std::printf("page hidden after the host unmapped its window: %s\n",
                becameHidden ? "yes" : "no");
    const auto hidden = measure();
    setMapped(window, true);
    pumpUntil([&] { return !static_cast<bool>(evaluate(browser, "document.hidden")); },
              std::chrono::seconds(10));

    // The message thread's share of one tick: formatting and the hand-over.
    constexpr int ticks = 2000;
    const MeterReading reading{0.7f, 0.66f, -6.7f, -7.1f, -14.3f, -15.1f, -5.9f, -6.4f, 7.2f};
    const int eventsNow = events();
    const double tickStart = now();
    for (int i = 0; i < ticks; ++i)
        browser.emitEventIfBrowserIsVisible("meter", juce::var(formatMeterFrame(reading)));
    const double tickCost = (now() - tickStart) / ticks;
    pumpUntil([&] { return events() >= eventsNow + ticks; }, std::chrono::seconds(60));

    // Where the CPU goes: the same again with the page's drawing stopped, so
    // only the events and the page's handling of them remain.
    evaluate(browser, "window.requestAnimationFrame = () => 0; true");
    const auto quiet = measure();

    editor = nullptr;
    pumpUntil([] { return false; }, std::chrono::seconds(1));
    const auto reclosed = processTree();

    std::printf("load average at the end: %s",
                juce::File("/proc/loadavg").loadFileAsString().toRawUTF8());
    std::printf("meter events reaching the page: %.1f per second shown, %.1f hidden\n",
                shown.events / shown.span, hidden.events / hidden.span);
    std::printf("frames drawn by the page: shown %.1f per second on animation frames;"
                " hidden (document.hidden %s) %.1f on animation frames, %.1f on the 33 ms timer\n",
                shown.frames / shown.span, hidden.hidden ? "true" : "false",
                hidden.frames / hidden.span, hidden.timerFrames / hidden.span);
    std::printf("script time of one animation frame in the page: %.2f ms\n",
                shown.frameMs / std::max(1, shown.frames));
    std::printf("opening to the first drawn frame: %.0f ms\n", firstFrame * 1000.0);
    std::printf("message-thread cost of one tick (format + emit): %.1f us\n", tickCost * 1e6);
    std::printf("CPU, %% of one core over %.0f s, -18 dBFS sine playing:\n", span);
    std::printf("%-22s %7s %7s %7s %7s %7s %9s\n", "state", "host", "helper", "web", "network",
                "total", "- audio");
    printCpu("editor closed", audioBefore, audioAfter, audioSpan, audioBefore, audioAfter,
             audioSpan);
    printCpu("editor shown", shown.before, shown.after, shown.span, audioBefore, audioAfter,
             audioSpan);
    printCpu("hidden by the host", hidden.before, hidden.after, hidden.span, audioBefore,
             audioAfter, audioSpan);
    printCpu("shown, drawing stopped", quiet.before, quiet.after, quiet.span, audioBefore,
             audioAfter, audioSpan);
    std::printf(
        "memory (proportional set): editor closed %.1f MiB, open %.1f MiB, closed again %.1f MiB\n",
        closed.pssKiB / 1024.0, shown.after.pssKiB / 1024.0, reclosed.pssKiB / 1024.0);
    return 0;
}
} // namespace editor_test
