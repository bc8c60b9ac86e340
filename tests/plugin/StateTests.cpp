#include "ProcessorTestSupport.h"
#include "SavedState.h"
#include "StateBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

using namespace tarnwick::test;

namespace
{
using Bytes = std::vector<uint8_t>;

const std::string defaultXml =
    R"(<?xml version="1.0" encoding="UTF-8"?> <Parameters>)"
    R"(<PARAM id="reference" value="-18.0"/><PARAM id="target" value="0.0"/></Parameters>)";

std::string params(const std::string& children, const std::string& root = "Parameters")
{
    return R"(<?xml version="1.0" encoding="UTF-8"?> <)" + root + ">" + children + "</" + root +
           ">";
}

struct Values
{
    float referenceDb;
    int targetIndex;
};

Values valuesOf(VUMeterAudioProcessor& p)
{
    auto* reference = dynamic_cast<juce::AudioParameterFloat*>(p.getParameters()[0]);
    auto* target = dynamic_cast<juce::AudioParameterChoice*>(p.getParameters()[1]);
    return {reference->get(), target->getIndex()};
}

// Not the defaults, so that a restore to defaults shows.
void setNonDefaults(VUMeterAudioProcessor& p)
{
    p.getParameters()[0]->setValueNotifyingHost((24.0f - 10.0f) / 18.0f); // -10 dBFS
    p.getParameters()[1]->setValueNotifyingHost(2.0f / 3.0f);             // "Apple Music -16"
}

Bytes saved(VUMeterAudioProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation(mb);
    const auto* data = static_cast<const uint8_t*>(mb.getData());
    return {data, data + mb.getSize()};
}

void restore(VUMeterAudioProcessor& p, const Bytes& b)
{
    p.setStateInformation(b.data(), static_cast<int>(b.size()));
}
} // namespace

TEST(SavedState, DefaultParametersGiveTheExactBlock)
{
    VUMeterAudioProcessor p;
    const auto bytes = saved(p);
    ASSERT_EQ(bytes.size(), defaultXml.size() + 9);
    EXPECT_EQ(bytes, stateBlock(defaultXml));
    // The length field counts the text alone: the block size minus 9.
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 4, 4);
    EXPECT_EQ(length, bytes.size() - 9);
    EXPECT_EQ(bytes.back(), 0);
}

TEST(SavedState, RoundTripsIntoAnotherInstanceAndReplacesEarlierContent)
{
    VUMeterAudioProcessor source;
    setNonDefaults(source);
    juce::MemoryBlock mb("stale bytes that must not survive", 33);
    source.getStateInformation(mb);

    VUMeterAudioProcessor copy;
    copy.setStateInformation(mb.getData(), static_cast<int>(mb.getSize()));
    EXPECT_FLOAT_EQ(valuesOf(copy).referenceDb, -10.0f);
    EXPECT_EQ(valuesOf(copy).targetIndex, 2);
    EXPECT_EQ(saved(copy), saved(source));
}

TEST(SavedState, RestoreLeavesTheMeasurementAlone)
{
    VUMeterAudioProcessor p;
    p.prepareToPlay(48000.0, 512);
    feedSine(p, 48000.0, 1.0);
    const auto before = Published::of(p);
    const auto ring = p.loudnessMeter.ringFilled;
    restore(p, stateBlock(params(R"(<PARAM id="reference" value="-12"/>)")));
    EXPECT_FLOAT_EQ(valuesOf(p).referenceDb, -12.0f);
    EXPECT_EQ(Published::of(p), before);
    EXPECT_EQ(p.loudnessMeter.ringFilled, ring);
}

struct RestoreCase
{
    const char* name;
    std::function<Bytes()> bytes;
    Values expected; // the non-defaults -10 dBFS / index 2 when the block is ignored
};

class Restore : public testing::TestWithParam<RestoreCase>
{
};

