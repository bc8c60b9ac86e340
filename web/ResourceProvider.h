#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <optional>
#include <vector>

// Everything the editor's browser loads comes from here: the page, JUCE's two
// page scripts and the four fonts, compiled into the module. There is no disk,
// network or cache behind it.
//
// Any thread; keeps nothing between calls. A path is matched whole and
// case-sensitively, with no normalisation (a query string or a trailing slash
// makes it a different path). A path not in the table is logged as
// "Resource not found: <path>" and answered with an empty optional.
std::optional<juce::WebBrowserComponent::Resource> serveResource(const juce::String& path);

// A new vector holding exactly `size` bytes copied from `data`, so the receiver
// owns its copy and the generated data is never touched.
std::vector<std::byte> toByteVector(const char* data, int size);
