// The real editor, its browser and the page it serves, in this process, under
// an X server: what a user sees and does, checked through the page itself.
#include "EditorHarness.h"
#include "GestureLog.h"
#include "PageOracle.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace editor_test;

namespace
{
struct CapturingLogger final : juce::Logger
{
    juce::StringArray lines;
    void logMessage(const juce::String& message) override { lines.add(message); }
};

class EditorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        juce::Logger::setCurrentLogger(&logger);
        processor.prepareToPlay(48000.0, 480);
    }
    void TearDown() override
    {
        open.reset();
        juce::Logger::setCurrentLogger(nullptr);
    }

    OpenEditor& openEditor()
    {
        open.reset(); // a processor has one editor at a time
        open = std::make_unique<OpenEditor>(processor);
        EXPECT_TRUE(open->pageReady) << "the page did not become ready";
        return *open;
    }

    static juce::String element(const juce::String& selector)
    {
        return "document.querySelector(" + juce::JSON::toString(selector) + ")";
    }

    // Centre of a page element, on the screen.
    juce::Point<int> centreOf(const juce::String& selector)
    {
        const auto r = open->page("(() => { const r = " + element(selector) +
                                  ".getBoundingClientRect();"
                                  " return [r.x + r.width / 2, r.y + r.height / 2]; })()");
        return open->editor->localPointToGlobal(
            juce::Point<int>(juce::roundToInt(static_cast<double>(r[0])),
                             juce::roundToInt(static_cast<double>(r[1]))));
    }

    juce::String text(const juce::String& selector)
    {
        return open->page(element(selector) + ".textContent").toString();
    }

    bool hasClass(const juce::String& selector, const juce::String& name)
    {
        return static_cast<bool>(open->page(element(selector) + ".classList.contains(" +
                                            juce::JSON::toString(name) + ")"));
    }

    MeterReading published() const
    {
        const auto& p = processor;
        const auto& m = p.loudnessMeter;
        return {p.vuLevelL.load(),      p.vuLevelR.load(),      p.samplePeakDbL.load(),
                p.samplePeakDbR.load(), m.shortTermLufs.load(), m.integratedLufs.load(),
                p.truePeakDbL.load(),   p.truePeakDbR.load(),   m.loudnessRange.load()};
    }

    CapturingLogger logger;
    VUMeterAudioProcessor processor;
    std::unique_ptr<OpenEditor> open;
};

juce::RangedAudioParameter& parameter(VUMeterAudioProcessor& p, const char* id)
{
    return *p.parameters.getParameter(id);
}

// The display's value texts in a 560 x 360 page (segments at x 30, 162, 294,
// 426 on the line y 284.32), the dials' PK texts and the needle angles.
struct DrawnFrame
{
    std::vector<std::string> display;
    std::vector<std::string> peaks;
    std::vector<double> needles;
    std::string font;
};

DrawnFrame drawn(OpenEditor& open)
{
    DrawnFrame f;
    const auto frame = open.lastFrame();
    f.display.assign(4, "");
    if (const auto* texts = frame["texts"].getArray())
        for (const auto& t : *texts)
        {
            const auto s = t["text"].toString().toStdString();
            const double x = t["x"], y = t["y"];
            if (std::abs(y - 284.32) < 0.01)
                for (int i = 0; i < 4; ++i)
                    if (std::abs(x - (30 + 132 * i)) < 0.01)
                    {
                        f.display[static_cast<size_t>(i)] = s;
                        f.font = t["font"].toString().toStdString();
                    }
            if (s.rfind("PK ", 0) == 0)
                f.peaks.push_back(s);
        }
    if (const auto* needles = frame["needles"].getArray())
        for (const auto& n : *needles)
            f.needles.push_back(static_cast<double>(n));
    return f;
}

// What the page must draw for the values now published, by the page's rules,
// when peaks, loudness and the true-peak maximum have been steady.
DrawnFrame expected(const MeterReading& r, double referenceDbfs)
{
    const double tp = std::max(asSent(r.tpL, 2), asSent(r.tpR, 2));
    return {{loudnessText(asSent(r.lufsST, 2)), loudnessText(asSent(r.lufsI, 2)), peakText(tp),
             rangeText(asSent(r.lra, 2))},
            {"PK " + peakText(asSent(r.pkL, 2)) + " dBFS",
             "PK " + peakText(asSent(r.pkR, 2)) + " dBFS"},
            {needleAngle(asSent(r.vuL, 6), referenceDbfs),
             needleAngle(asSent(r.vuR, 6), referenceDbfs)},
            {}};
}

bool sameDrawing(const DrawnFrame& a, const DrawnFrame& b)
{
    if (a.display != b.display || a.peaks != b.peaks || a.needles.size() != b.needles.size())
        return false;
    for (size_t i = 0; i < a.needles.size(); ++i)
        if (std::abs(a.needles[i] - b.needles[i]) > 1e-6)
            return false;
    return true;
}

std::string describe(const DrawnFrame& f)
{
    std::string s;
    for (const auto& d : f.display)
        s += "[" + d + "] ";
    for (const auto& p : f.peaks)
        s += "[" + p + "] ";
    for (auto n : f.needles)
        s += std::to_string(n) + "deg ";
    return s;
}

// Texts that a script's quoting or the pipe's framing could bend.
juce::StringArray trickyPayloads()
{
    return {
        "plain",
        "",
        "it's \"quoted\"",
        "back\\slash \\u0041 \\n",
        "line\nbreak\ttab\r",
        juce::String::fromUTF8("\xe2\x88\x92"
                               "18 dBFS \xc2\xb5s \xf0\x9f\x8e\xb5"),
        juce::String::fromUTF8("\xe2\x80\xa8 separators \xe2\x80\xa9"),
        "</script><script>window.__sideEffects = -1000</script>",
        "{\"looks\": \"like JSON\"}",
        "');window.__sideEffects = -1000;('",
    };
}

// Values in plain units with one decimal, whatever the parameter's own text.
GestureLog::Describe plainValue()
{
    return [](juce::AudioProcessorParameter& p, float v)
    { return jsToFixed(dynamic_cast<juce::RangedAudioParameter&>(p).convertFrom0to1(v), 1); };
}
} // namespace

TEST_F(EditorTest, OpensAt560By360NotResizableWithTheBrowserFillingIt)
{
    auto& e = openEditor();
    ASSERT_NE(e.browser, nullptr);
    EXPECT_EQ(e.editor->getBounds(), juce::Rectangle<int>(0, 0, 560, 360));
    EXPECT_EQ(e.browser->getBounds(), juce::Rectangle<int>(0, 0, 560, 360));
    EXPECT_EQ(e.window->getBounds().getHeight(), 360);
    EXPECT_EQ(e.editor->getNumChildComponents(), 1);
    // Not resizable by the host, and no limits of its own on the framework's
    // constrainer.
    EXPECT_FALSE(e.editor->isResizable());
    const auto* limits = e.editor->getConstrainer();
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->getMinimumWidth(), 0);
    EXPECT_EQ(limits->getMaximumHeight(), 0x3fffffff);
    // The page fills the window too.
    EXPECT_EQ(e.page("[innerWidth, innerHeight]"), juce::JSON::parse("[560, 360]"));
}

TEST_F(EditorTest, PageComesFromTheModuleWithItsFonts)
{
    auto& e = openEditor();
    EXPECT_EQ(e.page("location.href").toString(), "juce://juce.backend/");
    EXPECT_EQ(e.page("document.characterSet").toString(), "UTF-8");
    EXPECT_EQ(e.page("document.contentType").toString(), "text/html");
    const auto faces = e.page(
        "[...document.fonts].map(f => [f.family.replace(/[\"']/g, ''), f.weight, f.status])");
    EXPECT_EQ(faces, juce::JSON::parse(R"([["Barlow Semi Condensed","500","loaded"],
        ["Barlow Semi Condensed","600","loaded"],["Barlow Semi Condensed","700","loaded"],
        ["Inter","100 900","loaded"]])"));
    EXPECT_TRUE(static_cast<bool>(e.page("document.fonts.check(\"600 22px Inter\")")));
    // Every file the page asked for was in the table.
    EXPECT_TRUE(logger.lines.isEmpty()) << logger.lines.joinIntoString("\n");

    const auto frame = drawn(e);
    EXPECT_EQ(frame.display, (std::vector<std::string>{"-∞", "-∞", "-∞", "—"}));
    EXPECT_EQ(frame.font.rfind("600 22px Inter", 0), 0u) << frame.font;
}

TEST_F(EditorTest, PageShowsExactlyThePublishedValues)
{
    // Each block holds whole periods, so every block after the first is the same
    // and the peaks the page holds are those of the last block.
    const Sine sine{1000.0, -20.0, -26.0};
    feed(processor, sine, 0.1);
    auto& e = openEditor();
    feed(processor, sine, 4.0);

    const auto values = published();
    // The level of the signal, as the meter must measure it: two sines of -20
    // and -26 dBFS peak, whose K-weighting at 1 kHz (+0.69 dB) just makes up
    // for the -0.691 dB of the loudness formula.
    EXPECT_NEAR(values.lufsST, -22.04f, 0.02f);
    EXPECT_NEAR(values.lufsI, -22.04f, 0.02f);

    const auto want = expected(values, -18.0);
    DrawnFrame got;
    EXPECT_TRUE(pumpUntil([&] { return sameDrawing(got = drawn(e), want); }, 10s))
        << "drawn:    " << describe(got) << "\nexpected: " << describe(want);
    // The event's text arrives byte for byte as the editor wrote it.
    EXPECT_EQ(e.page("window.__probe.lastMeter").toString(), formatMeterFrame(values));
}