TEST_P(Restore, AppliesOnlyWhatAWellFormedBlockSays)
{
    // Into an instance whose values the framework has yet to write back to
    // its tree, and into one saved since, to which it writes back only what
    // the restore changes.
    for (const bool savedBefore : {false, true})
    {
        SCOPED_TRACE(savedBefore ? "saved before" : "not saved before");
        VUMeterAudioProcessor p;
        setNonDefaults(p);
        if (savedBefore)
            saved(p);
        restore(p, GetParam().bytes());
        // What the VST3 wrapper reports to the host: the blocks that a check
        // of ours fences (named so below) as refused, and none that are only
        // ignored, which the host must still take as restored.
        EXPECT_EQ(p.getVST3ClientExtensions()->refusedLastState(),
                  std::string_view(GetParam().name).starts_with("refused_deliberately_"));
        const auto v = valuesOf(p);
        EXPECT_NEAR(v.referenceDb, GetParam().expected.referenceDb, 1e-4f);
        EXPECT_EQ(v.targetIndex, GetParam().expected.targetIndex);

        // Whatever was kept saves a block that restores to the same values, and
        // that saves the same block again.
        const auto first = saved(p);
        VUMeterAudioProcessor reopened;
        restore(reopened, first);
        EXPECT_FALSE(reopened.getVST3ClientExtensions()->refusedLastState());
        EXPECT_EQ(valuesOf(reopened).referenceDb, v.referenceDb);
        EXPECT_EQ(valuesOf(reopened).targetIndex, v.targetIndex);
        EXPECT_EQ(saved(reopened), first);
    }
}

const Values ignored{-10.0f, 2};

