// Requests that name another client's window, which may be gone by the time the
// server reads them. Xlib hands their errors to the process's one error handler,
// which in a plug-in is the host's and often ends it (GDK's does, and so does
// Xlib's default): the editor must raise none.
//
// JUCE's own declarations of its X calls, to stand in for the server's answer.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <gtest/gtest.h>

#include "EditorHarness.h"

#include <csignal>
#include <string>
#include <vector>

using namespace editor_test;

namespace
{
// Every X error raised in this process while it lives, whatever the connection.
class XErrorRecorder
{
public:
    XErrorRecorder() : previous(XSetErrorHandler(record)) { errors().clear(); }
    ~XErrorRecorder() { XSetErrorHandler(previous); }
    XErrorRecorder(const XErrorRecorder&) = delete;
    XErrorRecorder& operator=(const XErrorRecorder&) = delete;

    // Waits for the answers to everything the editor has sent so far.
    static const std::vector<std::string>& afterEditorRequests()
    {
        XSync(juce::XWindowSystem::getInstance()->getDisplay(), False);
        return errors();
    }

private:
    static std::vector<std::string>& errors()
    {
        static std::vector<std::string> e;
        return e;
    }

    static int record(Display* display, XErrorEvent* event)
    {
        char text[128] = {};
        XGetErrorText(display, event->error_code, text, sizeof(text));
        errors().push_back(
            std::string(text) + " for request " + std::to_string(event->request_code) +
            " on window 0x" +
            juce::String::toHexString(static_cast<juce::int64>(event->resourceid)).toStdString());
        return 0;
    }

    XErrorHandler previous;
};

// A connection of the test's own, as another client (a host, a window manager).
struct OtherClient
{
    Display* display = XOpenDisplay(nullptr);
    ~OtherClient() { XCloseDisplay(display); }

    // A window id that names nothing any more; it stays unused while this
    // connection, which allotted it, lives.
    ::Window goneWindow()
    {
        const auto w =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(display, w);
        XSync(display, False);
        return w;
    }

    std::vector<::Window> children(::Window w)
    {
        ::Window root = 0, parent = 0, *list = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, w, &root, &parent, &list, &count) == 0)
            return {};
        std::vector<::Window> result(list, list + count);
        XFree(list);
        return result;
    }
};

::Window nativeWindow(juce::Component& c)
{
    return reinterpret_cast<::Window>(c.getPeer()->getNativeHandle());
}

// The window focused, as the server answered a moment before that window was
// destroyed: what an editor sees when another client (the host, the browser's
// process) destroys it just then.
::Window focusAnswer = 0;
int focusAsked = 0;

void goneFocus(::Display*, ::Window* focus, int* revertTo)
{
    *focus = focusAnswer;
    *revertTo = RevertToParent;
    ++focusAsked;
}

struct XEmbedMessage
{
    const char* name;
    long opcode;
};

void PrintTo(const XEmbedMessage& m, std::ostream* out)
{
    *out << m.name;
}

class EmbedderMessageWhileTheFocusedWindowGoes : public testing::TestWithParam<XEmbedMessage>
{
};
} // namespace

TEST_P(EmbedderMessageWhileTheFocusedWindowGoes, RaisesNoXError)
{
    provideWindowManagerAtoms();
    // A window embedded in a host's, which tells it of focus by XEmbed messages.
    juce::Component content;
    content.setSize(200, 100);
    HostWindow window(content);
    OtherClient host;
    const auto gone = host.goneWindow();

    auto& x11 = *juce::X11Symbols::getInstance();
    const auto realFocus = x11.xGetInputFocus;
    focusAnswer = gone;
    focusAsked = 0;
    x11.xGetInputFocus = goneFocus;

    const XErrorRecorder recorder;
    XClientMessageEvent message{};
    message.type = ClientMessage;
    message.window = nativeWindow(window);
    message.message_type = XInternAtom(host.display, "_XEMBED", False);
    message.format = 32;
    message.data.l[0] = CurrentTime;
    message.data.l[1] = GetParam().opcode;
    XSendEvent(host.display, message.window, False, NoEventMask,
               reinterpret_cast<XEvent*>(&message));
    XSync(host.display, False);

    const bool handled = pumpUntil([] { return focusAsked > 0; }, 10s);
    const auto errors = XErrorRecorder::afterEditorRequests();
    x11.xGetInputFocus = realFocus;

    ASSERT_TRUE(handled) << "the window never asked for the focus";
    EXPECT_TRUE(errors.empty()) << errors.front();
}

INSTANTIATE_TEST_SUITE_P(XErrors, EmbedderMessageWhileTheFocusedWindowGoes,
                         testing::Values(XEmbedMessage{"FocusIn", 4}, XEmbedMessage{"FocusOut", 5}),
                         [](const testing::TestParamInfo<XEmbedMessage>& m)
                         { return std::string(m.param.name); });

namespace
{
// What an editor does to the browser's window that its process has just taken
// away with it, before the server's word of that has been read.
enum class Action
{
    focus,
    resize,
    close
};

struct EditorAction
{
    const char* name;
    Action action;
};

void PrintTo(const EditorAction& a, std::ostream* out)
{
    *out << a.name;
}

class EditorActionWhileTheBrowsersWindowGoes : public testing::TestWithParam<EditorAction>
{
protected:
    VUMeterAudioProcessor processor;
};

juce::XEmbedComponent* embeddingOf(juce::Component& c)
{
    if (auto* e = dynamic_cast<juce::XEmbedComponent*>(&c))
        return e;
    for (auto* child : c.getChildren())
        if (auto* e = embeddingOf(*child))
            return e;
    return nullptr;
}
} // namespace

TEST_P(EditorActionWhileTheBrowsersWindowGoes, RaisesNoXError)
{
    auto open = std::make_unique<OpenEditor>(processor);
    ASSERT_NE(open->browser, nullptr);
    auto* embedding = embeddingOf(*open->browser);
    ASSERT_NE(embedding, nullptr);

    // The browser's window, below the embedding's own window in the editor's.
    OtherClient other;
    const auto browserWindows = [&]
    {
        std::vector<::Window> found;
        for (auto w : other.children(nativeWindow(*open->window)))
            for (auto inner : other.children(w))
                found.push_back(inner);
        return found;
    };
    ASSERT_FALSE(browserWindows().empty());

    const auto browser = browserProcessesOfThisProcess();
    ASSERT_EQ(browser.size(), 1u) << describe(browser);
    ::kill(browser[0].pid, SIGKILL);
    // The message loop stays still: the editor has not heard of it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!browserWindows().empty() && std::chrono::steady_clock::now() < deadline)
        juce::Thread::sleep(5); // polling the server, not waiting for time to pass
    ASSERT_TRUE(browserWindows().empty()) << "the browser's window outlived its process";

    const XErrorRecorder recorder;
    switch (GetParam().action)
    {
    case Action::focus:
        embedding->grabKeyboardFocus();
        break;
    case Action::resize:
        embedding->setSize(embedding->getWidth() - 10, embedding->getHeight() - 10);
        break;
    case Action::close:
        open.reset();
        break;
    }
    const auto errors = XErrorRecorder::afterEditorRequests();
    EXPECT_TRUE(errors.empty()) << errors.front();

    open.reset();
}

INSTANTIATE_TEST_SUITE_P(XErrors, EditorActionWhileTheBrowsersWindowGoes,
                         testing::Values(EditorAction{"Focus", Action::focus},
                                         EditorAction{"Resize", Action::resize},
                                         EditorAction{"Close", Action::close}),
                         [](const testing::TestParamInfo<EditorAction>& a)
                         { return std::string(a.param.name); });
