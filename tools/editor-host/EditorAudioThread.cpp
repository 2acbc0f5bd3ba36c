/*
 * Calls an AudioProcessor block by block at the pace of a real device. Each turn of run() takes in
 * queued transport changes, fills the block from the looping clip, has it processed, then records
 * figures about it and appends it to the output. The two threads meet only in a FIFO and in atomic
 * counters: the audio thread writes its data first and raises the counter with release order, so
 * whoever acquires the counter sees finished data. The output is copied out after the thread has
 * stopped.
 */
#include "EditorAudioThread.h"

#include <chrono>
#include <cmath>
#include <thread>

// The block is used for input and output at once, so it has the larger of the two channel counts.
// The records are sized in whole blocks: 1200 s at 48000 Hz in blocks of 512 samples make 112500
// of them.
EditorAudioThread::EditorAudioThread (juce::AudioProcessor& p, juce::AudioBuffer<float> clip, double rate, int samplesPerBlock, double outputSeconds,
    double recordSeconds)
    : juce::Thread ("audio"),
      processor (p),
      input (std::move (clip)),
      sampleRate (rate),
      blockSize (samplesPerBlock),
      transport (rate, 120.0, { 4, 4 }, 0.0, false),
      block (juce::jmax (2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), samplesPerBlock),
      output (juce::jmax (1, p.getTotalNumOutputChannels()), juce::roundToInt (outputSeconds * rate)),
      records ((size_t) juce::jmax (1, juce::roundToInt (recordSeconds * rate / samplesPerBlock)))
{
    jassert (input.getNumSamples() > 0 && input.getNumChannels() > 0);
    midi.ensureSize (256);
    output.clear();
}

EditorAudioThread::~EditorAudioThread()
{
    // The thread uses the members and the processor, so it has to end before any member is
    // destroyed, and the processor must outlive this object.
    stop();
}

void EditorAudioThread::start()
{
    // Set before the thread starts, so that prepareToPlay and the first block already find the
    // play head.
    processor.setPlayHead (&transport);
    startThread (juce::Thread::Priority::highest);
}

void EditorAudioThread::stop()
{
    // The thread ends first; only then is the play head taken away, which would otherwise leave
    // the processor pointing into this object.
    stopThread (5000);
    running = false;
    processor.setPlayHead (nullptr);
}

//==============================================================================
bool EditorAudioThread::changeTransport (const ScenarioPlayHead::Event& change)
{
    {
        // The scope publishes the slot when it is destroyed, so the change must be stored before
        // the inner block closes. A free slot lies in either half of the ring's split range; with
        // the queue full both halves are empty.
        const auto scope = changes.write (1);

        if (scope.blockSize1 + scope.blockSize2 != 1)
            return false;

        changeSlots[(size_t) (scope.blockSize1 == 1 ? scope.startIndex1 : scope.startIndex2)] = change;
    }

    ++changesQueued;
    return true;
}

bool EditorAudioThread::transportIsUpToDate() const noexcept
{
    // Both counts only grow, so they meet once the last queued change is in the transport.
    return changesApplied.load (std::memory_order_acquire) >= changesQueued;
}

void EditorAudioThread::applyTransportChanges()
{
    // Several changes can be waiting for one block. They apply in order, each on top of the one
    // before, so a tempo change followed by a start keeps both.
    const auto scope = changes.read (changes.getNumReady());

    scope.forEach ([this] (int index)
        {
            const auto& change = changeSlots[(size_t) index];
            const auto now = transport.getPosition();

            // A new transport from the current one with the change applied. ScenarioPlayHead has no
            // setters; rebuilding it in place allocates nothing, and a rebuilt transport counts its
            // samples from bar one at the new tempo, as its own ppq= change does.
            transport = ScenarioPlayHead (sampleRate,
                change.bpm ? *change.bpm : now->getBpm().orFallback (120.0),
                change.signature ? *change.signature : now->getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature {}),
                change.ppq ? *change.ppq : transport.getPpq(),
                change.playing ? *change.playing : now->getIsPlaying());
            changesApplied.fetch_add (1, std::memory_order_release); });
}

