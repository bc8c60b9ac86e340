// libFuzzer target: whatever bytes a host hands back as saved state, restoring
// them must not crash, must leave both parameters valid, and must leave a
// state that saves and restores to the same values.
#include "VUMeterAudioProcessor.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
struct Values
{
    float reference;
    float target;
};

Values valuesOf(VUMeterAudioProcessor& p)
{
    const auto& params = p.getParameters();
    return {params[0]->getValue(), params[1]->getValue()};
}

void require(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const juce::ScopedJuceInitialiser_GUI juce;
    // One long-lived instance, as in a host session: restores pile up on it.
    static VUMeterAudioProcessor processor;

    processor.setStateInformation(data, static_cast<int>(std::min<size_t>(size, INT32_MAX)));

    const auto values = valuesOf(processor);
    require(values.reference >= 0.0f && values.reference <= 1.0f);
    require(values.target >= 0.0f && values.target <= 1.0f);

    auto* reference = dynamic_cast<juce::AudioParameterFloat*>(processor.getParameters()[0]);
    auto* target = dynamic_cast<juce::AudioParameterChoice*>(processor.getParameters()[1]);
    require(reference != nullptr && target != nullptr);
    const float db = reference->get();
    require(db >= -24.0f && db <= -6.0f);
    // On the 0.1 dB grid.
    require(std::abs(db * 10.0f - std::round(db * 10.0f)) < 1e-3f);
    require(target->getIndex() >= 0 && target->getIndex() <= 3);

    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    VUMeterAudioProcessor copy;
    copy.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    const auto copied = valuesOf(copy);
    require(std::bit_cast<uint32_t>(copied.reference) == std::bit_cast<uint32_t>(values.reference));
    require(std::bit_cast<uint32_t>(copied.target) == std::bit_cast<uint32_t>(values.target));
    return 0;
}
