#include "VUMeterAudioProcessor.h"

#include "SavedState.h"
#include "VUMeterAudioProcessorEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float silenceDb = -100.0f;

// Linear level to dB, kept in single precision so that the published value is
// the same on every platform. Anything not measurably above silence, and
// anything non-finite, reads as the floor rather than as a huge number.
float levelToDb(float level) noexcept
{
    if (!std::isfinite(level) || level <= 0.000001f)
        return silenceDb;
    return std::max(20.0f * std::log10(level), silenceDb);
}
} // namespace

VUMeterAudioProcessor::VUMeterAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, juce::Identifier("Parameters"), buildParameterLayout())
{
}

VUMeterAudioProcessor::~VUMeterAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout VUMeterAudioProcessor::buildParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{"reference", 1}, "Reference",
        juce::NormalisableRange<float>(-24.0f, -6.0f, 0.1f, 1.0f, false), -18.0f));

    // The page shows the target; a host automating it would fight the user.
    layout.add(std::make_unique<juce::AudioParameterChoice>(
        juce::ParameterID{"target", 1}, "Target",
        juce::StringArray{"Off", "Streaming -14", "Apple Music -16", "EBU -23"}, 0,
        juce::AudioParameterChoiceAttributes().withAutomatable(false)));

    return layout;
}

const juce::String VUMeterAudioProcessor::getName() const
{
    return "Tarnwick";
}

void VUMeterAudioProcessor::prepareToPlay(double sampleRate, int /*maximumExpectedSamplesPerBlock*/)
{
    // `> 0` is false for NaN too, so a rate that is not a number falls back as well.
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    vuTimeStep = static_cast<float>(1.0 / rate);
    loudnessMeter.prepare(rate, getTotalNumInputChannels());
    wasPlaying = false;

    vuPositionL = vuVelocityL = 0.0f;
    vuPositionR = vuVelocityR = 0.0f;

    vuLevelL.store(0.0f, std::memory_order_relaxed);
    vuLevelR.store(0.0f, std::memory_order_relaxed);
    samplePeakDbL.store(silenceDb, std::memory_order_relaxed);
    samplePeakDbR.store(silenceDb, std::memory_order_relaxed);
    truePeakDbL.store(silenceDb, std::memory_order_relaxed);
    truePeakDbR.store(silenceDb, std::memory_order_relaxed);

    truePeakHistoryL.fill(0.0f);
    truePeakHistoryR.fill(0.0f);
}

void VUMeterAudioProcessor::releaseResources() {}

bool VUMeterAudioProcessor::transportIsPlaying() const
{
    // The wrapper answers from what it stored for this block: no waiting here.
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            return position->getIsPlaying();
    return false;
}

void VUMeterAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer,
                                         juce::MidiBuffer& /*midiMessages*/)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    // An empty block must leave everything as it was, a pending reset request included.
    if (numSamples <= 0 || numChannels <= 0)
        return;

    const bool stereo = numChannels >= 2;
    const float* left = buffer.getReadPointer(0);
    const float* right = stereo ? buffer.getReadPointer(1) : nullptr;

    if (stereo)
    {
        // Both needles in one pass: the same results as one call per channel.
        updateVuNeedles(left, right, numSamples, vuTimeStep, vuPositionL, vuVelocityL, vuPositionR,
                        vuVelocityR);
    }
    else
    {
        updateVuNeedle(left, numSamples, vuTimeStep, vuPositionL, vuVelocityL);
        // A mono block drives both needles alike.
        vuPositionR = vuPositionL;
        vuVelocityR = vuVelocityL;
    }
    vuLevelL.store(std::max(vuPositionL, 0.0f), std::memory_order_relaxed);
    vuLevelR.store(std::max(vuPositionR, 0.0f), std::memory_order_relaxed);

    const float magnitudeL = buffer.getMagnitude(0, 0, numSamples);
    const float magnitudeR = stereo ? buffer.getMagnitude(1, 0, numSamples) : magnitudeL;
    samplePeakDbL.store(levelToDb(magnitudeL), std::memory_order_relaxed);
    samplePeakDbR.store(levelToDb(magnitudeR), std::memory_order_relaxed);

    const float truePeakL = measureTruePeak(left, numSamples, truePeakHistoryL);
    // The right history stays as it was: it belongs to the right channel's own past.
    const float truePeakR =
        stereo ? measureTruePeak(right, numSamples, truePeakHistoryR) : truePeakL;
    truePeakDbL.store(levelToDb(truePeakL), std::memory_order_relaxed);
    truePeakDbR.store(levelToDb(truePeakR), std::memory_order_relaxed);

    // A new take starts a new loudness measurement; stopping keeps what was measured.
    const bool playing = transportIsPlaying();
    if (playing && !wasPlaying)
        loudnessMeter.reset();
    wasPlaying = playing;

    loudnessMeter.process(buffer);
}

double VUMeterAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool VUMeterAudioProcessor::acceptsMidi() const
{
    return false;
}

bool VUMeterAudioProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorEditor* VUMeterAudioProcessor::createEditor()
{
    return new VUMeterAudioProcessorEditor(*this);
}

bool VUMeterAudioProcessor::hasEditor() const
{
    return true;
}

int VUMeterAudioProcessor::getNumPrograms()
{
    return 1;
}

int VUMeterAudioProcessor::getCurrentProgram()
{
    return 0;
}

void VUMeterAudioProcessor::setCurrentProgram(int /*index*/) {}

const juce::String VUMeterAudioProcessor::getProgramName(int /*index*/)
{
    return {};
}

void VUMeterAudioProcessor::changeProgramName(int /*index*/, const juce::String& /*newName*/) {}

void VUMeterAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // Only the copy is taken under the tree's lock; the XML is built outside it.
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void VUMeterAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    juce::StringArray parameterIds;
    for (auto* parameter : getParameters())
        if (const auto* withId = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            parameterIds.add(withId->paramID);

    // Anything that is not our own kind of block is ignored: a host may hand
    // us another plug-in's state, a truncated one, or any bytes at all.
    const auto read =
        savedstate::readXml(data, sizeInBytes, parameters.state.getType().toString(), parameterIds);
    restoreReport.refused = read.refused;
    if (read.xml == nullptr)
        return;

    auto restored = juce::ValueTree::fromXml(*read.xml);
    // A block that does not name a parameter must leave that parameter as it
    // is. The tree would otherwise give it a fresh element without a value,
    // which resets it to its default; name it here with its current value.
    for (auto* parameter : getParameters())
    {
        const auto* withId = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (withId == nullptr)
            continue;
        if (auto named = restored.getChildWithProperty("id", withId->paramID); named.isValid())
        {
            // The value as the parameter will hold it (within range, on its
            // step). The framework writes a parameter's value back only when it
            // changes, so a value that the parameter already had would
            // otherwise be saved as written, and the next restore save another.
            const auto written = static_cast<float>(named.getProperty("value"));
            if (named.hasProperty("value") && std::isfinite(written))
                named.setProperty("value", withId->convertFrom0to1(withId->convertTo0to1(written)),
                                  nullptr);
            continue;
        }
        juce::ValueTree element("PARAM");
        element.setProperty("id", withId->paramID, nullptr);
        element.setProperty("value", withId->convertFrom0to1(withId->getValue()), nullptr);
        restored.appendChild(element, nullptr);
    }
    // What the restore and the next save add counts too, so that every block
    // taken saves a block that is taken again.
    if (savedstate::namesToSave(restored, parameterIds) > savedstate::maxNames)
    {
        restoreReport.refused = true;
        return;
    }
    parameters.replaceState(restored);
}

juce::VST3ClientExtensions* VUMeterAudioProcessor::getVST3ClientExtensions()
{
    return &restoreReport;
}

bool VUMeterAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    if (input != output)
        return false;
    return input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VUMeterAudioProcessor();
}
