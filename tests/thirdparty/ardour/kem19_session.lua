-- ardour7-lua kem19_session.lua STEP SESSION_DIR EXPORT_DIR SECONDS FORMAT [SETTING or ACTION ...]
--
-- Steps, each in its own process because ardour7-lua may abort once it has exported:
--   dry     new session: a stereo track playing the probe signal, exported
--   create  the same with kem19 (FORMAT: VST3 or LV2) after the signal, settings made,
--           saved, then exported
--   reload  the saved session opened again, the actions done in order, exported
-- A setting is NAME=VALUE, the value as the format's host sets it (VST3 normalised, LV2
-- plain), or NAME@SECONDS=VALUE, an automation point, played back.
-- An action is off or on (Ardour's own switch for kem19, as its user flips it), a
-- setting NAME=VALUE (as a click on kem19's panel sets it), save, or is-off or is-on
-- (the step fails unless Ardour's switch says so). Each is heard by kem19 before the next.
-- Progress goes to stderr so the caller can tell a failed setup from a late abort.

local step, session_dir, export_dir, seconds, format = arg[1], arg[2], arg[3], tonumber (arg[4]), arg[5]
local rate = 48000

local function progress (what)
	io.stderr:write ("kem19-step: " .. what .. "\n")
end

local function kem19_insert (track)
	for i = 0, 16 do
		local p = track:nth_plugin (i)
		if p:isnil () then break end
		if p:display_name () == "kem19" then return p:to_insert () end
	end
	error ("kem19 is not on the track")
end

-- A parameter's index among all ports, and among the control ports alone, which
-- is what set_processor_param counts (an LV2 lists its audio ports first).
local function parameter (insert, name)
	local plugin = insert:plugin (0)
	local n = 0
	for p = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_control (p) then
			if plugin:parameter_label (p) == name then return p, n end
			n = n + 1
		end
	end
	error ("kem19 has no parameter " .. name)
end

-- Ardour hands a control's value to the plug-in when it next runs it: wait out the
-- process cycle under way and one whole cycle more, so no value is overwritten unheard.
local function heard ()
	local engine = Session:engine ()
	assert (engine:running (), "Ardour's engine is not running")
	local target = engine:processed_samples () + 2 * Session:get_block_size ()
	while engine:processed_samples () < target do
		ARDOUR.LuaAPI.usleep (10000)
	end
end

local function new_session ()
	assert (create_session (session_dir, "kem19", rate), "cannot create the session")
	local tracks = Session:new_audio_track (2, 2, nil, 1, "probe", ARDOUR.PresentationInfo.max_order,
	                                        ARDOUR.TrackMode.Normal, false)
	local track = tracks:front ()
	local signal = ARDOUR.LuaAPI.new_luaproc (Session, "kem19 probe signal")
	assert (not signal:isnil (), "the probe signal script is not installed")
	track:add_processor_by_index (signal, 0, nil, true)
	return track
end

local track
if step == "dry" then
	track = new_session ()
elseif step == "create" then
	track = new_session ()
	local proc
	if format == "LV2" then
		proc = ARDOUR.LuaAPI.new_plugin (Session, "https://zorven.audio/plugins/kem19", ARDOUR.PluginType.LV2, "")
	else
		proc = ARDOUR.LuaAPI.new_plugin (Session, "kem19", ARDOUR.PluginType.VST3, "")
	end
	assert (not proc:isnil (), "Ardour does not know the kem19 " .. tostring (format))
	track:add_processor_by_index (proc, 1, nil, true)
	progress ("loaded")
	for i = 6, #arg do
		local name, at, value = arg[i]:match ("^(.-)@(.-)=(.*)$")
		if name then
			local port = parameter (proc:to_insert (), name)
			local control = proc:to_automatable ():automation_control (
				Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, port), false)
			assert (not control:isnil (), name .. " cannot be automated")
			control:alist ():add (Temporal.timepos_t (math.floor (tonumber (at) * rate)), tonumber (value), false, true)
			control:set_automation_state (ARDOUR.AutoState.Play)
		else
			name, value = arg[i]:match ("^(.-)=(.*)$")
			local _, n = parameter (proc:to_insert (), name)
			assert (ARDOUR.LuaAPI.set_processor_param (proc, n, tonumber (value)), "cannot set " .. name)
		end
	end
	-- An engine that runs hands the plug-in its ports before the session is saved.
	ARDOUR.LuaAPI.usleep (200000)
	Session:save_state ("", false, false, false, false, false)
	progress ("saved")
elseif step == "reload" then
	assert (load_session (session_dir, "kem19"), "cannot open the saved session")
	for t in Session:get_tracks ():iter () do track = t end
	local insert = kem19_insert (track)
	progress ("loaded")
	for i = 6, #arg do
		local action = arg[i]
		local name, value = action:match ("^(.-)=(.*)$")
		if action == "off" or action == "on" then
			insert:enable (action == "on")
		elseif name then
			local _, n = parameter (insert, name)
			assert (ARDOUR.LuaAPI.set_plugin_insert_param (insert, n, tonumber (value)), "cannot set " .. name)
		elseif action == "save" then
			Session:save_state ("", false, false, false, false, false)
		elseif action == "is-off" or action == "is-on" then
			-- active () stays true: a plug-in with a switch of its own keeps running.
			local on = insert:enabled ()
			assert (on == (action == "is-on"), "Ardour's switch for kem19 says " .. (on and "on" or "off"))
		else
			error ("unknown action " .. action)
		end
		heard ()
		progress ("done " .. action)
	end
else
	error ("unknown step " .. tostring (step))
end

-- Let parameter changes reach the plug-in before the transport rolls.
ARDOUR.LuaAPI.usleep (200000)
progress ("block " .. Session:get_block_size ())
local export = Session:simple_export ()
export:set_preset ("6d1f1c1e-4b7e-4c39-9a57-8f3b0f6a1e19")
export:set_folder (export_dir)
export:set_name ("kem19-" .. step)
export:set_range (0, math.floor (seconds * rate))
assert (export:check_outputs (), "nothing to export")
progress ("exporting")
assert (export:run_export (), "the export failed")
progress ("exported")
