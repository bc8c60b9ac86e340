// The built module loaded as a DAW loads it: this program has its own copy of
// JUCE with VST3 hosting, opens the plug-in's editor in a window at the
// screen's top left, and sees the page only as a user and a host do: as
// pixels on the X display, and through the hosted parameters, audio and state.
#include "GestureLog.h"
#include "PageOracle.h"
#include "Processes.h"
#include "TestSignal.h"
#include "TransportHead.h"
#include "XDisplay.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace editor_test;

namespace
{
// Where the page draws what the tests look at, in page pixels of the 560-wide
// page (the page fills the editor, so page pixels are the editor's).
struct Dial
{
    juce::Point<float> face;  // the dial's centre
    juce::Point<float> pivot; // the needle's
};
constexpr double dialRadius = 133.80; // the scale's radius; the needle is 1.01 of it
const Dial dials[] = {{{144.5f, 127.0f}, {144.5f, 215.8f}}, {{415.5f, 127.0f}, {415.5f, 215.8f}}};
constexpr double restAngle = -50.0; // degrees clockwise from straight up
// Points of the display's dark glass away from any text.
const juce::Point<int> displayGlass[] = {{140, 262}, {272, 300}, {530, 262}};
const juce::Rectangle<int> shortTermField{16, 250, 132, 66};
const juce::Rectangle<int> integratedField{148, 250, 132, 66};
const juce::Rectangle<int> truePeakField{281, 250, 131, 66};
const juce::Rectangle<int> rangeField{413, 250, 131, 66};
// The target chip in the INTEGRATED field's upper right corner ("TGT -23").
const juce::Rectangle<int> targetChip{226, 256, 46, 13};
const juce::Rectangle<int> drawerButton{528, 334, 22, 16};
const juce::Point<float> knobCentre{44.0f, 403.0f};
// The target buttons "OFF" and "EBU −23" in the drawer.
const juce::Rectangle<int> offButton{73, 444, 43, 23};
const juce::Rectangle<int> ebuButton{299, 444, 65, 23};

constexpr double knobRotation(double referenceDbfs)
{
    return -135.0 + 270.0 * (referenceDbfs + 24.0) / 18.0;
}

double luma(juce::Colour c)
{
    return 0.299 * c.getRed() + 0.587 * c.getGreen() + 0.114 * c.getBlue();
}

juce::Colour pixel(const juce::Image& image, juce::Point<float> p)
{
    return image.getPixelAt(static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y)));
}

// The dial's printed face: light and warm, unlike the browser's white or the
// host's black.
bool isDialFace(juce::Colour c)
{
    return c.getRed() > 180 && c.getGreen() > 165 && c.getRed() - c.getBlue() >= 12 &&
           c.getRed() - c.getBlue() <= 80;
}

bool isDisplayGlass(juce::Colour c)
{
    return luma(c) < 40.0;
}

// A point `radius` page pixels out from `pivot` at `degrees` clockwise from
// straight up, moved `across` pixels at right angles.
juce::Point<float> onRay(juce::Point<float> pivot, double degrees, double radius,
                         double across = 0.0)
{
    const double a = juce::degreesToRadians(degrees);
    return {static_cast<float>(pivot.x + radius * std::sin(a) + across * std::cos(a)),
            static_cast<float>(pivot.y - radius * std::cos(a) + across * std::sin(a))};
}

// The darkest pixel across the ray (2 px either side) at each radius.
std::vector<double> darkestAlong(const juce::Image& image, juce::Point<float> pivot, double degrees,
                                 const std::vector<double>& radii)
{
    std::vector<double> darkest;
    for (const double r : radii)
    {
        double d = 255.0;
        for (double across = -2.0; across <= 2.0; across += 1.0)
            d = std::min(d, luma(pixel(image, onRay(pivot, degrees, r, across))));
        darkest.push_back(d);
    }
    return darkest;
}

// The needle (a dark bar, 2 to 4 px wide there) lies along `degrees`: dark
// pixels at every radius along that ray, none on the rays 8 degrees either
// side. Radii between the "VU" lettering and the percentage scale.
const std::vector<double> needleRadii{65.0, 75.0, 85.0, 95.0};
bool needleDarkAlong(const juce::Image& image, const Dial& dial, double degrees)
{
    for (const double d : darkestAlong(image, dial.pivot, degrees, needleRadii))
        if (d > 110.0)
            return false;
    return true;
}
bool noNeedleAlong(const juce::Image& image, const Dial& dial, double degrees)
{
    for (const double d : darkestAlong(image, dial.pivot, degrees, needleRadii))
        if (d < 150.0)
            return false;
    return true;
}
bool needleAt(const juce::Image& image, const Dial& dial, double degrees)
{
    return needleDarkAlong(image, dial, degrees) && noNeedleAlong(image, dial, degrees - 8.0) &&
           noNeedleAlong(image, dial, degrees + 8.0);
}