Bytes truncated(size_t size)
{
    auto b = stateBlock(params(R"(<PARAM id="reference" value="-7"/>)"));
    b.resize(size);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Restore,
    testing::Values(
        RestoreCase{"valid",
                    []
                    {
                        return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)"
                                                 R"(<PARAM id="target" value="3"/>)"));
                    },
                    {-7.0f, 3}},
        RestoreCase{"empty", [] { return truncated(0); }, ignored},
        RestoreCase{"four_bytes", [] { return truncated(4); }, ignored},
        RestoreCase{"eight_bytes", [] { return truncated(8); }, ignored},
        RestoreCase{"wrong_magic",
                    []
                    {
                        auto b = stateBlock(params(R"(<PARAM id="reference" value="-7"/>)"));
                        b[3] = '?';
                        return b;
                    },
                    ignored},
        RestoreCase{"length_zero",
                    [] { return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)"), 0); },
                    ignored},
        RestoreCase{"length_negative",
                    [] { return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)"), -5); },
                    ignored},
        RestoreCase{"length_past_the_end_is_cut_at_the_end",
                    [] {
                        return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)"), 1 << 30,
                                          false);
                    },
                    {-7.0f, 2}},
        RestoreCase{"zero_byte_ends_the_text",
                    []
                    {
                        auto text = params(R"(<PARAM id="reference" value="-7"/>)");
                        text += std::string(1, '\0') + "<junk/>";
                        return stateBlock(text);
                    },
                    {-7.0f, 2}},
        RestoreCase{"zero_byte_cuts_the_document",
                    []
                    {
                        auto text = params(R"(<PARAM id="reference" value="-7"/>)");
                        text[text.find("-7")] = '\0';
                        return stateBlock(text);
                    },
                    ignored},
        RestoreCase{"malformed_xml",
                    [] { return stateBlock(R"(<Parameters><PARAM id="reference" value="-7")"); },
                    ignored},
        // The parser would give no document, but the scan judges no text
        // before the root, and what it cannot judge it refuses.
        RestoreCase{"refused_deliberately_not_xml", [] { return stateBlock("hello"); }, ignored},
        // A broken multi-byte sequence once made the XML parser read past the text.
        RestoreCase{"refused_deliberately_invalid_utf8",
                    []
                    {
                        auto text = params(R"(<PARAM id="reference" value="-7"/>)");
                        text.insert(text.find("<PARAM"), "\xff\xff\xff");
                        return stateBlock(text);
                    },
                    ignored},
        // Once hung the XML parser for good.
        RestoreCase{
            "refused_deliberately_processing_instruction_then_text_in_an_element",
            [] { return stateBlock(params(R"(<PARAM id="reference" value="-7"/><?pi x?>text)")); },
            ignored},
        RestoreCase{
            "refused_deliberately_lead_byte_without_continuation",
            [] { return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)") + "\xce\xce"); },
            ignored},
        RestoreCase{
            "refused_deliberately_overlong_encoding",
            [] { return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)") + "\xc0\xaf"); },
            ignored},
        RestoreCase{"valid_multibyte_text_is_kept",
                    []
                    {
                        return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)"
                                                 R"(<Note text="Référence ∞ 🎚"/>)"));
                    },
                    {-7.0f, 2}},
        RestoreCase{
            "refused_deliberately_repeated_attribute_on_a_parameter",
            [] { return stateBlock(params(R"(<PARAM id="reference" value="-7" value="-9"/>)")); },
            ignored},
        RestoreCase{"refused_deliberately_deep_nesting",
                    [] {
                        return stateBlock(
                            params(R"(<PARAM id="reference" value="-7"/>)" + nested(300)));
                    },
                    ignored},
        RestoreCase{
            "refused_deliberately_truncated_utf8_sequence",
            [] { return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)") + "\xe2\x82"); },
            ignored},
        // Once hung the XML parser for good, or overflowed its stack.
        RestoreCase{"refused_deliberately_entity_declarations",
                    []
                    {
                        return stateBlock(
                            R"(<?xml version="1.0"?><!DOCTYPE Parameters [<!ENTITY e "a&e;">]>)"
                            R"(<Parameters><PARAM id="reference" value="-7"/>&e;</Parameters>)");
                    },
                    ignored},
        RestoreCase{"refused_deliberately_reference_that_is_not_a_name",
                    []
                    {
                        return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)"
                                                 R"(<Note text="Tom & Jerry"/>)"));
                    },
                    ignored},
        // Well-formed blocks near the faults that the refusals fence.
        RestoreCase{
            "blanks_before_the_declaration",
            [] { return stateBlock("\n  " + params(R"(<PARAM id="reference" value="-7"/>)")); },
            {-7.0f, 2}},
        RestoreCase{"processing_instructions_before_the_root_in_comments_and_cdata",
                    []
                    {
                        return stateBlock(
                            R"(<?xml version="1.0"?><?style x?><Parameters><!-- <?a?> -->)"
                            R"(<![CDATA[<?b?>]]><PARAM id="reference" value="-7"/></Parameters>)");
                    },
                    {-7.0f, 2}},
        RestoreCase{"processing_instruction_before_a_tag",
                    []
                    { return stateBlock(params(R"(<?x?> <PARAM id="reference" value="-7"/>)")); },
                    {-7.0f, 2}},
        RestoreCase{"repeated_attribute_on_an_element_that_names_no_parameter",
                    []
                    {
                        return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)"
                                                 R"(<Extra id="gain" value="1" value="2"/>)"));
                    },
                    {-7.0f, 2}},
        RestoreCase{"flat_block_of_300_elements",
                    [] {
                        return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)" +
                                                 repeated("<Extra/>", 300)));
                    },
                    {-7.0f, 2}},
        // Restoring and saving such blocks took the host's thread for seconds.
        RestoreCase{"refused_deliberately_100000_attributes_on_one_element",
                    []
                    {
                        return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)" +
                                                 foreignAttributes(100'000)));
                    },
                    ignored},
        RestoreCase{"refused_deliberately_100000_attributes_two_on_each_element",
                    []
                    {
                        return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)" +
                                                 foreignAttributes(100'000, 2)));
                    },
                    ignored},
        // Root, two parameters and one foreign element: 8 names besides the
        // foreign attributes.
        RestoreCase{"names_at_the_bound",
                    []
                    {
                        return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)"
                                                 R"(<PARAM id="target" value="3"/>)" +
                                                 foreignAttributes(savedstate::maxNames - 8)));
                    },
                    {-7.0f, 3}},
        RestoreCase{"refused_deliberately_names_past_the_bound",
                    []
                    {
                        return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)"
                                                 R"(<PARAM id="target" value="3"/>)" +
                                                 foreignAttributes(savedstate::maxNames - 7)));
                    },
                    ignored},
        // At the bound as read, past it with what the restore or the save
        // adds: the element of the parameter not named, the missing value.
        RestoreCase{"refused_deliberately_past_the_bound_with_the_element_the_restore_adds",
                    []
                    {
                        return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)" +
                                                 foreignAttributes(savedstate::maxNames - 5)));
                    },
                    ignored},
        RestoreCase{"refused_deliberately_past_the_bound_with_the_value_the_save_adds",
                    []
                    {
                        return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)"
                                                 R"(<PARAM id="target"/>)" +
                                                 foreignAttributes(savedstate::maxNames - 7)));
                    },
                    ignored},
        // Written back as references, which the next restore takes too.
        RestoreCase{"name_of_65_japanese_characters",
                    []
                    {
                        return stateBlock(
                            params(R"(<PARAM id="reference" value="-7"/><Note text=")" +
                                   repeated("日本", 32) + "語" + R"("/>)"));
                    },
                    {-7.0f, 2}},
        // 4,096 escapes of 4 bytes each: the most one value may hold.
        RestoreCase{"escapes_at_the_bound",
                    []
                    {
                        return stateBlock(
                            params(R"(<PARAM id="reference" value="-7"/><Note text=")" +
                                   repeated("é", 2048) + repeated("&lt;", 2048) + R"("/>)"));
                    },
                    {-7.0f, 2}},
        RestoreCase{"refused_deliberately_escapes_past_the_bound",
                    []
                    {
                        return stateBlock(
                            params(R"(<PARAM id="reference" value="-7"/><Note text=")" +
                                   repeated("é", 2048) + repeated("&lt;", 2048) + R"(x"/>)"));
                    },
                    ignored},
        RestoreCase{"refused_deliberately_escapes_past_the_bound_over_two_values",
                    []
                    {
                        const auto value = repeated("é", 2048) + repeated("&lt;", 2048);
                        return stateBlock(params(R"(<PARAM id="reference" value="-7"/><Note a=")" +
                                                 value + R"(" b=")" + value + R"("/>)"));
                    },
                    ignored},
        // The parser reads "&#;" as text and an unknown name as the name: the
        // escape bound took each at one character and refused the save.
        RestoreCase{"refused_deliberately_malformed_references",
                    []
                    {
                        return stateBlock(
                            params(R"(<PARAM id="reference" value="-7"/><Note text=")" +
                                   repeated("&#;", 4096) + R"("/>)"));
                    },
                    ignored},
        RestoreCase{"refused_deliberately_unknown_name",
                    []
                    {
                        return stateBlock(
                            params(R"(<PARAM id="reference" value="-7"/><Note text=")" +
                                   repeated("&lt;", 4000) + "&" + repeated("a", 1000) + R"(;"/>)"));
                    },
                    ignored},
        RestoreCase{"references_as_the_writer_writes_them",
                    []
                    {
                        return stateBlock(params(
                            R"(<PARAM id="reference" value="-7"/><Note text=")"
                            R"(&#233;&#26085;&#10;&#39;&amp;&quot;&lt;&gt;&apos;&#x41;"/>)"));
                    },
                    {-7.0f, 2}},
        // The framework binds a parameter to the last child of the root whose
        // "id" names it, whatever its tag, and writes the value back only when
        // the parameter changes: into an instance saved at -10 it does not, so
        // "-10.04" would be saved as written and the next restore save "-10.0".
        RestoreCase{"refused_deliberately_parameter_named_by_two_children",
                    []
                    {
                        return stateBlock(params(R"(<PARAM id="reference" value="-10"/>)"
                                                 R"(<PARAM id="reference" value="-10.04"/>)"));
                    },
                    ignored},
        RestoreCase{"refused_deliberately_parameter_named_by_two_children_of_other_tags",
                    []
                    {
                        return stateBlock(params(R"(<P id="reference" value="-10"/>)"
                                                 R"(<A id="reference" value="-10.04"/>)"));
                    },
                    ignored},
        RestoreCase{"foreign_id_on_two_children",
                    []
                    {
                        return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)"
                                                 R"(<X id="gain"/><Y id="gain"/>)"));
                    },
                    {-7.0f, 2}},
        // The framework binds children of the root only.
        RestoreCase{"parameter_id_again_further_down",
                    []
                    {
                        return stateBlock(params(R"(<PARAM id="reference" value="-7">)"
                                                 R"(<X id="reference" value="-10.04"/></PARAM>)"));
                    },
                    {-7.0f, 2}},
        // The framework's decoder allocates the size it reads before the dot.
        RestoreCase{"refused_deliberately_negative_binary_size",
                    [] {
                        return stateBlock(
                            params(R"(<PARAM id="reference" value="-7"/><F base64:x="-1.0"/>)"));
                    },
                    ignored},
        RestoreCase{"refused_deliberately_negative_binary_size_on_a_parameter",
                    [] {
                        return stateBlock(
                            params(R"(<PARAM id="reference" value="-7" base64:x="-1.0"/>)"));
                    },
                    ignored},
        RestoreCase{"refused_deliberately_binary_size_past_its_characters",
                    [] {
                        return stateBlock(
                            params(R"(<PARAM id="reference" value="-7"/><F base64:x="4.AAAAA"/>)"));
                    },
                    ignored},
        RestoreCase{"binary_size_its_characters_carry",
                    [] {
                        return stateBlock(params(
                            R"(<PARAM id="reference" value="-7"/><F base64:x="4.AAAAAA"/>)"));
                    },
                    {-7.0f, 2}},
        // Each piece of text or CDATA costs the parser an element.
        RestoreCase{"text_pieces_at_the_bound",
                    []
                    {
                        return stateBlock(
                            params(R"(<PARAM id="reference" value="-7"/>)" +
                                   repeated("t<![CDATA[c]]>", savedstate::maxNames / 2 - 2)));
                    },
                    {-7.0f, 2}},
        RestoreCase{"refused_deliberately_text_pieces_past_the_bound",
                    []
                    {
                        return stateBlock(
                            params(R"(<PARAM id="reference" value="-7"/>)" +
                                   repeated("t<![CDATA[c]]>", savedstate::maxNames / 2 - 2) + "t"));
                    },
                    ignored},
        RestoreCase{"text_across_comments_is_one_piece",
                    []
                    {
                        return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)" +
                                                 repeated("t<!--c-->", savedstate::maxNames)));
                    },
                    {-7.0f, 2}},
        // Not the framework's base64, so kept and written back under its own name.
        RestoreCase{"base64_name_that_does_not_decode_beside_the_plain_one",
                    [] {
                        return stateBlock(
                            params(R"(<PARAM id="target" value="1" base64:value="Mg=="/>)"));
                    },
                    {-10.0f, 1}},
        RestoreCase{"refused_deliberately_document_type",
                    []
                    {
                        return stateBlock(
                            R"(<?xml version="1.0"?><!DOCTYPE Parameters>)"
                            R"(<Parameters><PARAM id="reference" value="-7"/></Parameters>)");
                    },
                    ignored},
        RestoreCase{
            "nesting_of_64_levels",
            [] { return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)" + nested(63))); },
            {-7.0f, 2}},
        RestoreCase{
            "other_root",
            [] { return stateBlock(params(R"(<PARAM id="reference" value="-7"/>)", "Other")); },
            ignored},
        // Refused for its root before any attribute is read.
        RestoreCase{"other_root_with_a_negative_binary_size",
                    [] { return stateBlock(params(R"(<F base64:x="-1.0"/>)", "Other")); }, ignored},
        RestoreCase{"root_differs_in_case",
                    [] {
                        return stateBlock(
                            params(R"(<PARAM id="reference" value="-7"/>)", "PARAMETERS"));
                    },
                    {-7.0f, 2}},
        RestoreCase{"missing_value_gives_default",
                    [] { return stateBlock(params(R"(<PARAM id="target"/>)")); },
                    {-10.0f, 0}},
        RestoreCase{"above_range",
                    [] { return stateBlock(params(R"(<PARAM id="reference" value="100"/>)")); },
                    {-6.0f, 2}},
        RestoreCase{"below_range",
                    [] { return stateBlock(params(R"(<PARAM id="target" value="-4"/>)")); },
                    {-10.0f, 0}},
        RestoreCase{"between_steps",
                    []
                    {
                        return stateBlock(params(R"(<PARAM id="reference" value="-17.96"/>)"
                                                 R"(<PARAM id="target" value="1.4"/>)"));
                    },
                    {-18.0f, 1}},
        RestoreCase{"unknown_ids",
                    []
                    {
                        return stateBlock(params(R"(<PARAM id="gain" value="-7"/>)"
                                                 R"(<PARAM id="Reference" value="-7"/>)"));
                    },
                    ignored},
        RestoreCase{"child_name_not_compared",
                    [] { return stateBlock(params(R"(<Whatever id="reference" value="-7"/>)")); },
                    {-7.0f, 2}}),
    CaseName{});

