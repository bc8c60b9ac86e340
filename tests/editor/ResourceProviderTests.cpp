// The resource table: what the browser gets for each path, byte for byte.
#include "ResourceProvider.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
// One line of what the provider must serve: the request path, the file under the web tree whose
// bytes it must return, and the MIME type.
struct Entry
{
    const char* path;
    const char* file; // below web/
    const char* mimeType;
};

// Both "/" and "/index.html" map to the same file.
const Entry table[] = {
    {"/", "index.html", "text/html"},
    {"/index.html", "index.html", "text/html"},
    {"/js/juce/index.js", "js/juce/index.js", "text/javascript"},
    {"/js/juce/check_native_interop.js", "js/juce/check_native_interop.js", "text/javascript"},
    {"/fonts/barlow500.woff2", "fonts/barlow500.woff2", "font/woff2"},
    {"/fonts/barlow600.woff2", "fonts/barlow600.woff2", "font/woff2"},
    {"/fonts/barlow700.woff2", "fonts/barlow700.woff2", "font/woff2"},
    {"/fonts/inter.woff2", "fonts/inter.woff2", "font/woff2"},
};

std::vector<std::byte> fileBytes(const char* relativePath)
{
    juce::MemoryBlock block;
    // A file that is missing or unreadable leaves the block empty, so the caller asserts on
    // non-emptiness rather than comparing two empty vectors.
    juce::File(TARNWICK_WEB_DIR).getChildFile(relativePath).loadFileAsData(block);
    const auto* first = static_cast<const std::byte*>(block.getData());
    return {first, first + block.getSize()};
}

// Catches what the provider hands to the framework's logger.
struct CapturingLogger final : juce::Logger
{
    juce::StringArray lines;
    void logMessage(const juce::String& message) override { lines.add(message); }
};

struct ScopedLogger
{
    CapturingLogger logger;
    // The destructor sets no logger again, not the one that was set before, so these objects must
    // not nest with another logger.
    ScopedLogger() { juce::Logger::setCurrentLogger(&logger); }
    ~ScopedLogger() { juce::Logger::setCurrentLogger(nullptr); }
};
} // namespace

TEST(ResourceTable, EveryPathAnswersItsFileWithItsMimeType)
{
    const ScopedLogger log;
    for (const auto& entry : table)
    {
        SCOPED_TRACE(entry.path);
        const auto resource = serveResource(entry.path);
        ASSERT_TRUE(resource.has_value());
        EXPECT_EQ(resource->mimeType, entry.mimeType);
        const auto expected = fileBytes(entry.file);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(resource->data == expected)
            << resource->data.size() << " bytes served, " << expected.size() << " in the tree";
    }
    // A path that is found must log nothing.
    EXPECT_TRUE(log.logger.lines.isEmpty());
}

TEST(ResourceTable, JuceScriptsAreTheFrameworksOwnFilesUnchanged)
{
    // Sizes as stored in JUCE 8 (CRLF line ends); a changed copy would differ.
    EXPECT_EQ(serveResource("/js/juce/index.js")->data.size(), 17959u);
    EXPECT_EQ(serveResource("/js/juce/check_native_interop.js")->data.size(), 4374u);
}

TEST(ResourceTable, EveryAnswerIsAFreshCopy)
{
    auto first = serveResource("/fonts/inter.woff2");
    const auto second = serveResource("/fonts/inter.woff2");
    ASSERT_TRUE(first && second);
    // Different buffers, so that writing to one answer cannot touch the data the provider keeps.
    EXPECT_NE(first->data.data(), second->data.data());
    ASSERT_EQ(first->data, second->data);

    const auto original = first->data[10];
    // The byte is flipped so that it surely differs. A later call must still give the original,
    // which shows that the provider does not hand out its store.
    first->data[10] = ~original;
    EXPECT_EQ(second->data[10], original);
    EXPECT_EQ(serveResource("/fonts/inter.woff2")->data[10], original);
}

namespace
{
// Near misses of one table path: each must be a path of its own, since the
// provider compares whole strings and normalises nothing.
std::vector<std::string> variantsOf(const std::string& path)
{
    // Equal to the path when it has no letters, as with "/", and then it is not added.
    auto otherCase = juce::String(path).toUpperCase().toStdString();
    char escaped[4];
    // Percent-encodes the last byte: 'l' gives "%6C" and '/' gives "%2F". The four bytes hold
    // three characters and the terminator.
    std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(path.back()));
    std::vector<std::string> variants = {
        path.substr(1),                            // no leading slash
        path + "/",                                // trailing slash
        "/" + path,                                // doubled leading slash
        "/." + path,                               // dot segment
        path + "?v=1",                             // query
        path + "?",                                // empty query
        path + "#x",                               // fragment
        path.substr(0, path.size() - 1) + escaped, // last character escaped
        " " + path,                                // blanks
        path + " ",
    };
    if (otherCase != path)
        variants.push_back(otherCase);
    return variants;
}
} // namespace

TEST(ResourceTable, OtherPathsAreLoggedAndLeftUnanswered)
{
    // Folder paths without a file, a folder name in other case, and the empty path.
    std::vector<std::string> misses = {
        "/fonts", "/fonts/", "/js/juce", "/js/juce/", "/js", "/Fonts/inter.woff2", "",
    };
    for (const auto& entry : table)
        for (auto& variant : variantsOf(entry.path))
            misses.push_back(std::move(variant));

    for (const auto& path : misses)
    {
        SCOPED_TRACE("path \"" + path + "\"");
        const ScopedLogger log;
        EXPECT_FALSE(serveResource(path).has_value());
        // Each miss logs exactly one line, which names the path.
        EXPECT_EQ(log.logger.lines, juce::StringArray("Resource not found: " + juce::String(path)));
    }
}

TEST(ResourceTable, ByteVectorCopiesExactlyTheGivenSize)
{
    const char data[] = "abc"; // the terminating zero is not part of the data
    // A size of 3 takes "abc" without its terminating zero.
    EXPECT_EQ(toByteVector(data, 3).size(), 3u);
    EXPECT_EQ(toByteVector(data, 3).back(), std::byte{'c'});
    EXPECT_TRUE(toByteVector(data, 0).empty());
    // A size of zero allocates nothing.
    EXPECT_EQ(toByteVector(data, 0).capacity(), 0u);
}