// The knob's bright pointer (2.5 px wide, 6 to 22 px from the knob's centre)
// points along `degrees`.
bool knobPointerAt(const juce::Image& image, double degrees)
{
    for (const double r : {10.0, 14.0, 18.0})
    {
        double brightest = 0.0;
        for (double across = -1.0; across <= 1.0; across += 1.0)
            brightest =
                std::max(brightest, luma(pixel(image, onRay(knobCentre, degrees, r, across))));
        if (brightest < 190.0)
            return false;
    }
    return true;
}

// Pixels of readable text or a lit control: clearly lighter than the dark
// ground they are drawn on.
int litPixels(const juce::Image& image, juce::Rectangle<int> area, double threshold = 60.0)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += luma(image.getPixelAt(x, y)) > threshold ? 1 : 0;
    return count;
}

// The green of a chosen target button's text and border.
int greenPixels(const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            count += c.getGreen() > 90 && c.getGreen() > c.getRed() + 25 &&
                             c.getGreen() > c.getBlue() + 15
                         ? 1
                         : 0;
        }
    return count;
}

// Equal pixels, each channel within `tolerance`. The panel's brushed texture
// is random for each page, a few levels either way; the display is not.
bool samePixels(const juce::Image& a, const juce::Image& b, int tolerance = 0)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            if (std::abs(p.getRed() - q.getRed()) > tolerance ||
                std::abs(p.getGreen() - q.getGreen()) > tolerance ||
                std::abs(p.getBlue() - q.getBlue()) > tolerance)
                return false;
        }
    return true;
}

class ModuleHost : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        provideWindowManagerAtoms();
        formats = std::make_unique<juce::AudioPluginFormatManager>();
        formats->addFormat(new juce::VST3PluginFormat());
    }
    static void TearDownTestSuite() { formats.reset(); }

    void TearDown() override
    {
        closeEditor();
        for (auto& instance : instances)
            instance->releaseResources();
        instances.clear();
    }

    juce::AudioPluginInstance& instantiate()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat().findAllTypesForFile(found, TARNWICK_VST3_BUNDLE);
        if (found.size() != 1)
            throw std::runtime_error("no plug-in in " TARNWICK_VST3_BUNDLE);
        juce::String error;
        auto instance = formats->createPluginInstance(*found[0], 48000.0, 480, error);
        if (instance == nullptr)
            throw std::runtime_error(error.toStdString());
        instance->prepareToPlay(48000.0, 480);
        instances.push_back(std::move(instance));
        return *instances.back();
    }

    static juce::AudioProcessorParameter& parameterNamed(juce::AudioPluginInstance& p,
                                                         const juce::String& name)
    {
        for (auto* param : p.getParameters())
            if (param->getName(100) == name)
                return *param;
        throw std::runtime_error("no parameter " + name.toStdString());
    }

    // Opens the instance's editor, as a host does when the user opens the
    // plug-in's window, and waits until the page has drawn its dials and
    // display (not the browser's white page, nor the host's black ground).
    void openEditor(juce::AudioPluginInstance& instance)
    {
        closeEditor();
        editor.reset(instance.createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        movePointerAway();
        window = std::make_unique<HostWindow>(*editor);
        ASSERT_TRUE(waitForPage(
            [](const juce::Image& page)
            {
                for (const auto& dial : dials)
                    if (!isDialFace(pixel(page, dial.face)))
                        return false;
                for (const auto p : displayGlass)
                    if (!isDisplayGlass(page.getPixelAt(p.x, p.y)))
                        return false;
                return true;
            },
            "page-drawn"));
    }

    void closeEditor()
    {
        window = nullptr;
        editor = nullptr;
    }

    // A real click at a point of the page; the pointer then leaves the page,
    // so that no hover colour or tooltip stays on what the test looks at.
    void clickPage(juce::Point<int> point, int clicks = 1)
    {
        click(editor->localPointToGlobal(point), clicks);
        movePointerAway();
    }

    // The page as the display shows it now.
    juce::Image page() const { return capture(editor->getScreenBounds()); }

    // Pumps the message loop until the page's pixels satisfy `done`, looking
    // every 20 ms or so; on a timeout the display is saved under `what`.
    // `betweenLooks` runs before each look.
    bool waitForPage(const std::function<bool(const juce::Image&)>& done, const juce::String& what,
                     std::chrono::milliseconds timeout = 20s,
                     const std::function<void()>& betweenLooks = {})
    {
        auto nextLook = std::chrono::steady_clock::now();
        bool satisfied = false;
        pumpUntil(
            [&]
            {
                if (std::chrono::steady_clock::now() < nextLook)
                    return false;
                nextLook = std::chrono::steady_clock::now() + 20ms;
                if (betweenLooks)
                    betweenLooks();
                return satisfied = done(page());
            },
            timeout);
        if (!satisfied)
            screenshot("module-host-timeout-" + what);
        return satisfied;
    }

    static inline std::unique_ptr<juce::AudioPluginFormatManager> formats;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<HostWindow> window;
};

