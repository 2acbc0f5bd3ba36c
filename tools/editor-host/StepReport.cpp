/*
 * Builds a report page as one string and writes it to disk at the end. writeHtml() goes through
 * the entries in the order they were added: an entry numbered 0 starts a new section, and others
 * become cards inside the current one. Text that comes from the run passes through escaped()
 * first.
 */
#include "StepReport.h"

namespace
{
    juce::String escaped (const juce::String& text)
    {
        // The ampersand must be replaced first; done last, it would turn the "&lt;" made from "<"
        // into "&amp;lt;". Quotes are replaced because the links go into attributes.
        return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;");
    }
}

bool StepReport::writeHtml (const juce::File& page, const juce::String& title, const juce::String& summary) const
{
    juce::String html;
    html << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" << escaped (title) << "</title>\n"
         << "<style>\n"
         << "body { font-family: sans-serif; background: #16161c; color: #ddd; margin: 2em; }\n"
         << "h1 { font-size: 1.4em; } h2 { font-size: 1.1em; margin: 1.6em 0 0.4em; color: #fff; }\n"
         << ".steps { display: flex; flex-wrap: wrap; gap: 1em; }\n"
         << ".step { width: 300px; background: #22222a; border-radius: 6px; padding: 0.6em; font-size: 0.85em; }\n"
         << ".step img { width: 100%; border: 1px solid #333; }\n"
         << ".did { font-family: monospace; color: #fff; word-break: break-word; }\n"
         << ".failed { color: #ff6b6b; font-weight: bold; } .ok { color: #7bd88f; }\n"
         << ".sees, .note { margin-top: 0.3em; color: #bbb; } .time { color: #888; }\n"
         << "</style></head><body>\n"
         << "<h1>" << escaped (title) << "</h1>\n<p>" << escaped (summary) << "</p>\n";

    // True while a "steps" block awaits its closing tag, so that blocks never nest and the last
    // one is closed after the loop.
    bool open = false;
    const auto folder = page.getParentDirectory();

    for (const auto& e : entries)
    {
        if (e.number == 0)
        {
            if (open)
                html << "</div>\n";
            html << "<h2>" << escaped (e.did) << "</h2>\n<div class=\"steps\">\n";
            open = true;
            continue;
        }

        // Steps that come before the first heading still need a block around them.
        if (! open)
        {
            html << "<div class=\"steps\">\n";
            open = true;
        }

        // Anything but exactly "ok" is shown as failed, an empty result included.
        const auto failed = e.result != "ok";
        html << "<div class=\"step\" id=\"step" << e.number << "\">\n"
             << "<div class=\"did\">" << e.number << ". " << escaped (e.did) << "</div>\n"
             << "<div class=\"" << (failed ? "failed" : "ok") << "\">" << escaped (e.result) << " <span class=\"time\">("
             << juce::roundToInt (e.milliseconds) << " ms, at " << juce::String (e.startedAt, 1) << " s)</span></div>\n";

        if (e.note.isNotEmpty())
            html << "<div class=\"note\">" << escaped (e.note) << "</div>\n";

        if (e.sees.isNotEmpty())
            html << "<div class=\"sees\">Sees: " << escaped (e.sees) << "</div>\n";

        for (const auto& picture : e.during)
        {
            const auto link = picture.getRelativePathFrom (folder);
            html << "<div class=\"note\">While it ran:</div><a href=\"" << escaped (link) << "\"><img src=\"" << escaped (link) << "\" alt=\"during step "
                 << e.number << "\"></a>\n";
        }

        // An entry without a screenshot holds a default File, which does not exist, so no broken
        // image is linked.
        if (e.screenshot.existsAsFile())
        {
            // The label is needed only to tell this picture from those taken during the step.
            if (! e.during.isEmpty())
                html << "<div class=\"note\">Afterwards:</div>";

            const auto link = e.screenshot.getRelativePathFrom (folder);
            html << "<a href=\"" << escaped (link) << "\"><img src=\"" << escaped (link) << "\" alt=\"after step " << e.number << "\"></a>\n";
        }

        html << "</div>\n";
    }

    if (open)
        html << "</div>\n";

    html << "</body></html>\n";
    // createDirectory() also succeeds when the folder is already there; if it fails, the write is
    // not tried.
    return page.getParentDirectory().createDirectory() && page.replaceWithText (html);
}
