#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

//==============================================================================
/** A strict reader for the small XML documents kept in the credential file.

    It accepts well-formed XML 1.0 in UTF-8: an optional byte-order mark, processing instructions
    (the declaration among them) and comments around one root element, whose content may nest
    elements, text, comments and CDATA. Document type declarations are refused. It returns the
    root element's attributes with their entity and character references resolved, or nothing for
    any text that is not well-formed. Its work is linear in the input and its nesting is bounded,
    so damaged files of any shape are read quickly. Any thread.
*/
namespace qls::identityxml
{
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    std::optional<Attributes> readRootAttributes (const char* data, std::size_t size);
} // namespace qls::identityxml
