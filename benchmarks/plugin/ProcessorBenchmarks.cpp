// The cost of one host block through the whole processor: detectors, sample
// peaks, the transport check and the loudness meter.
#include "VUMeterAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

namespace
{
struct PlayingHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(true);
        return info;
    }
};

void processBlockStereo48k(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    constexpr double rate = 48000.0;
    auto processor = std::make_unique<VUMeterAudioProcessor>();
    PlayingHead head;
    processor->setPlayHead(&head);
    processor->prepareToPlay(rate, blockSize);

    // Two seconds of programme-like material, cycled through block by block.
    const int length = 2 * static_cast<int>(rate);
    juce::AudioBuffer<float> source(2, length);
    juce::Random random(7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            source.setSample(c, i,
                             0.3f * static_cast<float>(std::sin(0.0412 * i + c)) +
                                 0.05f * (random.nextFloat() - 0.5f));

    juce::MidiBuffer midi;
    int position = 0;
    for (auto _ : state)
    {
        if (position + blockSize > length)
            position = 0;
        // The processor leaves the audio as it is, so the block can refer to
        // the source directly: nothing but processBlock is timed.
        float* channels[] = {source.getWritePointer(0, position),
                             source.getWritePointer(1, position)};
        juce::AudioBuffer<float> block(channels, 2, blockSize);
        position += blockSize;

        processor->processBlock(block, midi);
        benchmark::DoNotOptimize(processor->loudnessMeter.shortTermLufs.load());
    }
    processor->setPlayHead(nullptr);

    state.SetItemsProcessed(state.iterations() * blockSize);
    state.counters["times_realtime"] = benchmark::Counter(
        static_cast<double>(blockSize) / rate * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    state.SetLabel("sizeof(VUMeterAudioProcessor) = " +
                   std::to_string(sizeof(VUMeterAudioProcessor)) + " bytes");
}
} // namespace

BENCHMARK(processBlockStereo48k)->Arg(512)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // The parameter tree starts a timer, which wants a message manager.
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
