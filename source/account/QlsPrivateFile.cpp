/*
 * Writes the content to a temporary file beside the target and then moves it into place. The POSIX
 * branch drives the descriptor itself and carries one ok flag through writing, flushing, closing
 * and renaming, while the other branch leaves those steps to juce::TemporaryFile.
 */
#include "QlsPrivateFile.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
# include <cerrno>
# include <cstdio>
# include <fcntl.h>
# include <sys/stat.h>
# include <unistd.h>
#endif

namespace qls
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    bool replaceFilePrivately (const juce::File& target, const juce::MemoryBlock& content)
    {
        const auto folder = target.getParentDirectory();
        // It has to share the target's folder because rename cannot cross file systems.
        const auto temporary = folder.getNonexistentChildFile ("." + target.getFileName() + ".tmp" + juce::String::toHexString (juce::Random().nextInt()), "", false);
        const auto temporaryPath = temporary.getFullPathName();

        // O_EXCL: never write through a file (or link) someone else put there.
        const int fd = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);

        if (fd < 0)
            return false;

        // The umask can remove bits from the mode given to open; this sets exactly owner read and
        // write.
        auto ok = ::fchmod (fd, S_IRUSR | S_IWUSR) == 0;
        auto* bytes = static_cast<const char*> (content.getData());
        size_t left = content.getSize();

        while (ok && left > 0)
        {
            const auto written = ::write (fd, bytes, left);

            if (written < 0 && errno == EINTR)
                continue;

            // A write may take only part of the data: of 100 bytes it may accept 60, and the next
            // pass sends the other 40.
            ok = written > 0;

            if (ok)
            {
                bytes += written;
                left -= (size_t) written;
            }
        }

        // The call stands before "&& ok" here and below so that both still run after an error and
        // the descriptor is closed. Flushing before the rename keeps the target's name off data
        // that has not reached the disk.
        ok = ::fsync (fd) == 0 && ok;
        ok = ::close (fd) == 0 && ok;
        ok = ok && std::rename (temporaryPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;

        if (! ok)
            ::unlink (temporaryPath.toRawUTF8());

        return ok;
    }
#else
    bool replaceFilePrivately (const juce::File& target, const juce::MemoryBlock& content)
    {
        juce::TemporaryFile temporary (target);

        if (! temporary.getFile().replaceWithData (content.getData(), content.getSize()))
            return false;

        return temporary.overwriteTargetFileWithTemporary();
    }
#endif
}
