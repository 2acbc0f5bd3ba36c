#pragma once

#include <string>
#include <string_view>

namespace qsv
{

    /** Text from outside (a request line, a database's message) made safe for a log that an
        operator reads on a terminal, one entry a line: control characters (C0 including tab and
        line ends, DEL) and bytes that are not well-formed UTF-8 become "\xHH", C1 controls
        (which terminals also take as escape sequences) "\u0080".."\u009f"; other UTF-8 stays.
        With `escapeBackslash` a backslash becomes "\\", so that an escaped byte cannot pass
        for one sent as text; the log's writer, which sees lines escaped already, leaves them.
        Any thread. */
    std::string logSafe (std::string_view text, bool escapeBackslash = true);

} // namespace qsv
