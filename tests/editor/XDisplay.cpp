/*
 * Drives the X display for tests: it pumps JUCE's message queue one message at a time, holds
 * content in a borderless host window, sends pointer events through XTest, and reads the root
 * window's pixels back into a JUCE image. Each input and capture call opens a short-lived Xlib
 * connection of its own, flushes after each event and syncs before returning, so the server has
 * seen everything when the call ends. The atoms connection is kept open for the whole process,
 * because atoms last only while some client stays connected.
 */
#include "XDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <iterator>

// The framework's own message pump step, as its plug-in client uses it: no
// modal loops need to be compiled in.
namespace juce::detail
{
// Called with false, it blocks until one message arrives and dispatches it.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace editor_test
{
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // `done` is checked before any wait, so a condition that already holds returns true even with
    // a zero timeout. The deadline is only checked between messages.
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        juce::detail::dispatchNextMessageOnSystemQueue(false);
    }
    return true;
}

HostWindow::HostWindow(juce::Component& c) : content(c)
{
    // The content sits at the window's origin, and the window takes the content's size.
    addAndMakeVisible(content);
    content.setTopLeftPosition(0, 0);
    setBounds(content.getBounds());
    // Style flags of 0 give no title bar and no border.
    addToDesktop(0);
    setVisible(true);
}

HostWindow::~HostWindow()
{
    // Detaches the content, which this window does not own, so that it outlives the window without
    // a dangling parent.
    removeChildComponent(&content);
}

void HostWindow::childBoundsChanged(juce::Component* child)
{
    // Only the size is followed, and the window stays where it is.
    setSize(child->getWidth(), child->getHeight());
}

namespace
{
// A connection of its own, apart from the framework's.
struct Connection
{
    Display* display = XOpenDisplay(nullptr);
    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
};

void moveTo(Display* d, juce::Point<int> p)
{
    // Screen -1 is the pointer's current screen, and CurrentTime sends the event with no delay.
    XTestFakeMotionEvent(d, -1, p.x, p.y, CurrentTime);
    XFlush(d);
}

void button(Display* d, bool down)
{
    // Button 1, the left button.
    XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
    XFlush(d);
}
} // namespace

void click(juce::Point<int> screen, int clicks)
{
    Connection x;
    moveTo(x.display, screen);
    for (int i = 0; i < clicks; ++i)
    {
        button(x.display, true);
        button(x.display, false);
    }
    XSync(x.display, False);
}

void movePointerAway()
{
    // Zero clicks only moves the pointer.
    click({1200, 1000}, 0);
}

void drag(juce::Point<int> from, juce::Point<int> to)
{
    Connection x;
    moveTo(x.display, from);
    button(x.display, true);
    constexpr int steps = 10;
    for (int i = 1; i <= steps; ++i)
        moveTo(x.display, from + (to - from) * i / steps);
    button(x.display, false);
    XSync(x.display, False);
}

void provideWindowManagerAtoms()
{
    // The atoms that JUCE's windows look up only if they exist. The server
    // forgets its atoms when its last client leaves, so this connection stays
    // open for the rest of the process.
    const char* names[] = {"WM_PROTOCOLS",         "WM_TAKE_FOCUS",
                           "WM_DELETE_WINDOW",     "_NET_WM_PING",
                           "WM_CHANGE_STATE",      "WM_STATE",
                           "_NET_WM_WINDOW_TYPE",  "_NET_WM_STATE",
                           "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL"};
    // Static so that the connection stays open until the process exits.
    static const Connection x;
    if (x.display == nullptr)
        return; // no display: a program that only lists its tests
    Atom atoms[std::size(names)];
    // False for only_if_exists, so missing atoms are created. The sync waits until the server has
    // made them.
    XInternAtoms(x.display, const_cast<char**>(names), static_cast<int>(std::size(names)), False,
                 atoms);
    XSync(x.display, False);
}

void setMapped(juce::Component& topLevel, bool mapped)
{
    Connection x;
    // The component must already be on the desktop, since getPeer() is used without a check.
    const auto window = reinterpret_cast<Window>(topLevel.getPeer()->getNativeHandle());
    if (mapped)
        XMapWindow(x.display, window);
    else
        XUnmapWindow(x.display, window);
    XSync(x.display, False);
}

juce::Image capture(juce::Rectangle<int> area)
{
    Connection x;
    auto* d = x.display;
    const auto root = DefaultRootWindow(d);
    XWindowAttributes attributes;
    XGetWindowAttributes(d, root, &attributes);
    // Clamps to the root window. An area outside the screen becomes empty.
    area = area.getIntersection({attributes.width, attributes.height});
    // At least 1×1 and cleared, so that empty or failed captures still return a valid black image.
    juce::Image image(juce::Image::RGB, std::max(1, area.getWidth()), std::max(1, area.getHeight()),
                      true);
    if (area.isEmpty())
        return image;
    auto* xImage =
        XGetImage(d, root, area.getX(), area.getY(), static_cast<unsigned>(area.getWidth()),
                  static_cast<unsigned>(area.getHeight()), AllPlanes, ZPixmap);
    if (xImage == nullptr)
        return image;
    {
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int xPos = 0; xPos < area.getWidth(); ++xPos)
            {
                const auto value = XGetPixel(xImage, xPos, y);
                // Reads the pixel as 24-bit RGB, red in bits 16–23: 0x336699 gives (0x33, 0x66,
                // 0x99).
                pixels.setPixelColour(xPos, y,
                                      juce::Colour(static_cast<juce::uint8>((value >> 16) & 0xff),
                                                   static_cast<juce::uint8>((value >> 8) & 0xff),
                                                   static_cast<juce::uint8>(value & 0xff)));
            }
    }
    // The BitmapData has already been released by the closing brace, before the image is freed and
    // returned.
    XDestroyImage(xImage);
    return image;
}

juce::File screenshotFolder()
{
    return juce::File(TARNWICK_SCREENSHOT_DIR);
}

juce::Image screenshot(const juce::String& name)
{
    // An area larger than any screen, clamped by capture to the whole display.
    const auto image = capture({0, 0, 1 << 16, 1 << 16});
    const auto folder = screenshotFolder();
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    // JUCE's FileOutputStream appends to an existing file, so an old screenshot is deleted first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
    return image;
}
} // namespace editor_test
