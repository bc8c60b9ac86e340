// Figures of the real editor, printed rather than asserted: frames reaching
// the page, the message thread's cost of one tick, the time from opening to
// the first frame, and the CPU and memory that an open editor costs, counting
// this process and every process the browser started. The CPU figures come
// with a signal playing through the processor in real time, so the meter
// events carry live values: a sine of -18 dBFS peak, whose picture stands
// still once the needles settle, and pink noise of -20 dBFS RMS, whose
// needles, peak read-outs and display fields change every frame as with
// music; each for the editor closed, shown, and hidden by its host (the host
// window unmapped).
#include "EditorHarness.h"
#include "MeterFrame.h"
#include "TestSignal.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

enum class Signal
{
    sine,
    noise
};

const char* nameOf(Signal s)
{
    return s == Signal::sine ? "-18 dBFS sine" : "pink noise -20 dBFS";
}

// A stereo 1 kHz sine of -18 dBFS peak or pink noise of -20 dBFS RMS, fed in
// blocks of 480 samples at the pace of a 48 kHz audio device, on a thread of
// its own as a host's audio thread would; the signal can be switched while it
// plays.
class PlayingSignal
{
public:
    explicit PlayingSignal(VUMeterAudioProcessor& p) : processor(p)
    {
        const double peak = std::pow(10.0, -18.0 / 20.0);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                sine.setSample(
                    ch, i,
                    static_cast<float>(
                        peak * std::sin(juce::MathConstants<double>::twoPi * 1000.0 * i / rate)));
        thread = std::thread([this] { run(); });
    }
    ~PlayingSignal()
    {
        running = false;
        thread.join();
    }

    void play(Signal s) { playing = s; }

private:
    static constexpr int blockSize = 480;
    static constexpr double rate = 48000.0;

    void run()
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        while (running)
        {
            if (playing == Signal::sine)
                buffer.makeCopyOf(sine, true);
            else
                noise.next(buffer);
            processor.processBlock(buffer, midi);
            next += std::chrono::microseconds(10000);
            std::this_thread::sleep_until(next);
        }
    }

    VUMeterAudioProcessor& processor;
    juce::AudioBuffer<float> sine{2, blockSize};
    PinkNoise noise{-20.0, rate};
    std::atomic<Signal> playing{Signal::sine};
    std::atomic<bool> running{true};
    std::thread thread;
};

double seconds(const char* variable, double fallback)
{
    const char* text = std::getenv(variable);
    return text != nullptr && std::atof(text) > 0 ? std::atof(text) : fallback;
}

// What the processes did over one span of time.
struct Span
{
    ProcessFigures before, after;
    double seconds = 0;

    double percent(double cpuSeconds) const { return 100.0 * cpuSeconds / seconds; }
    double total() const { return percent(after.cpuSeconds - before.cpuSeconds); }
    double of(const char* role) const
    {
        const auto it = after.cpuByName.find(role);
        const auto was = before.cpuByName.find(role);
        return percent((it == after.cpuByName.end() ? 0.0 : it->second) -
                       (was == before.cpuByName.end() ? 0.0 : was->second));
    }
};

// Counts over a fixed time, letting start-up work or a change of state settle
// first.
Span measureSpan(double seconds, const std::function<void()>& beforeStart = {})
{
    pumpUntil([] { return false; }, std::chrono::seconds(2));
    if (beforeStart)
        beforeStart();
    Span w;
    w.before = processTree();
    const double start = now();
    pumpUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    w.seconds = now() - start;
    w.after = processTree();
    return w;
}

// One row: % of one core per process, their total and what the editor added
// to the host with the editor closed and the same signal playing.
void printCpu(Signal signal, const char* state, const Span& span, const Span& closed,
              const std::string& load)
{
    std::printf("%-20s %-24s", nameOf(signal), state);
    for (const char* role : {"host", "browser helper", "web process", "network process"})
        std::printf(" %7.1f", span.of(role));
    std::printf(" %7.1f %7.1f  %s\n", span.total(), span.total() - closed.total(), load.c_str());
}

std::string loadAverage()
{
    auto text =
        juce::File("/proc/loadavg").loadFileAsString().upToLastOccurrenceOf(" ", false, false);
    return text.upToLastOccurrenceOf(" ", false, false).toStdString();
}
} // namespace