TEST_F(EditorTest, EvaluationsInterleavedWithEventsEachGetTheirOwnAnswer)
{
    auto& e = openEditor();
    ASSERT_TRUE(static_cast<bool>(e.page("window.__echo = []; window.__sideEffects = 0;"
                                         " window.__JUCE__.backend.addEventListener('probeEcho',"
                                         " (p) => window.__echo.push(p)); true")));

    const auto payloads = trickyPayloads();
    const MeterReading reading{0.7f, 0.66f, -6.7f, -7.1f, -14.3f, -15.1f, -5.9f, -6.4f, 7.2f};

    // Each round: an evaluation that wants its answer, events, and one that
    // wants none, whose answer must not be taken for the next one's.
    constexpr int rounds = 60;
    std::vector<std::vector<juce::var>> answers(rounds);
    juce::StringArray sent;
    for (int i = 0; i < rounds; ++i)
    {
        const auto payload = payloads[i % payloads.size()] + " #" + juce::String(i);
        e.browser->evaluateJavascript(
            "'answer ' + " + juce::String(i),
            [&answers, i](juce::WebBrowserComponent::EvaluationResult result)
            {
                const auto* value = result.getResult();
                answers[static_cast<size_t>(i)].push_back(value != nullptr ? *value
                                                                           : juce::var("error"));
            });
        e.browser->emitEventIfBrowserIsVisible("probeEcho", payload);
        e.browser->emitEventIfBrowserIsVisible("meter", juce::var(formatMeterFrame(reading)));
        e.browser->evaluateJavascript("++window.__sideEffects; 'unwanted " + juce::String(i) + "'",
                                      nullptr);
        sent.add(payload);
    }

    const auto allAnswered = [&]
    { return std::all_of(answers.begin(), answers.end(), [](auto& a) { return !a.empty(); }); };
    EXPECT_TRUE(pumpUntil(allAnswered, 30s));
    // This runs after everything sent before it; a stray answer shows here or below.
    EXPECT_EQ(static_cast<int>(e.page("window.__sideEffects")), rounds);
    for (int i = 0; i < rounds; ++i)
    {
        SCOPED_TRACE("evaluation " + std::to_string(i));
        ASSERT_EQ(answers[static_cast<size_t>(i)].size(), 1u);
        EXPECT_EQ(answers[static_cast<size_t>(i)][0].toString(), "answer " + juce::String(i));
    }

    const auto echoed = e.page("window.__echo");
    ASSERT_TRUE(echoed.isArray());
    ASSERT_EQ(echoed.size(), sent.size());
    for (int i = 0; i < sent.size(); ++i)
    {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_TRUE(echoed[i].isString());
        EXPECT_EQ(echoed[i].toString(), sent[i]);
    }
}

TEST_F(EditorTest, HostChangesReachThePage)
{
    auto& e = openEditor();
    auto& reference = parameter(processor, "reference");
    auto& target = parameter(processor, "target");
    reference.setValueNotifyingHost(reference.convertTo0to1(-9.5f));
    target.setValueNotifyingHost(target.convertTo0to1(3.0f));

    EXPECT_TRUE(pumpUntil([&] { return text("#refVal") == "0 VU = -9.5 dBFS"; }, 10s));
    EXPECT_TRUE(pumpUntil([&] { return hasClass(".tgtBtn[data-idx='3']", "on"); }, 10s));
    EXPECT_FALSE(hasClass(".tgtBtn[data-idx='0']", "on"));
    const double rotation =
        e.page("parseFloat(document.getElementById('refPtr').style.transform.slice(7))");
    EXPECT_NEAR(rotation, -135.0 + 270.0 * 14.5 / 18.0, 1e-4);
}

TEST_F(EditorTest, KnobDragAndDoubleClickReachTheHostInsideGestures)
{
    auto& e = openEditor();
    auto& reference = parameter(processor, "reference");
    click(centreOf("#toolsBtn"));
    ASSERT_TRUE(pumpUntil([&] { return e.editor->getHeight() == 560; }, 10s));
    e.waitForFrames(2);

    GestureLog log(reference, plainValue());
    const auto knob = centreOf("#refKnob");
    drag(knob, knob - juce::Point<int>(0, 100)); // 100 px up: -18 + 9 dB
    ASSERT_TRUE(pumpUntil([&] { return !log.events.empty() && log.events.back() == "end"; }, 10s));
    EXPECT_EQ(log.events.front(), "begin");
    EXPECT_EQ(reference.getCurrentValueAsText(), "-9.0");
    EXPECT_FALSE(log.changeOutsideGesture);
    EXPECT_TRUE(pumpUntil([&] { return text("#refVal") == "0 VU = -9.0 dBFS"; }, 10s));

    log.events.clear();
    click(knob, 2);
    ASSERT_TRUE(pumpUntil(
        [&] { return reference.getCurrentValueAsText() == "-18.0" && log.depth == 0; }, 10s));
    EXPECT_FALSE(log.changeOutsideGesture);
    // The presses each open and close a gesture of their own; the double-click
    // then sets the default inside another.
    ASSERT_GE(log.events.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(log.events.end() - 3, log.events.end()),
              (std::vector<std::string>{"begin", "-18.0", "end"}));
    EXPECT_TRUE(pumpUntil([&] { return text("#refVal") == "0 VU = -18.0 dBFS"; }, 10s));
}

TEST_F(EditorTest, TargetButtonReachesTheHostInsideAGesture)
{
    auto& e = openEditor();
    click(centreOf("#toolsBtn"));
    ASSERT_TRUE(pumpUntil([&] { return e.editor->getHeight() == 560; }, 10s));
    e.waitForFrames(2);
    auto& target = parameter(processor, "target");
    GestureLog log(target, plainValue());
    click(centreOf(".tgtBtn[data-idx='3']"));
    ASSERT_TRUE(pumpUntil([&] { return log.events.size() >= 3 && log.depth == 0; }, 10s));
    EXPECT_EQ(log.events, (std::vector<std::string>{"begin", "3.0", "end"}));
    EXPECT_EQ(target.getCurrentValueAsText(), "EBU -23");
}

TEST_F(EditorTest, DrawerButtonMakesTheWindow560HighAndBack)
{
    auto& e = openEditor();
    const auto button = centreOf("#toolsBtn");
    click(button);
    ASSERT_TRUE(pumpUntil([&] { return e.window->getHeight() == 560; }, 10s));
    EXPECT_EQ(e.editor->getBounds(), juce::Rectangle<int>(0, 0, 560, 560));
    EXPECT_EQ(e.browser->getBounds(), juce::Rectangle<int>(0, 0, 560, 560));
    EXPECT_TRUE(hasClass("#toolsBtn", "open"));
    e.waitForFrames(2);
    screenshot("drawer-open");

    click(button);
    ASSERT_TRUE(pumpUntil([&] { return e.window->getHeight() == 360; }, 10s));
    EXPECT_EQ(e.editor->getBounds(), juce::Rectangle<int>(0, 0, 560, 360));
    EXPECT_FALSE(hasClass("#toolsBtn", "open"));
}

namespace
{
// Which way the drawer button's chevron points on the display: the lit
// pixels of its middle columns lie below those of its outer columns for a
// "v" (down, +1) and above for a "^" (up, -1); a chevron caught sideways, or
// none, gives 0.
int chevronPointing(const juce::Image& button)
{
    float darkest = 1.0f;
    for (int y = 0; y < button.getHeight(); ++y)
        for (int x = 0; x < button.getWidth(); ++x)
            darkest = std::min(darkest, button.getPixelAt(x, y).getBrightness());
    double middle = 0, outer = 0;
    int inMiddle = 0, inOuter = 0;
    const int third = button.getWidth() / 3;
    for (int y = 0; y < button.getHeight(); ++y)
        for (int x = 0; x < button.getWidth(); ++x)
            if (button.getPixelAt(x, y).getBrightness() > darkest + 0.25f)
            {
                const bool isMiddle = x >= third && x < button.getWidth() - third;
                (isMiddle ? middle : outer) += y;
                ++(isMiddle ? inMiddle : inOuter);
            }
    if (inMiddle == 0 || inOuter == 0)
        return 0;
    const double lower = middle / inMiddle - outer / inOuter;
    return lower > 1.5 ? 1 : lower < -1.5 ? -1 : 0;
}
} // namespace

