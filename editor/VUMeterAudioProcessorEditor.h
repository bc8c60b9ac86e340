#pragma once

#include "VUMeterAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

// The plug-in window: the embedded browser fills it and shows the page that the
// module serves. The editor binds "reference" and "target" to the page through
// slider relays, answers the page's "resetLufs" and "setHeight" events and sends
// the "meter" event every 16 ms.
//
// Message thread only. The owned objects are released in reverse declaration
// order, which is the order the framework needs: attachments before the
// browser, the browser before the relays.
class VUMeterAudioProcessorEditor final : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit VUMeterAudioProcessorEditor(VUMeterAudioProcessor& owner);
    ~VUMeterAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Page events; the payload arrives as the framework decodes it.
    void onResetLufs(const juce::var& payload);
    void onSetHeight(const juce::var& payload);

    static constexpr int width = 560;
    static constexpr int initialHeight = 360;
    static constexpr int minHeight = 200;
    static constexpr int maxHeight = 900;
    static constexpr int meterIntervalMs = 16;

private:
    void timerCallback() override;

    juce::WebBrowserComponent::Options browserOptions();

    VUMeterAudioProcessor& meterProcessor;
    std::unique_ptr<juce::WebSliderRelay> referenceRelay;
    std::unique_ptr<juce::WebSliderRelay> targetRelay;
    std::unique_ptr<juce::WebBrowserComponent> webView;
    std::unique_ptr<juce::WebSliderParameterAttachment> referenceAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> targetAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VUMeterAudioProcessorEditor)
};
