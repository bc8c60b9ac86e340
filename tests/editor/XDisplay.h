#pragma once

// What a test needs from the X display it runs on, for an editor in this
// process or one inside a hosted module alike: a pumped message loop, a
// borderless window at the screen's top left that follows its content's size,
// real pointer input through the X server (XTest) and pixels read back from
// the display. Needs JUCE's GUI basics only, so every test program can compile
// it against its own JUCE.

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>

namespace editor_test
{
using namespace std::chrono_literals;

// Runs the message loop until `done` holds; false when `timeout` passed first.
// `done` is asked after every message; an open editor's timer keeps messages
// coming, so this never stalls.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s);

// A top-level window, without border or title, at the screen's top left, that
// follows its content's size, as a host's plug-in window does when the editor
// resizes itself.
class HostWindow final : public juce::Component
{
public:
    explicit HostWindow(juce::Component& content);
    ~HostWindow() override;
    void childBoundsChanged(juce::Component* child) override;

private:
    juce::Component& content;
};

// Real pointer input through the X server, in screen coordinates. With
// `clicks` 0 the pointer only moves there.
void click(juce::Point<int> screen, int clicks = 1);
void drag(juce::Point<int> from, juce::Point<int> to);
// Moves the pointer off every window the tests open. The X server outlives each
// test, and so does the pointer's place: a window opened under it would show the
// page's hover colours and, over the bottom of the page, the browser's tooltip.
void movePointerAway();

// Creates the atoms that a desktop's window manager and toolkits create
// ("WM_PROTOCOLS", "WM_STATE", ...). Under a bare X server nobody has, and a
// JUCE window then sets and reads window properties by the atom None; in a
// host whose X error handler is Xlib's default, which ends the process on any
// error, that kills the host.
void provideWindowManagerAtoms();

// Unmaps or maps again a top-level window through a connection of its own,
// as a host hides and shows the window it holds a plug-in's editor in: the
// window's own program is not told.
void setMapped(juce::Component& topLevel, bool mapped);

// The display's pixels in `area` (screen coordinates), as the X server holds
// them.
juce::Image capture(juce::Rectangle<int> area);
// Saves the whole display as a PNG under the build tree's screenshot folder
// and returns the image.
juce::Image screenshot(const juce::String& name);
juce::File screenshotFolder();
} // namespace editor_test
