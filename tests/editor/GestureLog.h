#pragma once

// What a host sees of a parameter: the beginning and end of each change
// gesture and every value in between, in order.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <string>
#include <vector>

namespace editor_test
{
struct GestureLog final : juce::AudioProcessorParameter::Listener
{
    using Describe = std::function<std::string(juce::AudioProcessorParameter&, float normalised)>;

    juce::AudioProcessorParameter& param;
    Describe describe;
    std::vector<std::string> events; // "begin", "end", or the new value as `describe` writes it
    int depth = 0;
    bool changeOutsideGesture = false;

    // By default a value is written as the parameter itself writes it.
    explicit GestureLog(
        juce::AudioProcessorParameter& p, Describe d = [](juce::AudioProcessorParameter& q, float v)
                                          { return q.getText(v, 32).toStdString(); })
        : param(p), describe(std::move(d))
    {
        param.addListener(this);
    }
    ~GestureLog() override { param.removeListener(this); }

    void parameterValueChanged(int, float newValue) override
    {
        events.push_back(describe(param, newValue));
        changeOutsideGesture |= depth == 0;
    }
    void parameterGestureChanged(int, bool starting) override
    {
        depth += starting ? 1 : -1;
        events.emplace_back(starting ? "begin" : "end");
    }
};
} // namespace editor_test
