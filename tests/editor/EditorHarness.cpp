#include "EditorHarness.h"

namespace editor_test
{
juce::var evaluate(juce::WebBrowserComponent& browser, const juce::String& script)
{
    // Through JSON, so that every result arrives in one form (undefined as null).
    const auto wrapped = "(() => { const v = (0, eval)(" + juce::JSON::toString(script) +
                         "); return JSON.stringify(v === undefined ? null : v); })()";
    // Shared with the callback: an answer may still come after this has given up.
    const auto answer = std::make_shared<std::optional<juce::var>>();
    browser.evaluateJavascript(wrapped,
                               [answer](juce::WebBrowserComponent::EvaluationResult result)
                               {
                                   if (const auto* value = result.getResult())
                                       *answer = *value;
                                   else
                                       *answer = juce::var();
                               });
    if (!pumpUntil([&] { return answer->has_value(); }))
        return {};
    return juce::JSON::fromString((*answer)->toString());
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
    movePointerAway();
    window = std::make_unique<HostWindow>(*editor);
    browser = dynamic_cast<juce::WebBrowserComponent*>(editor->getChildComponent(0));
    if (browser == nullptr)
        return;

    // The page has loaded and its bridge is up. Its script module may still be
    // waiting for the fonts, with no frame drawn yet; the probe allows for that.
    pageReady = pumpUntil(
                    [&]
                    {
                        return static_cast<bool>(page("location.href === 'juce://juce.backend/'"
                                                      " && document.readyState === 'complete'"
                                                      " && typeof window.__JUCE__ === 'object'"));
                    }) &&
                static_cast<bool>(page(probeScript())) &&
                pumpUntil([&] { return static_cast<bool>(page("window.__probe.ready")); });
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
