// Loads the built Tarnwick.vst3 through JUCE's VST3 hosting, as a DAW would,
// and drives it only through what a host can see.
#include "TransportHead.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
class HostedPlugin : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        formats = std::make_unique<juce::AudioPluginFormatManager>();
        formats->addFormat(new juce::VST3PluginFormat());
    }

    static void TearDownTestSuite() { formats.reset(); }

    static juce::PluginDescription describe()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat vst3;
        vst3.findAllTypesForFile(found, TARNWICK_VST3_BUNDLE);
        EXPECT_EQ(found.size(), 1) << "bundle " << TARNWICK_VST3_BUNDLE;
        return found.isEmpty() ? juce::PluginDescription() : *found[0];
    }

    static std::unique_ptr<juce::AudioPluginInstance> instantiate(double rate = 48000.0,
                                                                  int block = 512)
    {
        juce::String error;
        auto instance = formats->createPluginInstance(describe(), rate, block, error);
        EXPECT_NE(instance, nullptr) << error;
        return instance;
    }

    static juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& p,
                                                         const juce::String& name)
    {
        for (auto* param : p.getParameters())
            if (param->getName(100) == name)
                return param;
        return nullptr;
    }

    static inline std::unique_ptr<juce::AudioPluginFormatManager> formats;
};
} // namespace

TEST_F(HostedPlugin, DescribesItselfAsTheFactorySays)
{
    const auto d = describe();
    EXPECT_EQ(d.name, "Tarnwick");
    EXPECT_EQ(d.descriptiveName, "Tarnwick");
    EXPECT_EQ(d.manufacturerName, "Quorvale");
    EXPECT_EQ(d.version, "1.0.0");
    EXPECT_EQ(d.category, "Fx");
    EXPECT_EQ(d.pluginFormatName, "VST3");
    EXPECT_FALSE(d.isInstrument);
}

TEST_F(HostedPlugin, OffersReferenceTargetThenBypass)
{
    auto p = instantiate();
    ASSERT_NE(p, nullptr);
    const auto& params = p->getParameters();
    ASSERT_EQ(params.size(), 3);

    struct Expected
    {
        const char* name;
        bool automatable;
        bool discrete;
        int steps;
        const char* text;
    };
    // A continuous host parameter reports the framework's default step count.
    const Expected expected[] = {
        {"Reference", true, false, juce::AudioProcessor::getDefaultNumParameterSteps(), "-18.0"},
        {"Target", false, true, 4, "Off"},
        {"Bypass", true, true, 2, nullptr},
    };
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(params[i]->getName(100), expected[i].name);
        EXPECT_EQ(params[i]->isAutomatable(), expected[i].automatable);
        EXPECT_EQ(params[i]->isDiscrete(), expected[i].discrete);
        EXPECT_EQ(params[i]->getNumSteps(), expected[i].steps);
        if (expected[i].text != nullptr)
        {
            EXPECT_EQ(params[i]->getCurrentValueAsText(), expected[i].text);
        }
    }
    EXPECT_EQ(p->getBypassParameter(), params[2]);
    // A single program gives the host no program list to switch.
    EXPECT_EQ(p->getNumPrograms(), 0);
}

TEST_F(HostedPlugin, HasNoMidiTailOrLatencyAndOnlyMatchingMonoOrStereoLayouts)
{
    auto p = instantiate();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->acceptsMidi());
    EXPECT_FALSE(p->producesMidi());
    EXPECT_EQ(p->getTailLengthSeconds(), 0.0);
    EXPECT_EQ(p->getLatencySamples(), 0);
    EXPECT_FALSE(p->supportsDoublePrecisionProcessing());
    EXPECT_EQ(p->getMainBusNumInputChannels(), 2);
    EXPECT_EQ(p->getMainBusNumOutputChannels(), 2);

    using Set = juce::AudioChannelSet;
    const auto layout = [](Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add(in);
        l.outputBuses.add(out);
        return l;
    };
    EXPECT_TRUE(p->checkBusesLayoutSupported(layout(Set::mono(), Set::mono())));
    EXPECT_TRUE(p->checkBusesLayoutSupported(layout(Set::stereo(), Set::stereo())));
    EXPECT_FALSE(p->checkBusesLayoutSupported(layout(Set::mono(), Set::stereo())));
    EXPECT_FALSE(p->checkBusesLayoutSupported(layout(Set::createLCR(), Set::createLCR())));
}

class HostedProcessing : public HostedPlugin, public testing::WithParamInterface<double>
{
};

// A host sees audio, parameters and state, none of which carries loudness:
// what the transport start does to the measurement is checked on the processor.
TEST_P(HostedProcessing, PassesAudioThroughUnchangedWhileStoppedAndPlaying)
{
    const double rate = GetParam();
    auto p = instantiate(rate, 512);
    ASSERT_NE(p, nullptr);
    TransportHead head;
    p->setPlayHead(&head);
    p->prepareToPlay(rate, 512);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block(2, 512);
    const auto blocks = static_cast<int>(2.0 * rate / 512.0);
    for (int k = 0; k < blocks; ++k)
    {
        head.playing = k >= blocks / 2; // the transport starts half-way
        head.sample = int64_t{k} * 512;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                block.setSample(c, i,
                                0.5f * static_cast<float>(
                                           std::sin(2.0 * juce::MathConstants<double>::pi * 997.0 *
                                                    static_cast<double>(head.sample + i) / rate)));
        if (k == blocks / 3) // hostile samples must neither crash nor leak into the output
            block.setSample(1, 100, std::numeric_limits<float>::quiet_NaN());
        const juce::AudioBuffer<float> input(block);

        p->processBlock(block, midi);

        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(
                std::memcmp(block.getReadPointer(c), input.getReadPointer(c), 512 * sizeof(float)),
                0)
                << "block " << k << " channel " << c;
    }
    p->releaseResources();
    p->setPlayHead(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rates, HostedProcessing, testing::Values(44100.0, 48000.0, 96000.0));

TEST_F(HostedPlugin, StateCarriesParametersAndBypassIntoASecondInstance)
{
    auto first = instantiate();
    auto second = instantiate();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    auto* reference = parameterNamed(*first, "Reference");
    auto* target = parameterNamed(*first, "Target");
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(target, nullptr);
    reference->setValueNotifyingHost((24.0f - 9.5f) / 18.0f); // -9.5 dBFS
    target->setValueNotifyingHost(1.0f);                      // "EBU -23"
    first->getBypassParameter()->setValueNotifyingHost(1.0f);

    juce::MemoryBlock state;
    first->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));

    EXPECT_EQ(parameterNamed(*second, "Reference")->getCurrentValueAsText(), "-9.5");
    EXPECT_EQ(parameterNamed(*second, "Target")->getCurrentValueAsText(), "EBU -23");
    EXPECT_GE(second->getBypassParameter()->getValue(), 0.5f);
}