int printEditorMeasurements()
{
    const double span = seconds("TARNWICK_MEASURE_SECONDS", 20.0);
    VUMeterAudioProcessor processor;
    processor.prepareToPlay(48000.0, 480);
    const auto closed = processTree();
    PlayingSignal signal(processor);

    // The host with the editor closed: the audio alone, for each signal.
    std::map<Signal, Span> audioOnly;
    std::map<Signal, std::string> audioLoad;
    for (const auto s : {Signal::sine, Signal::noise})
    {
        signal.play(s);
        audioOnly[s] = measureSpan(span);
        audioLoad[s] = loadAverage();
    }
    signal.play(Signal::sine);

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
    const auto probe = [&](const char* name)
    { return static_cast<double>(evaluate(browser, juce::String("window.__probe.") + name)); };

    struct Window
    {
        Span cpu;
        std::string load;
        double events = 0, frames = 0, timerFrames = 0, frameMs = 0;
        bool hidden = false;
    };
    const auto measure = [&](Signal s)
    {
        signal.play(s);
        Window w;
        double eventsBefore = 0, framesBefore = 0, timerBefore = 0, frameMsBefore = 0;
        w.cpu = measureSpan(span,
                            [&]
                            {
                                eventsBefore = probe("meterEvents");
                                framesBefore = probe("frames");
                                timerBefore = probe("timerFrames");
                                frameMsBefore = probe("frameMs");
                            });
        w.load = loadAverage();
        w.events = probe("meterEvents") - eventsBefore;
        w.frames = probe("frames") - framesBefore;
        w.timerFrames = probe("timerFrames") - timerBefore;
        w.frameMs = probe("frameMs") - frameMsBefore;
        w.hidden = static_cast<bool>(evaluate(browser, "document.hidden"));
        return w;
    };

    // Shown and hidden, still and moving, with one hiding in between.
    const auto shownSine = measure(Signal::sine);
    // As a host hides a plug-in's window: it unmaps its own window, and the
    // plug-in is not told.
    setMapped(window, false);
    const bool becameHidden =
        pumpUntil([&] { return static_cast<bool>(evaluate(browser, "document.hidden")); },
                  std::chrono::seconds(10));
    std::printf("page hidden after the host unmapped its window: %s\n",
                becameHidden ? "yes" : "no");
    const auto hiddenSine = measure(Signal::sine);
    const auto hiddenNoise = measure(Signal::noise);
    setMapped(window, true);
    pumpUntil([&] { return !static_cast<bool>(evaluate(browser, "document.hidden")); },
              std::chrono::seconds(10));
    const auto shownNoise = measure(Signal::noise);

    // The message thread's share of one tick: formatting and the hand-over.
    constexpr int ticks = 2000;
    const MeterReading reading{0.7f, 0.66f, -6.7f, -7.1f, -14.3f, -15.1f, -5.9f, -6.4f, 7.2f};
    const double eventsNow = probe("meterEvents");
    const double tickStart = now();
    for (int i = 0; i < ticks; ++i)
        browser.emitEventIfBrowserIsVisible("meter", juce::var(formatMeterFrame(reading)));
    const double tickCost = (now() - tickStart) / ticks;
    pumpUntil([&] { return probe("meterEvents") >= eventsNow + ticks; }, std::chrono::seconds(60));

    // Where the CPU goes: the same again with the page's drawing stopped, so
    // only the events and the page's handling of them remain.
    evaluate(browser, "window.requestAnimationFrame = () => 0; true");
    const auto quiet = measure(Signal::noise);

    editor = nullptr;
    pumpUntil([] { return false; }, std::chrono::seconds(1));
    const auto reclosed = processTree();

    const std::pair<Signal, const Window*> shown[] = {{Signal::sine, &shownSine},
                                                      {Signal::noise, &shownNoise}};
    for (const auto& [s, w] : shown)
    {
        std::printf("%s: meter events reaching the page: %.1f per second shown\n", nameOf(s),
                    w->events / w->cpu.seconds);
        std::printf("%s: frames drawn by the page, shown: %.1f per second on animation frames;"
                    " script time of one frame: %.2f ms\n",
                    nameOf(s), w->frames / w->cpu.seconds, w->frameMs / std::max(1.0, w->frames));
    }
    std::printf("hidden (document.hidden %s): meter events %.1f per second; frames %.1f per second"
                " on animation frames, %.1f on the 33 ms timer\n",
                hiddenNoise.hidden ? "true" : "false", hiddenNoise.events / hiddenNoise.cpu.seconds,
                hiddenNoise.frames / hiddenNoise.cpu.seconds,
                hiddenNoise.timerFrames / hiddenNoise.cpu.seconds);
    std::printf("opening to the first drawn frame: %.0f ms\n", firstFrame * 1000.0);
    std::printf("message-thread cost of one tick (format + emit): %.1f us\n", tickCost * 1e6);
    std::printf("CPU, %% of one core over %.0f s each; \"added\" is the total less that of the"
                " editor closed with the same signal:\n",
                span);
    std::printf("%-20s %-24s %7s %7s %7s %7s %7s %7s  %s\n", "signal", "editor", "host", "helper",
                "web", "network", "total", "added", "load average");
    for (const auto s : {Signal::sine, Signal::noise})
        printCpu(s, "closed", audioOnly[s], audioOnly[s], audioLoad[s]);
    printCpu(Signal::sine, "shown", shownSine.cpu, audioOnly[Signal::sine], shownSine.load);
    printCpu(Signal::sine, "hidden by the host", hiddenSine.cpu, audioOnly[Signal::sine],
             hiddenSine.load);
    printCpu(Signal::noise, "shown", shownNoise.cpu, audioOnly[Signal::noise], shownNoise.load);
    printCpu(Signal::noise, "hidden by the host", hiddenNoise.cpu, audioOnly[Signal::noise],
             hiddenNoise.load);
    printCpu(Signal::noise, "shown, drawing stopped", quiet.cpu, audioOnly[Signal::noise],
             quiet.load);
    std::printf(
        "memory (proportional set): editor closed %.1f MiB, open %.1f MiB, closed again %.1f MiB\n",
        closed.pssKiB / 1024.0, shownNoise.cpu.after.pssKiB / 1024.0, reclosed.pssKiB / 1024.0);
    return 0;
}
} // namespace editor_test
