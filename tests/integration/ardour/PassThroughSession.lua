-- Ardour session for ArdourSessionTest: a generator bus feeds a stereo track that monitors its
-- input through the plug-in; the transport rolls, then the session's output is exported.
--
--   luasession PassThroughSession.lua <session folder> <export folder> <bpm> <beats per bar> <note value> <seconds> [VST3|LV2]
--
-- Every result is a line starting "QLS-ARDOUR: " for the test to read. Whatever happens, the script
-- ends with close_session(): Ardour aborts when the interpreter quits with a session open.

local sessionFolder, exportFolder = arg[1], arg[2]
local bpm, beatsPerBar, noteValue, seconds = tonumber (arg[3]), tonumber (arg[4]), tonumber (arg[5]), tonumber (arg[6])
-- The plug-in's format: VST3 unless the last argument says LV2.
local pluginType = arg[7] == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
local rate = 48000

local function report (key, value)
    print ("QLS-ARDOUR: " .. key .. "=" .. tostring (value))
end

local function waitUntil (condition)
    for _ = 1, 100 do
        if condition () then return true end
        ARDOUR.LuaAPI.usleep (50000)
    end
    return condition ()
end

local function run ()
    AudioEngine:set_backend ("None (Dummy)", "", "")
    assert (create_session (sessionFolder, "qls", rate), "could not create the session")
    report ("backend", AudioEngine:current_backend_name ())
    report ("rate", Session:nominal_sample_rate ())

    local map = Temporal.TempoMap.write_copy ()
    map:set_tempo (Temporal.Tempo (bpm, bpm, noteValue), Temporal.timepos_t (0))
    map:set_meter (Temporal.Meter (beatsPerBar, noteValue), Temporal.timepos_t (0))
    Temporal.TempoMap.update (map)

    local readBack = Temporal.TempoMap.read ()
    local meter = readBack:meter_at (Temporal.timepos_t (rate))
    report ("tempo", readBack:quarters_per_minute_at (Temporal.timepos_t (rate)))
    report ("meter", meter:divisions_per_bar () .. "/" .. meter:note_value ())

    local track = Session:new_audio_track (2, 2, nil, 1, "Loop Scout", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
    local source = Session:new_audio_route (2, 2, nil, 1, "Signal", ARDOUR.PresentationInfo.Flag.AudioBus, ARDOUR.PresentationInfo.max_order):front ()

    local generator = ARDOUR.LuaAPI.new_luaproc (Session, "QLS Test Signal")
    assert (not generator:isnil (), "the test signal script was not found")
    source:add_processor_by_index (generator, 0, nil, true)

    local plugin = ARDOUR.LuaAPI.new_plugin (Session, "QuilloraLoopScout", pluginType, "")
    assert (not plugin:isnil (), "Ardour does not know the plug-in: was the VST3 bundle scanned and VST3_PATH set, or LV2_PATH set for the LV2 bundle?")
    assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "the plug-in could not be added to the track")

    -- The generator reaches the master bus only through the track's input.
    track:input ():disconnect_all (nil)
    source:output ():disconnect_all (nil)
    for c = 0, 1 do
        assert (source:output ():audio (c):connect (track:input ():audio (c):name ()) == 0, "could not connect the signal to the track")
    end
    track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

    local insert = plugin:to_insert ()
    report ("plugin", insert:plugin (0):name ())
    report ("active", insert:active ())

    -- The insert's timing statistics exist only once it has processed blocks.
    local function processed ()
        return (insert:get_stats (0, 0, 0, 0))
    end

    insert:clear_stats ()
    Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    report ("rolling", waitUntil (function () return Session:transport_rolling () end))
    ARDOUR.LuaAPI.usleep (1000000)
    report ("rolled_samples", Session:transport_sample ())
    report ("processed_while_rolling", processed ())
    Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    waitUntil (function () return not Session:transport_rolling () end)

    local export = Session:simple_export ()
    export:set_name ("render")
    export:set_folder (exportFolder)
    export:set_range (rate, rate * (1 + seconds))
    assert (export:set_preset ("6a0d5a8e-0c1b-4e55-9a43-51a5c0f1d001"), "the float WAV export preset was not found")
    report ("export_start", rate)
    report ("exported", export:run_export ())
    report ("active_after_export", insert:active ())
    -- What Ardour compensates for: a latency of the plug-in's would move the render earlier.
    report ("plugin_latency", insert:signal_latency ())
    report ("track_latency", track:signal_latency ())
    report ("worst_route_latency", Session:worst_route_latency ())
end

local ok, message = pcall (run)
-- The export object refers to the session: it goes while the session is still there.
collectgarbage ()
close_session ()
report ("result", ok and "ok" or ("failed: " .. tostring (message)))
