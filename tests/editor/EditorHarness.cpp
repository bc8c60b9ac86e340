#include "EditorHarness.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cmath>

// The framework's own message pump step, as its plug-in client uses it: no
// modal loops are compiled into the plug-in's code.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace editor_test
{
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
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
    addAndMakeVisible(content);
    content.setTopLeftPosition(0, 0);
    setBounds(content.getBounds());
    addToDesktop(0);
    setVisible(true);
}

HostWindow::~HostWindow()
{
    removeChildComponent(&content);
}

void HostWindow::childBoundsChanged(juce::Component* child)
{
    setSize(child->getWidth(), child->getHeight());
}

juce::var evaluate(juce::WebBrowserComponent& browser, const juce::String& script)
{
    // JUCE 8.0.6's Linux back end counts characters, not bytes, when it passes
    // a result between its processes, and so drops any result that holds
    // non-ASCII text. The page sends back JSON with such characters escaped.
    const auto wrapped =
        "(() => { const v = (0, eval)(" + juce::JSON::toString(script) +
        R"js(); return JSON.stringify(v === undefined ? null : v).replace(/[\u007f-\uffff]/g,
                             (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0")); })())js";
    std::optional<juce::var> answer;
    browser.evaluateJavascript(wrapped,
                               [&](juce::WebBrowserComponent::EvaluationResult result)
                               {
                                   if (const auto* value = result.getResult())
                                       answer = *value;
                                   else
                                       answer = juce::var();
                               });
    if (!pumpUntil([&] { return answer.has_value(); }))
        return {};
    return juce::JSON::fromString(answer->toString());
}

namespace
{
juce::String probeScript()
{
    return juce::File(TARNWICK_EDITOR_TEST_DIR).getChildFile("page-probe.js").loadFileAsString();
}
} // namespace

OpenEditor::OpenEditor(VUMeterAudioProcessor& p) : processor(p)
{
    editor.reset(processor.createEditorIfNeeded());
    window = std::make_unique<HostWindow>(*editor);
    browser = dynamic_cast<juce::WebBrowserComponent*>(editor->getChildComponent(0));
    if (browser == nullptr)
        return;

    // The page has started when its script module has run to its end; its
    // first frame then follows.
    pumpUntil(
        [&]
        {
            return static_cast<bool>(page("location.href === 'juce://juce.backend/'"
                                          " && document.readyState === 'complete'"
                                          " && typeof window.__JUCE__ === 'object'"));
        });
    page(probeScript());
    waitForFrames(2);
}

OpenEditor::~OpenEditor()
{
    window = nullptr;
    editor = nullptr;
}

VUMeterAudioProcessorEditor& OpenEditor::meterEditor()
{
    return dynamic_cast<VUMeterAudioProcessorEditor&>(*editor);
}

bool OpenEditor::waitForFrames(int count)
{
    const int target = framesDrawn() + count;
    return pumpUntil([&] { return framesDrawn() >= target; });
}

namespace
{
struct XDisplay
{
    Display* display = XOpenDisplay(nullptr);
    ~XDisplay()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
};

void moveTo(Display* d, juce::Point<int> p)
{
    XTestFakeMotionEvent(d, -1, p.x, p.y, CurrentTime);
    XFlush(d);
}

void button(Display* d, bool down)
{
    XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
    XFlush(d);
}
} // namespace

void click(juce::Point<int> screen, int clicks)
{
    XDisplay x;
    moveTo(x.display, screen);
    for (int i = 0; i < clicks; ++i)
    {
        button(x.display, true);
        button(x.display, false);
    }
    XSync(x.display, False);
}

void drag(juce::Point<int> from, juce::Point<int> to)
{
    XDisplay x;
    moveTo(x.display, from);
    button(x.display, true);
    constexpr int steps = 10;
    for (int i = 1; i <= steps; ++i)
        moveTo(x.display, from + (to - from) * i / steps);
    button(x.display, false);
    XSync(x.display, False);
}

juce::File screenshotFolder()
{
    return juce::File(TARNWICK_SCREENSHOT_DIR);
}

juce::Image screenshot(const juce::String& name)
{
    XDisplay x;
    auto* d = x.display;
    const auto root = DefaultRootWindow(d);
    XWindowAttributes attributes;
    XGetWindowAttributes(d, root, &attributes);
    auto* xImage = XGetImage(d, root, 0, 0, static_cast<unsigned>(attributes.width),
                             static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    juce::Image image(juce::Image::RGB, attributes.width, attributes.height, false);
    if (xImage == nullptr)
        return image;
    {
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < attributes.height; ++y)
            for (int xPos = 0; xPos < attributes.width; ++xPos)
            {
                const auto value = XGetPixel(xImage, xPos, y);
                pixels.setPixelColour(xPos, y,
                                      juce::Colour(static_cast<juce::uint8>((value >> 16) & 0xff),
                                                   static_cast<juce::uint8>((value >> 8) & 0xff),
                                                   static_cast<juce::uint8>(value & 0xff)));
            }
    }
    XDestroyImage(xImage);

    const auto folder = screenshotFolder();
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
    return image;
}

void feed(VUMeterAudioProcessor& processor, const Sine& sine, double seconds, double sampleRate)
{
    // The same block over and over: it must hold whole periods of the sine.
    constexpr int blockSize = 480;
    juce::AudioBuffer<float> block(2, blockSize);
    const double peakDb[2] = {sine.peakDbLeft, sine.peakDbRight};
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            block.setSample(ch, i,
                            static_cast<float>(std::pow(10.0, peakDb[ch] / 20.0) *
                                               std::sin(juce::MathConstants<double>::twoPi *
                                                        sine.frequency * i / sampleRate)));

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    const auto blocks = static_cast<int>(std::lround(seconds * sampleRate / blockSize));
    for (int b = 0; b < blocks; ++b)
    {
        buffer.makeCopyOf(block, true);
        processor.processBlock(buffer, midi);
    }
}
} // namespace editor_test
