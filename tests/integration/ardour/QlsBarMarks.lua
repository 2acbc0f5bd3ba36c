ardour {
    ["type"]    = "dsp",
    name        = "QLS Bar Marks",
    category    = "Utility",
    license     = "GPL-3.0-or-later",
    author      = "Quillora Loop Scout tests",
    description = [[Marks the first sample of every bar on the right channel, with a value that
tells the bar's number: (bar + 1) / 64 for bar 0, 1, 2, ... of the session; every other sample of
both channels is zero. The bar length in samples is the parameter; the session sets it from the
tempo and metre it gives the session.]]
}

function dsp_ioconfig ()
    return { { audio_in = 2, audio_out = 2 } }
end

function dsp_params ()
    return { { ["type"] = "input", name = "Samples per bar", min = 1, max = 10000000, default = 96000, integer = true } }
end

function dsp_run (ins, outs, n_samples)
    local perBar = math.tointeger (math.floor (CtrlPorts:array ()[1] + 0.5))
    local pos = Session:transport_sample ()
    local left, right = outs[1]:array (), outs[2]:array ()

    for i = 1, n_samples do
        left[i] = 0
        right[i] = 0
    end

    -- The first bar line at or after the block's first sample, then every bar in the block.
    local line = pos + (perBar - pos % perBar) % perBar
    while line < pos + n_samples do
        right[line - pos + 1] = (line // perBar + 1) / 64
        line = line + perBar
    end
end