TEST(SavedState, AValueTheParameterAlreadyHoldsIsSavedAsItHoldsIt)
{
    VUMeterAudioProcessor p;
    setNonDefaults(p);
    saved(p); // the framework writes the changed values into the tree once
    // -10.04 is -10 on the parameter's step, which it already holds: the
    // framework leaves the text as written, the next restore would not.
    restore(p, stateBlock(params(R"(<PARAM id="reference" value="-10.04"/>)")));
    const auto first = saved(p);
    VUMeterAudioProcessor reopened;
    restore(reopened, first);
    EXPECT_FLOAT_EQ(valuesOf(reopened).referenceDb, -10.0f);
    EXPECT_EQ(saved(reopened), first);
}

// Every state a release saves (the save and the parameters are as they were
// in the first release): each step of the reference, with each target, loads
// into a fresh instance and into one already at those values (where the
// framework writes nothing back), and saves the same bytes.
TEST(SavedState, EveryStateAReleaseSavesLoadsAndSavesByteForByte)
{
    const int steps = 180; // -24 to -6 dBFS by 0.1
    for (int step = 0; step <= steps; ++step)
    {
        VUMeterAudioProcessor release;
        release.getParameters()[0]->setValueNotifyingHost(static_cast<float>(step) / steps);
        release.getParameters()[1]->setValueNotifyingHost(static_cast<float>(step % 4) / 3.0f);
        const auto state = saved(release);
        const auto values = valuesOf(release);
        SCOPED_TRACE(std::string(state.begin() + 8, state.end() - 1));

        VUMeterAudioProcessor fresh;
        VUMeterAudioProcessor same;
        restore(same, state);
        for (auto* p : {&fresh, &same})
        {
            restore(*p, state);
            EXPECT_EQ(valuesOf(*p).referenceDb, values.referenceDb);
            EXPECT_EQ(valuesOf(*p).targetIndex, values.targetIndex);
            EXPECT_EQ(saved(*p), state);
        }
    }
}

