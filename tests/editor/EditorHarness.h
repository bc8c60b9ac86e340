#pragma once

// Drives the real editor, with its real embedded browser, on the X display the
// test runs under: a window like a host's around it, a pumped message loop,
// script evaluation in the page, real pointer input through the X server and
// screenshots of the display.

#include "Processes.h"
#include "TestSignal.h"
#include "VUMeterAudioProcessor.h"
#include "VUMeterAudioProcessorEditor.h"
#include "XDisplay.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace editor_test
{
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
    bool pageReady = false; // the page loaded, its bridge up and the probe ready

    explicit OpenEditor(VUMeterAudioProcessor& p);
    ~OpenEditor();

    VUMeterAudioProcessorEditor& meterEditor();
    juce::var page(const juce::String& script) { return evaluate(*browser, script); }

    // What the page's canvas shows, as drawn, see page-probe.js.
    juce::var lastFrame() { return page("window.__probe.read()"); }
    int framesDrawn() { return static_cast<int>(page("window.__probe.frames")); }
    int meterEventsReceived() { return static_cast<int>(page("window.__probe.meterEvents")); }
    // Waits until the page has drawn `count` more frames.
    bool waitForFrames(int count);
};

} // namespace editor_test
