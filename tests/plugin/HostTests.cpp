// Loads the built Tarnwick.vst3 through JUCE's VST3 hosting, as a DAW would,
// and drives it only through what a host can see.
#include "StateBlocks.h"
#include "TransportHead.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wshadow", "-Wsign-conversion",
                                    "-Wzero-as-null-pointer-constant", "-Wextra-semi",
                                    "-Wnon-virtual-dtor", "-Wpedantic")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/common/memorystream.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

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

// The module's framework opens DISPLAY, or ":0.0" without one, as soon as an
// instance is made. Whatever X server answers there is another program's: it
// may go away mid-test, and Xlib then ends the test process. These tests need
// no display, so they must have one that no server can answer.
TEST(HostEnvironment, NamesADisplayNoXServerCanAnswer)
{
    const char* named = std::getenv("DISPLAY");
    const std::string display = named != nullptr && *named != '\0' ? named : ":0.0";
    char* host = nullptr;
    int number = 0;
    int screen = 0;
    const bool parses = xcb_parse_display(display.c_str(), &host, &number, &screen) != 0;
    std::free(host);
    EXPECT_FALSE(parses) << "the plug-in would open display \"" << display << "\"";
}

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

namespace
{
using Bytes = std::vector<uint8_t>;

void append(Bytes& b, const std::string& text)
{
    b.insert(b.end(), text.begin(), text.end());
}

void appendUint64(Bytes& b, uint64_t value)
{
    for (int shift = 0; shift < 64; shift += 8)
        b.push_back(static_cast<uint8_t>(value >> shift));
}

// The plug-in's own block around the root's children.
Bytes processorBlock(const std::string& children, const std::string& root = "Parameters")
{
    return tarnwick::test::stateBlock(R"(<?xml version="1.0" encoding="UTF-8"?> <)" + root + ">" +
                                      children + "</" + root + ">");
}

const std::string reference7 = R"(<PARAM id="reference" value="-7"/>)";

// The wrapper's tail after the plug-in's block: a zero field, the private
// data, its size (as declared, unless given) and the marker.
Bytes withTail(Bytes block, const Bytes& privateData, std::optional<uint64_t> declared = {})
{
    appendUint64(block, 0);
    block.insert(block.end(), privateData.begin(), privateData.end());
    appendUint64(block, declared.value_or(privateData.size()));
    append(block, "JUCEPrivateData");
    return block;
}

Bytes treeBytes(const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream(out);
    const auto* data = static_cast<const uint8_t*>(out.getData());
    return {data, data + out.getDataSize()};
}

// The private data the wrapper writes: the bypass state and nothing else.
Bytes bypassOn()
{
    juce::ValueTree tree("JUCEPrivateData");
    tree.setProperty("Bypass", true, nullptr);
    return treeBytes(tree);
}

void appendCompressedInt(Bytes& b, int value)
{
    juce::MemoryOutputStream out;
    out.writeCompressedInt(value);
    const auto* data = static_cast<const uint8_t*>(out.getData());
    b.insert(b.end(), data, data + out.getDataSize());
}

// A value tree "T" with `levels` children nested one in the other.
Bytes nestedTrees(int levels)
{
    Bytes b;
    for (int i = 0; i < levels; ++i)
        b.insert(b.end(), {'T', 0, 0, 1, 1}); // type, no properties, one child
    b.insert(b.end(), {'T', 0, 0, 0});
    return b;
}

// A tree holding one property "Bypass" whose stored value is `value` (its
// declared size, marker and payload, as the framework writes a var).
Bytes treeWithValue(const Bytes& value)
{
    Bytes b;
    append(b, "JUCEPrivateData");
    b.push_back(0);
    appendCompressedInt(b, 1);
    append(b, "Bypass");
    b.push_back(0);
    b.insert(b.end(), value.begin(), value.end());
    appendCompressedInt(b, 0);
    return b;
}

// The framework's markers of stored values.
constexpr uint8_t trueMarker = 2, arrayMarker = 7, binaryMarker = 8;

// The wrapper's private data with the bypass on and a second property, "true",
// of the name given as bytes.
Bytes bypassOnAndPropertyNamed(const std::string& name)
{
    Bytes b;
    append(b, "JUCEPrivateData");
    b.push_back(0);
    appendCompressedInt(b, 2);
    for (const auto& property : {std::string("Bypass"), name})
    {
        append(b, property);
        b.push_back(0);
        b.insert(b.end(), {1, 1, trueMarker}); // size 1 (one byte holds it), marker
    }
    appendCompressedInt(b, 0);
    return b;
}

Bytes declaredValue(int numBytes, uint8_t marker, const Bytes& payload)
{
    Bytes b;
    appendCompressedInt(b, numBytes);
    b.push_back(marker);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Arrays, each the only value of the one around it, `levels` deep, around
// the value "true".
Bytes nestedArrays(int levels)
{
    // Inside out: each array's size depends on the one inside it.
    std::vector<Bytes> heads;
    size_t inner = 3; // size 1 (one byte holds it), marker "true"
    for (int i = 0; i < levels; ++i)
    {
        Bytes head;
        appendCompressedInt(head, static_cast<int>(inner) + 3); // marker, count, inner
        head.insert(head.end(), {arrayMarker, 1, 1});           // one value
        inner += head.size();
        heads.push_back(std::move(head));
    }
    Bytes value;
    for (auto h = heads.rbegin(); h != heads.rend(); ++h)
        value.insert(value.end(), h->begin(), h->end());
    value.insert(value.end(), {1, 1, trueMarker});
    return treeWithValue(value);
}

struct ComponentStateCase
{
    const char* name;
    std::function<Bytes()> state;
    // What the restore leaves: the processor takes its block or not (the
    // reference is -7, else still -10), and the wrapper its bypass (on, else
    // still off). A tail that does not fit refuses both, and the component
    // says so. A block the plug-in refuses is reported too, though the
    // wrapper has taken the bypass from the tail by then; one it ignores (of
    // another root) is not.
    bool blockTaken;
    bool bypassTaken;
    bool reportedRefused;
};

using namespace Steinberg;

Vst::IComponent* componentOf(juce::AudioPluginInstance& p)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override
        {
            component = client.getIComponentPtr();
        }
        Vst::IComponent* component = nullptr;
    } visitor;
    p.getExtensions(visitor);
    return visitor.component;
}

