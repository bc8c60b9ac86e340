/*
 * Behavioural tests for VUMeterAudioProcessor. They check bus-layout rules, identity and
 * parameters, and what prepareToPlay clears. Further tests check audio and MIDI pass-through, dB
 * conversion of sample peaks, and restarts of the loudness measurement driven by the transport.
 * Bypass, reset requests, isolation between instances and extreme input are covered as well. Most
 * tests build a processor with preparedProcessor, drive it block by block with the support
 * helpers, and read results as Published snapshots or through the loudness meter's ringFilled and
 * resetRequested fields. Tests that attach a TestPlayHead detach it with setPlayHead(nullptr)
 * before the test ends.
 */
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace tarnwick::test;
using Set = juce::AudioChannelSet;

namespace
{
// Default rate; feedSine at this rate makes 480-sample blocks, and the loudness meter's 100 ms
// sub-blocks span 4800 samples.
constexpr double rate48k = 48000.0;

std::unique_ptr<VUMeterAudioProcessor> preparedProcessor(double rate = rate48k)
{
    auto p = std::make_unique<VUMeterAudioProcessor>();
    // 512 is only the announced block size; several tests later send blocks of 4800, 7200 or more
    // samples.
    p->prepareToPlay(rate, 512);
    return p;
}

// A processor that has measured `seconds` of sine while the host played.
std::unique_ptr<VUMeterAudioProcessor> playedFor(TestPlayHead& head, double seconds)
{
    // The play head is attached and set to playing before any audio, so the first block already
    // counts as a transport start.
    auto p = preparedProcessor();
    p->setPlayHead(&head);
    head.report = TestPlayHead::Report::playing;
    feedSine(*p, rate48k, seconds);
    return p;
}
} // namespace

// ---------------------------------------------------------------------------
// Bus layouts

struct LayoutCase
{
    const char* name;
    std::optional<Set> input, output; // nothing: the layout lacks the bus
    bool accepted;
};

class BusLayout : public testing::TestWithParam<LayoutCase>
{
};

TEST_P(BusLayout, IsAcceptedOnlyForMatchingMonoOrStereo)
{
    const auto& c = GetParam();
    VUMeterAudioProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    // An empty optional adds no bus at all, unlike Set::disabled(), which adds a bus with no
    // channels.
    if (c.input)
        layout.inputBuses.add(*c.input);
    if (c.output)
        layout.outputBuses.add(*c.output);
    // The rule itself: the framework's own check would refuse a missing bus
    // by the bus count before asking.
    EXPECT_EQ(p.isBusesLayoutSupported(layout), c.accepted);
}

// Only matching mono and matching stereo are accepted; every mismatched, disabled, discrete,
// three-channel or missing bus is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, BusLayout,
    testing::Values(
        LayoutCase{"stereo_stereo", Set::stereo(), Set::stereo(), true},
        LayoutCase{"mono_mono", Set::mono(), Set::mono(), true},
        LayoutCase{"mono_stereo", Set::mono(), Set::stereo(), false},
        LayoutCase{"stereo_mono", Set::stereo(), Set::mono(), false},
        LayoutCase{"disabled", Set::disabled(), Set::disabled(), false},
        LayoutCase{"discrete2", Set::discreteChannels(2), Set::discreteChannels(2), false},
        LayoutCase{"lcr", Set::createLCR(), Set::createLCR(), false},
        LayoutCase{"missing_input", std::nullopt, Set::stereo(), false},
        LayoutCase{"missing_output", Set::mono(), std::nullopt, false},
        LayoutCase{"missing_input_disabled_output", std::nullopt, Set::disabled(), false},
        LayoutCase{"missing_both", std::nullopt, std::nullopt, false}),
    CaseName{});

// ---------------------------------------------------------------------------
// Identity, capabilities and parameters