const Sine silence{1000.0, -std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()};
} // namespace

TEST_F(ModuleHost, EditorIs560By360NotResizableAndItsNeedlesFollowASteadySine)
{
    auto& plugin = instantiate();
    openEditor(plugin);
    EXPECT_EQ(editor->getWidth(), 560);
    EXPECT_EQ(editor->getHeight(), 360);
    EXPECT_EQ(window->getHeight(), 360);
    // What JUCE's host read from the plug-in's view.
    EXPECT_FALSE(editor->isResizable());

    // At rest both needles lie on the stop.
    EXPECT_TRUE(waitForPage(
        [](const juce::Image& p)
        { return needleAt(p, dials[0], restAngle) && needleAt(p, dials[1], restAngle); },
        "needles-at-rest"));
    const auto atRest = page();
    // With the target off, the INTEGRATED field has no target chip.
    EXPECT_EQ(litPixels(atRest, targetChip), 0);
    screenshot("module-host-at-rest");

    // A steady sine of known peaks; the needle's level is the sine's RMS.
    const Sine sine{1000.0, -20.0, -26.0};
    feed(plugin, sine, 4.0);
    const double expected[] = {
        needleAngle(std::pow(10.0, sine.peakDbLeft / 20.0) / std::sqrt(2.0), -18.0),
        needleAngle(std::pow(10.0, sine.peakDbRight / 20.0) / std::sqrt(2.0), -18.0)};
    EXPECT_NEAR(expected[0], 6.23, 0.01);
    EXPECT_NEAR(expected[1], -21.82, 0.01);
    EXPECT_TRUE(waitForPage(
        [&](const juce::Image& p)
        {
            for (int i = 0; i < 2; ++i)
                if (!needleAt(p, dials[i], expected[i]) || !noNeedleAlong(p, dials[i], restAngle))
                    return false;
            return true;
        },
        "needles-at-sine"));
    screenshot("module-host-sine-L-20-R-26-dBFS-peak");
}

TEST_F(ModuleHost, DrawerResizesTheHostWindowAndTheKnobCarriesReferenceBothWays)
{
    auto& plugin = instantiate();
    auto& reference = parameterNamed(plugin, "Reference");
    openEditor(plugin);

    clickPage(drawerButton.getCentre());
    ASSERT_TRUE(
        pumpUntil([&] { return editor->getHeight() == 560 && window->getHeight() == 560; }, 10s));
    EXPECT_EQ(editor->getWidth(), 560);
    EXPECT_TRUE(waitForPage([](const juce::Image& p)
                            { return knobPointerAt(p, knobRotation(-18.0)); },
                            "knob-at-default"));
    screenshot("module-host-drawer-open-reference-default");

    // The host moves "reference": the page's knob follows.
    reference.setValueNotifyingHost(static_cast<float>((-9.5 + 24.0) / 18.0));
    EXPECT_TRUE(waitForPage(
        [](const juce::Image& p)
        { return knobPointerAt(p, knobRotation(-9.5)) && !knobPointerAt(p, knobRotation(-18.0)); },
        "knob-at-host-value"));
    screenshot("module-host-drawer-open-reference-set-by-host-to-minus-9.5");

    // A double-click on the knob puts the default back, inside gestures the
    // host sees.
    GestureLog log(reference);
    clickPage(knobCentre.toInt(), 2);
    ASSERT_TRUE(pumpUntil(
        [&] { return reference.getCurrentValueAsText() == "-18.0" && log.depth == 0; }, 10s))
        << reference.getCurrentValueAsText();
    EXPECT_FALSE(log.changeOutsideGesture);
    ASSERT_GE(log.events.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.events.end() - 3, log.events.end()),
              (std::vector<std::string>{"begin", "-18.0", "end"}));
    EXPECT_TRUE(waitForPage([](const juce::Image& p)
                            { return knobPointerAt(p, knobRotation(-18.0)); },
                            "knob-back-at-default"));

    clickPage(drawerButton.getCentre());
    EXPECT_TRUE(
        pumpUntil([&] { return editor->getHeight() == 360 && window->getHeight() == 360; }, 10s));
}

