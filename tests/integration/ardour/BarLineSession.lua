-- Ardour session for the bar-line tests: a bus of bar marks (QlsBarMarks.lua) feeds a stereo track
-- that monitors its input through the host tests' bundle, whose output a second track records.
-- The transport is put mid-bar and rolls until the end sample; the plug-in arms a capture as it
-- starts and previews a loop after it (the environment says where, see QlsHostTestProcessor.h).
--
--   luasession BarLineSession.lua <session folder> <bpm> <beats per bar> <note value> <start sample> <end sample> <plug-in log> [VST3|LV2]
--
-- The transport rolls only once the plug-in's log says the capture is armed, so that a slow start
-- of the plug-in's message thread cannot move the capture to a later bar.
--
-- Every result is a line starting "QLS-ARDOUR: " for the test to read. Whatever happens, the script
-- ends with close_session(): Ardour aborts when the interpreter quits with a session open.

local sessionFolder = arg[1]
local bpm, beatsPerBar, noteValue = tonumber (arg[2]), tonumber (arg[3]), tonumber (arg[4])
local startSample, endSample = math.tointeger (tonumber (arg[5])), math.tointeger (tonumber (arg[6]))
local pluginLog = arg[7]
-- The plug-in's format: VST3 unless the last argument says LV2.
local pluginType = arg[8] == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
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

local function logged (text)
    local file = io.open (pluginLog, "r")
    if file == nil then return false end
    local content = file:read ("a")
    file:close ()
    return content ~= nil and content:find (text, 1, true) ~= nil
end

local function connect (from, to)
    for c = 0, 1 do
        assert (from:output ():audio (c):connect (to:input ():audio (c):name ()) == 0, "could not connect " .. from:name () .. " to " .. to:name ())
    end
end

local function run ()
    AudioEngine:set_backend ("None (Dummy)", "", "")
    assert (create_session (sessionFolder, "qls", rate), "could not create the session")
    report ("rate", Session:nominal_sample_rate ())

    -- Recordings as 32-bit float WAV, so that they hold exactly what the plug-in put out.
    Session:cfg ():set_native_file_data_format (ARDOUR.SampleFormat.Float)
    Session:cfg ():set_native_file_header_format (ARDOUR.HeaderFormat.WAVE)

    local map = Temporal.TempoMap.write_copy ()
    map:set_tempo (Temporal.Tempo (bpm, bpm, noteValue), Temporal.timepos_t (0))
    map:set_meter (Temporal.Meter (beatsPerBar, noteValue), Temporal.timepos_t (0))
    Temporal.TempoMap.update (map)

    local readBack = Temporal.TempoMap.read ()
    local meter = readBack:meter_at (Temporal.timepos_t (rate))
    report ("tempo", readBack:quarters_per_minute_at (Temporal.timepos_t (rate)))
    report ("meter", meter:divisions_per_bar () .. "/" .. meter:note_value ())
    local samplesPerBar = math.tointeger (math.floor (rate * 60 / bpm * beatsPerBar + 0.5))
    report ("samples_per_bar", samplesPerBar)

    local track = Session:new_audio_track (2, 2, nil, 1, "Loop Scout", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
    local recorder = Session:new_audio_track (2, 2, nil, 1, "Output", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
    local source = Session:new_audio_route (2, 2, nil, 1, "Bars", ARDOUR.PresentationInfo.Flag.AudioBus, ARDOUR.PresentationInfo.max_order):front ()

    local marks = ARDOUR.LuaAPI.new_luaproc (Session, "QLS Bar Marks")
    assert (not marks:isnil (), "the bar marks script was not found")
    source:add_processor_by_index (marks, 0, nil, true)
    assert (ARDOUR.LuaAPI.set_processor_param (marks, 0, samplesPerBar), "could not set the bar length")

    local plugin = ARDOUR.LuaAPI.new_plugin (Session, "QuilloraLoopScout", pluginType, "")
    assert (not plugin:isnil (), "Ardour does not know the plug-in: was the VST3 bundle scanned and VST3_PATH set, or LV2_PATH set for the LV2 bundle?")
    assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "the plug-in could not be added to the track")
    report ("plugin", plugin:to_insert ():plugin (0):name ())

    -- The marks reach the plug-in only through the track's input, and the recorder hears only the
    -- plug-in's track.
    track:input ():disconnect_all (nil)
    recorder:input ():disconnect_all (nil)
    source:output ():disconnect_all (nil)
    connect (source, track)
    connect (track, recorder)
    track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

    Session:request_locate (startSample, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
    report ("located", waitUntil (function () return Session:transport_sample () == startSample end))

    recorder:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
    Session:maybe_enable_record (false)
    report ("record_enabled", waitUntil (function () return recorder:rec_enable_control ():get_value () > 0 end))

    report ("armed_before_roll", waitUntil (function () return logged ("Host test: capture armed") end, 200))
    Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    report ("rolling", waitUntil (function () return Session:transport_rolling () end))
    local seconds = (endSample - startSample) / rate
    report ("reached_end", waitUntil (function () return Session:transport_sample () >= endSample end, math.floor (seconds * 20 * 3) + 100))
    report ("stopped_at", Session:transport_sample ())
    Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    waitUntil (function () return not Session:transport_rolling () end)
    Session:disable_record (false, false)

    -- The recorded take (one mono file per channel in the session's audio files): where on the
    -- timeline it begins.
    local regions = recorder:playlist ():region_list ()
    report ("recorded_regions", regions:size ())
    for region in regions:iter () do
        report ("recorded_position", region:position ():samples ())
        report ("recorded_length", region:length ():samples ())
    end
end

local ok, message = pcall (run)
collectgarbage ()
close_session ()
report ("result", ok and "ok" or ("failed: " .. tostring (message)))
