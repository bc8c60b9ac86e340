#include "EditorHarness.h"

namespace editor_test
{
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
} // namespace editor_test