TEST(FreshProcessor, HasItsIdentityBusesAndEmptyValues)
{
    VUMeterAudioProcessor p;
    EXPECT_EQ(p.getName(), "Tarnwick");
    EXPECT_EQ(p.getBusCount(true), 1);
    EXPECT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ(p.getMainBusNumOutputChannels(), 2);

    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(p.hasEditor());
    EXPECT_FALSE(p.supportsDoublePrecisionProcessing());
    EXPECT_EQ(p.getLatencySamples(), 0);
    EXPECT_EQ(p.getBypassParameter(), nullptr);

    // The empty pattern reused by later tests: VU at 0, peaks at -100 dBFS, loudness at -300 and
    // range at -1.
    EXPECT_EQ(Published::of(p), (Published{0, 0, -100, -100, -100, -100, -300, -300, -1}));
}

TEST(Programs, OneUnnamedProgramThatNeverChanges)
{
    VUMeterAudioProcessor p;
    EXPECT_EQ(p.getNumPrograms(), 1);
    // Selecting program 3 and renaming program 0 must both be ignored.
    p.setCurrentProgram(3);
    p.changeProgramName(0, "renamed");
    EXPECT_EQ(p.getCurrentProgram(), 0);
    for (int index : {0, 5, -1})
        EXPECT_EQ(p.getProgramName(index), juce::String()) << index;
}

TEST(Parameters, AreReferenceThenTargetWithTheirDefaultsAndFlags)
{
    VUMeterAudioProcessor p;
    const auto& params = p.getParameters();
    // ASSERT, because the casts below index the list at 0 and 1.
    ASSERT_EQ(params.size(), 2);

    // A parameter of another type makes the cast null, and the ASSERT below stops the test.
    auto* reference = dynamic_cast<juce::AudioParameterFloat*>(params[0]);
    auto* target = dynamic_cast<juce::AudioParameterChoice*>(params[1]);
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(target, nullptr);

    EXPECT_EQ(reference->getParameterID(), "reference");
    EXPECT_EQ(reference->getName(100), "Reference");
    EXPECT_EQ(reference->getVersionHint(), 1);
    EXPECT_FLOAT_EQ(reference->get(), -18.0f);
    // The default -18 dB sits one third of the way up the -24 to -6 dB range: (-18 + 24) / 18 =
    // 1/3.
    EXPECT_FLOAT_EQ(params[0]->getValue(), 1.0f / 3.0f);
    EXPECT_TRUE(reference->isAutomatable());
    EXPECT_FALSE(params[0]->isDiscrete());
    EXPECT_EQ(params[0]->getText(params[0]->getValue(), 100), "-18.0");

    EXPECT_EQ(target->getParameterID(), "target");
    EXPECT_EQ(target->getName(100), "Target");
    EXPECT_EQ(target->getVersionHint(), 1);
    EXPECT_EQ(target->getIndex(), 0);
    EXPECT_EQ(target->choices,
              juce::StringArray({"Off", "Streaming -14", "Apple Music -16", "EBU -23"}));
    EXPECT_FALSE(target->isAutomatable());
    EXPECT_TRUE(params[1]->isDiscrete());
    // Four choices give four steps; EBU -23 is the last, so its normalised value is 1.
    EXPECT_EQ(params[1]->getNumSteps(), 4);
    EXPECT_FLOAT_EQ(params[1]->getValueForText("EBU -23"), 1.0f);

    EXPECT_EQ(p.parameters.state.getType().toString(), "Parameters");
    // Without an undo manager, parameter changes are not recorded for undo.
    EXPECT_EQ(p.parameters.undoManager, nullptr);
}

