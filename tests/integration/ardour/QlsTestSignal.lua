ardour {
    ["type"]    = "dsp",
    name        = "QLS Test Signal",
    category    = "Utility",
    license     = "GPL-3.0-or-later",
    author      = "Quillora Loop Scout tests",
    description = [[A stereo test signal that depends on the transport position only, so that a
render can be compared sample by sample with the same function computed by the test.]]
}

function dsp_ioconfig ()
    return { { audio_in = 2, audio_out = 2 } }
end

-- Channel c (0 or 1) at session sample n: the top 16 bits of a multiplicative hash, scaled to
-- [-0.5, 0.5) so that every value is exact in 32-bit float. ArdourSessionTest.cpp computes the same.
local function value (n, c)
    local h = ((n * 2 + c) * 2654435761) % 4294967296
    return ((h >> 16) - 32768) / 65536.0
end

function dsp_run (ins, outs, n_samples)
    local pos = Session:transport_sample ()
    for c = 1, 2 do
        local a = outs[c]:array ()
        for i = 1, n_samples do
            a[i] = value (pos + i - 1, c - 1)
        end
    end
end
