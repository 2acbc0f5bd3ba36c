ardour {
    ["type"]    = "dsp",
    name        = "QLS Clip Synth",
    category    = "Utility",
    license     = "GPL-3.0-or-later",
    author      = "Quillora Loop Scout tests",
    description = [[A short piece of music in time with the session: a minor progression, one chord
a bar (i-VI-III-VII in A minor), with a bass note and a kick on every beat. It depends on the
transport position only, so a recording of it is the same every time.]]
}

function dsp_ioconfig ()
    return { { audio_in = 2, audio_out = 2 } }
end

function dsp_params ()
    return {
        { ["type"] = "input", name = "Samples per beat", min = 1000, max = 200000, default = 24000, integer = true },
        { ["type"] = "input", name = "Beats per bar", min = 1, max = 12, default = 4, integer = true },
    }
end

local rate = 48000
function dsp_init (r)
    rate = r
end

-- MIDI note numbers of each bar's chord: Am, F, C, G.
local chords = { { 57, 60, 64 }, { 53, 57, 60 }, { 48, 52, 55 }, { 55, 59, 62 } }
local twoPi = 2 * math.pi

local function hz (note)
    return 440 * 2 ^ ((note - 69) / 12)
end

function dsp_run (ins, outs, n_samples)
    local ctrl = CtrlPorts:array ()
    local perBeat = math.floor (ctrl[1])
    local perBar = perBeat * math.floor (ctrl[2])
    local pos = Session:transport_sample ()
    local rolling = Session:transport_rolling ()
    local left, right = outs[1]:array (), outs[2]:array ()

    for i = 1, n_samples do
        local v = 0
        if rolling then
            local n = pos + i - 1
            local chord = chords[(n // perBar) % 4 + 1]
            local t = n / rate
            local inBeat = (n % perBeat) / rate
            for k = 1, 3 do
                v = v + 0.08 * math.sin (twoPi * hz (chord[k]) * t)
            end
            v = v + 0.12 * math.sin (twoPi * hz (chord[1] - 24) * t)
            -- A kick: a falling sine that dies away within the first tenth of the beat.
            if inBeat < 0.12 then
                local env = math.exp (-inBeat * 35)
                v = v + 0.5 * env * math.sin (twoPi * (50 + 90 * math.exp (-inBeat * 40)) * inBeat)
            end
        end
        left[i] = v
        right[i] = v
    end
end
