#include "SavedState.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace savedstate
{
namespace
{
constexpr auto npos = std::string_view::npos;

bool startsWith(std::string_view text, size_t at, std::string_view prefix) noexcept
{
    return at <= text.size() && text.substr(at).starts_with(prefix);
}

// Blanks as the scan counts them. The parser may also skip some non-ASCII
// blanks; the scan then stops earlier than the parser, which only refuses more.
bool isBlank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isAsciiAlnum(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters that may start a tag name: the parser's identifier characters;
// non-ASCII ones it judges by the locale, so all of them count here.
bool isNameStart(char c) noexcept
{
    return isAsciiAlnum(c) || c == '_' || c == '-' || c == ':' || c == '.' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Past the first `close` at or after `from`, or npos.
size_t skipPast(std::string_view text, size_t from, std::string_view close) noexcept
{
    const auto at = text.find(close, from);
    return at == npos ? npos : at + close.size();
}

bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) noexcept
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Between 1 and `most` characters, all of them `digit`s.
template <typename Digit> bool isNumber(std::string_view text, size_t most, Digit&& digit) noexcept
{
    return !text.empty() && text.size() <= most && std::all_of(text.begin(), text.end(), digit);
}

// Whether the parser reads "&name;" as one character: one of the five names
// XML defines, or a character's number in up to 12 decimal or 8 hex digits
// (past those it reads the rest as text). It keeps a malformed number as text,
// '&' included, which the writer escapes again, and reads an unknown name as
// the name itself: both decode to more than the escape bound counts.
bool isOneCharacter(std::string_view name) noexcept
{
    if (name.starts_with("#x") || name.starts_with("#X"))
        return isNumber(name.substr(2), 8, isHexDigit);
    if (name.starts_with('#'))
        return isNumber(name.substr(1), 12, isDigit);
    return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
}

// Past a reference that the parser reads as one character; npos for any other
// use of '&'.
size_t skipReference(std::string_view text, size_t ampersand) noexcept
{
    // The longest: '#', 12 digits, ';'.
    const auto rest = text.substr(ampersand + 1, 14);
    const auto end = rest.find(';');
    return end != npos && isOneCharacter(rest.substr(0, end)) ? ampersand + end + 2 : npos;
}

enum class Scan
{
    safe,   // the parser stops by itself
    refused // a fault or something the scan cannot judge
};

// Whether the framework's writer puts the character (or UTF-8 byte) into an
// attribute value as it is; any other it writes as a reference.
bool isWrittenAsIs(char c) noexcept
{
    return isAsciiAlnum(c) || std::string_view(" .,;:-()_+=?!$#@[]/|*%~{}'\\").find(c) != npos;
}

bool isContinuationByte(char c) noexcept
{
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// A start tag from its '<' up to its '>': past the tag, or npos at the end of
// the text. `selfClosing` tells "/>"; `quoted` counts the quoted values, one
// for each attribute the parser can make of the tag. No '<' may appear in a
// tag, and every '&' must be a reference, so that the parser, which may give
// up on a tag earlier, reads the rest as plain text. `escapeCost` grows by
// what each value costs the parser (see maxEscapeCost).
std::optional<size_t> scanStartTag(std::string_view text, size_t at, bool& selfClosing, int& quoted,
                                   uint64_t& escapeCost) noexcept
{
    for (size_t i = at + 1; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '"' || c == '\'')
        {
            ++quoted;
            // Escapes: references, and characters that the writer turns into
            // references. Bytes: as the value would be written back, each
            // escape taken at 4, the most one decodes to, so that neither
            // grows from one save to the next.
            uint64_t escapes = 0, bytes = 0;
            size_t j = i + 1;
            for (; j < text.size() && text[j] != c; ++j)
            {
                if (text[j] == '<')
                    return std::nullopt;
                if (text[j] == '&')
                {
                    const auto next = skipReference(text, j);
                    if (next == npos)
                        return std::nullopt;
                    j = next - 1;
                    ++escapes;
                }
                else if (isWrittenAsIs(text[j]))
                    ++bytes;
                else if (!isContinuationByte(text[j]))
                    ++escapes;
            }
            if (j >= text.size())
                return npos;
            escapeCost += escapes * (bytes + 4 * escapes);
            if (escapeCost > maxEscapeCost)
                return std::nullopt;
            i = j;
        }
        else if (c == '<')
            return std::nullopt;
        else if (c == '&')
        {
            const auto next = skipReference(text, i);
            if (next == npos)
                return std::nullopt;
            i = next - 1;
        }
        else if (c == '>')
        {
            selfClosing = text[i - 1] == '/';
            return i + 1;
        }
    }
    return npos;
}

// The prolog as the parser reads it: blanks, comments and processing
// instructions, then the root's '<'. Returns the root's position, npos when
// the text ends first, or nothing when refused.
std::optional<size_t> scanProlog(std::string_view text) noexcept
{
    size_t i = 0;
    for (;;)
    {
        while (i < text.size() && isBlank(text[i]))
            ++i;
        if (i >= text.size())
            return npos;
        if (startsWith(text, i, "<!--"))
            i = skipPast(text, i + 4, "-->");
        else if (startsWith(text, i, "<?"))
            i = skipPast(text, i + 2, "?>");
        else if (text[i] == '<' && i + 1 < text.size() && isNameStart(text[i + 1]))
            return i;
        else
            return std::nullopt; // a document type among others
        if (i == npos)
            return npos;
    }
}

// At a processing instruction inside an element: the parser skips blanks,
// comments and processing instructions from here and, unless it then stands
// at a tag, rolls back to this instruction, which it cannot read as text.
// Returns where that run ends (npos: with the text), or nothing when refused.
std::optional<size_t> scanInstructionRun(std::string_view text, size_t at) noexcept
{
    size_t i = at;
    for (;;)
    {
        while (i < text.size() && isBlank(text[i]))
            ++i;
        if (startsWith(text, i, "<!--"))
            i = skipPast(text, i + 4, "-->");
        else if (startsWith(text, i, "<?"))
            i = skipPast(text, i + 2, "?>");
        else
            break;
        if (i == npos)
            return npos;
    }
    if (i >= text.size() || text[i] == '<')
        return i;
    return std::nullopt;
}

Scan scan(std::string_view text) noexcept
{
    const auto root = scanProlog(text);
    if (!root)
        return Scan::refused;
    if (*root == npos)
        return Scan::safe;

    int depth = 0;
    int names = 0;           // tag and attribute names, text and CDATA pieces
    uint64_t escapeCost = 0; // over all attribute values
    bool inText = false;     // within a piece of text, which comments do not end
    size_t runChecked = 0;   // end of the last run of instructions judged
    size_t i = *root;
    while (i < text.size())
    {
        const char c = text[i];
        if (c == '<')
            inText = inText && startsWith(text, i, "<!--");
        else if (!inText && !isBlank(c))
        {
            // The parser makes an element of each piece of text.
            inText = true;
            if (++names > maxNames)
                return Scan::refused;
        }
        if (c == '&')
        {
            i = skipReference(text, i);
            if (i == npos)
                return Scan::refused;
        }
        else if (c != '<')
            ++i;
        else if (startsWith(text, i, "</"))
        {
            // The parser takes any close tag as the current element's.
            i = skipPast(text, i + 2, ">");
            if (i == npos || --depth == 0)
                return Scan::safe;
        }
        else if (startsWith(text, i, "<!--"))
            i = skipPast(text, i + 4, "-->");
        else if (startsWith(text, i, "<![CDATA["))
        {
            if (++names > maxNames)
                return Scan::refused;
            i = skipPast(text, i + 9, "]]>");
        }
        else if (startsWith(text, i, "<?"))
        {
            // Every instruction of a run ends where the run does: judged once.
            if (i >= runChecked)
            {
                const auto runEnd = scanInstructionRun(text, i);
                if (!runEnd)
                    return Scan::refused;
                runChecked = *runEnd;
            }
            i = skipPast(text, i + 2, "?>");
        }
        else if (i + 1 < text.size() && isNameStart(text[i + 1]))
        {
            if (++depth > maxDepth)
                return Scan::refused;
            bool selfClosing = false;
            int attributes = 0;
            const auto end = scanStartTag(text, i, selfClosing, attributes, escapeCost);
            names += 1 + attributes;
            if (!end || names > maxNames)
                return Scan::refused;
            i = *end;
            if (selfClosing && --depth == 0)
                return Scan::safe;
        }
        else
            return Scan::refused;
        if (i == npos)
            return Scan::safe;
    }
    return Scan::safe;
}
} // namespace

std::optional<std::string_view> blockText(const void* data, int sizeInBytes) noexcept
{
    constexpr uint32_t magic = 0x21324356; // "VC2!"
    if (data == nullptr || sizeInBytes <= 8)
        return std::nullopt;
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != magic)
        return std::nullopt;
    const auto length = static_cast<int32_t>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (length <= 0)
        return std::nullopt;

    // A length past the end of the data is cut there; the 0 byte is optional.
    const char* text = bytes + 8;
    const int available = std::min(length, sizeInBytes - 8);
    const auto* zero =
        static_cast<const char*>(std::memchr(text, 0, static_cast<size_t>(available)));
    return std::string_view(text, static_cast<size_t>(zero != nullptr ? zero - text : available));
}

// Well-formed in the strict sense: every continuation byte is one, and no
// overlong form, surrogate or code point above U+10FFFF.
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

bool isSafeToParse(std::string_view text) noexcept
{
    return scan(text) == Scan::safe;
}

namespace
{
// Every element of the tree, the root included, without recursing: the depth
// is bounded, but not by the host thread's stack.
template <typename Visit> bool anyElement(const juce::XmlElement& root, Visit&& visit)
{
    std::vector<const juce::XmlElement*> pending{&root};
    while (!pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();
        for (const auto* child : element->getChildIterator())
            pending.push_back(child);
        if (visit(*element))
            return true;
    }
    return false;
}
} // namespace

bool hasOversizedBinary(const juce::XmlElement& root)
{
    return anyElement(root,
                      [](const juce::XmlElement& element)
                      {
                          for (int i = 0; i < element.getNumAttributes(); ++i)
                          {
                              if (!element.getAttributeName(i).startsWith("base64:"))
                                  continue;
                              // The size is read as the framework's decoder reads it, and
                              // each character after the dot carries 6 bits at most.
                              const auto& value = element.getAttributeValue(i);
                              const int dot = value.indexOfChar('.');
                              if (dot < 0)
                                  continue;
                              const auto size =
                                  static_cast<int64_t>(value.substring(0, dot).getIntValue());
                              const auto characters =
                                  static_cast<int64_t>(value.length() - dot - 1);
                              if (size < 0 || size * 8 > characters * 6)
                                  return true;
                          }
                          return false;
                      });
}

bool namesAParameterTwice(const juce::XmlElement& root, const juce::StringArray& parameterIds)
{
    const juce::Identifier id{"id"};
    juce::NamedValueSet properties;
    juce::StringArray named;
    for (const auto* child : root.getChildIterator())
    {
        properties.setFromXmlAttributes(*child);
        const auto* value = properties.getVarPointer(id);
        if (value == nullptr || !value->isString() || !parameterIds.contains(value->toString()))
            continue;
        if (named.contains(value->toString()))
            return true;
        named.add(value->toString());
    }
    return false;
}

bool hasRepeatedParameterAttribute(const juce::XmlElement& root,
                                   const juce::StringArray& parameterIds)
{
    const juce::Identifier id{"id"};
    // The attributes as the value tree will hold them (a "base64:" name whose
    // value decodes stands for the plain one), read in one pass: looking them
    // up by index walks the element's list every time.
    juce::NamedValueSet properties;
    std::vector<juce::Identifier> names;
    return anyElement(root,
                      [&](const juce::XmlElement& element)
                      {
                          properties.setFromXmlAttributes(element);
                          bool namesParameter = false;
                          for (int i = 0; i < properties.size() && !namesParameter; ++i)
                          {
                              const auto& value = properties.getValueAt(i);
                              namesParameter = properties.getName(i) == id && value.isString() &&
                                               parameterIds.contains(value.toString());
                          }
                          if (!namesParameter)
                              return false;
                          names.clear();
                          for (int i = 0; i < properties.size(); ++i)
                              names.push_back(properties.getName(i));
                          std::sort(names.begin(), names.end());
                          return std::adjacent_find(names.begin(), names.end()) != names.end();
                      });
}

int namesToSave(const juce::ValueTree& state, const juce::StringArray& parameterIds)
{
    const juce::Identifier id{"id"}, value{"value"};
    int names = 0;
    std::vector<juce::ValueTree> pending{state};
    while (!pending.empty())
    {
        const auto node = pending.back();
        pending.pop_back();
        for (const auto& child : node)
            pending.push_back(child);

        names += 1 + node.getNumProperties();
        const auto& nodeId = node.getProperty(id);
        if (nodeId.isString() && parameterIds.contains(nodeId.toString()) &&
            !node.hasProperty(value))
            ++names;
    }
    return names;
}

Read readXml(const void* data, int sizeInBytes, const juce::String& rootName,
             const juce::StringArray& parameterIds)
{
    const auto text = blockText(data, sizeInBytes);
    if (!text || text->empty())
        return {};
    if (!isWellFormedUtf8(*text) || !isSafeToParse(*text))
        return {nullptr, true};
    auto xml = juce::parseXML(juce::String::fromUTF8(text->data(), static_cast<int>(text->size())));
    // The root's name first: the checks after it read every element's
    // attributes, and a block of another root is none of theirs. A name holds
    // no references, so a block without the text "base64:" has no binary
    // value to look for (the look-up by index walks the attributes).
    if (xml == nullptr || !xml->hasTagName(rootName))
        return {};
    if ((text->find("base64:") != npos && hasOversizedBinary(*xml)) ||
        hasRepeatedParameterAttribute(*xml, parameterIds) ||
        namesAParameterTwice(*xml, parameterIds))
        return {nullptr, true};
    return {std::move(xml), false};
}
} // namespace savedstate
