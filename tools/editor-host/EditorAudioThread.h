#pragma once

#include "ScenarioPlayHead.h"

#include <array>
#include <atomic>
#include <vector>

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
    EditorAudioThread (juce::AudioProcessor& processor, juce::AudioBuffer<float> input, double sampleRate, int blockSize, double outputSeconds,
        double recordSeconds = 1200.0);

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

    /** One block as it went by: what the plug-in added to its input (the peak of output minus
        input over the channels, which is the preview since the plug-in passes its input through)
        and where the host's transport stood at the block's start. */
    struct BlockRecord
    {
        float addedPeak = 0.0f;
        double ppq = 0.0;
        double bpm = 120.0;
        double barLengthPpq = 4.0; // quarter notes per bar
        bool playing = false;
    };

    /** How many blocks were recorded so far; records below that number are complete and stay as
        they are. Any thread. */
    int getNumBlocksRecorded() const noexcept { return blocksRecorded.load (std::memory_order_acquire); }

    /** A recorded block (index below getNumBlocksRecorded()). Any thread. */
    const BlockRecord& getBlockRecord (int index) const noexcept { return records[(size_t) index]; }

    int getBlockSize() const noexcept { return blockSize; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    void run() override;
    void applyTransportChanges();
    void processOneBlock();
    void recordBlock (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position);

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

    // Allocated up front for the whole run; written by the audio thread below blocksRecorded only.
    std::vector<BlockRecord> records;
    std::atomic<int> blocksRecorded { 0 };

    // Transport changes from the message thread: a single-producer, single-consumer queue.
    juce::AbstractFifo changes { 32 };
    std::array<ScenarioPlayHead::Event, 32> changeSlots;
    int changesQueued = 0; // message thread only
    std::atomic<int> changesApplied { 0 };

    std::atomic<bool> running { false };

    JUCE_DECLARE_NON_COPYABLE (EditorAudioThread)
};
