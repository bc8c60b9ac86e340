#pragma once

// Drives the real editor, with its real embedded browser, on the X display the
// test runs under: a window like a host's around it, a pumped message loop,
// script evaluation in the page, real pointer input through the X server and
// screenshots of the display.

#include "VUMeterAudioProcessor.h"
#include "VUMeterAudioProcessorEditor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace editor_test
{
using namespace std::chrono_literals;

// Runs the message loop until `done` holds; false when `timeout` passed first.
// The editor's 16 ms timer keeps messages coming, so this never stalls.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s);

// A top-level window, without border or title, that follows its content's
// size, as a host's plug-in window does when the editor resizes itself.
class HostWindow final : public juce::Component
{
public:
    explicit HostWindow(juce::Component& content);
    ~HostWindow() override;
    void childBoundsChanged(juce::Component* child) override;

private:
    juce::Component& content;
};

// The value of a script's last expression, as the page would write it in JSON
// (undefined reads as null); void when the script failed.
juce::var evaluate(juce::WebBrowserComponent& browser, const juce::String& script);

// A processor with an open editor in a window at the screen's top left corner,
// its page loaded and the page probe installed.
struct OpenEditor
{
    VUMeterAudioProcessor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<HostWindow> window;
    juce::WebBrowserComponent* browser = nullptr;

    explicit OpenEditor(VUMeterAudioProcessor& p);
    ~OpenEditor();

    VUMeterAudioProcessorEditor& meterEditor();
    juce::var page(const juce::String& script) { return evaluate(*browser, script); }

    // What the page drew in its latest animation frame, see page-probe.js.
    juce::var lastFrame() { return page("window.__probe.read()"); }
    int framesDrawn() { return static_cast<int>(page("window.__probe.frames")); }
    int meterEventsReceived() { return static_cast<int>(page("window.__probe.meterEvents")); }
    // Waits until the page has drawn `count` more frames.
    bool waitForFrames(int count);
};

// Real pointer input through the X server (XTest), in screen coordinates.
void click(juce::Point<int> screen, int clicks = 1);
void drag(juce::Point<int> from, juce::Point<int> to);

// Saves the whole X display as a PNG under the build tree's screenshot folder
// and returns the image.
juce::Image screenshot(const juce::String& name);
juce::File screenshotFolder();

// A steady stereo sine, fed to the processor in blocks of 480 samples, each
// holding whole periods (1 kHz at 48 kHz: ten), so every block is the same.
struct Sine
{
    double frequency = 1000.0;
    double peakDbLeft = -20.0;
    double peakDbRight = -20.0;
};
void feed(VUMeterAudioProcessor& processor, const Sine& sine, double seconds,
          double sampleRate = 48000.0);
} // namespace editor_test
