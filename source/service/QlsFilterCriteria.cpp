/*
 * Turns the service's filters reply into named groups of values, and derives the user's starting
 * choices and text fields from them. fromReply checks the reply element by element, hands the
 * wanted groups to decodeGroup and then orders their values with naturalSort. defaultsFor copies
 * the group names with nothing selected, and selectedFields turns later selections into pairs of
 * text. The functions share no state: they work on what they are given and return.
 */
#include "QlsFilterCriteria.h"

using qls::json::Json;

namespace
{
    /** <0, 0 or >0: letters compared ignoring case, digit runs by their numeric value. A total
        order, so sorting is safe whatever the service sends. */
    int compareNaturally (const juce::String& a, const juce::String& b)
    {
        auto p = a.getCharPointer(), q = b.getCharPointer();

        while (! p.isEmpty() && ! q.isEmpty())
        {
            if (p.isDigit() && q.isDigit())
            {
                // Leading zeros are skipped but the last digit stays, so "007" becomes "7" and
                // "000" becomes "0".
                while (*p == '0' && (p + 1).isDigit())
                    ++p;
                while (*q == '0' && (q + 1).isDigit())
                    ++q;

                auto pe = p, qe = q;
                int lp = 0, lq = 0;

                for (; pe.isDigit(); ++pe)
                    ++lp;
                for (; qe.isDigit(); ++qe)
                    ++lq;

                // With leading zeros gone, the longer run is the larger number: "10" beats "9" by
                // length alone. No run is converted to an integer, so a long one cannot overflow.
                if (lp != lq)
                    return lp < lq ? -1 : 1;

                for (; p != pe; ++p, ++q)
                    if (*p != *q)
                        return *p < *q ? -1 : 1;

                continue;
            }

            const auto cp = juce::CharacterFunctions::toLowerCase (*p);
            const auto cq = juce::CharacterFunctions::toLowerCase (*q);

            if (cp != cq)
                return cp < cq ? -1 : 1;

            ++p;
            ++q;
        }

        if (! p.isEmpty() || ! q.isEmpty())
            return p.isEmpty() ? -1 : 1;

        // Texts that tie so far, such as "a01" and "a1" or "Pop" and "pop", are told apart here,
        // so only identical texts compare as 0.
        return a.compare (b);
    }
}

void naturalSort (juce::StringArray& values)
{
    std::stable_sort (values.begin(), values.end(), [] (const juce::String& a, const juce::String& b)
        { return compareNaturally (a, b) < 0; });
}

//==============================================================================
QlsFilterGroup QlsFilterCriteria::decodeGroup (const Json& element)
{
    QlsFilterGroup group;

    if (! element.is_object() || ! element.contains ("values"))
    {
        juce::Logger::writeToLog ("Filter criteria name does not contain criteria values");
        return group;
    }

    // at() throws when "name" is missing; fromReply checks for it beforehand and catches what is
    // thrown here.
    group.name = qls::json::toString (element.at ("name"));
    const auto& values = element.at ("values");

    if (! values.is_array())
    {
        juce::Logger::writeToLog ("Filter criteria name does not contain criteria values array");
        return group;
    }

    for (const auto& v : values)
        group.values.add (qls::json::toString (v));

    return group;
}

QlsFilterCriteria QlsFilterCriteria::fromReply (const Json& reply)
{
    QlsFilterCriteria criteria;

    if (! reply.is_array())
        return criteria;

    try
    {
        // One element without a text name voids the whole reply, even if its group would not be
        // kept: returning {} drops the groups collected so far.
        for (const auto& element : reply)
        {
            if (! element.is_object() || ! element.contains ("name"))
            {
                juce::Logger::writeToLog ("Filter criteria does not contain name attribute.");
                return {};
            }

            if (! element.at ("name").is_string())
            {
                juce::Logger::writeToLog ("Filter criteria name does not contain a suitable value.");
                return {};
            }

            const auto name = qls::json::toString (element.at ("name"));

            if (name == "Mood" || name == "Instrument" || name == "Style")
                criteria.groups.push_back (decodeGroup (element));
        }
    }
    catch (const std::exception&)
    {
        juce::Logger::writeToLog ("Exception during QuilloraApi::getFilterCriteria");
        return {};
    }

    for (auto& group : criteria.groups)
        naturalSort (group.values);

    return criteria;
}

//==============================================================================
QlsFilterChoices QlsFilterChoices::defaultsFor (const QlsFilterCriteria& criteria)
{
    QlsFilterChoices choices;

    for (const auto& group : criteria.groups)
        choices.groups.push_back ({ group.name, {} });

    return choices;
}

juce::StringPairArray QlsFilterChoices::selectedFields() const
{
    // false makes the keys case-sensitive. Choosing "Dark" and "Happy" under "Mood" gives the pair
    // "Mood" and "Dark,Happy".
    juce::StringPairArray fields { false };

    for (const auto& group : groups)
        if (! group.values.isEmpty())
            fields.set (group.name, group.values.joinIntoString (","));

    return fields;
}
