#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
namespace qls
{
    /** A notice for the banner. kind 0: a system condition (offline, out of date); kind 1: the
        outcome of the user's own action. */
    struct NotificationData
    {
        juce::String message;
        int kind = 0;
        juce::String actionText;
        juce::String actionUrl;

        /** Equal in all four fields: the banner and the queue show such a notice once. */
        bool operator== (const NotificationData& o) const
        {
            return message == o.message && kind == o.kind && actionText == o.actionText && actionUrl == o.actionUrl;
        }
        bool operator!= (const NotificationData& o) const { return ! operator== (o); }
    };
}
