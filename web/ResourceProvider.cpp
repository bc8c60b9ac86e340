/*
 * Maps a request path to a copy of one embedded blob plus its MIME type. toByteVector does the
 * copying and serveResource does the matching, checking the page and script paths first and then
 * the font table, with the first match winning.
 */
#include "ResourceProvider.h"

#include "BinaryData.h"

std::vector<std::byte> toByteVector(const char* data, int size)
{
    // A null pointer or a size of zero or less gives an empty vector; with a size of -1, first +
    // size would point before first.
    if (data == nullptr || size <= 0)
        return {};
    const auto* first = reinterpret_cast<const std::byte*>(data);
    return {first, first + size};
}

std::optional<juce::WebBrowserComponent::Resource> serveResource(const juce::String& path)
{
    using Resource = juce::WebBrowserComponent::Resource;

    // The root path and its explicit file name serve the same page.
    if (path == "/" || path == "/index.html")
        return Resource{toByteVector(BinaryData::index_html, BinaryData::index_htmlSize),
                        "text/html"};
    if (path == "/js/juce/index.js")
        return Resource{toByteVector(BinaryData::index_js, BinaryData::index_jsSize),
                        "text/javascript"};
    if (path == "/js/juce/check_native_interop.js")
        return Resource{toByteVector(BinaryData::check_native_interop_js,
                                     BinaryData::check_native_interop_jsSize),
                        "text/javascript"};

    struct Font
    {
        const char* path;
        const char* data;
        int size;
    };
    // To serve another font, add one row here; every row is served as font/woff2.
    const Font fonts[] = {
        {"/fonts/barlow500.woff2", BinaryData::barlow500_woff2, BinaryData::barlow500_woff2Size},
        {"/fonts/barlow600.woff2", BinaryData::barlow600_woff2, BinaryData::barlow600_woff2Size},
        {"/fonts/barlow700.woff2", BinaryData::barlow700_woff2, BinaryData::barlow700_woff2Size},
        {"/fonts/inter.woff2", BinaryData::inter_woff2, BinaryData::inter_woff2Size},
    };
    for (const auto& font : fonts)
        if (path == font.path)
            return Resource{toByteVector(font.data, font.size), "font/woff2"};

    juce::Logger::writeToLog("Resource not found: " + path);
    return std::nullopt;
}
