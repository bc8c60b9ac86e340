// Restoring and saving hostile state blocks: a session file from elsewhere is
// restored and saved on the host's thread, so neither may grow faster than the
// block. Each shape is timed at the largest size the restore takes and at
// sizes it refuses; the counter "accepted" tells which (1: taken), "MB" the
// block's size.
#include "SavedState.h"
#include "StateBlocks.h"
#include "VUMeterAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
// The text inside the root element, for the benchmark's arguments; `generation`
// keeps the names of one block apart from those of the one before.
using Content = std::function<std::string(const benchmark::State&, int generation)>;

std::vector<uint8_t> block(const std::string& content, const std::string& prolog = {})
{
    return tarnwick::test::stateBlock(R"(<?xml version="1.0" encoding="UTF-8"?> )" + prolog +
                                      R"(<Parameters><PARAM id="reference" value="-7"/>)" +
                                      content + "</Parameters>");
}

// Arguments: foreign attributes, and how many stand on one element (0: all on
// one). Every name is distinct and new to the process and they come in
// descending order: JUCE keeps all tag and attribute names in one sorted pool,
// where that order costs the most.
std::string foreignAttributes(const benchmark::State& state, int generation)
{
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "A%03d", generation % 1000);
    return tarnwick::test::foreignAttributes(static_cast<int>(state.range(0)),
                                             static_cast<int>(state.range(1)), prefix);
}

// Arguments: the bytes of one attribute value, and the references spread
// evenly through it.
std::string referencesInOneValue(const benchmark::State& state, int)
{
    const auto bytes = static_cast<size_t>(state.range(0));
    const auto references = static_cast<size_t>(state.range(1));
    std::string value;
    value.reserve(bytes);
    const std::string reference = "&amp;";
    const size_t gap = (bytes - references * reference.size()) / (references + 1);
    for (size_t i = 0; i < references; ++i)
        value.append(gap, 'x').append(reference);
    value.append(bytes - value.size(), 'x');
    return R"(<X a=")" + value + R"("/>)";
}

// Arguments: the bytes of text, and the pieces they come in, text and CDATA
// by turns.
std::string textPieces(const benchmark::State& state, int)
{
    const auto bytes = static_cast<size_t>(state.range(0));
    const auto pieces = static_cast<size_t>(std::max<int64_t>(state.range(1), 1));
    const size_t each = std::max<size_t>(bytes / pieces, 1);
    std::string text;
    text.reserve(bytes + pieces * 12);
    for (size_t i = 0; i < pieces; ++i)
        text += i % 2 == 0 ? std::string(each, 't') : "<![CDATA[" + std::string(each, 'c') + "]]>";
    return "<X>" + text + "</X>";
}

// Arguments: characters of one value that the writer turns into references
// (here a two-byte one), and values.
std::string escapedCharacters(const benchmark::State& state, int)
{
    std::string value;
    for (int64_t i = 0; i < state.range(0); ++i)
        value += "\xc3\xa9";
    std::string elements;
    for (int64_t i = 0; i < state.range(1); ++i)
        elements += R"(<X a=")" + value + R"("/>)";
    return elements;
}

// Argument: the bytes of one binary value as the framework writes it.
std::string binaryValue(const benchmark::State& state, int)
{
    const auto bytes = static_cast<size_t>(state.range(0));
    const std::vector<char> data(bytes, 'b');
    return R"(<X base64:a=")" +
           juce::MemoryBlock(data.data(), data.size()).toBase64Encoding().toStdString() + R"("/>)";
}

// Argument: processing instructions in a row, then a tag.
std::string instructionRun(const benchmark::State& state, int)
{
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "<?x?>";
    return text + "<X/>";
}

// Arguments: words in the document type, then references to an undeclared
// entity in the text.
std::string referencesUnderADocumentType(const benchmark::State& state, int)
{
    std::string text;
    for (int64_t i = 0; i < state.range(1); ++i)
        text += "&u;";
    return "<X>" + text + "</X>";
}

std::string documentTypeWords(const benchmark::State& state)
{
    std::string words;
    for (int64_t i = 0; i < state.range(0); ++i)
        words += "w ";
    return "<!DOCTYPE Parameters [" + words + "]>";
}