void EditorAudioThread::processOneBlock()
{
    applyTransportChanges();

    const auto inputChannels = input.getNumChannels();

    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        auto* out = block.getWritePointer (ch);
        // Channels beyond the clip's last repeat that one: with a mono clip, channel 1 reads
        // min(1, 0) = 0.
        const auto* in = input.getReadPointer (juce::jmin (ch, inputChannels - 1));
        // Every channel starts from the same place; the member moves on only after all are filled.
        auto position = inputPosition;

        for (int i = 0; i < blockSize; ++i)
        {
            out[i] = in[position];
            position = position + 1 < input.getNumSamples() ? position + 1 : 0;
        }
    }

    // Wraps at the clip's end: position 900 with a block of 512 in a clip of 1000 samples goes on
    // at 412.
    inputPosition = (int) (((juce::int64) inputPosition + blockSize) % input.getNumSamples());

    midi.clear();
    transport.beginBlock();
    // Read before endBlock() moves the transport on, so the record tells where the block began.
    const auto position = transport.getPosition();
    processor.processBlock (block, midi);
    transport.endBlock (blockSize);
    recordBlock (position);

    // The output is kept for as long as its buffer lasts; later blocks still run.
    const auto length = outputLength.load (std::memory_order_relaxed);
    // The last block is cut to the room that is left; after that n is zero and nothing more is
    // copied.
    const auto n = juce::jmin (blockSize, output.getNumSamples() - length);

    if (n > 0)
    {
        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            output.copyFrom (ch, length, block, ch, 0, n);

        outputLength.store (length + n, std::memory_order_release);
    }
}

void EditorAudioThread::recordBlock (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position)
{
    const auto index = blocksRecorded.load (std::memory_order_relaxed);

    // Once the records are full, blocks still run but are no longer noted.
    if (index >= (int) records.size())
        return;

    // The block still holds what went in on channels the processor did not write; the clip is
    // read again at the block's start to see what the plug-in added.
    const auto inputChannels = input.getNumChannels();
    // inputPosition has already moved past this block, so this steps back: (412 - 512 + 1000) %
    // 1000 = 900. The block size is reduced first, which keeps the sum from going negative when a
    // block is longer than the clip.
    const auto start = (int) (((juce::int64) inputPosition - blockSize % input.getNumSamples() + input.getNumSamples()) % input.getNumSamples());
    float peak = 0.0f;

    for (int ch = 0; ch < juce::jmin (2, block.getNumChannels()); ++ch)
    {
        const auto* out = block.getReadPointer (ch);
        const auto* in = input.getReadPointer (juce::jmin (ch, inputChannels - 1));
        auto p = start;

        for (int i = 0; i < blockSize; ++i)
        {
            peak = juce::jmax (peak, std::abs (out[i] - in[p]));
            p = p + 1 < input.getNumSamples() ? p + 1 : 0;
        }
    }

    auto& record = records[(size_t) index];
    record.addedPeak = peak;

    // Without a position the record keeps its default values.
    if (position)
    {
        record.ppq = position->getPpqPosition().orFallback (0.0);
        record.bpm = position->getBpm().orFallback (120.0);
        const auto signature = position->getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature {});
        // Converts to quarter notes: 6/8 gives 6 * 4 / 8 = 3. The lower limit of 1 avoids dividing
        // by zero.
        record.barLengthPpq = signature.numerator * 4.0 / juce::jmax (1, signature.denominator);
        record.playing = position->getIsPlaying();
    }

    blocksRecorded.store (index + 1, std::memory_order_release);
}

void EditorAudioThread::run()
{
    processor.prepareToPlay (sampleRate, blockSize);
    // Set only after prepareToPlay has returned, so a true isRunning() also means the processor is
    // prepared.
    running.store (true, std::memory_order_release);

    using Clock = std::chrono::steady_clock;
    const auto blockDuration = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> ((double) blockSize / sampleRate));
    auto due = Clock::now();

    while (! threadShouldExit())
    {
        processOneBlock();
        // Adding to the due time, instead of sleeping for one block length, keeps processing time
        // from building up as drift. A block of 512 samples at 48000 Hz is due every 10.67 ms;
        // after a small delay the next ones run at once until the pace is regained.
        due += blockDuration;

        // After a stall (a debugger, an overloaded machine) time resumes from now: a burst of
        // blocks to catch up would not be real time either.
        if (Clock::now() - due > std::chrono::milliseconds (250))
            due = Clock::now();
        else
            std::this_thread::sleep_until (due);
    }
}

juce::AudioBuffer<float> EditorAudioThread::getOutput() const
{
    jassert (! isThreadRunning());
    const auto length = outputLength.load (std::memory_order_acquire);
    // Only as long as what was really written, which may be less than the buffer.
    juce::AudioBuffer<float> result (output.getNumChannels(), length);

    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        result.copyFrom (ch, 0, output, ch, 0, length);

    return result;
}
