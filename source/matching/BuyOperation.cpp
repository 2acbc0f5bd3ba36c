/*
 * Carries out one loop purchase in two stages: the service call on a pool thread, then the
 * bookkeeping on the message thread. start() queues the job, runJob() fills an Outcome and posts
 * it by value, and apply() writes it to the match entries first and the user record second. The
 * pool stage changes neither of these.
 */
#include "BuyOperation.h"

#include "matching/QlsInstance.h"
#include "matching/QlsLoopEntries.h"

BuyOperation::BuyOperation (QlsInstance& ctx, const juce::String& name, const juce::String& loop, int price, Completion done, std::shared_ptr<QlsMatchData> list)
    : juce::ThreadPoolJob (name),
      context (ctx),
      contextAlive (&ctx),
      loopId (loop),
      points (price),
      completion (std::move (done)),
      shownIn (std::move (list))
{
}

QlsAsyncJobHandle BuyOperation::start (QlsInstance& context, const juce::String& loopId, int points, Completion completion, std::shared_ptr<QlsMatchData> shownIn)
{
    return context.async().addJob (new BuyOperation (context, "purchase thread " + loopId, loopId, points, std::move (completion), std::move (shownIn)), "BuyOperation", true);
}

juce::ThreadPoolJob::JobStatus BuyOperation::runJob()
{
    auto& api = context.api();
    auto* source = api.getTokenSource();
    const auto token = source != nullptr ? source->getAccessToken() : QlsAccessToken {};

    Outcome outcome;

    // Without a usable token no request is sent, and the default Outcome reports a failure with an
    // empty message.
    if (token.isUsable (juce::Time::currentTimeMillis()))
    {
        const auto result = api.purchaseMatch (token, loopId);
        outcome.success = result.success;
        outcome.newAudioUrl = result.success ? result.newAudioUrl : juce::String();
        outcome.message = result.success ? juce::String() : result.message;
    }

    // Captures copies and not this, since the pool may delete the job before the message runs.
    juce::MessageManager::callAsync ([alive = contextAlive, loop = loopId, price = points, outcome, done = completion, list = shownIn]
        {
            auto* ctx = alive.get();

            if (ctx == nullptr)
                return;

            // Runs before the completion, which therefore finds the entries already updated.
            apply (*ctx, loop, price, outcome, list);

            if (done)
                done (outcome.success, outcome.message); });

    return jobHasFinished;
}

void BuyOperation::apply (QlsInstance& context, const juce::String& loopId, int points, const Outcome& outcome, const std::shared_ptr<QlsMatchData>& shownIn)
{
    const auto change = [&] (QlsMatch& match)
    {
        if (outcome.success)
        {
            match.audioUrl = outcome.newAudioUrl;
            match.owned = true;
        }

        // Cleared on failure too, or the entry would stay pending after a refusal.
        match.purchasePending = false;
    };

    qls::forEachLoopEntry (context, loopId, change, shownIn);

    if (! outcome.success)
        return;

    bool refresh = false;
    {
        auto& user = context.userData();
        // Held from get to set, so that no other holder's change is overwritten in between.
        const juce::ScopedLock sl (user.getLock());
        auto record = user.get();

        // At a price of 50, a balance of 80 becomes 30, while a balance of 30 becomes 0 and not
        // -20.
        if (record.availablePoints < points)
        {
            juce::Logger::writeToLog ("Insufficient points despite sale proceeding.");
            record.availablePoints = 0;
        }
        else
        {
            record.availablePoints = juce::jmax (0, record.availablePoints - points);
            refresh = true;
        }

        user.set (record);
    }

    // Called once the user lock is released, so the refresh starts without it.
    if (refresh)
        context.userControl().refreshUserDataAsync();
}
