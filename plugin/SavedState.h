#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>
#include <string_view>

// Reading the framework's XML state block ("VC2!", a little-endian length, the
// text, usually a 0 byte), as AudioProcessor::getXmlFromBinary does, with the
// refusals that keep hostile bytes away from faults in the framework's XML
// parser (JUCE 8.0.6). Each refusal fences one fault and no more:
//
// - Text that is not well-formed UTF-8: the parser steps over a broken
//   multi-byte sequence by its lead byte and reads past the end of the text.
// - A processing instruction inside an element that is followed, past blanks,
//   comments and further processing instructions, by anything but a tag: the
//   parser skips it, finds text, rolls back to the instruction and never
//   returns. Elsewhere (before the root, inside comments or CDATA) the
//   instruction is harmless and accepted.
// - A document type: expanding the entities it declares recurses without
//   bound on a self-reference and can build new markup, a hanging processing
//   instruction included; and the parser looks every undeclared reference up
//   among all the words of the document type, once per reference.
// - A character or entity reference other than one of XML's five names or a
//   character's number (up to 12 decimal or 8 hex digits): the parser reads
//   past the end of the text on an unterminated "&#x", takes "&<...;" for
//   markup to parse, and reads any other reference as more than one character
//   (an unknown name as the name, "&#;" as text that the writer escapes
//   further), which the escape bound below does not count.
// - Elements nested deeper than maxDepth: the parser, the value tree and its
//   XML writer recurse once per level on whatever thread (and stack) the host
//   restores from.
// - Attribute values whose references, and characters that the writer turns
//   into references, times the value's bytes, add up to more than
//   maxEscapeCost: the parser appends each reference to the value on its own,
//   copying the value each time. A value of a few escapes (a name in another
//   script, say) costs next to nothing and passes.
// - More than maxNames elements, attributes and pieces of text or CDATA
//   together: the framework keeps every tag and attribute name in one sorted
//   pool, in which each new name moves all those after it, and its writer
//   looks for each attribute among those it has already given the element;
//   both grow with the square of the count, on the host's thread. Each piece
//   of text costs the parser an element of its own.
// - A "base64:" attribute whose declared size is negative or more than its
//   characters can carry: the framework's decoder allocates that size before
//   it decodes (a negative one ends the host), so a few bytes would make the
//   restore allocate and the next save write gigabytes.
// - A repeated attribute on an element that names a parameter: the parser
//   keeps both, the parameter takes the first and the next save writes the
//   last, so the value would change on every save and load.
// - Two children of the root that name one parameter: the framework binds the
//   parameter to the last, whatever its tag, and writes the value back only
//   when the parameter changes, so whether the save keeps the value as written
//   would depend on what the instance held before.
// Anything the scan does not understand inside the markup is refused too: it
// must never disagree with the parser about where an element starts.
//
// Every block that passes saves, through the value tree, a block that passes
// again: the writer adds no depth, no processing instruction, no document
// type, no text and only well-formed references, escapes in a value only what
// stood there raw or as a reference (whose cost is counted as written back),
// writes a binary value with the size its characters carry, and what the
// restore and the save add to the tree counts towards maxNames before the
// restore takes it (namesToSave).
namespace savedstate
{
constexpr int maxDepth = 64;   // levels of elements, the root being 1; ours has 2
constexpr int maxNames = 4096; // elements, attributes and text pieces together; ours has 7
// Escapes in a value times its bytes, over all values: the bytes the parser
// copies, some 10 ms' worth. Ours have none.
constexpr uint64_t maxEscapeCost = uint64_t{1} << 26;

// The text of a state block, up to its first 0 byte, or nothing when the bytes
// are not such a block (too short, another magic, a length of 0 or less).
std::optional<std::string_view> blockText(const void* data, int sizeInBytes) noexcept;

bool isWellFormedUtf8(std::string_view text) noexcept;

// Whether the parser can read the text without hanging, overflowing its stack,
// reading past its end or taking time that grows faster than the text, and
// the writer write it back so (see above). Harmless malformed text passes:
// the parser refuses it by itself.
bool isSafeToParse(std::string_view text) noexcept;

// Whether an attribute of the tree is a "base64:" one whose declared size is
// negative or more than its characters carry.
bool hasOversizedBinary(const juce::XmlElement& root);

// Whether an element whose "id" names one of the parameters carries an
// attribute twice, as the value tree reads them ("base64:" names that decode
// count as the name they stand for).
bool hasRepeatedParameterAttribute(const juce::XmlElement& root,
                                   const juce::StringArray& parameterIds);

// Whether two children of the root carry an "id" (as the value tree reads it)
// that names the same parameter.
bool namesAParameterTwice(const juce::XmlElement& root, const juce::StringArray& parameterIds);

// The elements and attributes that saving `state` writes: its nodes and
// properties, and a "value" for each element that names a parameter without
// one, which the save adds.
int namesToSave(const juce::ValueTree& state, const juce::StringArray& parameterIds);

// The document of a state block whose root is named `rootName` (compared
// without regard to case), or none. Bytes that are no such block (too short,
// another magic, an empty text, one the parser finds malformed, another root)
// are ignored, as the framework ignores them; text that one of the checks
// above fences, or that the scan cannot judge, is refused, and the host is
// told so.
struct Read
{
    std::unique_ptr<juce::XmlElement> xml;
    bool refused = false;
};
Read readXml(const void* data, int sizeInBytes, const juce::String& rootName,
             const juce::StringArray& parameterIds);
} // namespace savedstate
