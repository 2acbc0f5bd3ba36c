-- Prepares the Ardour session that the real-DAW runner opens in Ardour's GUI: the plug-in on a
-- track "Loop Scout" that holds a clip of generated music (QlsClipSynth.lua, recorded here bar by
-- bar), an empty track "Drops" for the drag onto the timeline, and a track "Preview" that
-- records what the plug-in's track puts out (its clip passed through, and the preview mixed in).
--
--   luasession GuiSession.lua <session folder> <bpm> <beats per bar> <note value> <bars> [VST3|LV2]
--
-- Results are lines starting "QLS-ARDOUR: ". The script always ends with close_session().

local sessionFolder = arg[1]
local bpm, beatsPerBar, noteValue = tonumber (arg[2]), tonumber (arg[3]), tonumber (arg[4])
local bars = math.tointeger (tonumber (arg[5]))
local pluginType = arg[6] == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
local rate = 48000

local function report (key, value)
    print ("QLS-ARDOUR: " .. key .. "=" .. tostring (value))
end

local function waitUntil (condition, polls)
    for _ = 1, polls or 100 do
        if condition () then return true end
        ARDOUR.LuaAPI.usleep (50000)
    end
    return condition ()
end

local function connect (from, to)
    for c = 0, 1 do
        assert (from:output ():audio (c):connect (to:input ():audio (c):name ()) == 0, "could not connect " .. from:name () .. " to " .. to:name ())
    end
end

local function run ()
    AudioEngine:set_backend ("None (Dummy)", "", "")
    assert (create_session (sessionFolder, "qls", rate), "could not create the session")
    Session:cfg ():set_native_file_data_format (ARDOUR.SampleFormat.Float)
    Session:cfg ():set_native_file_header_format (ARDOUR.HeaderFormat.WAVE)

    local map = Temporal.TempoMap.write_copy ()
    map:set_tempo (Temporal.Tempo (bpm, bpm, noteValue), Temporal.timepos_t (0))
    map:set_meter (Temporal.Meter (beatsPerBar, noteValue), Temporal.timepos_t (0))
    Temporal.TempoMap.update (map)

    local samplesPerBeat = math.tointeger (math.floor (rate * 60 / bpm * 4 / noteValue + 0.5))
    local samplesPerBar = samplesPerBeat * beatsPerBar
    report ("samples_per_bar", samplesPerBar)

    local track = Session:new_audio_track (2, 2, nil, 1, "Loop Scout", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
    local drops = Session:new_audio_track (2, 2, nil, 1, "Drops", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
    local preview = Session:new_audio_track (2, 2, nil, 1, "Preview", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
    -- The clip comes from a synth on a bus into the plug-in's track. Lua cannot remove a route, so
    -- once the clip is recorded the bus is emptied, cut off and switched off.
    local synthBus = Session:new_audio_route (2, 2, nil, 1, "Synth", ARDOUR.PresentationInfo.Flag.AudioBus, ARDOUR.PresentationInfo.max_order):front ()
    local synth = ARDOUR.LuaAPI.new_luaproc (Session, "QLS Clip Synth")
    assert (not synth:isnil (), "the clip synth script was not found")
    assert (synthBus:add_processor_by_index (synth, 0, nil, true) == 0, "the synth could not be added")
    assert (ARDOUR.LuaAPI.set_processor_param (synth, 0, samplesPerBeat), "could not set the beat length")
    assert (ARDOUR.LuaAPI.set_processor_param (synth, 1, beatsPerBar), "could not set the bar")

    -- Record the clip.
    track:input ():disconnect_all (nil)
    drops:input ():disconnect_all (nil)
    preview:input ():disconnect_all (nil)
    synthBus:input ():disconnect_all (nil)
    synthBus:output ():disconnect_all (nil)
    connect (synthBus, track)
    Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
    waitUntil (function () return Session:transport_sample () == 0 end)
    track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
    Session:maybe_enable_record (false)
    waitUntil (function () return track:rec_enable_control ():get_value () > 0 end)
    Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    waitUntil (function () return Session:transport_rolling () end)
    local endSample = bars * samplesPerBar + rate // 2
    waitUntil (function () return Session:transport_sample () >= endSample end, math.floor (endSample / rate * 20 * 3) + 100)
    Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    waitUntil (function () return not Session:transport_rolling () end)
    Session:disable_record (false, false)
    track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
    report ("clip_regions", track:playlist ():region_list ():size ())
    for region in track:playlist ():region_list ():iter () do
        report ("clip_position", region:position ():samples ())
        report ("clip_length", region:length ():samples ())
    end

    -- The synth goes; the track plays its clip through the plug-in, and "Preview" records what
    -- comes out of it.
    synthBus:output ():disconnect_all (nil)
    synthBus:remove_processor (synth, nil, true)
    synthBus:set_active (false, nil)
    connect (track, preview)
    track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorAuto, PBD.GroupControlDisposition.NoGroup)
    preview:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)

    local plugin = ARDOUR.LuaAPI.new_plugin (Session, "QuilloraLoopScout", pluginType, "")
    assert (not plugin:isnil (), "Ardour does not know the plug-in: was the bundle scanned?")
    assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "the plug-in could not be added to the track")
    report ("plugin", plugin:to_insert ():plugin (0):name ())

    Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
    waitUntil (function () return Session:transport_sample () == 0 end)
    Session:save_state ("", false, false, false, false, false)
end

local ok, message = pcall (run)
collectgarbage ()
close_session ()
report ("result", ok and "ok" or ("failed: " .. tostring (message)))