// The chevron turns by 180 degrees in 0.25 s while the window resizes for the
// drawer; on the display it must end pointing up when open and down when
// closed, every time, without the pointer coming near it. Judged by the
// display's pixels once the page says the turn has ended.
TEST_F(EditorTest, DrawerChevronEndsPointingTheRightWayEveryTime)
{
    auto& e = openEditor();
    const auto r = e.page("(() => { const r = document.getElementById('toolsBtn')"
                          ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()");
    ASSERT_TRUE(r.isArray());
    const auto area = e.editor->localAreaToGlobal(
        juce::Rectangle<int>(static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2]),
                             static_cast<int>(r[3])));
    ASSERT_TRUE(pumpUntil([&] { return chevronPointing(capture(area)) == 1; }, 10s));
    e.page("window.__turns = 0; document.getElementById('toolsBtn')"
           ".addEventListener('transitionend', () => window.__turns++); true");

    int right = 0;
    for (int toggle = 1; toggle <= 20; ++toggle)
    {
        const bool opening = toggle % 2 == 1;
        click(area.getCentre());
        movePointerAway();
        ASSERT_TRUE(pumpUntil(
            [&]
            {
                return e.window->getHeight() == (opening ? 560 : 360) &&
                       static_cast<int>(e.page("window.__turns")) >= toggle;
            },
            10s))
            << "toggle " << toggle;
        // The turn has ended in the page; the display may take a few frames.
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        bool ok = false;
        while (!(ok = chevronPointing(capture(area)) == (opening ? -1 : 1)) &&
               std::chrono::steady_clock::now() < deadline)
            pumpUntil([] { return false; }, 20ms);
        if (ok)
            ++right;
        else
            screenshot("chevron-wrong-after-toggle-" + juce::String(toggle));
    }
    EXPECT_EQ(right, 20);
}

TEST_F(EditorTest, ClickOnIntegratedRestartsIntegratedLoudness)
{
    const Sine loud{1000.0, -20.0, -20.0}, quiet{1000.0, -30.0, -30.0};
    auto& e = openEditor();
    feed(processor, loud, 3.0);
    const float before = processor.loudnessMeter.integratedLufs.load();

    click(centreOf("#vu"), 0); // move the pointer onto the page first
    const auto integrated = e.editor->localPointToGlobal(juce::Point<int>(214, 283));
    click(integrated);
    ASSERT_TRUE(pumpUntil([&] { return processor.loudnessMeter.resetRequested.load(); }, 10s));

    feed(processor, quiet, 2.0);
    // Only the quiet part counts now; without the restart the loud part would
    // keep integrated loudness some 6 LU higher.
    VUMeterAudioProcessor fresh;
    fresh.prepareToPlay(48000.0, 480);
    feed(fresh, loud, 3.0);
    fresh.loudnessMeter.requestReset();
    feed(fresh, quiet, 2.0);
    EXPECT_EQ(processor.loudnessMeter.integratedLufs.load(),
              fresh.loudnessMeter.integratedLufs.load());
    EXPECT_LT(processor.loudnessMeter.integratedLufs.load(), before - 8.0f);
    const auto shown = loudnessText(asSent(processor.loudnessMeter.integratedLufs.load(), 2));
    EXPECT_TRUE(pumpUntil([&] { return drawn(e).display[1] == shown; }, 10s)) << shown;
}

TEST_F(EditorTest, SetHeightKeepsWithinLimitsAndNeverChangesTheWidth)
{
    auto& e = openEditor();
    auto& editor = e.meterEditor();
    const std::pair<juce::var, int> cases[] = {
        {199, 200},
        {200, 200},
        {560, 560},
        {900, 900},
        {901, 900},
        {5000, 900},
        {0, 200},
        {-5, 200},
        {560.7, 560},
        {"700", 700},
        {"letters", 200},
        {true, 200},
        {juce::var(new juce::DynamicObject()), 200},
        {juce::Array<juce::var>{560}, 200},
        {juce::var(), 200},
        {360, 360},
        // Truncated toward zero.
        {560.9, 560},
        {-0.5, 200},
        {900.5, 900},
        // Text is read as a whole number from its start: blanks, a minus sign,
        // then digits up to the first other character, never as a fraction or
        // an exponent.
        {" \t\n560", 560},
        {"560px", 560},
        {"0700", 700},
        {"-560", 200},
        {"560.9", 560},
        {"5.6e2", 200},
        {"1e3", 200},
        {"", 200},
        {false, 200},
        {juce::var(juce::MemoryBlock("560", 3)), 200},
        {juce::var::undefined(), 200},
        {360, 360},
    };
    for (const auto& [payload, height] : cases)
    {
        SCOPED_TRACE(juce::JSON::toString(payload, true).toStdString());
        const auto position = editor.getPosition();
        editor.onSetHeight(payload);
        EXPECT_EQ(editor.getHeight(), height);
        EXPECT_EQ(editor.getWidth(), 560);
        EXPECT_EQ(editor.getPosition(), position);
        EXPECT_EQ(e.browser->getBounds(), juce::Rectangle<int>(0, 0, 560, height));
    }
}

TEST_F(EditorTest, ResetLufsFilesOneRequestWhateverThePayload)
{
    auto& e = openEditor();
    for (const auto& payload :
         {juce::var(new juce::DynamicObject()), juce::var(3), juce::var("x"), juce::var()})
    {
        processor.loudnessMeter.resetRequested.store(false);
        e.meterEditor().onResetLufs(payload);
        EXPECT_TRUE(processor.loudnessMeter.resetRequested.load());
    }
}

TEST_F(EditorTest, PageListsTheRelaysReferenceFirstAndTicksEvery16Ms)
{
    auto& e = openEditor();
    // The page makes its slider states in this order, from the relays' options.
    const auto sliders = e.page("window.__JUCE__.initialisationData.__juce__sliders");
    EXPECT_EQ(juce::JSON::toString(sliders, true), juce::String(R"(["reference", "target"])"));
    // The timer is a private base of the editor; a C-style cast reaches it.
    const auto& timer = (const juce::Timer&)e.meterEditor();
    EXPECT_TRUE(timer.isTimerRunning());
    EXPECT_EQ(timer.getTimerInterval(), 16);
}

TEST_F(EditorTest, ReopeningGivesAFreshPageAt360)
{
    {
        auto& e = openEditor();
        e.page("window.__earlierPage = true");
        click(centreOf("#toolsBtn"));
        ASSERT_TRUE(pumpUntil([&] { return e.editor->getHeight() == 560; }, 10s));
    }
    auto& e = openEditor();
    EXPECT_EQ(e.editor->getHeight(), 360);
    EXPECT_EQ(e.window->getHeight(), 360);
    EXPECT_FALSE(hasClass("#toolsBtn", "open"));
    EXPECT_EQ(e.page("typeof window.__earlierPage").toString(), "undefined");
}

TEST_F(EditorTest, RestoredStateShowsAtOpeningWithoutUserAction)
{
    {
        VUMeterAudioProcessor saved;
        auto& reference = parameter(saved, "reference");
        reference.setValueNotifyingHost(reference.convertTo0to1(-9.5f));
        auto& target = parameter(saved, "target");
        target.setValueNotifyingHost(target.convertTo0to1(3.0f));
        juce::MemoryBlock state;
        saved.getStateInformation(state);
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    }
    auto& e = openEditor();
    EXPECT_TRUE(pumpUntil([&] { return text("#refVal") == "0 VU = -9.5 dBFS"; }, 10s));
    EXPECT_TRUE(hasClass(".tgtBtn[data-idx='3']", "on"));
    EXPECT_TRUE(pumpUntil(
        [&]
        {
            const auto texts = e.lastFrame()["texts"];
            for (const auto& t : *texts.getArray())
                if (t["text"].toString() == "TGT -23")
                    return true;
            return false;
        },
        10s))
        << juce::JSON::toString(e.lastFrame()["texts"], true) << " targetBtn "
        << hasClass(".tgtBtn[data-idx='3']", "on");
}

namespace
{
// The canvas's pixels as the page holds them, RGB rows, and the same area of
// the display, except where the drawer button lies over the canvas.
struct CanvasAndScreen
{
    juce::Image canvas, screen;
    juce::Rectangle<int> button;
};

CanvasAndScreen canvasAndScreen(OpenEditor& e)
{
    const auto data = e.page(R"js((() => {
      const cv = document.getElementById("vu");
      const d = cv.getContext("2d").getImageData(0, 0, cv.width, cv.height).data;
      let s = "";
      for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
      const b = document.getElementById("toolsBtn").getBoundingClientRect();
      return [cv.width, cv.height, btoa(s), b.x, b.y, b.width, b.height];
    })())js");
    const int w = data[0], h = data[1];
    juce::MemoryOutputStream bytes;
    juce::Base64::convertFromBase64(bytes, data[2].toString());
    CanvasAndScreen c{juce::Image(juce::Image::RGB, w, h, true), {}, {}};
    const auto* p = static_cast<const juce::uint8*>(bytes.getData());
    for (int y = 0; y < h && static_cast<size_t>((y + 1) * w * 3) <= bytes.getDataSize(); ++y)
        for (int x = 0; x < w; ++x, p += 3)
            c.canvas.setPixelAt(x, y, juce::Colour(p[0], p[1], p[2]));
    c.button = juce::Rectangle<double>(data[3], data[4], data[5], data[6])
                   .getSmallestIntegerContainer()
                   .expanded(1);
    c.screen = capture(e.editor->localAreaToGlobal(juce::Rectangle<int>(0, 0, w, h)));
    return c;
}

bool screenShowsCanvas(const CanvasAndScreen& c)
{
    if (c.canvas.getBounds() != c.screen.getBounds())
        return false;
    for (int y = 0; y < c.canvas.getHeight(); ++y)
        for (int x = 0; x < c.canvas.getWidth(); ++x)
            if (!c.button.contains(x, y) && c.canvas.getPixelAt(x, y) != c.screen.getPixelAt(x, y))
                return false;
    return true;
}
} // namespace

