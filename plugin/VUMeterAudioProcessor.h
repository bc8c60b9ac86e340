#pragma once

#include "LevelDetectors.h"
#include "LoudnessMeter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The host-facing processor: passes audio through untouched and publishes
// what it measured as atomics for the editor to sample on the message thread.
//
// Threading: processBlock() allocates nothing, takes no lock and never reads
// the parameters. The detector states below are touched only by preparation
// and by the audio thread, never both at once, so they are plain members.
class VUMeterAudioProcessor final : public juce::AudioProcessor
{
public:
    VUMeterAudioProcessor();
    ~VUMeterAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock; // the double overload keeps the framework's no-op

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    // Tells the VST3 wrapper whether the last restore refused its block.
    juce::VST3ClientExtensions* getVST3ClientExtensions() override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout buildParameterLayout();

    juce::AudioProcessorValueTreeState parameters;

    // Published per block; loaded by the editor without a lock.
    std::atomic<float> vuLevelL{0.0f};
    std::atomic<float> vuLevelR{0.0f};
    std::atomic<float> samplePeakDbL{-100.0f};
    std::atomic<float> samplePeakDbR{-100.0f};
    std::atomic<float> truePeakDbL{-100.0f};
    std::atomic<float> truePeakDbR{-100.0f};

    LoudnessMeter loudnessMeter;

private:
    float vuTimeStep = static_cast<float>(1.0 / 44100.0);
    float vuPositionL = 0.0f;
    float vuVelocityL = 0.0f;
    float vuPositionR = 0.0f;
    float vuVelocityR = 0.0f;
    TruePeakHistory truePeakHistoryL{};
    TruePeakHistory truePeakHistoryR{};
    bool wasPlaying = false;

    // Written by each restore and read by the VST3 wrapper right after it, on
    // the thread that restores, within the same call from the host; the audio
    // thread never touches it.
    struct RestoreReport final : juce::VST3ClientExtensions
    {
        bool refusedLastState() const override { return refused; }
        bool refused = false;
    };
    RestoreReport restoreReport;

    bool transportIsPlaying() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VUMeterAudioProcessor)
};
