/*
 * Turns the text of a steps file into EditorStep records, stopping at the first line that does not
 * parse. For each line that is neither blank nor a comment, EditorStep::parse expands environment
 * variables, splits off the verb and hands the rest to parseLine, which returns a reason on
 * failure and an empty string on success. Several verbs take optional parts from the end of the
 * word list: the seconds first, then fixed words or text, and last takeScopedName reads the name
 * and scope. That order matters, because each helper looks at the last words left. Only the form
 * of a step is checked here; nothing is carried out.
 */
#include "EditorStep.h"

namespace
{
    constexpr double defaultWaitSeconds = 10.0;

    bool isNumber (const juce::String& token)
    {
        // The last test demands a digit, so a lone "." is no number. A sign is refused too, which
        // keeps durations from being negative.
        return token.isNotEmpty() && token.containsOnly ("0123456789.") && token.containsAnyOf ("0123456789");
    }

    bool isDecibels (const juce::String& token)
    {
        // Leading minus signs are dropped before the test, so "-60" is checked as "60" and a level
        // without a sign also passes.
        return isNumber (token.trimCharactersAtStart ("-"));
    }

    /** Words of a line; a double-quoted run is one word without its quotes. */
    juce::StringArray tokenise (const juce::String& rest)
    {
        juce::StringArray tokens;
        juce::String current;
        // `any` records that a word has begun even if it has no characters yet, so a pair of
        // quotes with nothing between them still gives an empty word, while repeated blanks give
        // none.
        bool quoted = false, any = false;

        for (auto c : rest)
        {
            if (c == '"')
            {
                // A quote only switches the mode and does not end the word: ab"c d" becomes the
                // single word abc d. A quote left open runs to the end of the line.
                quoted = ! quoted;
                any = true;
            }
            else if (! quoted && (c == ' ' || c == '\t'))
            {
                if (any)
                    tokens.add (current);
                current = {};
                any = false;
            }
            else
            {
                current += juce::String::charToString (c);
                any = true;
            }
        }

        // The last word has no blank after it to close it, so it is added here.
        if (any)
            tokens.add (current);

        return tokens;
    }

    /** Takes a trailing number of seconds off `tokens`, when there is one. */
    void takeSeconds (juce::StringArray& tokens, double& seconds)
    {
        // A positive value set by the caller stays as the default (drag sets 60); the initial 0 of
        // a new step becomes 10.
        seconds = seconds > 0.0 ? seconds : defaultWaitSeconds;

        // At least one word must remain for the name, so in "wait 5" the 5 is the component's name
        // and the limit stays 10 seconds.
        if (tokens.size() > 1 && isNumber (tokens[tokens.size() - 1]))
        {
            seconds = tokens[tokens.size() - 1].getDoubleValue();
            tokens.remove (tokens.size() - 1);
        }
    }

    /** NAME [in row N | in SCOPE]; an unquoted name may have several words. */
    bool takeScopedName (juce::StringArray tokens, EditorStep& step)
    {
        const auto n = tokens.size();

        // "row N" alone: the result row itself.
        if (n == 2 && tokens[0] == "row" && tokens[1].containsOnly ("0123456789"))
        {
            step.scopeRow = tokens[1].getIntValue();
            step.name = {};
            return true;
        }

        // "Play button in row 2" has five words: the last three give scopeRow 2 and are removed,
        // leaving "Play button". The minimum of four words keeps at least one for the name. A
        // quoted name is a single word, so an "in" inside it is not taken for a scope.
        if (n >= 4 && tokens[n - 3] == "in" && tokens[n - 2] == "row" && tokens[n - 1].containsOnly ("0123456789"))
        {
            step.scopeRow = tokens[n - 1].getIntValue();
            tokens.removeRange (n - 3, 3);
        }
        else if (n >= 3 && tokens[n - 2] == "in")
        {
            step.scope = tokens[n - 1];
            tokens.removeRange (n - 2, 2);
        }

        // Words are joined by one space, so an unquoted name loses any wider spacing; quote the
        // name to keep it.
        step.name = tokens.joinIntoString (" ");
        return step.name.isNotEmpty();
    }