// IComponent::setState as a host calls it, and its answer.
tresult setComponentState(Vst::IComponent& component, Bytes state)
{
    MemoryStream stream(state.data(), static_cast<TSize>(state.size()));
    return component.setState(&stream);
}

std::string componentState(Vst::IComponent& component)
{
    MemoryStream stream;
    EXPECT_EQ(component.getState(&stream), kResultTrue);
    return {stream.getData(), static_cast<size_t>(stream.getSize())};
}

class HostileComponentState : public HostedPlugin,
                              public testing::WithParamInterface<ComponentStateCase>
{
protected:
    // What a host stores for the plug-in: the component's state, which JUCE's
    // host hands to the component's setState.
    static juce::MemoryBlock hostState(const Bytes& component)
    {
        juce::XmlElement xml("VST3PluginState");
        xml.createNewChildElement("IComponent")
            ->addTextElement(
                juce::MemoryBlock(component.data(), component.size()).toBase64Encoding());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(xml, block);
        return block;
    }

    static juce::MemoryBlock saved(juce::AudioPluginInstance& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation(block);
        return block;
    }
};

TEST_P(HostileComponentState, NeverEndsTheHostAndTakesOnlyWhatFits)
{
    auto p = instantiate();
    ASSERT_NE(p, nullptr);
    auto* reference = parameterNamed(*p, "Reference");
    ASSERT_NE(reference, nullptr);
    reference->setValueNotifyingHost((24.0f - 10.0f) / 18.0f); // -10 dBFS

    const auto state = hostState(GetParam().state());
    const auto start = std::chrono::steady_clock::now();
    p->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // Generous: these took the host for seconds, or for good.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    EXPECT_EQ(reference->getCurrentValueAsText(), GetParam().blockTaken ? "-7.0" : "-10.0");
    EXPECT_EQ(p->getBypassParameter()->getValue() >= 0.5f, GetParam().bypassTaken);

    // Whatever was kept saves a state that a second instance takes, and
    // that saves the same again.
    const auto first = saved(*p);
    auto reopened = instantiate();
    ASSERT_NE(reopened, nullptr);
    reopened->setStateInformation(first.getData(), static_cast<int>(first.getSize()));
    EXPECT_EQ(saved(*reopened), first);

    // A host that asks the component itself learns whether it was refused.
    auto asked = instantiate();
    ASSERT_NE(asked, nullptr);
    auto* component = componentOf(*asked);
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(setComponentState(*component, GetParam().state()),
              GetParam().reportedRefused ? kResultFalse : kResultTrue);
    // A refusal is of that state alone.
    EXPECT_EQ(setComponentState(*component, withTail(processorBlock(reference7), bypassOn())),
              kResultTrue);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileComponentState,
    testing::Values(
        ComponentStateCase{"own_state",
                           [] { return withTail(processorBlock(reference7), bypassOn()); }, true,
                           true, false},
        // The declared size of a binary attribute is allocated before it is
        // decoded: a negative one ended the host.
        ComponentStateCase{
            "negative_binary_size_on_a_foreign_element",
            [] {
                return withTail(processorBlock(reference7 + R"(<F base64:x="-1.0"/>)"), bypassOn());
            },
            false, true, true},
        ComponentStateCase{"negative_binary_size_on_a_parameter",
                           []
                           {
                               return withTail(
                                   processorBlock(
                                       R"(<PARAM id="reference" value="-7" base64:x="-1.0"/>)"),
                                   bypassOn());
                           },
                           false, true, true},
        ComponentStateCase{"negative_binary_size_under_another_root",
                           [] { return processorBlock(R"(<F base64:x="-1.0"/>)", "Other"); }, false,
                           false, false},
        // 170 bytes that allocated 2 GB, and saved them.
        ComponentStateCase{"binary_size_past_its_characters",
                           [] {
                               return withTail(
                                   processorBlock(reference7 + R"(<F base64:x="2000000000.A"/>)"),
                                   bypassOn());
                           },
                           false, true, true},
        // A block that is not UTF-8 before the wrapper's own tail: the
        // wrapper takes the bypass, the plug-in refuses its part, and the
        // host must hear of it.
        ComponentStateCase{"own_tail_after_a_block_the_plugin_refuses",
                           []
                           { return withTail(processorBlock(reference7 + "<\xad/>"), bypassOn()); },
                           false, true, true},
        ComponentStateCase{"tail_size_past_the_data_by_a_megabyte",
                           []
                           { return withTail(processorBlock(reference7), bypassOn(), 1u << 20); },
                           false, false, true},
        ComponentStateCase{
            "tail_size_past_the_data_by_2_GB",
            [] { return withTail(processorBlock(reference7), bypassOn(), uint64_t{1} << 31); },
            false, false, true},
        ComponentStateCase{"tail_size_of_2_to_the_62_plus_64",
                           [] {
                               return withTail(processorBlock(reference7), bypassOn(),
                                               (uint64_t{1} << 62) + 64);
                           },
                           false, false, true},
        ComponentStateCase{"tail_size_short_of_the_tree",
                           [] { return withTail(processorBlock(reference7), bypassOn(), 3); },
                           false, false, true},
        ComponentStateCase{"tail_of_300000_nested_trees",
                           []
                           { return withTail(processorBlock(reference7), nestedTrees(300'000)); },
                           false, false, true},
        ComponentStateCase{"tail_of_300_nested_trees",
                           [] { return withTail(processorBlock(reference7), nestedTrees(300)); },
                           false, false, true},
        ComponentStateCase{"tail_declaring_2_to_the_31_children",
                           []
                           {
                               Bytes tail{'T', 0, 0};
                               appendCompressedInt(tail, std::numeric_limits<int>::max());
                               return withTail(processorBlock(reference7), tail);
                           },
                           false, false, true},
        ComponentStateCase{"tail_declaring_a_binary_value_of_2_GB",
                           []
                           {
                               return withTail(
                                   processorBlock(reference7),
                                   treeWithValue(declaredValue(std::numeric_limits<int>::max(),
                                                               binaryMarker, {1, 2})));
                           },
                           false, false, true},
        ComponentStateCase{"tail_declaring_2_to_the_31_array_values",
                           []
                           {
                               Bytes count;
                               appendCompressedInt(count, std::numeric_limits<int>::max());
                               return withTail(processorBlock(reference7),
                                               treeWithValue(declaredValue(6, arrayMarker, count)));
                           },
                           false, false, true},
        ComponentStateCase{"tail_of_300000_nested_arrays",
                           []
                           { return withTail(processorBlock(reference7), nestedArrays(300'000)); },
                           false, false, true},
        ComponentStateCase{"tail_of_300_nested_arrays",
                           [] { return withTail(processorBlock(reference7), nestedArrays(300)); },
                           false, false, true},
        ComponentStateCase{"tail_larger_than_a_tail_of_ours",
                           []
                           {
                               juce::ValueTree tree("JUCEPrivateData");
                               tree.setProperty("Bypass", true, nullptr);
                               for (int i = 0; i < 1000; ++i)
                                   tree.setProperty("p" + juce::String(i), i, nullptr);
                               return withTail(processorBlock(reference7), treeBytes(tree));
                           },
                           false, false, true},
        // Each guard at its bound. A value may declare no more bytes than are
        // left: without that, this one read as "true" and the rest fit.
        ComponentStateCase{"tail_value_declaring_more_bytes_than_are_left",
                           [] {
                               return withTail(processorBlock(reference7),
                                               treeWithValue(declaredValue(64, trueMarker, {})));
                           },
                           false, false, true},
        // Too few for the growth arithmetic to overflow: without the guard
        // the reader reserved 22 GB and ended the host.
        ComponentStateCase{"tail_declaring_1400000000_array_values",
                           []
                           {
                               Bytes count;
                               appendCompressedInt(count, 1'400'000'000);
                               return withTail(processorBlock(reference7),
                                               treeWithValue(declaredValue(6, arrayMarker, count)));
                           },
                           false, false, true},
        ComponentStateCase{"tail_of_ours_and_one_byte_more",
                           []
                           {
                               auto tail = bypassOn();
                               tail.push_back(0);
                               return withTail(processorBlock(reference7), tail);
                           },
                           false, false, true},
        // Trees 256 levels deep (nestedTrees counts the children), and 257.
        ComponentStateCase{"tail_of_256_nested_trees",
                           [] { return withTail(processorBlock(reference7), nestedTrees(255)); },
                           true, false, false},
        ComponentStateCase{"tail_of_257_nested_trees",
                           [] { return withTail(processorBlock(reference7), nestedTrees(256)); },
                           false, false, true},
        // With the value inside them, 256 levels of values, and 257. An array
        // is "true" to the bypass.
        ComponentStateCase{"tail_of_255_nested_arrays",
                           [] { return withTail(processorBlock(reference7), nestedArrays(255)); },
                           true, true, false},
        ComponentStateCase{"tail_of_256_nested_arrays",
                           [] { return withTail(processorBlock(reference7), nestedArrays(256)); },
                           false, false, true},
        // Names that are not UTF-8, and that UTF-8 reads as "-".
        ComponentStateCase{
            "tail_with_a_property_named_ad",
            [] { return withTail(processorBlock(reference7), bypassOnAndPropertyNamed("\xad")); },
            false, false, true},
        ComponentStateCase{"tail_with_a_property_named_c0_ad",
                           [] {
                               return withTail(processorBlock(reference7),
                                               bypassOnAndPropertyNamed("\xc0\xad"));
                           },
                           false, false, true},
        // What writeCompressedInt writes for INT_MIN: it has no negation.
        ComponentStateCase{"tail_value_size_of_INT_MIN",
                           [] {
                               return withTail(processorBlock(reference7),
                                               treeWithValue({0x84, 0, 0, 0, 0x80, trueMarker}));
                           },
                           false, false, true},
        // An attribute "base64:" whose size reads as 0: a binary value with
        // no data, which the framework's comparison handed to memcmp.
        ComponentStateCase{"empty_binary_values",
                           []
                           {
                               return withTail(
                                   processorBlock(reference7 +
                                                  R"(<F base64:a="0." base64:b="-q.0"/>)"),
                                   bypassOn());
                           },
                           true, true, false}),
    [](const testing::TestParamInfo<ComponentStateCase>& tested)
    { return std::string(tested.param.name); });

// A name from a refused tail must not reach the framework's string pool, where
// it would stand in for "-", the name UTF-8 reads it as, in every later state
// while the host runs: a block with an element "-" then saved the invalid
// byte, which the plug-in refuses on the next restore.
class MalformedTailName : public HostedPlugin, public testing::WithParamInterface<const char*>
{
};

TEST_P(MalformedTailName, LeavesLaterStatesSavingAsTheyWere)
{
    auto p = instantiate();
    auto reopened = instantiate();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(reopened, nullptr);
    auto* component = componentOf(*p);
    ASSERT_NE(component, nullptr);

    EXPECT_EQ(setComponentState(*component, withTail(processorBlock(reference7),
                                                     bypassOnAndPropertyNamed(GetParam()))),
              kResultFalse);
    ASSERT_EQ(
        setComponentState(*component, withTail(processorBlock(reference7 + "<-/>"), bypassOn())),
        kResultTrue);

    const auto saved = componentState(*component);
    EXPECT_NE(saved.find("<-/>"), std::string::npos);
    auto* second = componentOf(*reopened);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(setComponentState(*second, Bytes(saved.begin(), saved.end())), kResultTrue);
    EXPECT_EQ(componentState(*second), saved);
}

INSTANTIATE_TEST_SUITE_P(Names, MalformedTailName, testing::Values("\xad", "\xc0\xad"),
                         [](const testing::TestParamInfo<const char*>& tested)
                         { return tested.index == 0 ? "lone_ad" : "overlong_c0_ad"; });
} // namespace
