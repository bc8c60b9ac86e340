#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The parameter tree starts a timer, which wants a message manager to exist.
int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
