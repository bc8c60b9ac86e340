#include "EditorHarness.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace editor_test
{
juce::var evaluate(juce::WebBrowserComponent& browser, const juce::String& script)
{
    // Through JSON, so that every result arrives in one form (undefined as null).
    const auto wrapped = "(() => { const v = (0, eval)(" + juce::JSON::toString(script) +
                         "); return JSON.stringify(v === undefined ? null : v); })()";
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
std::vector<ProcessInfo> runningProcesses()
{
    std::vector<ProcessInfo> all;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc"), false, "*",
                                                           juce::File::findDirectories))
    {
        const int pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;
        std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        if (!std::getline(statFile, stat))
            continue;
        // The fields after the program's name, which may hold blanks, in brackets.
        const auto open = stat.find('('), close = stat.rfind(')');
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        if (f.size() < 13)
            continue;
        all.push_back({pid, std::stoi(f[1]), stat.substr(open + 1, close - open - 1), f[0][0],
                       (std::stod(f[11]) + std::stod(f[12])) / ticks});
    }
    return all;
}

std::vector<ProcessInfo> descendantsOf(int pid, const std::vector<ProcessInfo>& all)
{
    std::map<int, int> parentOf;
    for (const auto& p : all)
        parentOf[p.pid] = p.parent;
    std::vector<ProcessInfo> below;
    for (const auto& p : all)
        for (int up = p.parent; up > 1; up = parentOf.count(up) ? parentOf[up] : 0)
            if (up == pid)
            {
                below.push_back(p);
                break;
            }
    return below;
}

bool isRunning(int pid)
{
    for (const auto& p : runningProcesses())
        if (p.pid == pid)
            return p.state != 'Z';
    return false;
}
} // namespace editor_test