// A host hides a plug-in's window by unmapping its own: the page must learn
// that it is hidden (WebKit then paints nothing and runs no animation frames,
// so the frame already requested waits), keep its state and its events, and
// when shown again draw what arrived meanwhile: the display must show exactly
// what the page's canvas holds.
TEST_F(EditorTest, HiddenWindowKeepsItsPageAndItsFramesAndShowsThemAgain)
{
    const Sine loud{1000.0, -6.0, -12.0};
    auto& e = openEditor();
    e.page("window.__samePage = true");
    setMapped(*e.window, false);
    EXPECT_TRUE(pumpUntil([&] { return static_cast<bool>(e.page("document.hidden")); }, 10s));
    const int before = e.meterEventsReceived();
    EXPECT_TRUE(pumpUntil([&] { return e.meterEventsReceived() >= before + 30; }, 10s));
    // New values while hidden.
    feed(processor, loud, 1.0);
    const auto shown = expected(published(), -18.0);

    setMapped(*e.window, true);
    EXPECT_TRUE(pumpUntil([&] { return !static_cast<bool>(e.page("document.hidden")); }, 10s));
    EXPECT_TRUE(static_cast<bool>(e.page("window.__samePage === true")));
    EXPECT_TRUE(e.waitForFrames(5));
    EXPECT_TRUE(pumpUntil(
        [&]
        {
            const auto now = drawn(e).needles;
            return now.size() == 2 && std::abs(now[0] - shown.needles[0]) < 1e-6 &&
                   std::abs(now[1] - shown.needles[1]) < 1e-6;
        },
        10s));
    CanvasAndScreen seen;
    EXPECT_TRUE(pumpUntil([&] { return screenShowsCanvas(seen = canvasAndScreen(e)); }, 10s));
    if (!screenShowsCanvas(seen))
        screenshot("shown-again-differs-from-canvas");
}

// While the page is hidden its events may be held back and handed over
// together, but never past anything that can look: every evaluation sees
// exactly the events emitted before it, and the first frame shown again sees
// all of them. A listener that throws, or an event whose script cannot run,
// costs no other event.
TEST_F(EditorTest, HiddenPageGetsEveryEventInOrderBeforeAnythingLooks)
{
    auto& e = openEditor();
    ASSERT_TRUE(static_cast<bool>(e.page(
        "window.__echo = [];"
        " window.__JUCE__.backend.addEventListener('probeEcho', (p) => window.__echo.push(p));"
        " window.__JUCE__.backend.addEventListener('probeEcho', (p) => {"
        "   if (p.startsWith('throw')) throw new Error(p); }); true")));
    setMapped(*e.window, false);
    ASSERT_TRUE(pumpUntil([&] { return static_cast<bool>(e.page("document.hidden")); }, 10s));

    const auto payloads = trickyPayloads();
    juce::StringArray sent;
    const auto emit = [&](const juce::String& payload)
    {
        e.browser->emitEventIfBrowserIsVisible("probeEcho", payload);
        sent.add(payload);
    };

    constexpr int rounds = 40;
    std::vector<std::optional<juce::String>> seen(rounds);
    std::vector<juce::String> expectedSeen;
    for (int i = 0; i < rounds; ++i)
    {
        emit(payloads[i % payloads.size()] + " #" + juce::String(i));
        if (i % 4 == 1)
            emit("throw #" + juce::String(i));
        if (i % 8 == 3) // its script does not parse: it is lost alone
            e.browser->emitEventIfBrowserIsVisible("probe\"Broken", juce::String(i));
        emit("after #" + juce::String(i));
        e.browser->evaluateJavascript("JSON.stringify(window.__echo)",
                                      [&seen, i](juce::WebBrowserComponent::EvaluationResult result)
                                      {
                                          const auto* value = result.getResult();
                                          seen[static_cast<size_t>(i)] =
                                              value != nullptr ? value->toString() : "error";
                                      });
        expectedSeen.push_back(juce::JSON::toString(sent, true));
    }

    EXPECT_TRUE(pumpUntil(
        [&]
        { return std::all_of(seen.begin(), seen.end(), [](auto& s) { return s.has_value(); }); },
        30s));
    for (int i = 0; i < rounds; ++i)
    {
        SCOPED_TRACE("evaluation " + std::to_string(i));
        ASSERT_TRUE(seen[static_cast<size_t>(i)].has_value());
        // Both as one writer spells them, so that a difference shows as text.
        const auto respelt = [](const juce::String& json)
        { return juce::JSON::toString(juce::JSON::parse(json), true); };
        EXPECT_EQ(respelt(*seen[static_cast<size_t>(i)]).toStdString(),
                  respelt(expectedSeen[static_cast<size_t>(i)]).toStdString());
    }

    // No frame runs while hidden: the one requested now runs first when shown.
    ASSERT_TRUE(static_cast<bool>(e.page(
        "window.__atFirstFrame = null;"
        " requestAnimationFrame(() => window.__atFirstFrame = window.__echo.slice()); true")));
    for (int i = 0; i < 30; ++i)
        emit("last #" + juce::String(i));
    setMapped(*e.window, true);
    ASSERT_TRUE(pumpUntil(
        [&] { return static_cast<bool>(e.page("Array.isArray(window.__atFirstFrame)")); }, 10s));
    const auto atFirstFrame = e.page("window.__atFirstFrame");
    ASSERT_EQ(atFirstFrame.size(), sent.size());
    for (int i = 0; i < sent.size(); ++i)
    {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_TRUE(atFirstFrame[i].isString());
        EXPECT_EQ(atFirstFrame[i].toString(), sent[i]);
    }
}

namespace
{
// Points the user's data, cache and configuration folders and the temporary
// folder at a fresh folder for as long as it lives; the browser's processes,
// started later, inherit them.
class ScopedUserFolders
{
public:
    ScopedUserFolders() : environment(makeFolders()) {}
    ~ScopedUserFolders() { root.getFile().deleteRecursively(); }

    // Every file and folder below the root, as relative paths.
    juce::StringArray contents() const
    {
        juce::StringArray paths;
        for (const auto& entry : juce::RangedDirectoryIterator(root.getFile(), true, "*",
                                                               juce::File::findFilesAndDirectories))
            paths.add(entry.getFile().getRelativePathFrom(root.getFile()));
        paths.sort(false);
        return paths;
    }

private:
    std::vector<std::pair<std::string, std::string>> makeFolders() const
    {
        std::vector<std::pair<std::string, std::string>> variables;
        for (const auto& [variable, child] : {std::pair{"XDG_DATA_HOME", "data"},
                                              {"XDG_CACHE_HOME", "cache"},
                                              {"XDG_CONFIG_HOME", "config"},
                                              {"TMPDIR", "tmp"}})
        {
            const auto dir = root.getFile().getChildFile(child);
            dir.createDirectory();
            variables.emplace_back(variable, dir.getFullPathName().toStdString());
        }
        return variables;
    }

    juce::TemporaryFile root{"-user-folders"};
    ScopedEnvironment environment;
};

// The first two levels: a user folder and what was put straight into it.
juce::StringArray topLevel(const juce::StringArray& paths)
{
    juce::StringArray tops;
    for (const auto& path : paths)
    {
        auto parts = juce::StringArray::fromTokens(path, "/", "");
        parts.removeRange(2, parts.size());
        tops.addIfNotAlreadyThere(parts.joinIntoString("/"));
    }
    return tops;
}
} // namespace

TEST_F(EditorTest, OpeningAndClosingLeavesNoBrowserDataBehind)
{
    const ScopedUserFolders folders;
    openEditor();
    open.reset();
    const auto afterFirst = folders.contents();

    for (int i = 0; i < 3; ++i)
    {
        openEditor();
        open.reset();
    }
    const auto afterMany = folders.contents();

    // Nothing named after the browser's helper program, which gets a new name
    // at every opening; no helper left in the temporary folder; no website data.
    for (const auto& path : afterMany)
    {
        EXPECT_FALSE(path.contains("juce_linux_subprocess")) << path;
        EXPECT_FALSE(path.startsWith("tmp/")) << path;
        EXPECT_FALSE(path.startsWith("data/")) << path;
    }
    // Whatever the libraries keep (shared caches under fixed names) does not
    // grow with each opening.
    EXPECT_EQ(topLevel(afterMany), topLevel(afterFirst)) << afterMany.joinIntoString("\n");
    std::cout << "left by the browser's libraries: " << topLevel(afterMany).joinIntoString(", ")
              << std::endl;
}

TEST_F(EditorTest, PageMeasuresAFileInTheRealBrowser)
{
    auto& e = openEditor();
    // Five seconds of a 997 Hz sine whose peaks reach -20 dBFS in both
    // channels, as a 16-bit 48 kHz WAV that the page builds itself and chooses
    // through its file input, as the file dialog would.
    e.page(R"js((() => {
      const rate = 48000, n = 5 * rate, amplitude = Math.pow(10, -20 / 20) * 32767;
      const bytes = new DataView(new ArrayBuffer(44 + 4 * n));
      const ascii = (at, s) => [...s].forEach((c, i) => bytes.setUint8(at + i, c.charCodeAt(0)));
      ascii(0, "RIFF"); bytes.setUint32(4, 36 + 4 * n, true); ascii(8, "WAVEfmt ");
      bytes.setUint32(16, 16, true); bytes.setUint16(20, 1, true); bytes.setUint16(22, 2, true);
      bytes.setUint32(24, rate, true); bytes.setUint32(28, 4 * rate, true);
      bytes.setUint16(32, 4, true); bytes.setUint16(34, 16, true);
      ascii(36, "data"); bytes.setUint32(40, 4 * n, true);
      for (let i = 0; i < n; i++) {
        const s = Math.round(amplitude * Math.sin(2 * Math.PI * 997 * i / rate));
        bytes.setInt16(44 + 4 * i, s, true);
        bytes.setInt16(46 + 4 * i, s, true);
      }
      const chosen = new DataTransfer();
      chosen.items.add(new File([bytes.buffer], "sine-997.wav", { type: "audio/wav" }));
      const input = document.getElementById("fileInput");
      input.files = chosen.files;
      input.dispatchEvent(new Event("change", { bubbles: true }));
      return true;
    })())js");
    EXPECT_TRUE(pumpUntil([&] { return text("#dropMain") == "-20.0 LUFS"; }, 60s))
        << text("#dropMain") << " / " << text("#dropSub");
    EXPECT_EQ(text("#dropSub"), "sine-997.wav");
    EXPECT_TRUE(hasClass("#dropZone", "done"));
}

