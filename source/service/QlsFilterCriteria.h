#pragma once

#include "service/QlsJson.h"

#include <vector>

//==============================================================================
/** One filter group: a name ("Mood", "Instrument", "Style") and its values. */
struct QlsFilterGroup
{
    juce::String name;
    juce::StringArray values;
};

/** Sorts case-insensitively with runs of digits compared as numbers ("a2" before "A10"). */
void naturalSort (juce::StringArray& values);

//==============================================================================
/** The filter groups the service offers. received is never set by the decoder: the start-up
    step that stores the criteria decides it. */
struct QlsFilterCriteria
{
    bool received = false;
    std::vector<QlsFilterGroup> groups;

    /** One group element of a filters reply. Throws when a group with values has no text "name"
        or a value that is not text. */
    static QlsFilterGroup decodeGroup (const qls::json::Json& element);

    /** A whole filters reply: only "Mood", "Instrument" and "Style" are kept, in reply order,
        their values naturally sorted. Anything malformed gives an empty result (logged). Never
        throws. Any thread. */
    static QlsFilterCriteria fromReply (const qls::json::Json& reply);
};

//==============================================================================
/** What the user chose in the filter view: the match mode (1 harmony, 2 rhythm, 3 drums) and the
    selected values of each group. */
struct QlsFilterChoices
{
    int matchMode = 1;
    std::vector<QlsFilterGroup> groups;

    /** Match mode 1 and an empty selection for every group of the criteria. */
    static QlsFilterChoices defaultsFor (const QlsFilterCriteria& criteria);

    /** One pair per group with a selection: the group name and its values joined with ",". */
    juce::StringPairArray selectedFields() const;
};