    /** Replaces each ${VAR} by the environment's value, so that a script can name a password it
        does not hold. */
    bool expandEnvironment (juce::String& line, juce::String& error)
    {
        for (auto start = line.indexOf ("${"); start >= 0; start = line.indexOf (start, "${"))
        {
            // JUCE's indexOfChar starts at the given index, so a closing brace earlier in the line
            // is not matched.
            const auto end = line.indexOfChar (start, '}');

            if (end < 0)
            {
                error = "an unclosed ${";
                return false;
            }

            const auto variable = line.substring (start + 2, end);
            const auto* value = std::getenv (variable.toRawUTF8());

            // A variable that is set but empty is accepted and replaced by nothing; one that is
            // not set stops the parse.
            if (variable.isEmpty() || value == nullptr)
            {
                error = "the environment variable \"" + variable + "\" is not set";
                return false;
            }

            const auto replacement = juce::String::fromUTF8 (value);
            line = line.replaceSection (start, end + 1 - start, replacement);
            // Continuing after the inserted value means a "${" inside that value is kept as plain
            // text, and the loop cannot expand its own output forever.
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

            // An opening quote without its partner is an error here, unlike in tokenise.
            if (close < 0)
                return false;

            name = rest.substring (1, close);
            remainder = rest.substring (close + 1).trimStart();
        }
        else
        {
            name = rest.upToFirstOccurrenceOf (" ", false, false).trim();
            // JUCE returns an empty string here when there is no space, so a lone word leaves no
            // remainder.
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
            // Without a space, JUCE returns the whole string here, so the test below asks for a
            // space first: "42" alone stays the text to find. "Loop ready 20" splits into "Loop
            // ready" and 20 seconds.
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
            auto tokens = tokenise (rest);
            // takeScopedName also accepts "row N" alone and leaves the name empty. Verbs that need
            // a named component therefore test the name again; wait, wait-gone and wait-text do
            // not, so they can address the row itself.
            return takeScopedName (tokens, step) && step.name.isNotEmpty() ? juce::String() : "click needs a component name (and at most \"in row N\" or \"in NAME\")";
        }

        if (verb == "reopen")
        {
            step.kind = Kind::reopen;
            step.count = rest.getIntValue();
            // An empty rest passes containsOnly but reads as 0, so the lower limit is what refuses
            // it.
            return rest.containsOnly ("0123456789") && step.count >= 1 && step.count <= 1000 ? juce::String() : "reopen needs a number of times from 1 to 1000";
        }

        if (verb == "press")
        {
            // press NAME [in SCOPE]: the system pointer goes down on it and moves a little, as the
            // start of a drag; "release" lets go.
            step.kind = Kind::press;
            auto tokens = tokenise (rest);
            return takeScopedName (tokens, step) && step.name.isNotEmpty() ? juce::String() : "press needs a component name (and at most \"in row N\" or \"in NAME\")";
        }

        if (verb == "hide")
        {
            // hide SECONDS: the window goes off the screen behind JUCE's back for that long, after
            // as long shown for comparison.
            step.kind = Kind::hide;
            step.seconds = rest.getDoubleValue();
            return isNumber (rest) && step.seconds > 0.0 && step.seconds <= 600.0 ? juce::String() : "hide needs a number of seconds (at most 600)";
        }

        if (verb == "release")
        {
            step.kind = Kind::release;
            return rest.isEmpty() ? juce::String() : "release takes nothing more";
        }

        if (verb == "switch")
        {
            // switch NAME [in SCOPE] on|off
            step.kind = Kind::setSwitch;
            auto tokens = tokenise (rest);

            if (tokens.size() < 2 || (tokens[tokens.size() - 1] != "on" && tokens[tokens.size() - 1] != "off"))
                return "switch needs a component name and on or off";

            // The state is taken off before the name is read; otherwise "switch Loop in Panel on"
            // would not have "in" as its second to last word and the scope would be missed.
            step.text = tokens[tokens.size() - 1];
            tokens.remove (tokens.size() - 1);
            return takeScopedName (tokens, step) && step.name.isNotEmpty() ? juce::String() : "switch needs a component name (and at most \"in row N\" or \"in NAME\")";
        }

        if (verb == "choose")
        {
            step.kind = Kind::choose;
            step.name = rest.unquoted();
            return step.name.isEmpty() ? "choose needs the text of a menu item" : juce::String();
        }

        if (verb == "drag")
        {
            // drag NAME [in SCOPE] to drop-target [SECONDS]
            step.kind = Kind::drag;
            // Set before takeSeconds, which keeps a positive value unless the line ends in a
            // number. "drag Clip in row 2 to drop-target 90" gives 90 seconds, then loses "to
            // drop-target", and leaves name "Clip" with scopeRow 2.
            step.seconds = 60.0;
            auto tokens = tokenise (rest);
            takeSeconds (tokens, step.seconds);

            if (tokens.size() < 3 || tokens[tokens.size() - 2] != "to" || tokens[tokens.size() - 1] != "drop-target")
                return "drag needs a component name and \"to drop-target\"";

            tokens.removeRange (tokens.size() - 2, 2);
            return takeScopedName (tokens, step) && step.name.isNotEmpty() ? juce::String() : "drag needs a component name (and at most \"in row N\" or \"in NAME\")";
        }

        if (verb == "wait-sound")
        {
            // wait-sound [SECONDS] [DBFS]
            step.kind = Kind::waitSound;
            auto tokens = tokenise (rest);

            if (tokens.size() > 2 || (tokens.size() >= 1 && ! isNumber (tokens[0])) || (tokens.size() == 2 && ! isDecibels (tokens[1])))
                return "wait-sound takes at most a number of seconds and a level in dBFS (-60)";

            // Words left out keep the step's initial values. A level is stored as linear gain: -60
            // becomes 0.001.
            if (tokens.size() >= 1)
                step.seconds = tokens[0].getDoubleValue();
            if (tokens.size() == 2)
                step.level = juce::Decibels::decibelsToGain (tokens[1].getFloatValue());
            return {};
        }

        if (verb == "wait-text")
        {
            // wait-text NAME [in SCOPE] "TEXT" [SECONDS]
            step.kind = Kind::waitText;
            auto tokens = tokenise (rest);
            takeSeconds (tokens, step.seconds);

            if (tokens.size() < 2 || ! rest.containsChar ('"'))
                return "wait-text needs a component name and the text in double quotes";

            // With the seconds gone, the text is the last word. In wait-text Status in Panel "All
            // done" 20, the limit is 20, the text "All done", the name "Status" and the scope
            // "Panel".
            step.text = tokens[tokens.size() - 1];
            tokens.remove (tokens.size() - 1);
            return takeScopedName (tokens, step) ? juce::String() : "wait-text needs a component name (and at most \"in row N\" or \"in NAME\")";
        }

        if (verb == "type")
        {
            step.kind = Kind::type;
            // The text is whatever follows the name, not split into words, so its inner spaces and
            // quotes are typed as written. It may be empty.
            return takeName (rest, step.name, step.text) ? juce::String() : "type needs a component name and the text";
        }

        if (verb == "wait" || verb == "wait-gone")
        {
            step.kind = verb == "wait" ? Kind::wait : Kind::waitGone;
            auto tokens = tokenise (rest);
            takeSeconds (tokens, step.seconds);
            return takeScopedName (tokens, step) ? juce::String() : verb + " needs a component name, at most \"in row N\" or \"in NAME\" and a number of seconds";
        }

        if (verb == "wait-log")
        {
            step.kind = Kind::waitLog;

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
            // Reading before the count is checked is allowed: a JUCE StringArray gives an empty
            // string for an index out of range, which becomes 0 and is refused below.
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

            // These optionals are tested for holding a value, not for the value itself, so
            // playing=0 or ppq=0 alone is a valid change.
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
                // Without a second word the scale stays at its initial 1.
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
        // Counted before blank lines and comments are skipped, so the number matches the line in
        // the file.
        ++lineNumber;
        auto line = original.trim();

        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        EditorStep step;
        step.lineNumber = lineNumber;
        // Copied before expandEnvironment changes `line`; moving it below would put the variables'
        // values into the written form.
        step.written = line;

        juce::String reason;

        // Expansion comes before the line is split, so spaces and quotes in a value act as if they
        // had been written in the file.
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
            // Steps from earlier lines stay in `steps` after a failure, so the return value must
            // be checked before they are used.
            return false;
        }

        steps.push_back (std::move (step));
    }

    // A file of only blank lines and comments counts as a failure when `steps` came in empty.
    if (steps.empty())
        error = "the steps file holds no step";

    // The result is read from `error`, so the caller must pass it in empty.
    return error.isEmpty();
}
