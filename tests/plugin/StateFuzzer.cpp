// libFuzzer target: whatever bytes a host hands back as saved state, restoring
// them (once, and again) must not crash, must leave both parameters valid, and
// must leave a state that saves a block that a fresh instance takes whole, to
// the same values, and saves byte for byte again. The same
// bytes go as the component's state to the built module's IComponent::setState,
// as a host hands them over, through JUCE's VST3 wrapper and its private tail.
#include "VUMeterAudioProcessor.h"

#include <dlfcn.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wshadow", "-Wsign-conversion",
                                    "-Wzero-as-null-pointer-constant", "-Wextra-semi",
                                    "-Wnon-virtual-dtor", "-Wpedantic")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
struct Values
{
    float reference;
    float target;
};

Values valuesOf(VUMeterAudioProcessor& p)
{
    const auto& params = p.getParameters();
    return {params[0]->getValue(), params[1]->getValue()};
}

void check(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

#define REQUIRE(condition) check((condition), #condition)

using namespace Steinberg;

// A host's stream over a state: readable, seekable, of known size, and
// writable for the component's own save.
class Stream final : public IBStream, public ISizeableStream
{
public:
    Stream() = default;
    Stream(const uint8_t* data, size_t size) : bytes(data, data + size) {}

    tresult PLUGIN_API queryInterface(const TUID iid, void** object) override
    {
        const auto is = [&iid](const TUID other)
        { return std::memcmp(iid, other, sizeof(TUID)) == 0; };
        *object = nullptr;
        if (is(FUnknown_iid) || is(IBStream_iid))
            *object = static_cast<IBStream*>(this);
        else if (is(ISizeableStream_iid))
            *object = static_cast<ISizeableStream*>(this);
        else
            return kNoInterface;
        addRef();
        return kResultOk;
    }
    // It lives on the caller's stack.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto count = std::clamp<int64>(static_cast<int64>(bytes.size()) - position, 0,
                                             std::max<int32>(numBytes, 0));
        if (count > 0)
            std::memcpy(buffer, bytes.data() + position, static_cast<size_t>(count));
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = static_cast<int32>(count);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const auto* from = static_cast<const uint8_t*>(buffer);
        bytes.resize(static_cast<size_t>(position));
        bytes.insert(bytes.end(), from, from + std::max<int32>(numBytes, 0));
        position = static_cast<int64>(bytes.size());
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 offset, int32 mode, int64* result) override
    {
        const int64 from = mode == kIBSeekSet   ? 0
                           : mode == kIBSeekCur ? position
                                                : static_cast<int64>(bytes.size());
        position = std::clamp<int64>(from + offset, 0, static_cast<int64>(bytes.size()));
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* result) override
    {
        *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API getStreamSize(int64& size) override
    {
        size = static_cast<int64>(bytes.size());
        return kResultOk;
    }
    tresult PLUGIN_API setStreamSize(int64) override { return kResultFalse; }

    std::vector<uint8_t> bytes;

private:
    int64 position = 0;
};

// The built module's audio component, as a host makes it: the module loaded
// once and never unloaded, its factory kept, the component initialised
// without a host context.
Vst::IComponent* makeComponent()
{
    static IPluginFactory* const factory = []
    {
        auto* module = dlopen(TARNWICK_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);
        REQUIRE(module != nullptr);
        auto* entry = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
        REQUIRE(entry != nullptr && entry(module));
        auto* getFactory =
            reinterpret_cast<IPluginFactory* (*)()>(dlsym(module, "GetPluginFactory"));
        REQUIRE(getFactory != nullptr);
        return getFactory();
    }();
    REQUIRE(factory != nullptr);
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info{};
        void* object = nullptr;
        if (factory->getClassInfo(i, &info) == kResultOk &&
            std::strcmp(info.category, "Audio Module Class") == 0 &&
            factory->createInstance(info.cid, Vst::IComponent_iid, &object) == kResultOk)
        {
            auto* component = static_cast<Vst::IComponent*>(object);
            REQUIRE(component->initialize(nullptr) == kResultOk);
            return component;
        }
    }
    REQUIRE(false);
    return nullptr;
}

std::vector<uint8_t> savedState(Vst::IComponent& component)
{
    Stream out;
    component.getState(&out);
    return out.bytes;
}

// Through the wrapper: the state restores, or is refused, and what stays saves
// a state that another component takes whole and saves the same again.
void restoreThroughTheComponent(const uint8_t* data, size_t size)
{
    static auto* const session = makeComponent();
    static auto* const copy = makeComponent();

    Stream in(data, size);
    session->setState(&in);
    const auto first = savedState(*session);
    Stream again(first.data(), first.size());
    REQUIRE(copy->setState(&again) == kResultTrue);
    REQUIRE(savedState(*copy) == first);
}

// The session's parameters are valid, and its save is a block that a fresh
// instance takes (a refused block would leave the copy its own tree), to the
// same values, and saves byte for byte again.
void checkSession(VUMeterAudioProcessor& processor)
{
    const auto values = valuesOf(processor);
    REQUIRE(values.reference >= 0.0f && values.reference <= 1.0f);
    REQUIRE(values.target >= 0.0f && values.target <= 1.0f);

    auto* reference = dynamic_cast<juce::AudioParameterFloat*>(processor.getParameters()[0]);
    auto* target = dynamic_cast<juce::AudioParameterChoice*>(processor.getParameters()[1]);
    REQUIRE(reference != nullptr && target != nullptr);
    const float db = reference->get();
    REQUIRE(db >= -24.0f && db <= -6.0f);
    // On the 0.1 dB grid.
    REQUIRE(std::abs(db * 10.0f - std::round(db * 10.0f)) < 1e-3f);
    REQUIRE(target->getIndex() >= 0 && target->getIndex() <= 3);

    juce::MemoryBlock first;
    processor.getStateInformation(first);
    VUMeterAudioProcessor copy;
    const auto ownTree = copy.parameters.state;
    copy.setStateInformation(first.getData(), static_cast<int>(first.getSize()));
    REQUIRE(copy.parameters.state != ownTree);
    const auto copied = valuesOf(copy);
    REQUIRE(std::bit_cast<uint32_t>(copied.reference) == std::bit_cast<uint32_t>(values.reference));
    REQUIRE(std::bit_cast<uint32_t>(copied.target) == std::bit_cast<uint32_t>(values.target));
    juce::MemoryBlock reopened;
    copy.getStateInformation(reopened);
    REQUIRE(reopened == first);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Made once and never destroyed: JUCE's own statics may be gone by the
    // time exit handlers would run a destructor. One long-lived instance, as
    // in a host session, so that restores pile up on it.
    static auto* const runtime = new juce::ScopedJuceInitialiser_GUI();
    static auto* const session = new VUMeterAudioProcessor();
    juce::ignoreUnused(runtime);

    // Twice: the second time the session already holds what the block says,
    // and the framework writes nothing back to the tree.
    for (int pass = 0; pass < 2; ++pass)
    {
        session->setStateInformation(data, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
        checkSession(*session);
    }

    restoreThroughTheComponent(data, size);
    return 0;
}
