#include "TestEnvironment.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Whatever a test forgets to redirect lands in a throw-away home, never the user's.
    const qls::test::TempHome home;
    const juce::ScopedJuceInitialiser_GUI juce;

    // Made now, while this is the only thread: on Linux JUCE's desktop forks a child process to
    // ask for the dark-mode setting, and a fork while other threads run can leave the child stuck
    // before its exec under ThreadSanitizer (its allocator lock held by a thread that is gone).
    juce::Desktop::getInstance();
    return RUN_ALL_TESTS();
}