TEST(Parameters, ReferenceSnapsToItsGridAndRange)
{
    VUMeterAudioProcessor p;
    auto* reference = dynamic_cast<juce::AudioParameterFloat*>(p.getParameters()[0]);
    ASSERT_NE(reference, nullptr);

    const struct
    {
        float normalised, expectedDb;
    } cases[] = {{0.0f, -24.0f},
                 {1.0f, -6.0f},
                 {0.5f, -15.0f},
                 // -17.96 dBFS lies between two steps of 0.1 dB.
                 {(24.0f - 17.96f) / 18.0f, -18.0f}};
    // Each case sets a normalised value as a host would and reads back dB; for example, 0.5 maps
    // to -24 + 0.5 * 18 = -15.
    for (const auto& c : cases)
    {
        reference->setValueNotifyingHost(c.normalised);
        EXPECT_NEAR(reference->get(), c.expectedDb, 1e-4f) << c.normalised;
    }
}

// ---------------------------------------------------------------------------
// Preparation

class PreparationRate : public testing::TestWithParam<double>
{
};

TEST_P(PreparationRate, WithoutAUsableRateFallsBackTo44100)
{
    // GetParam is a rate the processor cannot use: zero, negative, NaN or minus infinity.
    auto fallback = preparedProcessor(GetParam());
    auto reference = preparedProcessor(44100.0);
    // 4410 samples is a tenth of a second at the fallback rate.
    EXPECT_EQ(fallback->loudnessMeter.sampleRate, 44100.0);
    EXPECT_EQ(fallback->loudnessMeter.subBlockLength, 4410);

    // The VU time step shows in how far the needle travels over a block.
    process(*fallback, sineBlock(2, 2000, 44100.0));
    process(*reference, sineBlock(2, 2000, 44100.0));
    EXPECT_GT(fallback->vuLevelL.load(), 0.0f);
    // Exact equality with a processor prepared at 44.1 kHz shows the fallback also drives the VU
    // and peak paths, not only the loudness meter.
    EXPECT_EQ(Published::of(*fallback), Published::of(*reference));
}

INSTANTIATE_TEST_SUITE_P(Table, PreparationRate,
                         testing::Values(0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                                         -std::numeric_limits<double>::infinity()));

TEST(Preparation, EmptiesEverythingAfterActivity)
{
    auto p = preparedProcessor();
    feedSine(*p, rate48k, 0.5);
    // ASSERT that half a second of sine left some value non-empty; otherwise the emptying check
    // below would prove nothing.
    ASSERT_NE(Published::of(*p), (Published{0, 0, -100, -100, -100, -100, -300, -300, -1}));

    // A second preparation at another rate and block size must empty every value and re-rate the
    // loudness meter.
    p->prepareToPlay(96000.0, 64);
    EXPECT_EQ(Published::of(*p), (Published{0, 0, -100, -100, -100, -100, -300, -300, -1}));
    EXPECT_EQ(p->loudnessMeter.sampleRate, 96000.0);

    // The detector states are empty too: the same block gives what a fresh
    // processor gives.
    auto fresh = preparedProcessor(96000.0);
    process(*p, sineBlock(2, 300, 96000.0));
    process(*fresh, sineBlock(2, 300, 96000.0));
    // Exact equality with a fresh processor shows that no filter or needle state survived the
    // earlier audio.
    EXPECT_EQ(Published::of(*p), Published::of(*fresh));
}

// ---------------------------------------------------------------------------
// Blocks

TEST(Block, PassesAudioAndMidiThroughUnchanged)
{
    auto p = preparedProcessor();
    auto block = sineBlock(2, 480, rate48k);
    // A NaN sample checks that even non-finite input leaves the buffer untouched; memcmp is used
    // because NaN never compares equal to itself.
    block.setSample(1, 7, std::numeric_limits<float>::quiet_NaN());
    const juce::AudioBuffer<float> original(block);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 3);

    p->processBlock(block, midi);

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(
            std::memcmp(block.getReadPointer(c), original.getReadPointer(c), 480 * sizeof(float)),
            0);
    // The note-on added at sample 3 must still be present.
    EXPECT_EQ(midi.getNumEvents(), 1);
}