TEST_F(ModuleHost, ClickOnIntegratedRestartsIntegratedLoudness)
{
    auto& plugin = instantiate();
    openEditor(plugin);
    const auto crop = [this](juce::Rectangle<int> area) { return page().getClippedImage(area); };
    const auto emptyIntegrated = crop(integratedField).createCopy();
    const auto emptyShortTerm = crop(shortTermField).createCopy();

    feed(plugin, Sine{1000.0, -20.0, -20.0}, 3.0);
    ASSERT_TRUE(
        waitForPage([&](const juce::Image& p)
                    { return !samePixels(p.getClippedImage(integratedField), emptyIntegrated); },
                    "integrated-measured"));
    screenshot("module-host-integrated-after-loud-sine");

    // Control: silence alone leaves integrated loudness as it was (the gate
    // drops silent blocks), though short-term loudness goes back to "-∞".
    feed(plugin, silence, 3.5);
    ASSERT_TRUE(
        waitForPage([&](const juce::Image& p)
                    { return samePixels(p.getClippedImage(shortTermField), emptyShortTerm); },
                    "short-term-silent"));
    EXPECT_FALSE(samePixels(crop(integratedField), emptyIntegrated));

    // The click files the restart; the next blocks carry it out.
    clickPage(integratedField.getCentre());
    // Silence keeps flowing, as from a host whose transport runs, until the
    // field is back to its opening pixels.
    EXPECT_TRUE(
        waitForPage([&](const juce::Image& p)
                    { return samePixels(p.getClippedImage(integratedField), emptyIntegrated); },
                    "integrated-restarted", 20s, [&] { feed(plugin, silence, 0.1); }));
    screenshot("module-host-integrated-restarted");
}

// The host's side of a transport start: the meter restarts at the first
// playing block, so integrated loudness and loudness range show empty again.
TEST_F(ModuleHost, TransportStartRestartsIntegratedLoudnessAndRange)
{
    auto& plugin = instantiate();
    TransportHead transport;
    plugin.setPlayHead(&transport);
    openEditor(plugin);
    const auto crop = [this](juce::Rectangle<int> area) { return page().getClippedImage(area); };
    const auto emptyIntegrated = crop(integratedField).createCopy();
    const auto emptyRange = crop(rangeField).createCopy();
    const auto emptyShortTerm = crop(shortTermField).createCopy();
    const auto bothEmpty = [&](const juce::Image& p)
    {
        return samePixels(p.getClippedImage(integratedField), emptyIntegrated) &&
               samePixels(p.getClippedImage(rangeField), emptyRange);
    };

    transport.playing = true;
    feed(plugin, Sine{1000.0, -20.0, -20.0}, 4.0);
    ASSERT_TRUE(waitForPage(
        [&](const juce::Image& p)
        {
            return !samePixels(p.getClippedImage(integratedField), emptyIntegrated) &&
                   !samePixels(p.getClippedImage(rangeField), emptyRange);
        },
        "integrated-and-range-measured"));

    // Control: stopped, silence empties short-term loudness, once the page
    // shows that, the other two still hold their values (the gates drop it).
    transport.playing = false;
    feed(plugin, silence, 3.5);
    ASSERT_TRUE(
        waitForPage([&](const juce::Image& p)
                    { return samePixels(p.getClippedImage(shortTermField), emptyShortTerm); },
                    "stopped-short-term-silent"));
    EXPECT_FALSE(samePixels(crop(integratedField), emptyIntegrated));
    EXPECT_FALSE(samePixels(crop(rangeField), emptyRange));

    // Playing again, from the first block on.
    transport.playing = true;
    EXPECT_TRUE(
        waitForPage(bothEmpty, "transport-started", 20s, [&] { feed(plugin, silence, 0.1); }));
    screenshot("module-host-transport-started");
    plugin.setPlayHead(nullptr);
}