namespace editor_test
{
int openEditorUntilKilled()
{
    VUMeterAudioProcessor processor;
    OpenEditor open(processor);
    // A page busy in a script, whose process would notice the host's end only
    // when it next looks.
    open.page("setTimeout(() => { for (;;) {} }, 0); true");
    std::cout << "editor open" << std::endl;
    pumpUntil([] { return false; }, std::chrono::hours(1));
    return 0;
}
} // namespace editor_test

namespace
{
std::vector<int> browserProcessesOf(int pid)
{
    std::vector<int> pids;
    for (const auto& p : descendantsOf(pid, runningProcesses()))
        if (p.state != 'Z')
            pids.push_back(p.pid);
    return pids;
}

bool allEnded(const std::vector<int>& pids)
{
    for (auto pid : pids)
        if (isRunning(pid))
            return false;
    return true;
}
} // namespace

// JUCE's temporary copies of its helper program, which the browser processes run from.
juce::StringArray helperCopies()
{
    juce::StringArray names;
    for (const auto& f :
         juce::File::getSpecialLocation(juce::File::tempDirectory)
             .findChildFiles(juce::File::findFiles, false, "temp_*_juce_linux_subprocess"))
        names.add(f.getFileName());
    return names;
}

TEST(BrowserProcesses, EndWhenTheirHostDiesRunningNoExitHandlersAndLeaveNoFile)
{
    const juce::TemporaryFile exitHandlersRan{"-helper-exit"};
    const auto copiesBefore = helperCopies();
    // A host with an open editor, killed as a crash would end it.
    juce::ChildProcess host;
    const auto program = juce::File("/proc/self/exe").getLinkedTarget().getFullPathName();
    {
        const ScopedEnvironment faults(
            {{"LD_PRELOAD", TARNWICK_HELPER_FAULTS},
             {"TARNWICK_HELPER_EXIT_LOG",
              exitHandlersRan.getFile().getFullPathName().toStdString()}});
        ASSERT_TRUE(host.start(juce::StringArray{program, "--open-until-killed"}));
    }
    // It says so once its page has loaded.
    juce::String said;
    // One byte at a time: a larger read waits until the buffer is full.
    for (char c = 0; !said.contains("editor open") && host.readProcessOutput(&c, 1) == 1;)
        said += juce::String::charToString(
            static_cast<juce::juce_wchar>(static_cast<unsigned char>(c)));
    ASSERT_TRUE(said.contains("editor open")) << said;

    int hostPid = 0;
    for (const auto& p : descendantsOf(getpid(), runningProcesses()))
        if (p.parent == getpid() && p.state != 'Z')
            hostPid = p.pid;
    ASSERT_NE(hostPid, 0);
    const auto browser = browserProcessesOf(hostPid);
    ASSERT_FALSE(browser.empty());

    ::kill(hostPid, SIGKILL);
    // WebKit's own watchdog would end a busy page's process after 10 s, and
    // leave a core dump.
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    while (!allEnded(browser) && std::chrono::steady_clock::now() < deadline)
        juce::Thread::sleep(10); // polling /proc, not waiting for time to pass
    for (auto pid : browser)
        EXPECT_FALSE(isRunning(pid)) << "browser process " << pid << " outlived its host";
    for (auto pid : browser)
        if (isRunning(pid))
            ::kill(pid, SIGKILL);

    // Its process ended at once, with WebKit's threads still running: static
    // destructors then would run beside them.
    EXPECT_FALSE(exitHandlersRan.getFile().existsAsFile());
    auto left = helperCopies();
    for (const auto& name : copiesBefore)
        left.removeString(name);
    EXPECT_TRUE(left.isEmpty()) << left.joinIntoString(" ");
}

namespace
{
std::string descriptorTarget(int fd)
{
    char target[512] = {};
    const auto link = "/proc/self/fd/" + std::to_string(fd);
    return readlink(link.c_str(), target, sizeof(target) - 1) > 0 ? target : "?";
}

// Plants faults in the browser's helper process (HelperFaults.cpp) of every
// editor opened meanwhile in this process.
std::vector<std::pair<std::string, std::string>>
helperFaults(std::vector<std::pair<std::string, std::string>> faults)
{
    faults.emplace_back("LD_PRELOAD", TARNWICK_HELPER_FAULTS);
    return faults;
}
} // namespace

namespace
{
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Pumps the message loop until `done`, as pumpUntil does, and tells the longest
// time the message thread was held meanwhile: between two messages, while a
// timer here asks for one every 10 ms.
struct Pumped
{
    bool done = false;
    double longestHoldSeconds = 0;
};
Pumped pumpTimingHolds(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    struct Tick final : juce::Timer
    {
        void timerCallback() override {}
    } tick;
    tick.startTimer(10);
    Pumped result;
    auto last = std::chrono::steady_clock::now();
    result.done = pumpUntil(
        [&]
        {
            result.longestHoldSeconds = std::max(result.longestHoldSeconds, secondsSince(last));
            last = std::chrono::steady_clock::now();
            return done();
        },
        timeout);
    return result;
}

// An editor in its window, made and shown as a host does, timed.
struct TimedOpening
{
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<HostWindow> window;
    juce::WebBrowserComponent* browser = nullptr;
    double seconds = 0;

    explicit TimedOpening(VUMeterAudioProcessor& processor)
    {
        const auto start = std::chrono::steady_clock::now();
        editor.reset(processor.createEditorIfNeeded());
        window = std::make_unique<HostWindow>(*editor);
        seconds = secondsSince(start);
        browser = dynamic_cast<juce::WebBrowserComponent*>(editor->getChildComponent(0));
    }
    // Its page's window is embedded (JUCE's embedding component is the browser's child).
    bool pageWindowShown() const { return browser->getNumChildComponents() > 0; }
    double close()
    {
        const auto start = std::chrono::steady_clock::now();
        window = nullptr;
        editor = nullptr;
        return secondsSince(start);
    }
};

bool browserProcessesReaped()
{
    return pumpUntil([] { return browserProcessesOfThisProcess().empty(); }, 10s);
}

// Reaped: the editor has done with that browser's process, and started any new
// one before.
bool browserProcessReaped(int pid)
{
    const auto browsers = browserProcessesOfThisProcess();
    return std::none_of(browsers.begin(), browsers.end(),
                        [pid](const ProcessInfo& p) { return p.pid == pid; });
}

// An opening whose browser's process carries `faults` (HelperFaults.cpp).
std::unique_ptr<TimedOpening>
openWithFaults(VUMeterAudioProcessor& processor,
               std::vector<std::pair<std::string, std::string>> faults)
{
    const ScopedEnvironment environment(helperFaults(std::move(faults)));
    return std::make_unique<TimedOpening>(processor);
}

// The host goes on answering while its stalled browser is ended and reaped,
// within `limit`; the editor then closes at once.
void expectEndedWithoutHolding(TimedOpening& opening, std::chrono::seconds limit)
{
    const auto browsers = browserProcessesOfThisProcess();
    ASSERT_EQ(browsers.size(), 1u) << describe(browsers);
    const auto stalled = browsers[0].pid;
    const auto pumped = pumpTimingHolds([stalled] { return browserProcessReaped(stalled); }, limit);
    EXPECT_TRUE(pumped.done) << "the stalled browser was not ended";
    EXPECT_LT(pumped.longestHoldSeconds, 2.0);
    const auto closeSeconds = opening.close();
    // A close that waited for a stalled browser would wait for good.
    EXPECT_LT(closeSeconds, 5.0);
    std::cout << "longest hold of the message thread while the browser stalled "
              << pumped.longestHoldSeconds << " s; close " << closeSeconds << " s" << std::endl;
}
} // namespace

// A browser's process that stalls before it has a window, as GTK's or WebKit's
// start-up can on a sick machine, and one that stops reading after it has shown
// it: the host's message thread waits for neither, and each is ended after a
// while, the editor going on without a page and closing at once.
TEST_F(EditorTest, BrowserStalledBeforeItsWindowHoldsNothingAndIsEndedAfterTheLimit)
{
    const auto opening =
        openWithFaults(processor, {{"TARNWICK_HELPER_STALL_BEFORE_WINDOW_MS", "40000"}});
    std::cout << "the opening held the message thread " << opening->seconds << " s" << std::endl;
    EXPECT_LT(opening->seconds, 2.0);
    ASSERT_NE(opening->browser, nullptr);
    ASSERT_EQ(browserProcessesOfThisProcess().size(), 1u);
    expectEndedWithoutHolding(*opening, 30s);
    // One that never showed a window would only stall again.
    EXPECT_TRUE(browserProcessesOfThisProcess().empty());
}