struct EmptyBlockCase
{
    const char* name;
    int channels, samples;
};

class EmptyBlock : public testing::TestWithParam<EmptyBlockCase>
{
};

TEST_P(EmptyBlock, ChangesNothingAndKeepsAPendingReset)
{
    TestPlayHead head;
    auto p = playedFor(head, 0.5);
    const auto before = Published::of(*p);
    // Kept so the block after the empty one can show whether the meter restarted.
    const auto ringBefore = p->loudnessMeter.ringFilled;
    p->loudnessMeter.requestReset();

    // Even a transport stop reported with the empty block must go unseen.
    head.report = TestPlayHead::Report::stopped;
    // A zero in either dimension makes the block empty.
    juce::AudioBuffer<float> empty(GetParam().channels, GetParam().samples);
    process(*p, empty);

    EXPECT_EQ(Published::of(*p), before);
    EXPECT_TRUE(p->loudnessMeter.resetRequested.load());

    // Had the empty block been taken as stopped, this would restart the meter.
    head.report = TestPlayHead::Report::playing;
    process(*p, sineBlock(2, 480, rate48k));
    // Playing after playing is no transport start, so the count stays as before, and the pending
    // request is expected to be consumed by this block.
    EXPECT_EQ(p->loudnessMeter.ringFilled, ringBefore);
    EXPECT_FALSE(p->loudnessMeter.resetRequested.load());
    p->setPlayHead(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, EmptyBlock,
                         testing::Values(EmptyBlockCase{"no_samples", 2, 0},
                                         EmptyBlockCase{"no_channels", 0, 480},
                                         EmptyBlockCase{"neither", 0, 0}),
                         CaseName{});

TEST(Block, MonoDrivesBothSidesButLeavesTheRightTruePeakHistory)
{
    auto p = preparedProcessor();
    // Give the right channel a past of silence, then feed a loud mono block.
    process(*p, sineBlock(2, 480, rate48k, 0.0f));
    // A one-channel block at amplitude 0.9, whose values must appear identically on both sides.
    process(*p, sineBlock(1, 480, rate48k, 0.9f));

    const auto mono = Published::of(*p);
    EXPECT_GT(mono.vuL, 0.0f);
    EXPECT_EQ(mono.vuR, mono.vuL);
    EXPECT_EQ(mono.peakR, mono.peakL);
    // Equal here even though the right true-peak detector is not fed the mono samples, as the next
    // block shows.
    EXPECT_EQ(mono.truePeakR, mono.truePeakL);

    // A silent stereo block now shows each side's own history: the left one
    // still rings from the loud samples, the right one was never fed them.
    // The needles move on from identical states.
    process(*p, sineBlock(2, 1, rate48k, 0.0f));
    const auto after = Published::of(*p);
    EXPECT_EQ(after.vuR, after.vuL);
    EXPECT_GT(after.truePeakL, -100.0f);
    // -100 is the floor: the right detector has only ever held the earlier silence.
    EXPECT_EQ(after.truePeakR, -100.0f);
}

struct LevelCase
{
    const char* name;
    float sample;
    float expectedDb;
};

class LevelConversion : public testing::TestWithParam<LevelCase>
{
};

TEST_P(LevelConversion, SamplePeakReadsInDbfsWithAFloorOfMinus100)
{
    auto p = preparedProcessor();
    juce::AudioBuffer<float> block(2, 64);
    block.clear();
    block.setSample(0, 10, GetParam().sample);
    // Negated on the right, so the reading must use the sample's magnitude.
    block.setSample(1, 20, -GetParam().sample);
    process(*p, block);
    // For example, 0.5 gives 20 * log10(0.5) = -6.0206 dB, checked within 1e-4.
    EXPECT_NEAR(p->samplePeakDbL.load(), GetParam().expectedDb, 1e-4f);
    EXPECT_NEAR(p->samplePeakDbR.load(), GetParam().expectedDb, 1e-4f);
}

// The floor is 1e-5, where 20 * log10(1e-5) = -100. Smaller samples read -100: 5e-6 would be about
// -106 dB, and 1e-6 would be -120. 1.01e-5 gives about -99.9136, and an infinite sample must also
// read -100 rather than a non-finite value.
INSTANTIATE_TEST_SUITE_P(
    Table, LevelConversion,
    testing::Values(LevelCase{"full_scale", 1.0f, 0.0f}, LevelCase{"half", 0.5f, -6.0206f},
                    LevelCase{"over", 2.0f, 6.0206f}, LevelCase{"silence", 0.0f, -100.0f},
                    LevelCase{"at_threshold", 0.000001f, -100.0f},
                    LevelCase{"below_minus_100_db", 0.000005f, -100.0f},
                    LevelCase{"just_above_floor", 0.0000101f, -99.9136f},
                    LevelCase{"infinite", std::numeric_limits<float>::infinity(), -100.0f}),
    CaseName{});

// ---------------------------------------------------------------------------
// Transport: a change from stopped to playing restarts the loudness measurement.

struct TransportCase
{
    const char* name;
    // Per block: what the host reports ('p' playing, 's' stopped, 'n' no
    // position, '-' no play head) and whether the meter must restart before it.
    const char* reports;
    // 'R' marks a block after which ringFilled must be exactly 1; any other character marks one
    // after which it must not.
    const char* restarts;
};

class Transport : public testing::TestWithParam<TransportCase>
{
};

TEST_P(Transport, RestartsOnlyWhenPlayingFollowsNotPlaying)
{
    const auto& c = GetParam();
    auto p = preparedProcessor();
    TestPlayHead head;
    // 150 ms blocks: each closes at least one 100 ms sub-block, so the ring
    // holds exactly one slot right after a restart and more otherwise.
    const int blockLength = 7200;
    // A stopped warm-up gives the ring something a restart would wipe.
    process(*p, sineBlock(2, blockLength, rate48k));

    // Both strings are walked in step until the reports string ends, so they must be the same
    // length.
    for (size_t k = 0; c.reports[k] != 0; ++k)
    {
        const char report = c.reports[k];
        // '-' detaches the play head entirely; 'n' keeps it attached but returns no position.
        p->setPlayHead(report == '-' ? nullptr : &head);
        head.report = report == 'p'   ? TestPlayHead::Report::playing
                      : report == 'n' ? TestPlayHead::Report::noPosition
                                      : TestPlayHead::Report::stopped;
        process(*p, sineBlock(2, blockLength, rate48k));
        const bool restarted = p->loudnessMeter.ringFilled == 1;
        EXPECT_EQ(restarted, c.restarts[k] == 'R') << "block " << k << " of " << c.reports;
    }
    p->setPlayHead(nullptr);
}

// For example, pnp: the warm-up ran with no play head, so the first playing block restarts. The
// no-position block counts as not playing, so the next playing block restarts again.
INSTANTIATE_TEST_SUITE_P(
    Table, Transport,
    testing::Values(TransportCase{"start", "sp", ".R"},
                    TransportCase{"first_block_after_preparation", "p", "R"},
                    TransportCase{"keeps_playing", "ppp", "R.."},
                    TransportCase{"stop_then_start", "pssp", "R..R"},
                    TransportCase{"no_position_counts_as_stopped", "pnp", "R.R"},
                    TransportCase{"no_play_head_counts_as_stopped", "p-p", "R.R"},
                    TransportCase{"never_plays", "s-ns", "...."}),
    CaseName{});

TEST(Transport, IntegratedAndRangeRestartAtTheFirstPlayingBlockAfterAStop)
{
    // Played, stopped, then played again with other audio: from the start on,
    // the loudness values are those of a processor that heard only the new take.
    TestPlayHead head;
    auto replayed = preparedProcessor();
    auto fresh = preparedProcessor();
    replayed->setPlayHead(&head);
    fresh->setPlayHead(&head);
    head.report = TestPlayHead::Report::playing;
    feedSine(*replayed, rate48k, 4.0);
    head.report = TestPlayHead::Report::stopped;
    feedSine(*replayed, rate48k, 0.5);
    // A range of at least 0 shows the first take was really measured, not left at the empty -1.
    ASSERT_GE(replayed->loudnessMeter.loudnessRange.load(), 0.0f);

    head.report = TestPlayHead::Report::playing;
    // Forty 100 ms blocks at 440 Hz, with amplitude cycling from 0.05 to 0.11 through k % 7, fed
    // to both processors with the same phase.
    for (int k = 0; k < 40; ++k)
        for (auto* p : {replayed.get(), fresh.get()})
            process(*p, sineBlock(2, 4800, rate48k, 0.05f + 0.01f * static_cast<float>(k % 7),
                                  440.0, int64_t{k} * 4800));
    const auto a = Published::of(*replayed), b = Published::of(*fresh);
    EXPECT_GE(a.range, 0.0f);
    // Exact equality: the earlier 4 s take and the stop left no trace in integrated, range or
    // short-term loudness.
    EXPECT_EQ(a.integrated, b.integrated);
    EXPECT_EQ(a.range, b.range);
    EXPECT_EQ(a.shortTerm, b.shortTerm);
    replayed->setPlayHead(nullptr);
    fresh->setPlayHead(nullptr);
}

TEST(Transport, BypassHoldsEveryPublishedValueAndHidesTheTransport)
{
    TestPlayHead head;
    auto p = playedFor(head, 3.5);
    const auto before = Published::of(*p);
    const auto ring = p->loudnessMeter.ringFilled;

    // The host bypasses: louder audio, a stop and a start, a reset request.
    juce::MidiBuffer midi;
    // A request made before the bypassed blocks must still be pending after them.
    p->loudnessMeter.requestReset();
    for (const auto report : {TestPlayHead::Report::stopped, TestPlayHead::Report::playing})
    {
        head.report = report;
        auto block = sineBlock(2, 4800, rate48k, 0.9f, 440.0);
        // Louder audio, a stop and a start, all bypassed, must leave every published value where
        // it was.
        p->processBlockBypassed(block, midi);
        EXPECT_EQ(Published::of(*p), before);
    }
    EXPECT_TRUE(p->loudnessMeter.resetRequested.load());

    // Resumed while playing, as the last block before the bypass was: no restart.
    p->loudnessMeter.resetRequested.store(false);
    process(*p, sineBlock(2, 480, rate48k));
    // A 480-sample block closes no 4800-sample sub-block, so the count could change only through a
    // restart.
    EXPECT_EQ(p->loudnessMeter.ringFilled, ring);
    p->setPlayHead(nullptr);
}

TEST(Transport, ResetRequestAtTransportStartEqualsTheRestartAlone)
{
    TestPlayHead head;
    auto withRequest = preparedProcessor();
    auto withoutRequest = preparedProcessor();
    for (auto* p : {withRequest.get(), withoutRequest.get()})
    {
        // Four seconds with no play head count as not playing, so the first playing block below is
        // a transport start for both.
        feedSine(*p, rate48k, 4.0);
        p->setPlayHead(&head);
    }
    // Only this processor carries a pending reset into that start.
    withRequest->loudnessMeter.requestReset();

    head.report = TestPlayHead::Report::playing;
    // Fifty 100 ms blocks, five seconds of audio at amplitude 0.25.
    for (int k = 0; k < 50; ++k)
        for (auto* p : {withRequest.get(), withoutRequest.get()})
            process(*p, sineBlock(2, 4800, rate48k, 0.25f, 440.0, int64_t{k} * 4800));

    EXPECT_FALSE(withRequest->loudnessMeter.resetRequested.load());
    EXPECT_EQ(Published::of(*withRequest), Published::of(*withoutRequest));
    // An integrated value above -300 shows two real measurements were compared, not two empty
    // meters.
    EXPECT_GT(withRequest->loudnessMeter.integratedLufs.load(), -300.0f);
    for (auto* p : {withRequest.get(), withoutRequest.get()})
        p->setPlayHead(nullptr);
}

TEST(Instances, ShareNothing)
{
    auto a = preparedProcessor();
    auto b = preparedProcessor();
    feedSine(*a, rate48k, 1.0);
    feedSine(*b, rate48k, 1.0);
    const auto bBefore = Published::of(*b);

    TestPlayHead head;
    head.report = TestPlayHead::Report::playing;
    a->setPlayHead(&head);
    // The reset request and the playing transport apply to a only; b must see neither.
    a->loudnessMeter.requestReset();
    process(*a, sineBlock(2, 480, rate48k, 0.0f));

    EXPECT_FALSE(b->loudnessMeter.resetRequested.load());
    EXPECT_EQ(Published::of(*b), bBefore);
    // Checks that a really changed, so the unchanged b is evidence of isolation.
    EXPECT_NE(Published::of(*a), bBefore);
    a->setPlayHead(nullptr);
}

// ---------------------------------------------------------------------------
// Hostile input: values stay finite, and the meter recovers with the signal.

struct HostileCase
{
    const char* name;
    double rate;
    int samples;
    std::optional<float> value; // written into every sample instead of the test sine
};

class HostileInput : public testing::TestWithParam<HostileCase>
{
};

TEST_P(HostileInput, KeepsEveryPublishedValueFiniteAndRecovers)
{
    const auto& c = GetParam();
    auto p = preparedProcessor(c.rate);
    auto block = sineBlock(2, c.samples, c.rate);
    if (c.value)
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill(block.getWritePointer(ch), *c.value, c.samples);
    process(*p, block);

    auto values = Published::of(*p);
    EXPECT_TRUE(values.allFinite()) << testing::PrintToString(values);
    // VU must not go negative, and no peak may fall below the -100 floor.
    EXPECT_GE(values.vuL, 0.0f);
    EXPECT_GE(values.vuR, 0.0f);
    for (float peak : {values.peakL, values.peakR, values.truePeakL, values.truePeakR})
        EXPECT_GE(peak, -100.0f);

    // A clean signal afterwards is measured again.
    const int recovery = std::max(1, static_cast<int>(c.rate * 3.5));
    // The frequency is capped at a quarter of the rate to stay below Nyquist, for example 0.25 Hz
    // at a 1 Hz rate.
    process(*p, sineBlock(2, recovery, c.rate, 0.5f, std::min(997.0, c.rate / 4.0)));
    values = Published::of(*p);
    EXPECT_TRUE(values.allFinite()) << testing::PrintToString(values);
    EXPECT_GT(values.peakL, -100.0f);
    if (c.rate >= 8000.0) // at a few hertz the needle model cannot follow
    {
        EXPECT_GT(values.vuL, 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileInput,
    testing::Values(
        HostileCase{"nan", 48000.0, 4800, std::numeric_limits<float>::quiet_NaN()},
        HostileCase{"plus_infinity", 48000.0, 4800, std::numeric_limits<float>::infinity()},
        HostileCase{"minus_infinity", 48000.0, 4800, -std::numeric_limits<float>::infinity()},
        HostileCase{"denormal", 48000.0, 4800, std::numeric_limits<float>::denorm_min()},
        HostileCase{"float_max", 48000.0, 4800, std::numeric_limits<float>::max()},
        HostileCase{"very_large_block", 48000.0, 1 << 21, std::nullopt},
        HostileCase{"rate_1_hz", 1.0, 16, std::nullopt},
        HostileCase{"rate_768_khz", 768000.0, 76800, std::nullopt}),
    CaseName{});
