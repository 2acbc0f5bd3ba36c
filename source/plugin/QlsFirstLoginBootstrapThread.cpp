#include "QlsFirstLoginBootstrapThread.h"

#include "plugin/QlsContext.h"

QlsFirstLoginBootstrapThread::QlsFirstLoginBootstrapThread (QlsContext& owner)
    : juce::Thread ("QlsStartupThread"),
      context (owner)
{
}

QlsFirstLoginBootstrapThread::~QlsFirstLoginBootstrapThread()
{
    stopThread (5000);
}

void QlsFirstLoginBootstrapThread::firstLoginCompleted()
{
    startThread();
}

void QlsFirstLoginBootstrapThread::run()
{
    auto& api = context.api();
    QlsAccessToken token;

    if (auto* source = api.getTokenSource())
        token = source->getAccessToken();

    const auto criteria = api.getFilterCriteria (token);

    // Whatever came back, even nothing: the choices must match the criteria they refer to.
    context.filterHolder().replaceCriteria (criteria);
}