// Ended within seconds of its pipe staying full: this one would read again after
// 12 s, and take everything.
TEST_F(EditorTest, BrowserThatStopsReadingHoldsNothingAndIsEndedWhenItsPipeStaysFull)
{
    const auto opening = openWithFaults(processor, {{"TARNWICK_HELPER_STALL_MS", "12000"}});
    ASSERT_NE(opening->browser, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return opening->pageWindowShown(); }, 20s));

    // An event larger than the pipe holds: the host's writes find it full from here.
    const auto emitting = std::chrono::steady_clock::now();
    opening->browser->emitEventIfBrowserIsVisible(
        "filler", juce::var(juce::String::repeatedString("x", 100000)));
    const auto emitSeconds = secondsSince(emitting);
    std::cout << "emitting into the full pipe took " << emitSeconds << " s" << std::endl;
    EXPECT_LT(emitSeconds, 2.0);
    expectEndedWithoutHolding(*opening, 11s);
}

// Closing never waits for the browser's process, whether it still reads or not.
TEST_F(EditorTest, ClosingWithAStalledBrowserIsAtOnceAndLeavesNoProcess)
{
    const auto opening = openWithFaults(processor, {{"TARNWICK_HELPER_STALL_MS", "600000"}});
    ASSERT_NE(opening->browser, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return opening->pageWindowShown(); }, 20s));
    const auto closeSeconds = opening->close();
    std::cout << "closing with a stalled browser took " << closeSeconds << " s" << std::endl;
    // Waiting for it to quit would be waiting for good.
    EXPECT_LT(closeSeconds, 5.0);
    EXPECT_TRUE(browserProcessesReaped()) << describe(browserProcessesOfThisProcess());
}

// A host that only hides and shows the editor's window, as some do on close:
// a browser's process that died comes back with a fresh page, the current
// state and the meter's events.
TEST_F(EditorTest, KilledBrowserProcessLeavesTheHostTickingAndComesBackWithTheCurrentState)
{
    // A host that keeps the default action of SIGPIPE, which ends a process that
    // writes to a pipe nobody reads any more.
    struct sigaction pipeAction = {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipeAction), 0);
    ASSERT_EQ(pipeAction.sa_handler, SIG_DFL);
    ASSERT_EQ(pipeAction.sa_flags & SA_SIGINFO, 0);

    auto& e = openEditor();
    e.page("window.__earlierPage = true");
    const auto browser = browserProcessesOfThisProcess();
    ASSERT_EQ(browser.size(), 1u) << describe(browser);
    ::kill(browser[0].pid, SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return !isRunning(browser[0].pid); }, 10s));

    // The editor sends its meter event every tick, into the dead pipe until the
    // host sees it gone; the host lives on through as many ticks as a clock of
    // the same period counts.
    struct Clock final : juce::Timer
    {
        int ticks = 0;
        void timerCallback() override { ++ticks; }
    } clock;
    clock.startTimer(VUMeterAudioProcessorEditor::meterIntervalMs);
    ASSERT_TRUE(pumpUntil([&] { return clock.ticks >= 30; }, 20s));
    clock.stopTimer();

    // Meanwhile the host moved a parameter, and hid and showed the window.
    auto& reference = parameter(processor, "reference");
    reference.setValueNotifyingHost(reference.convertTo0to1(-9.5f));
    setMapped(*e.window, false);
    setMapped(*e.window, true);

    EXPECT_TRUE(pumpUntil(
        [&]
        {
            return static_cast<bool>(e.page("location.href === 'juce://juce.backend/'"
                                            " && document.readyState === 'complete'"
                                            " && typeof window.__JUCE__ === 'object'"));
        },
        30s))
        << "no page again";
    EXPECT_EQ(e.page("typeof window.__earlierPage").toString(), "undefined");
    EXPECT_TRUE(pumpUntil([&] { return text("#refVal") == "0 VU = -9.5 dBFS"; }, 10s));
    e.page("window.__meters = 0;"
           " window.__JUCE__.backend.addEventListener('meter', () => ++window.__meters)");
    EXPECT_TRUE(pumpUntil([&] { return static_cast<int>(e.page("window.__meters")) >= 10; }, 10s));
    EXPECT_EQ(browserProcessesOfThisProcess().size(), 1u)
        << describe(browserProcessesOfThisProcess());

    // Closing ends the new one as well.
    open.reset();
    EXPECT_TRUE(browserProcessesReaped()) << describe(browserProcessesOfThisProcess());
}

namespace
{
// Hosts that only hide and show the editor's window (Ardour does on close) make
// no new editor while a session is open: whatever befell the browser, the page
// must be drawn when the window shows, or else the editor must show plainly that
// there is none.

// The page drawn on the display, not a blank or half-built one: the faces alone
// have hundreds of colours; the page's background with the drawer's button has a
// handful.
bool pageDrawnOnScreen(const juce::Component& editor)
{
    const auto shown = capture(editor.getScreenBounds());
    std::set<juce::uint32> colours;
    for (int y = 0; y < shown.getHeight(); y += 4)
        for (int x = 0; x < shown.getWidth(); x += 4)
            colours.insert(shown.getPixelAt(x, y).getARGB());
    return colours.size() > 50;
}

// Without a page the editor shows the browser component's own background, one
// colour all over: not the last frame a page drew, nor whatever lies behind.
bool showsItsOwnBackground(const juce::Component& editor)
{
    const auto shown = capture(editor.getScreenBounds());
    const auto background = shown.getPixelAt(0, 0);
    for (int y = 0; y < shown.getHeight(); ++y)
        for (int x = 0; x < shown.getWidth(); ++x)
            if (shown.getPixelAt(x, y) != background)
                return false;
    return background == juce::Colours::white;
}

// Waits until the editor shows what `shows` looks for; when it never does, a
// screenshot named `name` tells what it showed instead.
bool showsInTime(const juce::Component& editor, bool (*shows)(const juce::Component&),
                 const char* name, std::chrono::milliseconds timeout = 20s)
{
    if (pumpUntil([&] { return shows(editor); }, timeout))
        return true;
    screenshot(name);
    return false;
}

// A page other than the one marked with __earlierPage, loaded, its bridge up.
bool freshPageLoaded(juce::WebBrowserComponent& browser)
{
    return static_cast<bool>(evaluate(browser, "location.href === 'juce://juce.backend/'"
                                               " && document.readyState === 'complete'"
                                               " && typeof window.__JUCE__ === 'object'"
                                               " && typeof window.__earlierPage === 'undefined'"));
}

int onlyBrowserProcess()
{
    const auto browsers = browserProcessesOfThisProcess();
    return browsers.size() == 1 && browsers[0].state != 'Z' ? browsers[0].pid : 0;
}

// WebKit's page process, below the browser's process.
int pageProcessOf(int browserPid)
{
    for (const auto& p : descendantsOf(browserPid, runningProcesses()))
        if (p.name.rfind("WebKitWebProces", 0) == 0 && p.state != 'Z')
            return p.pid;
    return 0;
}

// Kills the browser's process and waits until the editor has dealt with its end.
bool killBrowserAndWaitUntilSeenGone(int pid)
{
    ::kill(pid, SIGKILL);
    return pumpUntil([pid] { return browserProcessReaped(pid); }, 20s);
}
} // namespace

TEST_F(EditorTest, BrowserKilledWhileTheWindowIsHiddenDrawsItsPageWhenShown)
{
    auto& e = openEditor();
    e.page("window.__earlierPage = true");
    setMapped(*e.window, false);
    ASSERT_TRUE(pumpUntil([&] { return static_cast<bool>(e.page("document.hidden")); }, 10s));

    const auto first = onlyBrowserProcess();
    ASSERT_NE(first, 0);
    ASSERT_TRUE(killBrowserAndWaitUntilSeenGone(first));
    // The new page loads while nobody can see it.
    ASSERT_TRUE(pumpUntil([&] { return freshPageLoaded(*e.browser); }, 30s)) << "no page again";
    EXPECT_TRUE(static_cast<bool>(e.page("document.hidden")));

    setMapped(*e.window, true);
    EXPECT_TRUE(showsInTime(*e.editor, pageDrawnOnScreen, "restarted-while-hidden"))
        << "the page is not drawn";
}

// WebKit's page process is the largest of the browser's, the one the kernel's
// out-of-memory killer picks; WebKit's own crashes end it too.
TEST_F(EditorTest, PageProcessKilledBringsThePageBackWithTheCurrentState)
{
    auto& e = openEditor();
    e.page("window.__earlierPage = true");
    const auto browserPid = onlyBrowserProcess();
    const auto pagePid = pageProcessOf(browserPid);
    ASSERT_NE(pagePid, 0) << describe(descendantsOf(browserPid, runningProcesses()));
    ::kill(pagePid, SIGKILL);

    auto& reference = parameter(processor, "reference");
    reference.setValueNotifyingHost(reference.convertTo0to1(-9.5f));
    setMapped(*e.window, false);
    setMapped(*e.window, true);

    ASSERT_TRUE(pumpUntil([&] { return freshPageLoaded(*e.browser); }, 30s)) << "no page again";
    EXPECT_TRUE(pumpUntil([&] { return text("#refVal") == "0 VU = -9.5 dBFS"; }, 10s));
    EXPECT_TRUE(showsInTime(*e.editor, pageDrawnOnScreen, "page-process-killed"))
        << "the page is not drawn";
    EXPECT_EQ(browserProcessesOfThisProcess().size(), 1u)
        << describe(browserProcessesOfThisProcess());
}

