// libFuzzer target: whatever bytes a host hands back as saved state, restoring
// them must not crash, must leave both parameters valid, and must leave a
// state that saves a block that restores whole, to the same values.
#include "VUMeterAudioProcessor.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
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

void check(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

#define REQUIRE(condition) check((condition), #condition)
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Made once and never destroyed: JUCE's own statics may be gone by the
    // time exit handlers would run a destructor. One long-lived instance, as
    // in a host session, so that restores pile up on it.
    static auto* const runtime = new juce::ScopedJuceInitialiser_GUI();
    static auto* const session = new VUMeterAudioProcessor();
    juce::ignoreUnused(runtime);
    auto& processor = *session;

    processor.setStateInformation(data, static_cast<int>(std::min<size_t>(size, INT32_MAX)));

    const auto values = valuesOf(processor);
    REQUIRE(values.reference >= 0.0f && values.reference <= 1.0f);
    REQUIRE(values.target >= 0.0f && values.target <= 1.0f);

    auto* reference = dynamic_cast<juce::AudioParameterFloat*>(processor.getParameters()[0]);
    auto* target = dynamic_cast<juce::AudioParameterChoice*>(processor.getParameters()[1]);
    REQUIRE(reference != nullptr && target != nullptr);
    const float db = reference->get();
    REQUIRE(db >= -24.0f && db <= -6.0f);
    // On the 0.1 dB grid.
    REQUIRE(std::abs(db * 10.0f - std::round(db * 10.0f)) < 1e-3f);
    REQUIRE(target->getIndex() >= 0 && target->getIndex() <= 3);

    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    VUMeterAudioProcessor copy;
    copy.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    const auto copied = valuesOf(copy);
    REQUIRE(std::bit_cast<uint32_t>(copied.reference) == std::bit_cast<uint32_t>(values.reference));
    REQUIRE(std::bit_cast<uint32_t>(copied.target) == std::bit_cast<uint32_t>(values.target));
    // And took it whole: a refused block would leave the copy its own tree.
    const auto& kept = processor.parameters.state;
    REQUIRE(copy.parameters.state.getType() == kept.getType());
    REQUIRE(copy.parameters.state.getNumChildren() == kept.getNumChildren());
    return 0;
}
