ardour {
	["type"]    = "dsp",
	name        = "kem19 probe signal",
	category    = "Utility",
	license     = "GPL-3.0-or-later",
	author      = "kem19 tests",
	description = [[Stereo test signal fixed to the timeline: a low sweep left, noise right]]
}

-- Every sample is a function of its timeline position alone, so each export
-- of a range gets the same signal however the transport got there.

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

local rate = 48000
local START, LENGTH = 0.25, 2.0 -- seconds: silence first, silence after

function dsp_init (r)
	rate = r
end

local function noise (n)
	-- splitmix64: a stateless hash of the position
	local z = n + 0x9E3779B97F4A7C15
	z = (z ~ (z >> 30)) * 0xBF58476D1CE4E5B9
	z = (z ~ (z >> 27)) * 0x94D049BB133111EB
	z = z ~ (z >> 31)
	return (z >> 11) / 2 ^ 52 - 1
end

local function sweep (t)
	-- 30 Hz to 300 Hz, exponential: the phase is the integral of the frequency
	local k = math.log (10) / LENGTH
	return math.sin (2 * math.pi * 30 * (math.exp (k * t) - 1) / k)
end

function dsp_run (ins, outs, n_samples)
	local left, right = outs[1]:array (), outs[2]:array ()
	local rolling = Session:transport_rolling ()
	local pos = Session:transport_sample ()
	for i = 1, n_samples do
		local n = pos + i - 1
		local t = n / rate - START
		if rolling and t >= 0 and t < LENGTH then
			left[i], right[i] = 0.4 * sweep (t), 0.25 * noise (n)
		else
			left[i], right[i] = 0, 0
		end
	end
end
