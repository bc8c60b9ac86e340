// The editor tests live in a shared library, as the plug-in's code does in its
// module: JUCE's Linux browser runs in a child process that loads the module
// holding JUCE and calls its entry point there, which an executable cannot
// offer. The small program in EditorTestsMain.cpp only calls in here.
#include "XDisplay.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <cstring>

namespace editor_test
{
int printEditorMeasurements();
int openEditorUntilKilled();
int dropEditorsAtOnce(int count, bool afterWindow);
int resizeAfterTheEmbeddingComponentHasGone();
} // namespace editor_test

// With --measure, prints the editor's figures instead of running the tests;
// with --open-until-killed, stands for a host that dies with its editor open;
// with --drop-editors-at-once N at-once|after-window, for a host that makes N
// editors and drops each at once or once its browser's window has arrived;
// with --resize-after-embedding-gone, for a host that closes the editor while
// the embedding component's resize message is on its way.
extern "C" __attribute__((visibility("default"))) int tarnwickEditorTestsMain(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    // Before JUCE looks them up: an editor's window no longer waits for the
    // browser's process, whose toolkit used to create them on a bare X server.
    editor_test::provideWindowManagerAtoms();
    if (argc == 2 && std::strcmp(argv[1], "--measure") == 0)
        return editor_test::printEditorMeasurements();
    if (argc == 2 && std::strcmp(argv[1], "--open-until-killed") == 0)
        return editor_test::openEditorUntilKilled();
    if (argc == 4 && std::strcmp(argv[1], "--drop-editors-at-once") == 0)
        return editor_test::dropEditorsAtOnce(std::atoi(argv[2]),
                                              std::strcmp(argv[3], "after-window") == 0);
    if (argc == 2 && std::strcmp(argv[1], "--resize-after-embedding-gone") == 0)
        return editor_test::resizeAfterTheEmbeddingComponentHasGone();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