double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A refused block leaves the tree with its two parameters alone.
void report(benchmark::State& state, size_t bytes, VUMeterAudioProcessor& processor)
{
    state.counters["accepted"] = processor.parameters.state.getNumChildren() > 2 ? 1.0 : 0.0;
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void restore(benchmark::State& state, const Content& content, const std::string& prolog)
{
    int generation = 0;
    std::vector<uint8_t> bytes;
    std::unique_ptr<VUMeterAudioProcessor> processor;
    for (auto _ : state)
    {
        bytes = block(content(state, ++generation), prolog);
        // A new instance, and the pool rid of the last block's names, as when
        // a host loads a session well after the last one.
        processor = std::make_unique<VUMeterAudioProcessor>();
        juce::StringPool::getGlobalPool().garbageCollect();
        state.SetIterationTime(secondsOf(
            [&] { processor->setStateInformation(bytes.data(), static_cast<int>(bytes.size())); }));
    }
    report(state, bytes.size(), *processor);
}

void save(benchmark::State& state, const Content& content)
{
    const auto bytes = block(content(state, 0));
    VUMeterAudioProcessor processor;
    processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
    for (auto _ : state)
    {
        juce::MemoryBlock saved;
        state.SetIterationTime(secondsOf([&] { processor.getStateInformation(saved); }));
        benchmark::DoNotOptimize(saved.getData());
    }
    report(state, bytes.size(), processor);
}

void restoreForeignAttributes(benchmark::State& state)
{
    restore(state, foreignAttributes, {});
}
void saveForeignAttributes(benchmark::State& state)
{
    save(state, foreignAttributes);
}
void restoreReferencesInOneValue(benchmark::State& state)
{
    restore(state, referencesInOneValue, {});
}
void saveReferencesInOneValue(benchmark::State& state)
{
    save(state, referencesInOneValue);
}
void restoreTextPieces(benchmark::State& state)
{
    restore(state, textPieces, {});
}
void saveTextPieces(benchmark::State& state)
{
    save(state, textPieces);
}
void restoreEscapedCharacters(benchmark::State& state)
{
    restore(state, escapedCharacters, {});
}
void saveEscapedCharacters(benchmark::State& state)
{
    save(state, escapedCharacters);
}
void restoreBinaryValue(benchmark::State& state)
{
    restore(state, binaryValue, {});
}
void saveBinaryValue(benchmark::State& state)
{
    save(state, binaryValue);
}
void restoreInstructionRun(benchmark::State& state)
{
    restore(state, instructionRun, {});
}
void restoreUnderADocumentType(benchmark::State& state)
{
    restore(state, referencesUnderADocumentType, documentTypeWords(state));
}

// The most foreign attributes a block takes, `perElement` on each element (0:
// all on one): besides them it holds the root, the two parameters' elements
// with their attributes and one element for every `perElement` attributes.
int64_t largestAccepted(int64_t perElement)
{
    const int64_t room = savedstate::maxNames - 7;
    return perElement == 0 ? room - 1 : room - (room + perElement) / (perElement + 1);
}

void attributeSizes(benchmark::internal::Benchmark* b)
{
    for (const int64_t perElement : {0, 1000, 2})
        b->Args({largestAccepted(perElement), perElement});
    for (const int64_t count : {10'000, 100'000, 250'000})
        b->Args({count, 0})->Args({count, 2});
    b->ArgNames({"attributes", "per_element"});
}

// Each reference counts 4 bytes towards the value's cost: 4 MB with 16
// references is at the bound.
void valueSizes(benchmark::internal::Benchmark* b)
{
    b->Args({4'000'000, 16})
        ->Args({4'000'000, 64})
        ->Args({1'000'000, 20'000})
        ->Args({4'000'000, 200'000})
        ->ArgNames({"bytes", "references"});
}

// The most pieces a block takes (besides the root, one parameter with its two
// attributes and the element around them), and many more.
void pieceSizes(benchmark::internal::Benchmark* b)
{
    const int64_t most = savedstate::maxNames - 5;
    b->Args({4'000'000, most})
        ->Args({4'000'000, 1})
        ->Args({4'000'000, 600'000})
        ->Args({16'000'000, 2'400'000})
        ->ArgNames({"bytes", "pieces"});
}

// 4,096 escapes in one value is the most the bound lets through; spread over
// values, the escapes per value times the values' bytes add up.
void escapeSizes(benchmark::internal::Benchmark* b)
{
    b->Args({65, 1})->Args({4096, 1})->Args({1024, 16})->Args({1024, 17})->Args({100'000, 1});
    b->ArgNames({"characters", "values"});
}

void timed(benchmark::internal::Benchmark* b)
{
    b->UseManualTime()->Unit(benchmark::kMillisecond);
}
} // namespace

BENCHMARK(restoreForeignAttributes)->Apply(attributeSizes)->Apply(timed);
BENCHMARK(saveForeignAttributes)->Apply(attributeSizes)->Apply(timed);
BENCHMARK(restoreReferencesInOneValue)->Apply(valueSizes)->Apply(timed);
BENCHMARK(saveReferencesInOneValue)->Apply(valueSizes)->Apply(timed);
BENCHMARK(restoreTextPieces)->Apply(pieceSizes)->Apply(timed);
BENCHMARK(saveTextPieces)->Apply(pieceSizes)->Apply(timed);
BENCHMARK(restoreEscapedCharacters)->Apply(escapeSizes)->Apply(timed);
BENCHMARK(saveEscapedCharacters)->Apply(escapeSizes)->Apply(timed);
BENCHMARK(restoreBinaryValue)->Arg(1'000)->Arg(3'000'000)->ArgName("bytes")->Apply(timed);
BENCHMARK(saveBinaryValue)->Arg(1'000)->Arg(3'000'000)->ArgName("bytes")->Apply(timed);
BENCHMARK(restoreInstructionRun)->Arg(20'000)->Arg(800'000)->ArgName("instructions")->Apply(timed);
BENCHMARK(restoreUnderADocumentType)
    ->Args({100'000, 10'000})
    ->ArgNames({"words", "references"})
    ->Apply(timed);
