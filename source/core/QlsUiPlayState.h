#pragma once

namespace qls
{
    /** What a result row's play button shows. */
    enum class UiPlayState : int
    {
        stopped = 0,
        loading = 1,
        playing = 2
    };
}