// A browser that stopped reading is ended, but the stall may have been a passing
// one (swap, a debugger, a suspended machine): a fresh browser shows the page.
TEST_F(EditorTest, BrowserEndedForStallingIsStartedAfreshWithItsPage)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    {
        const ScopedEnvironment stalling(helperFaults({{"TARNWICK_HELPER_STALL_MS", "600000"}}));
        editor.reset(processor.createEditorIfNeeded());
    }
    const HostWindow window(*editor);
    auto& browser = *dynamic_cast<juce::WebBrowserComponent*>(editor->getChildComponent(0));
    ASSERT_TRUE(pumpUntil([&] { return browser.getNumChildComponents() > 0; }, 20s));
    const auto stalled = onlyBrowserProcess();
    ASSERT_NE(stalled, 0);

    // An event larger than the pipe holds: from here the pipe stays full.
    browser.emitEventIfBrowserIsVisible("filler",
                                        juce::var(juce::String::repeatedString("x", 100000)));
    ASSERT_TRUE(pumpUntil([&] { return !isRunning(stalled); }, 30s)) << "the stall was not ended";
    ASSERT_TRUE(pumpUntil([&] { return freshPageLoaded(browser); }, 30s)) << "no page again";
    EXPECT_TRUE(showsInTime(*editor, pageDrawnOnScreen, "stalled-browser-started-afresh"))
        << "the page is not drawn";
}

// A browser that dies soon after every start (a crash at each start, the killer
// again and again) is started again only a few times, not for good; a browser
// started afresh counts as a first start again once it has lived long enough
// (30 s). Each here lives past the page's start-up and then some.
TEST_F(EditorTest, BrowsersLostSoonAfterEachStartAreStartedAgainOnlyAFewTimes)
{
    auto& e = openEditor();
    for (int loss = 1; loss <= 3; ++loss)
    {
        SCOPED_TRACE("loss " + std::to_string(loss));
        ASSERT_TRUE(pumpUntil([&] { return onlyBrowserProcess() != 0; }, 30s));
        const auto pid = onlyBrowserProcess();
        ASSERT_TRUE(showsInTime(*e.editor, pageDrawnOnScreen, "started-again", 30s));
        // Longer than a page needs to come back each time, as a browser that
        // crashes on some work after its start would.
        const auto started = std::chrono::steady_clock::now();
        pumpUntil([&] { return std::chrono::steady_clock::now() - started >= 11s; }, 12s);
        ASSERT_TRUE(killBrowserAndWaitUntilSeenGone(pid));
    }
    // The third in a row is not started again: the editor says plainly that there
    // is no page, now and after the host hides and shows it.
    EXPECT_TRUE(browserProcessesOfThisProcess().empty())
        << describe(browserProcessesOfThisProcess());
    EXPECT_TRUE(showsInTime(*e.editor, showsItsOwnBackground, "lost-page-still-shows"))
        << "the lost page still shows";
    setMapped(*e.window, false);
    setMapped(*e.window, true);
    EXPECT_TRUE(showsInTime(*e.editor, showsItsOwnBackground, "no-page-shown-again"))
        << "the lost page shows nothing of the editor";
}

// What the host sends while its browser's process does not read waits in a
// queue and goes out as the pipe drains: more than the pipe holds, in pieces
// of many sizes, with text to escape and beyond ASCII, arrives whole and in
// order once the process reads again.
TEST_F(EditorTest, EventsQueuedWhileTheBrowserIsStoppedArriveWholeAndInOrder)
{
    auto& e = openEditor();
    e.page("window.__got = [];"
           " window.__JUCE__.backend.addEventListener('queued', (p) => window.__got.push(p))");
    const auto pid = onlyBrowserProcess();
    ASSERT_NE(pid, 0);
    ::kill(pid, SIGSTOP);
    juce::StringArray sent;
    for (int i = 0; i < 40; ++i)
    {
        sent.add(
            juce::String(i) + ":" +
            juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa4x\"\\"), 1000 + 37 * i));
        e.browser->emitEventIfBrowserIsVisible("queued", juce::var(sent[i]));
    }
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(
        pumpUntil([&] { return static_cast<int>(e.page("window.__got.length")) >= 40; }, 20s));
    EXPECT_EQ(e.page("window.__got.join('|')").toString(), sent.joinIntoString("|"));
    EXPECT_EQ(onlyBrowserProcess(), pid) << "a browser that read again was ended";
}

// Nothing waits in that queue without bound: past 16 MB the browser counts as
// gone at once, even one that would read again at once.
TEST_F(EditorTest, BrowserThatLetsTooMuchPileUpIsEndedAtOnce)
{
    auto& e = openEditor();
    e.page("window.__drained = false;"
           " window.__JUCE__.backend.addEventListener('drained', () => window.__drained = true)");
    const auto pid = onlyBrowserProcess();
    ASSERT_NE(pid, 0);
    ::kill(pid, SIGSTOP);
    const auto megabyte = juce::var(juce::String::repeatedString("x", 1 << 20));
    for (int i = 0; i < 17; ++i)
        e.browser->emitEventIfBrowserIsVisible("filler", megabyte);
    e.browser->emitEventIfBrowserIsVisible("drained", {});
    ::kill(pid, SIGCONT);
    // It reads again at once; only the bound ends it, long before it could give up.
    ASSERT_TRUE(pumpUntil(
        [&] { return !isRunning(pid) || static_cast<bool>(e.page("window.__drained")); }, 30s));
    EXPECT_FALSE(isRunning(pid)) << "17 MB waited for the browser";
}

// The host learns of a browser's end twice when its process has died: its
// reader finds the pipe closed, and a write finds nobody reading. What it
// learnt of the browser that has gone must not end the one started afresh.
TEST_F(EditorTest, BrowserSeenGoneTwiceIsStartedAgainOnce)
{
    auto& e = openEditor();
    e.page("window.__earlierPage = true");
    const auto pid = onlyBrowserProcess();
    ASSERT_NE(pid, 0);
    const auto threadsWithReader = threadsOfThisProcess().size();
    ::kill(pid, SIGKILL);
    // Gone, and seen gone by the editor's reader thread, which then ends, before
    // the message thread runs again.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (threadsOfThisProcess().size() >= threadsWithReader &&
           std::chrono::steady_clock::now() < deadline)
        juce::Thread::sleep(1); // polling /proc, not waiting for time to pass
    ASSERT_LT(threadsOfThisProcess().size(), threadsWithReader);
    e.browser->emitEventIfBrowserIsVisible("intoTheClosedPipe", {});
    ASSERT_TRUE(pumpUntil([&] { return freshPageLoaded(*e.browser); }, 30s)) << "no page again";
    EXPECT_TRUE(showsInTime(*e.editor, pageDrawnOnScreen, "seen-gone-twice"));
}

// The browser's process, asked to quit, ends WebKit's page process first: one
// busy in a script would spin a core for seconds after its browser had gone.
TEST_F(EditorTest, ClosingEndsABusyPagesProcessWithItsBrowser)
{
    auto& e = openEditor();
    const auto pagePid = pageProcessOf(onlyBrowserProcess());
    ASSERT_NE(pagePid, 0);
    e.page("setTimeout(() => { for (;;) {} }, 0); true");
    open.reset();
    // Less than the 10 s after which WebKit's own watchdog would end it.
    EXPECT_TRUE(pumpUntil([&] { return !isRunning(pagePid); }, 8s))
        << "the page's process outlived its browser";
    if (isRunning(pagePid))
        ::kill(pagePid, SIGKILL);
}

TEST_F(EditorTest, OpeningsLeaveNoDescriptorsBehind)
{
    // An opening as far as the browser goes: its process has shown its window,
    // which the editor's window embeds.
    int windowsShown = 0;
    double longestOpening = 0;
    const auto openAndClose = [&]
    {
        TimedOpening opening(processor);
        longestOpening = std::max(longestOpening, opening.seconds);
        windowsShown += pumpUntil([&] { return opening.pageWindowShown(); }, 20s) ? 1 : 0;
    };
    // The first opening makes what lives on for the process (the display's
    // connections, the helper program's data).
    openAndClose();
    const auto before = openDescriptors();
    for (int i = 0; i < 20; ++i)
        openAndClose();
    const auto after = openDescriptors();
    EXPECT_EQ(windowsShown, 21);
    EXPECT_EQ(after, before);
    std::cout << "descriptors: " << before.size() << " before 20 openings, " << after.size()
              << " after; longest hold of the message thread by an opening " << longestOpening
              << " s" << std::endl;
}

