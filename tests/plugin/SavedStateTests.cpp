// The refusals in front of the framework's XML parser: each fences a fault of
// the parser and lets through the well-formed blocks that come near it.
#include "ProcessorTestSupport.h"
#include "SavedState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace tarnwick::test;

namespace
{
const std::string header = R"(<?xml version="1.0" encoding="UTF-8"?> )";

struct ScanCase
{
    const char* name;
    std::string text;
    bool safe;
};

class ParserScan : public testing::TestWithParam<ScanCase>
{
};

TEST_P(ParserScan, RefusesOnlyWhatTheParserMishandles)
{
    EXPECT_EQ(savedstate::isSafeToParse(GetParam().text), GetParam().safe) << GetParam().text;
    // A text the scan passes must also leave the parser in one piece.
    if (GetParam().safe)
        juce::parseXML(GetParam().text);
}

const std::string param = R"(<PARAM id="reference" value="-7"/>)";

INSTANTIATE_TEST_SUITE_P(
    Table, ParserScan,
    testing::Values(
        ScanCase{"own_block", header + "<Parameters>" + param + "</Parameters>", true},
        ScanCase{"no_root", header, true},
        ScanCase{"blanks_before_the_declaration", "  \n" + header + "<P>" + param + "</P>", true},
        ScanCase{"instruction_before_the_root", header + "<?style x?><P>" + param + "</P>", true},
        ScanCase{"instruction_in_a_comment", header + "<P><!-- <?x?> -->text" + param + "</P>",
                 true},
        ScanCase{"instruction_in_cdata", header + "<P><![CDATA[<?x?>]]>text" + param + "</P>",
                 true},
        ScanCase{"instruction_before_a_tag", header + "<P><?x?> <!-- c -->" + param + "</P>", true},
        ScanCase{"instruction_after_the_root", header + "<P/><?x?>text", true},
        // The parser skips the instruction, finds text, rolls back and loops.
        ScanCase{"instruction_then_text", header + "<P><?x?>text</P>", false},
        ScanCase{"instruction_comment_then_text", header + "<P><?x?><!--c-->text</P>", false},
        ScanCase{"instruction_then_reference", header + "<P><?x?>&amp;</P>", false},
        ScanCase{"instruction_then_end_of_text", header + "<P><?x?>", true},
        // A run is judged once, from its first instruction; the next run anew.
        ScanCase{"run_of_instructions_then_text", header + "<P><?a?><?b?> <!--c--><?d?>text</P>",
                 false},
        ScanCase{"second_run_then_text", header + "<P><?a?><?b?><x/><?c?>text</P>", false},
        ScanCase{"runs_before_tags", header + "<P><?a?><?b?><x/><?c?><y/>text</P>", true},
        // The parser looks every undeclared reference up among all its words.
        ScanCase{"document_type_without_entities", header + "<!DOCTYPE P [<!ELEMENT P ANY>]><P/>",
                 false},
        // Expanding "&e;" builds "<?p?>t" inside an element: a hang.
        ScanCase{"entity_that_builds_an_instruction",
                 header + R"(<!DOCTYPE P [x x x x x <!ENTITY e "<a>xx<&#63;p?>t</a>">]><P>&e;</P>)",
                 false},
        // Expands itself without end: the stack overflows.
        ScanCase{"self_referencing_entity",
                 header + R"(<!DOCTYPE P [<!EnTiTy e "a&e;">]><P>&e;</P>)", false},
        ScanCase{"references", header + R"(<P a="&amp;&#x3c;&#60;&quot;">&lt;&apos;</P>)", true},
        // Read as markup to parse, unseen by the rest of the scan.
        ScanCase{"reference_holding_markup", header + "<P>&<a><?x?>t</a>;</P>", false},
        // "&#x" at the end: the parser steps past the end of the text.
        ScanCase{"unterminated_hex_reference", header + "<P>&#x", false},
        ScanCase{"bare_ampersand", header + "<P>Tom & Jerry</P>", false},
        ScanCase{"markup_in_an_attribute", header + R"(<P a="<!--"/><?x?>t<Q b="-->"/>)", false},
        ScanCase{"gap_after_the_bracket", header + "< P><?x?>t</P>", false},
        ScanCase{"flat_block_of_1000_elements", header + "<P>" + repeated("<x/>", 1000) + "</P>",
                 true},
        ScanCase{"names_at_the_bound",
                 header + "<P a=''>" + repeated("<x/>", savedstate::maxNames - 2) + "</P>", true},
        ScanCase{"names_past_the_bound",
                 header + "<P a=''>" + repeated("<x/>", savedstate::maxNames - 1) + "</P>", false},
        // Escapes (references, and characters the writer writes as
        // references: a character of two bytes counts once) times the value's
        // bytes, each escape taken at 4: 4,096 escapes in one value at most.
        ScanCase{"escapes_at_the_bound",
                 header + "<P a='" + repeated("&amp;", 2048) + repeated("\xc3\xa9", 2047) +
                     "\"' b='x'/>",
                 true},
        ScanCase{"references_past_the_bound", header + "<P a='" + repeated("&#65;", 4096) + "x'/>",
                 false},
        ScanCase{"characters_past_the_bound",
                 header + "<P a=\"" + repeated(">\t", 2048) + "\xc3\xa9\"/>", false},
        ScanCase{"escapes_past_the_bound_over_many_values",
                 header + "<P>" + repeated("<x a='" + repeated("&lt;", 1024) + "'/>", 17) + "</P>",
                 false},
        ScanCase{"text_and_cdata_pieces_at_the_bound",
                 header + "<P>" + repeated("t<![CDATA[c]]>", savedstate::maxNames / 2 - 1) +
                     "t</P>",
                 true},
        ScanCase{"text_and_cdata_pieces_past_the_bound",
                 header + "<P>" + repeated("t<![CDATA[c]]>", savedstate::maxNames / 2) + "</P>",
                 false},
        // Blanks alone make no piece; text goes on across comments.
        ScanCase{"blanks_and_comments_between_elements",
                 header + "<P>" +
                     repeated(" <x/> <!--c--> t<!--c-->t", savedstate::maxNames / 2 - 1) + "</P>",
                 true},
        ScanCase{"nesting_at_the_bound", header + nested(savedstate::maxDepth), true},
        ScanCase{"nesting_past_the_bound", header + nested(savedstate::maxDepth + 1), false},
        ScanCase{"self_closing_past_the_bound",
                 header + repeated("<n>", savedstate::maxDepth) + "<n/>", false},
        // Close tags bring the depth back down, whatever their names.
        ScanCase{"siblings_at_the_bound",
                 header + "<P>" + repeated(nested(savedstate::maxDepth - 1), 3) + "</P>", true}),
    CaseName{});

struct ReferenceCase
{
    const char* name;
    std::string reference;
    bool accepted;
};

class Reference : public testing::TestWithParam<ReferenceCase>
{
};

// The escape bound takes each reference at one character of at most 4 bytes.
// The parser reads a malformed one as text ("&#;" keeps "&#;", which the writer
// escapes further) and an unknown name as the name itself.
TEST_P(Reference, IsAcceptedOnlyWhereTheParserReadsOneCharacter)
{
    const auto& reference = GetParam().reference;
    const auto inValue = header + "<P a='x" + reference + "x'/>";
    EXPECT_EQ(savedstate::isSafeToParse(inValue), GetParam().accepted);
    EXPECT_EQ(savedstate::isSafeToParse(header + "<P>x" + reference + "x</P>"),
              GetParam().accepted);
    if (!GetParam().accepted)
        return;
    const auto xml = juce::parseXML(inValue);
    ASSERT_NE(xml, nullptr);
    const auto value = xml->getStringAttribute("a");
    EXPECT_LE(value.length(), 3) << value;
    EXPECT_LE(value.getNumBytesAsUTF8(), 6u) << value;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reference,
    testing::Values(ReferenceCase{"amp", "&amp;", true}, ReferenceCase{"lt", "&lt;", true},
                    ReferenceCase{"gt", "&gt;", true}, ReferenceCase{"quot", "&quot;", true},
                    ReferenceCase{"apos", "&apos;", true},
                    // As the writer writes a character it escapes.
                    ReferenceCase{"decimal", "&#26085;", true},
                    ReferenceCase{"decimal_of_12_digits", "&#000000000065;", true},
                    ReferenceCase{"largest_decimal_read_as_one", "&#999999999999;", true},
                    ReferenceCase{"hex", "&#x3c;", true},
                    ReferenceCase{"upper_hex", "&#X3C;", true},
                    ReferenceCase{"hex_of_8_digits", "&#x0010FFFF;", true},
                    ReferenceCase{"largest_hex_read_as_one", "&#xFFFFFFFF;", true},
                    ReferenceCase{"number_sign_alone", "&#;", false},
                    ReferenceCase{"number_of_letters", "&#abc;", false},
                    ReferenceCase{"digits_then_a_letter", "&#6a;", false},
                    // The parser stops after 12 digits and reads the rest as text.
                    ReferenceCase{"decimal_of_13_digits", "&#0000000000065;", false},
                    ReferenceCase{"hex_without_digits", "&#x;", false},
                    ReferenceCase{"hex_of_letters", "&#xzz;", false},
                    ReferenceCase{"hex_of_9_digits", "&#x00000003c;", false},
                    ReferenceCase{"unknown_name", "&foo;", false},
                    ReferenceCase{"long_unknown_name",
                                  std::string("&").append(1000, 'a').append(";"), false},
                    ReferenceCase{"standard_name_then_more", "&ampx;", false},
                    // Read as "&" too, but no writer writes it so.
                    ReferenceCase{"standard_name_in_capitals", "&AMP;", false}),
    CaseName{});

struct RepeatCase
{
    const char* name;
    std::string children;
    bool repeated;
};

// The framework's own base64 form, which the value tree decodes.
std::string base64(const char* text)
{
    return juce::MemoryBlock(text, std::strlen(text)).toBase64Encoding().toStdString();
}

class RepeatedAttribute : public testing::TestWithParam<RepeatCase>
{
};

TEST_P(RepeatedAttribute, CountsOnlyOnElementsThatNameAParameter)
{
    const auto xml = juce::parseXML("<Parameters>" + GetParam().children + "</Parameters>");
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(savedstate::hasRepeatedParameterAttribute(*xml, {"reference", "target"}),
              GetParam().repeated);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RepeatedAttribute,
    testing::Values(
        RepeatCase{"none", R"(<PARAM id="reference" value="-7"/><X a="1" b="2"/>)", false},
        RepeatCase{"value_twice", R"(<PARAM id="reference" value="-7" value="-9"/>)", true},
        RepeatCase{"on_a_foreign_element", R"(<X id="gain" value="1" value="2"/>)", false},
        // The next save writes the last "id", which names the parameter.
        RepeatCase{"id_twice_the_second_a_parameter", R"(<X id="gain" id="target"/>)", true},
        RepeatCase{"base64_name_repeats_the_plain_one",
                   R"(<PARAM id="target" value="1" base64:value=")" + base64("2") + R"("/>)", true},
        // Kept as "base64:value", a name of its own, and written back so.
        RepeatCase{"base64_name_that_does_not_decode",
                   R"(<PARAM id="target" value="1" base64:value="Mg=="/>)", false},
        // Binary, so it names no parameter, as the parameters' lookup finds.
        RepeatCase{"base64_id", R"(<PARAM base64:id=")" + base64("target") + R"(" v="1" v="2"/>)",
                   false},
        RepeatCase{"deeper_element", R"(<X><Y id="target" v="1" v="2"/></X>)", true}),
    CaseName{});

struct BinaryCase
{
    const char* name;
    std::string attributes;
    bool oversized;
};

class OversizedBinary : public testing::TestWithParam<BinaryCase>
{
};

TEST_P(OversizedBinary, IsADeclaredSizeBelowZeroOrPastWhatTheCharactersCarry)
{
    const auto xml = juce::parseXML("<P><X " + GetParam().attributes + "/></P>");
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(savedstate::hasOversizedBinary(*xml), GetParam().oversized);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OversizedBinary,
    testing::Values(BinaryCase{"framework_written", R"(base64:v=")" + base64("target") + R"(")",
                               false},
                    BinaryCase{"negative", R"(base64:v="-1.0")", true},
                    BinaryCase{"negative_behind_blanks", R"(base64:v=" -5.AAAA")", true},
                    BinaryCase{"past_the_characters", R"(base64:v="4.AAAAA")", true},
                    BinaryCase{"gigabytes_from_one_character", R"(base64:v="2000000000.A")", true},
                    // Not decoded: kept as text under its own name.
                    BinaryCase{"no_dot", R"(base64:v="-1")", false},
                    BinaryCase{"plain_name", R"(v="-1.0")", false}),
    CaseName{});

TEST(BlockText, EndsAtTheFirstZeroOrTheEndOfTheData)
{
    const char bytes[] = {'V', 'C', '2', '!', 100, 0, 0, 0, '<', 'a', '/', '>', 0, 'x'};
    EXPECT_EQ(savedstate::blockText(bytes, sizeof bytes), "<a/>");
    EXPECT_EQ(savedstate::blockText(bytes, 11), "<a/");
    EXPECT_EQ(savedstate::blockText(bytes, 8), std::nullopt);
    EXPECT_EQ(savedstate::blockText(nullptr, 100), std::nullopt);
}
} // namespace
