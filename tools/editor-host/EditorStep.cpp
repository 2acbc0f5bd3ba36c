#include "EditorStep.h"

namespace
{
    constexpr double defaultWaitSeconds = 10.0;

    bool isNumber (const juce::String& token)
    {
        return token.isNotEmpty() && token.containsOnly ("0123456789.") && token.containsAnyOf ("0123456789");
    }

    /** Replaces each ${VAR} by the environment's value, so that a script can name a password it
        does not hold. */
    bool expandEnvironment (juce::String& line, juce::String& error)
    {
        for (auto start = line.indexOf ("${"); start >= 0; start = line.indexOf (start, "${"))
        {
            const auto end = line.indexOfChar (start, '}');

            if (end < 0)
            {
                error = "an unclosed ${";
                return false;
            }

            const auto variable = line.substring (start + 2, end);
            const auto* value = std::getenv (variable.toRawUTF8());

            if (variable.isEmpty() || value == nullptr)
            {
                error = "the environment variable \"" + variable + "\" is not set";
                return false;
            }

            const auto replacement = juce::String::fromUTF8 (value);
            line = line.replaceSection (start, end + 1 - start, replacement);
            start += replacement.length();
        }
        return true;
    }

    /** Splits `rest` into a leading name (a word, or a double-quoted run) and what follows. */
    bool takeName (const juce::String& rest, juce::String& name, juce::String& remainder)
    {
        if (rest.startsWithChar ('"'))
        {
            const auto close = rest.indexOfChar (1, '"');

            if (close < 0)
                return false;

            name = rest.substring (1, close);
            remainder = rest.substring (close + 1).trimStart();
        }
        else
        {
            name = rest.upToFirstOccurrenceOf (" ", false, false).trim();
            remainder = rest.fromFirstOccurrenceOf (" ", false, false).trimStart();
        }
        return name.isNotEmpty();
    }

    /** A name (quoted, or every word of the rest) followed by an optional number of seconds. */
    bool takeNameAndSeconds (const juce::String& rest, juce::String& name, double& seconds)
    {
        seconds = defaultWaitSeconds;
        juce::String remainder;

        if (rest.startsWithChar ('"'))
        {
            if (! takeName (rest, name, remainder))
                return false;
        }
        else
        {
            name = rest;
            remainder = rest.fromLastOccurrenceOf (" ", false, false);

            if (rest.containsChar (' ') && isNumber (remainder))
                name = rest.upToLastOccurrenceOf (" ", false, false).trimEnd();
            else
                remainder = {};
        }

        if (remainder.isNotEmpty())
        {
            if (! isNumber (remainder))
                return false;
            seconds = remainder.getDoubleValue();
        }
        return name.isNotEmpty();
    }

    /** Fills `step` from its verb and the rest of its line; returns what is wrong, or nothing. */
    juce::String parseLine (EditorStep& step, const juce::String& verb, const juce::String& rest)
    {
        using Kind = EditorStep::Kind;
        juce::String remainder;

        if (verb == "click")
        {
            step.kind = Kind::click;
            step.name = rest.unquoted();
            return step.name.isEmpty() ? "click needs a component name" : juce::String();
        }

        if (verb == "type")
        {
            step.kind = Kind::type;
            return takeName (rest, step.name, step.text) ? juce::String() : "type needs a component name and the text";
        }

        if (verb == "wait" || verb == "wait-gone" || verb == "wait-log")
        {
            step.kind = verb == "wait" ? Kind::wait : (verb == "wait-gone" ? Kind::waitGone : Kind::waitLog);

            if (! takeNameAndSeconds (rest, step.name, step.seconds))
                return verb + " needs a " + (verb == "wait-log" ? "text" : "component name") + " and at most a number of seconds";
            return {};
        }

        if (verb == "pause")
        {
            step.kind = Kind::pause;
            step.seconds = rest.getDoubleValue();
            return isNumber (rest) ? juce::String() : "pause needs a number of seconds";
        }

        if (verb == "resize")
        {
            step.kind = Kind::resize;
            auto tokens = juce::StringArray::fromTokens (rest, " \t", "");
            tokens.removeEmptyStrings();
            step.width = tokens[0].getIntValue();
            step.height = tokens[1].getIntValue();

            if (tokens.size() != 2 || ! tokens[0].containsOnly ("0123456789") || ! tokens[1].containsOnly ("0123456789") || step.width < 1 || step.height < 1)
                return "resize needs a width and a height in pixels";
            return {};
        }

        if (verb == "transport")
        {
            step.kind = Kind::transport;
            std::vector<ScenarioPlayHead::Event> events;
            juce::String error;

            // The play head's own scenario format, at time zero.
            if (! ScenarioPlayHead::parseScenario ("0 " + rest, events, error))
                return error.fromFirstOccurrenceOf (": ", false, false);

            if (events.size() != 1 || ! (events[0].bpm || events[0].signature || events[0].playing || events[0].ppq))
                return "transport needs at least one of bpm=, sig=, playing=, ppq=";

            if (events[0].signature && (events[0].signature->numerator < 1 || events[0].signature->denominator < 1))
                return "transport's sig= needs two positive numbers";

            step.transport = events[0];
            return {};
        }

        if (verb == "screenshot")
        {
            step.kind = Kind::screenshot;

            if (! takeName (rest, step.name, remainder))
                return "screenshot needs a file name";

            if (remainder.isNotEmpty())
            {
                step.scale = remainder.getFloatValue();

                if (! isNumber (remainder) || step.scale <= 0.0f || step.scale > 8.0f)
                    return "screenshot's scale must be a number above 0 and at most 8";
            }
            return {};
        }

        if (verb == "say")
        {
            step.kind = Kind::say;
            step.text = rest;
            return {};
        }

        return "unknown step \"" + verb + "\"";
    }
}

bool EditorStep::parse (const juce::String& text, std::vector<EditorStep>& steps, juce::String& error)
{
    int lineNumber = 0;

    for (const auto& original : juce::StringArray::fromLines (text))
    {
        ++lineNumber;
        auto line = original.trim();

        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        EditorStep step;
        step.lineNumber = lineNumber;
        step.written = line;

        juce::String reason;

        if (expandEnvironment (line, reason))
        {
            const auto split = line.indexOfAnyOf (" \t");
            const auto verb = split < 0 ? line : line.substring (0, split);
            const auto rest = split < 0 ? juce::String() : line.substring (split + 1).trim();
            reason = parseLine (step, verb, rest);
        }

        if (reason.isNotEmpty())
        {
            error = "steps line " + juce::String (lineNumber) + ": " + reason;
            return false;
        }

        steps.push_back (std::move (step));
    }

    if (steps.empty())
        error = "the steps file holds no step";

    return error.isEmpty();
}