TEST_F(EditorTest, BrowserProcessesInheritOnlyTheirOwnPipes)
{
    // The first opening makes what lives on for the process.
    openEditor();
    open.reset();
    const auto before = openDescriptors();

    const juce::TemporaryFile logFolder{"-helper-fds"};
    ASSERT_TRUE(logFolder.getFile().createDirectory());
    {
        const ScopedEnvironment faults(helperFaults(
            {{"TARNWICK_HELPER_FD_LOG", logFolder.getFile().getFullPathName().toStdString()}}));
        openEditor();
    }
    // Whatever the browser holds in this process does not reach the next child.
    for (const auto fd : openDescriptors())
    {
        const bool opened = !std::binary_search(before.begin(), before.end(), fd);
        EXPECT_TRUE(!opened || (fcntl(fd, F_GETFD) & FD_CLOEXEC))
            << "descriptor " << fd << " (" << descriptorTarget(fd) << ") is not close-on-exec";
    }

    // The browser's process inherited its two pipe ends and the standard streams;
    // WebKit's processes, which it started, hold neither of those pipes.
    struct Inherited
    {
        juce::String program;
        int input = -1, output = -1;
        std::map<int, juce::String> descriptors; // and what each is
    };
    std::vector<Inherited> processes;
    for (const auto& log :
         logFolder.getFile().findChildFiles(juce::File::findFiles, false, "[0-9]*"))
    {
        auto lines = juce::StringArray::fromLines(log.loadFileAsString().trim());
        const auto first = juce::StringArray::fromTokens(lines[0], " ", "");
        Inherited p{first[0], first[1].getIntValue(), first[2].getIntValue(), {}};
        for (int i = 1; i < lines.size(); ++i)
            p.descriptors[lines[i].upToFirstOccurrenceOf(" ", false, false).getIntValue()] =
                lines[i].fromFirstOccurrenceOf(" ", false, false);
        processes.push_back(p);
    }
    const auto helper = std::find_if(processes.begin(), processes.end(),
                                     [](const Inherited& p) { return p.input >= 0; });
    ASSERT_NE(helper, processes.end());
    for (const auto& [fd, target] : helper->descriptors)
        EXPECT_TRUE(fd <= 2 ||
                    ((fd == helper->input || fd == helper->output) && target.startsWith("pipe:")))
            << "the browser's process inherited " << fd << " (" << target << ")";
    ASSERT_EQ(helper->descriptors.count(helper->input) + helper->descriptors.count(helper->output),
              2u);
    const juce::StringArray hostPipes{helper->descriptors[helper->input],
                                      helper->descriptors[helper->output]};
    EXPECT_GE(processes.size(), 2u) << "no WebKit process recorded what it inherited";
    for (const auto& p : processes)
        for (const auto& [fd, target] : p.descriptors)
            EXPECT_TRUE(&p == &*helper || !hostPipes.contains(target))
                << p.program << " inherited " << fd << " (" << target << ")";
}

TEST_F(EditorTest, PageDrawsWithTheRuntimeLibrariesOnly)
{
    // A machine that runs the plug-in without having built it has no -dev
    // packages, and with them no library by its plain name ("libgtk-3.so").
    const ScopedEnvironment faults(helperFaults({{"TARNWICK_HELPER_RUNTIME_LIBRARIES_ONLY", "1"}}));
    auto& e = openEditor();
    ASSERT_EQ(browserProcessesOfThisProcess().size(), 1u) << "the browser's process ended";
    ASSERT_TRUE(e.waitForFrames(2)) << "the page draws no frames";

    // Drawn on the display, not a blank window: the faces alone have hundreds
    // of colours.
    const auto shown = capture(e.editor->getScreenBounds());
    std::set<juce::uint32> colours;
    for (int y = 0; y < shown.getHeight(); y += 4)
        for (int x = 0; x < shown.getWidth(); x += 4)
            colours.insert(shown.getPixelAt(x, y).getARGB());
    EXPECT_GT(colours.size(), 50u);
}

namespace editor_test
{
// Stands for a host that makes editors and drops them at once, as hosts do
// when they ask whether there is an editor or load a session: the browser's
// process is then still starting when it is told to quit.
// With `afterWindow` each is dropped as soon as its browser's window has arrived,
// so that the browser's process is asked to quit.
int dropEditorsAtOnce(int count, bool afterWindow)
{
    VUMeterAudioProcessor processor;
    double longestClose = 0;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < count; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        if (afterWindow)
        {
            auto* browser = editor->getChildComponent(0);
            if (!pumpUntil([&] { return browser->getNumChildComponents() > 0; }, 30s))
                return 3;
        }
        const auto closing = juce::Time::getMillisecondCounterHiRes();
        editor = nullptr;
        longestClose = std::max(longestClose, juce::Time::getMillisecondCounterHiRes() - closing);
    }
    std::cout << count << " editors made and dropped at once in "
              << (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0 << " s; longest close "
              << longestClose / 1000.0 << " s" << std::endl;
    // Every browser process ends and is reaped, shortly: none is left, not even
    // a zombie.
    pumpUntil([] { return browserProcessesOfThisProcess().empty(); }, 10s);
    const auto left = browserProcessesOfThisProcess();
    std::cerr << describe(left);
    if (!left.empty())
        return 1;
    // A close waits for no browser's process: one that ignores "quit" would hold
    // it for good, and one that starts late for seconds.
    return longestClose < 3000.0 ? 0 : 2;
}
} // namespace editor_test

namespace
{
struct HelperFault
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    int editors;
    bool afterWindow;
};

void PrintTo(const HelperFault& fault, std::ostream* out)
{
    *out << fault.name;
}

class EditorsDroppedAtOnce : public testing::TestWithParam<HelperFault>
{
};
} // namespace

TEST_P(EditorsDroppedAtOnce, NeitherHangTheHostNorLeaveAProcess)
{
    const auto& fault = GetParam();
    const auto program = juce::File("/proc/self/exe").getLinkedTarget().getFullPathName();
    const auto status =
        runProgram({program.toStdString(), "--drop-editors-at-once", std::to_string(fault.editors),
                    fault.afterWindow ? "after-window" : "at-once"},
                   helperFaults(fault.environment), 150s);
    ASSERT_TRUE(status.has_value()) << "the host hung closing an editor";
    EXPECT_NE(WEXITSTATUS(*status), 3) << "a browser showed no window";
    EXPECT_TRUE(WIFEXITED(*status)) << "the host died of signal " << WTERMSIG(*status);
    EXPECT_NE(WEXITSTATUS(*status), 1) << "browser processes were left behind";
    EXPECT_NE(WEXITSTATUS(*status), 2) << "a close waited for the browser's process";
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

INSTANTIATE_TEST_SUITE_P(
    BrowserProcesses, EditorsDroppedAtOnce,
    testing::Values(
        // Still starting: killed at once.
        HelperFault{
            "BeforeItsWindow", {{"TARNWICK_HELPER_STALL_BEFORE_WINDOW_MS", "600000"}}, 10, false},
        // Descheduled right after showing its window: "quit" arrives before
        // the helper's main loop runs.
        HelperFault{"StartingLate", {{"TARNWICK_HELPER_STALL_MS", "300"}}, 10, true},
        // Reads nothing after its window, not even "quit".
        HelperFault{"IgnoringQuit", {{"TARNWICK_HELPER_STALL_MS", "600000"}}, 5, true},
        HelperFault{"WithoutWebKit", {{"TARNWICK_HELPER_NO_WEBKIT", "1"}}, 5, false}),
    [](const testing::TestParamInfo<HelperFault>& fault) { return std::string(fault.param.name); });

// While `quarantine` is set, freed memory is filled with a pattern and never
// handed out again: an object used after it has gone reads the pattern, a
// pointer to no mapped memory, and the program crashes there every time rather
// than by chance. Only a program started for that sets it.
namespace
{
std::atomic<bool> quarantine{false};
}

void operator delete(void* p) noexcept
{
    if (p != nullptr && quarantine.load(std::memory_order_relaxed))
    {
        std::memset(p, 0xa5, malloc_usable_size(p));
        return;
    }
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    ::operator delete(p);
}
void operator delete[](void* p) noexcept
{
    ::operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    ::operator delete(p);
}

namespace editor_test
{
// Stands for a host that closes the editor while the embedding component's
// message about the embedded window's new size is on its way: the X server
// reports a new size of a window the component may not follow, which has the
// component post that message, and the component goes before it is delivered.
int resizeAfterTheEmbeddingComponentHasGone()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 3;
    const auto client =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
    XSync(display, False);

    juce::Component host;
    host.setSize(200, 200);
    host.addToDesktop(0);
    host.setVisible(true);
    auto embedding = std::make_unique<juce::XEmbedComponent>(client, true, false);
    host.addAndMakeVisible(*embedding);
    embedding->setBounds(0, 0, 200, 200);

    XEvent resized{};
    resized.xconfigure.type = ConfigureNotify;
    resized.xconfigure.display = display;
    resized.xconfigure.event = client;
    resized.xconfigure.window = client;
    resized.xconfigure.width = 150;
    resized.xconfigure.height = 150;
    if (!juce::juce_handleXEmbedEvent(nullptr, &resized))
        return 4; // the component did not take the event as its client's

    quarantine = true;
    embedding = nullptr;
    bool delivered = false;
    juce::MessageManager::callAsync([&] { delivered = true; });
    pumpUntil([&] { return delivered; }, 10s);
    quarantine = false;

    host.removeFromDesktop();
    XDestroyWindow(display, client);
    XCloseDisplay(display);
    return delivered ? 0 : 5;
}
} // namespace editor_test

TEST(EmbeddingComponent, SurvivesItsResizeMessageArrivingAfterItHasGone)
{
    const auto program = juce::File("/proc/self/exe").getLinkedTarget().getFullPathName();
    const auto status =
        runProgram({program.toStdString(), "--resize-after-embedding-gone"}, {}, 60s);
    ASSERT_TRUE(status.has_value()) << "the program hung";
    ASSERT_TRUE(WIFEXITED(*status)) << "the program died of signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}