TEST(SavedState, CaseDifferingRootAndUnknownChildrenAreWrittenBackAsRead)
{
    VUMeterAudioProcessor p;
    restore(p,
            stateBlock(params(R"(<PARAM id="reference" value="-7"/><Extra id="gain" value="3"/>)",
                              "parameters")));
    const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(saved(p).data()) + 8);
    EXPECT_TRUE(text.contains("<parameters>")) << text;
    EXPECT_TRUE(text.contains(R"(<Extra id="gain" value="3"/>)")) << text;
    // "target" was not named: it keeps its value and gets an element again.
    EXPECT_TRUE(text.contains(R"(<PARAM id="target")")) << text;

    // And such a block restores again.
    VUMeterAudioProcessor second;
    setNonDefaults(second);
    restore(second, saved(p));
    EXPECT_FLOAT_EQ(valuesOf(second).referenceDb, -7.0f);
    EXPECT_EQ(valuesOf(second).targetIndex, 0);
}

TEST(SavedState, AnAcceptedBlockWithHundredsOfForeignElementsSurvivesSaveAndReopen)
{
    VUMeterAudioProcessor p;
    restore(p, stateBlock(params(R"(<PARAM id="reference" value="-9.5"/>)")));
    // Kept as read; the next save adds closing tags, the header and both
    // parameter elements, and must still be a block that restores.
    restore(p, stateBlock(params(repeated("<x/>", 252))));
    const auto state = saved(p);
    ASSERT_GT(std::count(state.begin(), state.end(), '<'), 256);

    VUMeterAudioProcessor reopened;
    restore(reopened, state);
    EXPECT_FLOAT_EQ(valuesOf(reopened).referenceDb, -9.5f);
    EXPECT_EQ(valuesOf(reopened).targetIndex, 0);
    EXPECT_EQ(saved(reopened), state);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(SavedState, EverySeedOfTheFuzzCorpusRestoresAndSaves)
{
    // The fuzzer's own checks, on each seed whole: the fuzzer cuts long ones.
    int seeds = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File(TARNWICK_FUZZ_CORPUS), false))
    {
        SCOPED_TRACE(entry.getFile().getFileName());
        juce::MemoryBlock seed;
        ASSERT_TRUE(entry.getFile().loadFileAsData(seed));
        LLVMFuzzerTestOneInput(static_cast<const uint8_t*>(seed.getData()), seed.getSize());
        ++seeds;
    }
    EXPECT_GT(seeds, 10);
}