TEST_F(ModuleHost, ReopeningGivesAFreshPageAt360)
{
    auto& plugin = instantiate();
    openEditor(plugin);
    const auto first = page();
    screenshot("module-host-first-opening");
    const auto chevronDown = first.getClippedImage(drawerButton).createCopy();
    const auto noTruePeak = first.getClippedImage(truePeakField).createCopy();

    // The page holds the true-peak maximum on its own; silence afterwards
    // leaves it standing.
    feed(plugin, Sine{1000.0, -3.0, -3.0}, 0.5);
    ASSERT_TRUE(waitForPage([&](const juce::Image& p)
                            { return !samePixels(p.getClippedImage(truePeakField), noTruePeak); },
                            "true-peak-shown"));
    const auto heldPeak = page().getClippedImage(truePeakField).createCopy();
    feed(plugin, silence, 3.5);
    ASSERT_TRUE(waitForPage(
        [&](const juce::Image& p) {
            return samePixels(p.getClippedImage(shortTermField),
                              first.getClippedImage(shortTermField));
        },
        "silence-shown"));
    EXPECT_TRUE(samePixels(page().getClippedImage(truePeakField), heldPeak));
    clickPage(drawerButton.getCentre());
    ASSERT_TRUE(pumpUntil([&] { return window->getHeight() == 560; }, 10s));
    ASSERT_TRUE(
        waitForPage([&](const juce::Image& p)
                    { return !samePixels(p.getClippedImage(drawerButton), chevronDown, 12); },
                    "chevron-up"));
    screenshot("module-host-before-closing-drawer-open-true-peak-held");

    closeEditor();
    openEditor(plugin);
    EXPECT_EQ(editor->getHeight(), 360);
    EXPECT_EQ(window->getHeight(), 360);
    // A new page: drawer closed (the chevron points down again) and no
    // true-peak maximum, although the processor measured the same as before.
    EXPECT_TRUE(waitForPage(
        [&](const juce::Image& p)
        {
            return samePixels(p.getClippedImage(drawerButton), chevronDown, 12) &&
                   samePixels(p.getClippedImage(truePeakField), noTruePeak);
        },
        "fresh-page"));
    screenshot("module-host-reopened");
}

TEST_F(ModuleHost, RestoredStateShowsOnThePageAtOpening)
{
    juce::MemoryBlock state;
    {
        auto& saved = instantiate();
        parameterNamed(saved, "Reference")
            .setValueNotifyingHost(static_cast<float>((-9.5 + 24.0) / 18.0));
        parameterNamed(saved, "Target").setValueNotifyingHost(1.0f); // "EBU -23"
        saved.getStateInformation(state);
    }
    auto& plugin = instantiate();
    plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_EQ(parameterNamed(plugin, "Target").getCurrentValueAsText(), "EBU -23");

    // Without any user action the INTEGRATED field shows the target's chip.
    openEditor(plugin);
    EXPECT_TRUE(waitForPage([](const juce::Image& p) { return litPixels(p, targetChip) > 20; },
                            "target-chip"));
    screenshot("module-host-restored-reference-minus-9.5-target-ebu");

    clickPage(drawerButton.getCentre());
    ASSERT_TRUE(pumpUntil([&] { return window->getHeight() == 560; }, 10s));
    EXPECT_TRUE(waitForPage(
        [](const juce::Image& p)
        {
            return knobPointerAt(p, knobRotation(-9.5)) && greenPixels(p, ebuButton) > 20 &&
                   greenPixels(p, offButton) == 0;
        },
        "restored-drawer"));
    screenshot("module-host-restored-drawer-open");
}

namespace
{
// How often JUCE's hosting in this program opened and closed the module. The
// module is never unmapped (its C++ unique symbols make the dynamic loader
// keep it loaded), so its release shows as its handles all closed.
std::atomic<int> moduleOpened{0}, moduleClosed{0};

bool namesTheModule(const char* file)
{
    const std::string name = file != nullptr ? file : "";
    const std::string module = "/Tarnwick.so";
    return name.size() >= module.size() &&
           name.compare(name.size() - module.size(), module.size(), module) == 0;
}
} // namespace

