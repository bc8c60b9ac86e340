#include "VUMeterAudioProcessor.h"

#include "VUMeterAudioProcessorEditor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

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
// Well-formed UTF-8 in the strict sense: every continuation byte is one, and
// no overlong form, surrogate or code point above U+10FFFF.
bool isWellFormedUtf8(std::string_view text) noexcept
{
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the first continuation byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (text.size() - i <= static_cast<size_t>(extra))
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const auto c = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf))
                return false;
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

// XML forbids an attribute twice on one element, but the framework's parser
// keeps both: the parameter would take the first while the next save writes
// the last, so the state would change on every save and load.
bool hasRepeatedAttribute(const juce::XmlElement& root)
{
    std::vector<const juce::XmlElement*> pending{&root};
    std::vector<juce::String> names;
    while (!pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();
        names.clear();
        for (int i = 0; i < element->getNumAttributes(); ++i)
            names.push_back(element->getAttributeName(i));
        std::sort(names.begin(), names.end());
        if (std::adjacent_find(names.begin(), names.end()) != names.end())
            return true;
        for (const auto* child : element->getChildIterator())
            pending.push_back(child);
    }
    return false;
}

// Reads the framework's XML state block ("VC2!", a little-endian length, the
// text, usually a 0 byte) exactly as AudioProcessor::getXmlFromBinary does,
// with refusals added for text that the framework mishandles.
// A host may hand us any bytes at all.
std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int sizeInBytes)
{
    constexpr uint32_t magic = 0x21324356; // "VC2!"
    if (data == nullptr || sizeInBytes <= 8)
        return {};
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != magic)
        return {};
    const auto length = static_cast<int32_t>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (length <= 0)
        return {};

    const char* text = bytes + 8;
    const int available = std::min(length, sizeInBytes - 8);
    const auto* zero =
        static_cast<const char*>(std::memchr(text, 0, static_cast<size_t>(available)));
    const std::string_view view(text,
                                static_cast<size_t>(zero != nullptr ? zero - text : available));
    // The parser steps over a broken multi-byte sequence by its lead byte and
    // so reads past the end of the text.
    if (view.empty() || !isWellFormedUtf8(view))
        return {};
    // It also never returns from a processing instruction followed by text
    // inside an element, and a hung host is worse than a lost setting. Our own
    // blocks hold no processing instruction but the XML declaration in front.
    if (view.find("<?", 1) != std::string_view::npos)
        return {};
    // The parser, the value tree and its XML writer all recurse once per level
    // of nesting, on whatever thread (and stack) the host restores from. Our
    // own block has three elements; far more than that is not ours.
    constexpr auto maxTags = 256;
    if (std::count(view.begin(), view.end(), '<') > maxTags)
        return {};

    auto xml = juce::parseXML(juce::String::fromUTF8(view.data(), static_cast<int>(view.size())));
    if (xml != nullptr && hasRepeatedAttribute(*xml))
        return {};
    return xml;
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
    // Anything that is not our own well-formed block is ignored: a host may
    // hand us another plug-in's state, or a truncated one.
    const auto xml = readStateXml(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(parameters.state.getType()))
        return;

    auto restored = juce::ValueTree::fromXml(*xml);
    // A block that does not name a parameter must leave that parameter as it
    // is. The tree would otherwise give it a fresh element without a value,
    // which resets it to its default; name it here with its current value.
    for (auto* parameter : getParameters())
    {
        const auto* withId = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (withId == nullptr || restored.getChildWithProperty("id", withId->paramID).isValid())
            continue;
        juce::ValueTree element("PARAM");
        element.setProperty("id", withId->paramID, nullptr);
        element.setProperty("value", withId->convertFrom0to1(withId->getValue()), nullptr);
        restored.appendChild(element, nullptr);
    }
    parameters.replaceState(restored);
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
