#include "StretchPoolJob.h"

#include "audio/QlsLoopFileDecoder.h"
#include "audio/QlsRateFoldedStretch.h"
#include "audio/QlsSampleStore.h"
#include "core/QlsAlerts.h"
#include "matching/QlsDragOutFile.h"

StretchPoolJob::StretchPoolJob (Params p)
    : juce::ThreadPoolJob (p.loopId + "fetchAndStretch"),
      params (std::move (p))
{
}

StretchPoolJob::~StretchPoolJob()
{
    // Completions are posted from runJob on the thread that then deletes the job, so this one
    // arrives after them.
    if (params.ended != nullptr)
        juce::MessageManager::callAsync (params.ended);
}

void StretchPoolJob::log (const juce::String& text) const
{
    juce::Logger::writeToLog (text);
}

juce::ThreadPoolJob::JobStatus StretchPoolJob::runJob()
{
    log ("StretchPoolJob::runJob() " + params.loopId);

    // The store checks only its thread's own exit flag, so a cancelled job finishes the download
    // (the file then serves the next drag) and stops right after it.
    const juce::File source { fetchSampleFile (params.loopId, params.owned, params.audioUrl) };
    const SampleFileInUse reading (source);

    if (shouldExit())
    {
        log ("StretchPoolJob::runJob() abort 2");
        return jobHasFinished;
    }

    if (source == juce::File() || ! source.existsAsFile())
    {
        log ("StretchPoolJob::runJob() abort 1");

        if (! params.ahead)
            juce::MessageManager::callAsync ([]
                { qls::showWarningAlert (missingTitle, missingMessage); });

        return jobHasFinished;
    }

    const std::function<bool()> exitRequested = [this]
    { return shouldExit(); };

    const auto decoded = QlsLoopFileDecoder::decode (source, exitRequested);

    if (shouldExit())
    {
        log ("StretchPoolJob::runJob() abort 4");
        return jobHasFinished;
    }

    if (decoded.buffer == nullptr)
    {
        log ("StretchPoolJob::runJob() abort nullbuf");
        // The sample store serves any file at its path as complete: one that is not audio would
        // fail every later preview and drag of this loop, so it goes and the next try downloads.
        source.deleteFile();
        doCallback (false);
        return jobHasFinished;
    }

    // The file is made at the host's rate, so that the host plays it as it is.
    const auto rate = params.targetRate > 0.0 ? params.targetRate : decoded.sampleRate;
    const auto stretched = stretchBufferToRate (*decoded.buffer, decoded.sampleRate, rate, params.sourceBpm,
        params.targetBpm, params.semitones, exitRequested, StretchQuality::dragOut);

    if (shouldExit())
    {
        log ("StretchPoolJob::runJob() abort 6");
        return jobHasFinished;
    }

    if (stretched == nullptr)
    {
        log ("StretchPoolJob::runJob() abort null stretch");
        doCallback (false);
        return jobHasFinished;
    }

    const juce::File target { params.targetFile };

    if (params.targetFile.isEmpty() || ! QlsDragOutFile::isReusableAt (target, rate))
    {
        if (! QlsDragOutFile::write (target, *stretched, rate, params.targetBpm))
        {
            log ("Could not write uncompressed wav file: " + params.targetFile);
            doCallback (false);
            return jobHasFinished;
        }
    }
    else
    {
        // Another preparation of the same file, at this rate, got there first; its file is
        // complete, since files only ever appear at their name by a rename.
        log ("StretchPoolJob::runJob() target existed");
    }

    if (shouldExit())
    {
        log ("StretchPoolJob::runJob() abort 8");
        return jobHasFinished;
    }

    log ("StretchPoolJob::runJob() complete");
    doCallback (true);
    return jobHasFinished;
}

void StretchPoolJob::doCallback (bool ok)
{
    juce::MessageManager::callAsync ([completion = params.completion, file = juce::File (params.targetFile), ok]
        {
            if (completion != nullptr)
                completion (file, ok); });
}