// This program's own calls of dlopen and dlclose (JUCE's DynamicLibrary) come
// here first, and are counted for the module before they are passed on. Hidden,
// so that the libraries' calls go straight to the C library.
extern "C" __attribute__((visibility("hidden"))) void* dlopen(const char* file, int flags)
{
    static const auto next =
        reinterpret_cast<void* (*)(const char*, int)>(dlsym(RTLD_NEXT, "dlopen"));
    auto* handle = next(file, flags);
    if (handle != nullptr && namesTheModule(file))
        ++moduleOpened;
    return handle;
}

extern "C" __attribute__((visibility("hidden"))) int dlclose(void* handle)
{
    static const auto next = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_NEXT, "dlclose"));
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && namesTheModule(map->l_name))
        ++moduleClosed;
    return next(handle);
}

namespace
{
// The files of this process's memory map whose name contains `part`.
std::set<std::string> mappedFiles(const std::string& part)
{
    std::set<std::string> files;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (const auto slash = line.find('/');
            slash != std::string::npos && line.find(part, slash) != std::string::npos)
            files.insert(line.substr(slash));
    return files;
}
} // namespace

// A host that unloads a module when its last instance goes and loads it again
// later, as JUCE's own hosting does: load, open the editor, close it, release
// the module, five times in one process. A release calls the module's
// ModuleExit, shuts its JUCE down and closes its handle; that shutdown used to
// close the WebKit libraries that the module had loaded into the host, under a
// thread that WebKit had started there.
TEST_F(ModuleHost, FiveCyclesOfLoadOpenCloseAndReleaseInOneProcess)
{
    const char* webKit[] = {"libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3"};
    std::vector<int> threadsReleased, descriptorsReleased;
    for (int cycle = 1; cycle <= 5; ++cycle)
    {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const int openedBefore = moduleOpened;
        auto& plugin = instantiate();
        EXPECT_GT(moduleOpened, openedBefore); // loaded anew
        const auto threadsLoaded = threadsOfThisProcess();
        openEditor(plugin);
        // WebKit lives in the browser's own process; nothing of it is mapped here.
        for (const auto* library : webKit)
            EXPECT_EQ(mappedFiles(library), std::set<std::string>{}) << library;
        closeEditor();
        instances.clear(); // the last instance: JUCE's hosting releases the module
        EXPECT_EQ(moduleClosed, moduleOpened); // every handle to it closed

        const auto threads = threadsOfThisProcess();
        const auto descriptors = openDescriptors();
        for (const auto* library : webKit)
            EXPECT_EQ(mappedFiles(library), std::set<std::string>{}) << library;
        EXPECT_EQ(browserProcessesOfThisProcess().size(), 0u)
            << describe(browserProcessesOfThisProcess());
        if (cycle == 1)
        {
            threadsReleased = threads;
            descriptorsReleased = descriptors;
            continue;
        }
        // The module started its threads anew, and every thread it started, and
        // every descriptor it opened, ended with its release.
        std::vector<int> started;
        std::set_difference(threadsLoaded.begin(), threadsLoaded.end(), threadsReleased.begin(),
                            threadsReleased.end(), std::back_inserter(started));
        EXPECT_FALSE(started.empty());
        EXPECT_EQ(threads, threadsReleased);
        EXPECT_EQ(descriptors, descriptorsReleased);
    }
}

// As a validator does: editors made and dropped at once through the module's
// view, one right after the other, then one that opens normally. Neither
// waits on the browser's process: these browsers never show their window, so
// a make or a drop that waited for it would wait for good.
TEST_F(ModuleHost, EditorsMadeAndDroppedAtOnceThenOneOpens)
{
    auto& plugin = instantiate();
    double longest = 0;
    {
        const ScopedEnvironment stalling({{"LD_PRELOAD", TARNWICK_HELPER_FAULTS},
                                          {"TARNWICK_HELPER_STALL_BEFORE_WINDOW_MS", "600000"}});
        for (int i = 0; i < 10; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(plugin.hasEditor()); // JUCE's hosting makes a view and releases it
            editor.reset(plugin.createEditorIfNeeded());
            ASSERT_NE(editor, nullptr);
            editor = nullptr;
            longest = std::max(
                longest,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::cout << "longest make-and-drop of a view and an editor: " << longest << " s" << std::endl;
    EXPECT_LT(longest, 5.0);
    EXPECT_TRUE(pumpUntil([] { return browserProcessesOfThisProcess().empty(); }, 10s))
        << describe(browserProcessesOfThisProcess());
    openEditor(plugin);
}
