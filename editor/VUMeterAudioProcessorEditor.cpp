#include "VUMeterAudioProcessorEditor.h"

#include "MeterFrame.h"
#include "ResourceProvider.h"

namespace
{
const juce::Identifier meterEvent{"meter"};

// WebView2 keeps its working data here; every editor of every instance shares it.
juce::File browserUserDataFolder()
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getChildFile("TarnwickWebView2");
}
} // namespace

VUMeterAudioProcessorEditor::VUMeterAudioProcessorEditor(VUMeterAudioProcessor& owner)
    : juce::AudioProcessorEditor(owner), meterProcessor(owner)
{
    referenceRelay = std::make_unique<juce::WebSliderRelay>("reference");
    targetRelay = std::make_unique<juce::WebSliderRelay>("target");

    webView = std::make_unique<juce::WebBrowserComponent>(browserOptions());

    // The attachments send the current values at once, but the browser is not
    // visible yet, so the page gets them when its slider states ask after loading.
    auto& tree = meterProcessor.parameters;
    referenceAttachment = std::make_unique<juce::WebSliderParameterAttachment>(
        *tree.getParameter("reference"), *referenceRelay, nullptr);
    targetAttachment = std::make_unique<juce::WebSliderParameterAttachment>(
        *tree.getParameter("target"), *targetRelay, nullptr);

    // Sets the browser's visibility flag for good: from here every tick emits.
    addAndMakeVisible(*webView);
    webView->goToURL(juce::WebBrowserComponent::getResourceProviderRoot());

    setSize(width, initialHeight);
    startTimer(meterIntervalMs);
}

VUMeterAudioProcessorEditor::~VUMeterAudioProcessorEditor()
{
    // No tick may run on a half-destroyed editor; the members then go in
    // reverse order of declaration.
    stopTimer();
}

juce::WebBrowserComponent::Options VUMeterAudioProcessorEditor::browserOptions()
{
    using Options = juce::WebBrowserComponent::Options;
    return Options{}
        .withBackend(Options::Backend::webview2)
        .withNativeIntegrationEnabled(true)
        .withResourceProvider([](const juce::String& path) { return serveResource(path); })
        .withWinWebView2Options(Options::WinWebView2{}.withUserDataFolder(browserUserDataFolder()))
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withOptionsFrom(*referenceRelay)
        .withOptionsFrom(*targetRelay)
        .withEventListener("resetLufs", [this](const juce::var& payload) { onResetLufs(payload); })
        .withEventListener("setHeight", [this](const juce::var& payload) { onSetHeight(payload); });
}

void VUMeterAudioProcessorEditor::paint(juce::Graphics&) {}

void VUMeterAudioProcessorEditor::resized()
{
    webView->setBounds(0, 0, getWidth(), getHeight());
}

void VUMeterAudioProcessorEditor::timerCallback()
{
    // Relaxed loads: the values are consistent one by one, not as a set.
    constexpr auto relaxed = std::memory_order_relaxed;
    const auto& p = meterProcessor;
    const auto& meter = p.loudnessMeter;
    const MeterReading reading{
        p.vuLevelL.load(relaxed),          p.vuLevelR.load(relaxed),
        p.samplePeakDbL.load(relaxed),     p.samplePeakDbR.load(relaxed),
        meter.shortTermLufs.load(relaxed), meter.integratedLufs.load(relaxed),
        p.truePeakDbL.load(relaxed),       p.truePeakDbR.load(relaxed),
        meter.loudnessRange.load(relaxed),
    };
    webView->emitEventIfBrowserIsVisible(meterEvent, juce::var(formatMeterFrame(reading)));
}

void VUMeterAudioProcessorEditor::onResetLufs(const juce::var& /*payload*/)
{
    meterProcessor.loudnessMeter.requestReset();
}

void VUMeterAudioProcessorEditor::onSetHeight(const juce::var& payload)
{
    const int requested = static_cast<int>(payload);
    setSize(getWidth(), juce::jlimit(minHeight, maxHeight, requested));
}
