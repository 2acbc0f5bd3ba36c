#pragma once

#include "ScenarioPlayHead.h"

#include <array>
#include <atomic>

//==============================================================================
/** The editor host's audio device: a thread that prepares the processor once, then calls its
    block callback at the pace of real time, feeding a clip in a loop under a transport that the
    steps change, and keeps what comes out.

    The thread never allocates or locks: transport changes reach it through a lock-free queue and
    the output goes into a buffer allocated up front.
*/
class EditorAudioThread : private juce::Thread
{
public:
    /** Message thread. `input` must hold at least one sample; its channels feed the processor's
        inputs in turn (a mono clip feeds both). */
    EditorAudioThread (juce::AudioProcessor& processor, juce::AudioBuffer<float> input, double sampleRate, int blockSize, double outputSeconds);

    /** Stops the thread. Message thread. */
    ~EditorAudioThread() override;

    /** Message thread. */
    void start();
    void stop();

    /** True once the processor was prepared and blocks are running. Any thread. */
    bool isRunning() const noexcept { return running.load (std::memory_order_acquire); }

    /** Queues a change of the transport for the next block; false when the queue is full (the
        thread is not taking changes). Message thread. */
    bool changeTransport (const ScenarioPlayHead::Event& change);

    /** True once every queued change has reached the transport. Message thread. */
    bool transportIsUpToDate() const noexcept;

    /** What the processor put out, up to the length of the output buffer. Message thread, after
        stop(). */
    juce::AudioBuffer<float> getOutput() const;

private:
    void run() override;
    void applyTransportChanges();
    void processOneBlock();

    juce::AudioProcessor& processor;
    const juce::AudioBuffer<float> input;
    const double sampleRate;
    const int blockSize;

    ScenarioPlayHead transport; // audio thread only, once started
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    int inputPosition = 0;

    juce::AudioBuffer<float> output;
    std::atomic<int> outputLength { 0 };

    // Transport changes from the message thread: a single-producer, single-consumer queue.
    juce::AbstractFifo changes { 32 };
    std::array<ScenarioPlayHead::Event, 32> changeSlots;
    int changesQueued = 0; // message thread only
    std::atomic<int> changesApplied { 0 };

    std::atomic<bool> running { false };

    JUCE_DECLARE_NON_COPYABLE (EditorAudioThread)
};
