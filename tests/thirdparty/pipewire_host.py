#!/usr/bin/python3
"""The shipped PipeWire config on a private headless PipeWire, as a desktop runs it.

A pipewire daemon of the test's own (its own runtime folder, socket name and config
home; the dummy driver; no device, no session manager; LV2_PATH holding only a copy
of the bundle) finds kem19-bass-shaper.conf in its conf.d, as a user's finds it in
~/.config/pipewire/pipewire.conf.d. The sink must be there under its name, with the
file's settings in force. With no session manager to do it, pw-cli gives the streams
their ports and pw-link joins pw-play to the sink and the filter's output to
pw-record. The signal is played twice with a silence between; in that silence pw-cli
sets Boost to 0 on the running filter. The recording must be kem19-render's at the
file's settings up to there and at Boost 0 after it, sample for sample.

usage: pipewire_host.py LV2_BUNDLE KEM19_RENDER CONFIG
"""

import json
import re
import shutil
import signal as signals
import subprocess
import sys
import tempfile
import uuid
from pathlib import Path

import numpy as np

import audio_compare as ac
from xsession import wait_for

RATE = 48000
# A long fixed quantum keeps a loaded machine from missing the dummy driver's deadlines.
QUANTUM = 4096
LEAD_S, BODY_S, GAP_S = 0.25, 1.5, 2.0
# Boost moves in the silence, once the first burst's ringing is far below the tolerance.
CHANGE_AFTER_S = 0.2
CHANGE = ("boostDb", 0.0)
ATTEMPTS = 3
FORMAT = (f"format = {{ mediaType = audio, mediaSubtype = raw, format = F32P, rate = {RATE}, "
          "channels = 2, position = [ FL FR ] }")

# No devices, no session manager, no D-Bus: only what the filter-chain and the clients need.
SERVER_CONF = """context.properties = {{
    core.daemon = true
    core.name = {name}
    support.dbus = false
    default.clock.rate = {rate}
    default.clock.allowed-rates = [ {rate} ]
    default.clock.quantum = {quantum}
    default.clock.min-quantum = {quantum}
    default.clock.max-quantum = {quantum}
}}
context.spa-libs = {{
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}}
context.modules = [
    {{ name = libpipewire-module-rt args = {{ rtportal.enabled = false rtkit.enabled = false }}
       flags = [ ifexists nofail ] }}
    {{ name = libpipewire-module-protocol-native }}
    {{ name = libpipewire-module-metadata }}
    {{ name = libpipewire-module-client-node }}
    {{ name = libpipewire-module-access }}
    {{ name = libpipewire-module-adapter }}
    {{ name = libpipewire-module-link-factory }}
    {{ name = libpipewire-module-spa-node-factory }}
]
context.objects = [
    {{ factory = spa-node-factory
        args = {{ factory.name = support.node.driver node.name = Dummy-Driver
                  node.group = pipewire.dummy priority.driver = 20000 }} }}
]
"""


class PipeWire:
    """A private pipewire daemon with the shipped config in its conf.d, and its clients."""

    def __init__(self, work, bundle, config):
        self.work = work
        self.procs = []
        name = f"kem19-{uuid.uuid4().hex[:12]}"
        lv2 = work / "lv2"
        shutil.copytree(bundle, lv2 / bundle.name)
        home = work / "config" / "pipewire"
        (home / f"{name}.conf.d").mkdir(parents=True)
        (home / f"{name}.conf").write_text(SERVER_CONF.format(name=name, rate=RATE, quantum=QUANTUM))
        shutil.copy(config, home / f"{name}.conf.d" / config.name)
        runtime = work / "run"
        runtime.mkdir(mode=0o700)
        self.name, self.socket = name, runtime / name
        # Nothing of the caller's session: no other server, config or plug-in is reachable.
        self.env = {"PATH": "/usr/bin:/bin", "HOME": str(work), "XDG_CONFIG_HOME": str(work / "config"),
                    "XDG_RUNTIME_DIR": str(runtime), "PIPEWIRE_RUNTIME_DIR": str(runtime),
                    "PIPEWIRE_REMOTE": name, "LV2_PATH": str(lv2)}

    def __enter__(self):
        self.server = self.start("pipewire", "-c", f"{self.name}.conf", log="pipewire.log")
        try:
            for ready, what in [(self.socket.exists, "pipewire's socket"),
                                (self.filter_nodes, "the kem19 filter's nodes")]:
                wait_for(lambda: self.server.poll() is not None or ready(), 60, what)
                if self.server.poll() is not None:
                    raise RuntimeError(f"pipewire exited with {self.server.returncode}")
        except RuntimeError:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    def start(self, *cmd, log):
        proc = subprocess.Popen(cmd, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=(self.work / log).open("w"), stderr=subprocess.STDOUT)
        self.procs.append(proc)
        return proc

    def log(self, name):
        return (self.work / name).read_text(errors="replace")

    def tool(self, *cmd):
        run = subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            raise RuntimeError(f"{' '.join(cmd)} exited with {run.returncode}:\n{run.stdout}{run.stderr}")
        return run.stdout

    def nodes(self):
        return {o["id"]: o["info"] for o in json.loads(self.tool("pw-dump") or "[]")
                if o["type"] == "PipeWire:Interface:Node" and o.get("info")}

    def filter_nodes(self):
        """(sink, output) of the filter-chain: the sink carries kem19's controls, the
        output is the other stream of its link group."""
        nodes = self.nodes()
        sinks = [i for i, n in nodes.items() if "kem19:boostDb" in controls_of(n)]
        if len(sinks) != 1:
            return None
        group = nodes[sinks[0]]["props"].get("node.link-group")
        outputs = [i for i, n in nodes.items() if i != sinks[0] and n["props"].get("node.link-group") == group]
        return (sinks[0], outputs[0]) if len(outputs) == 1 else None

    def node_named(self, name):
        found = [i for i, n in self.nodes().items() if n["props"].get("node.name") == name]
        return found[0] if found else None

    def give_ports(self, node, direction):
        """Ports in dsp mode, one a channel, as a session manager gives a stream."""
        # 0.3.65 gives a stream no ports until its PortConfig names the rate and the channels.
        self.tool("pw-cli", "set-param", str(node), "PortConfig",
                  f"{{ direction = {direction}, mode = dsp, {FORMAT} }}")

    def ports(self, node_name, direction):
        """The node's ports by channel, once it has both."""
        flag = "-o" if direction == "Output" else "-i"
        names = [p for p in self.tool("pw-link", flag).split() if p.startswith(node_name + ":")]
        by_channel = {p.rsplit("_", 1)[-1]: p for p in names}
        return by_channel if set(by_channel) == {"FL", "FR"} else None

    def link(self, out_node, in_node):
        outs, ins = [self.ports(n, d) for n, d in ((out_node, "Output"), (in_node, "Input"))]
        for channel in ("FL", "FR"):
            self.tool("pw-link", outs[channel], ins[channel])

    def client(self, name, direction, cmd):
        """A pw-cat client with its ports, left unscheduled until it is linked."""
        proc = self.start(*cmd[:1], "-P", f"{{ node.name = {name} node.want-driver = false }}", *cmd[1:],
                          log=f"{name}.log")
        wait_for(lambda: proc.poll() is not None or self.node_named(name) is not None, 60, f"{name}'s node")
        if proc.poll() is not None:
            raise RuntimeError(f"{cmd[0]} exited with {proc.returncode}:\n{self.log(name + '.log')}")
        self.give_ports(self.node_named(name), direction)
        wait_for(lambda: self.ports(name, direction), 60, f"{name}'s ports")
        return proc


def controls_of(node):
    """kem19's controls as the filter-chain reports them in the node's Props."""
    found = {}
    for props in node.get("params", {}).get("Props", []):
        flat = props.get("params", [])
        found.update({k: v for k, v in zip(flat[::2], flat[1::2]) if str(k).startswith("kem19:")})
    return found


def shipped_controls(config):
    """The control values the config file sets, by port symbol."""
    block = re.search(r"control\s*=\s*\{([^}]*)\}", config.read_text())
    found = {k: float(v) for k, v in re.findall(r"(\w+)\s*=\s*(-?[\d.]+)", block.group(1) if block else "")}
    strange = set(found) - set(ac.RENDER_FLAGS)
    if strange:
        raise RuntimeError(f"the file sets {sorted(strange)}, which is not among {sorted(ac.RENDER_FLAGS)}")
    return found


class Recording:
    """pw-record's WAV as it is written: the header's sizes are filled in only when it stops."""

    def __init__(self, path):
        self.path, self.data, self.start = path, b"", None

    def frames(self):
        if self.path.exists():
            with self.path.open("rb") as f:
                if self.start is None:
                    at = f.read(4096).find(b"data")
                    self.start = at + 8 if at >= 0 else None
                if self.start is not None:
                    f.seek(self.start + len(self.data))
                    self.data += f.read()
        n = len(self.data) // 8
        return np.frombuffer(self.data[:n * 8], dtype="<f4").reshape(-1, 2)

    def onset(self):
        """The first sounding frame, or None before it."""
        loud = np.flatnonzero(np.abs(self.frames()).max(axis=1) > 1e-4)
        return int(loud[0]) if len(loud) else None


def take(work, bundle, config, source, length):
    """One session: the recording, the frame of the signal by which Boost was seen
    changed, and the live controls before the change."""
    with PipeWire(work, bundle, config) as pw:
        sink, output = pw.filter_nodes()
        nodes = pw.nodes()
        before = controls_of(nodes[sink])
        props = {n: nodes[n]["props"] for n in (sink, output)}
        for node, key, wanted in [(sink, "media.class", "Audio/Sink"), (sink, "node.description", "kem19 bass shaper"),
                                  (output, "node.passive", True)]:
            if props[node].get(key) != wanted:
                raise RuntimeError(f"node {props[node].get('node.name')}: {key} is {props[node].get(key)!r}, "
                                   f"not {wanted!r}")
        names = {n: props[n]["node.name"] for n in (sink, output)}
        pw.give_ports(sink, "Input")
        pw.give_ports(output, "Output")
        wait_for(lambda: pw.ports(names[sink], "Input") and pw.ports(names[output], "Output"), 60, "the filter's ports")

        recorded = work / "recorded.wav"
        record = pw.client("kem19-record", "Input", ["pw-record", "--rate", str(RATE), "--channels", "2",
                                                     "--format", "f32", str(recorded)])
        pw.link(names[output], "kem19-record")
        play = pw.client("kem19-play", "Output", ["pw-play", str(source)])
        pw.link("kem19-play", names[sink])

        rec = Recording(recorded)
        lead = int(LEAD_S * RATE)
        wait_for(lambda: rec.onset() is not None, 60, "the sound in the recording")
        start = rec.onset() - lead
        wait_for(lambda: len(rec.frames()) >= start + lead + int((BODY_S + CHANGE_AFTER_S) * RATE), 60,
                 "the first burst's end in the recording")
        symbol, value = CHANGE
        # By the node's name, as the README tells users to.
        pw.tool("pw-cli", "set-param", names[sink], "Props", f'{{ params = [ "kem19:{symbol}" {value} ] }}')
        wait_for(lambda: controls_of(pw.nodes()[sink]).get(f"kem19:{symbol}") == value, 60, "the new setting")
        changed_at = len(rec.frames()) - start

        wait_for(lambda: len(rec.frames()) >= start + length + QUANTUM, length / RATE + 60, "the whole signal")
        play.wait(timeout=60)
        record.send_signal(signals.SIGINT)  # it completes the WAV header on the way out
        record.wait(timeout=30)
        return ac.read(recorded)[0], changed_at, before


def expectations(work, kem19_render, config):
    """The signal, the file's settings, and what the recording must be: kem19-render's
    at the file's settings for the first burst and at the changed one for the second."""
    source = work / "signal.wav"
    once = ac.test_signal(RATE, lead_s=LEAD_S, body_s=BODY_S, tail_s=GAP_S)
    ac.write(source, np.concatenate([once, once]), RATE)
    x, burst = ac.read(source)[0], len(once)
    shipped = shipped_controls(config)
    before = ac.render(kem19_render, source, work / "before.wav", shipped, "--float")
    after = ac.render(kem19_render, source, work / "after.wav", {**shipped, CHANGE[0]: CHANGE[1]}, "--float")
    # Otherwise a filter that ignored its settings, or the change, could pass.
    shaped, heard = ac.max_difference(before[:burst], x[:burst]), ac.max_difference(after[burst:], before[burst:])
    print(f"the file's settings: {shipped}, then {CHANGE[0]} = {CHANGE[1]}: kem19-render's first burst "
          f"differs from the input by {shaped:.3g}, its second from the unchanged one by {heard:.3g}")
    if min(shaped, heard) < 0.05:
        raise RuntimeError("the renders hardly differ, so the comparison would prove nothing")
    # The first burst rings out long before the second starts: either render stands for the silence between.
    return source, shipped, np.concatenate([before[:burst], after[burst:]]), burst


def verdict(y, expected, changed_at, burst):
    """None when the recording is right, else (whether to take it again, why not)."""
    lag = ac.lag_of(y, expected)
    if lag < 0 or lag + len(expected) > len(y):
        return True, f"the recording (lag {lag}, {len(y)} frames) missed part of the signal"
    diff = ac.max_difference(y, expected, lag)
    print(f"lag {lag}, Boost changed by frame {changed_at} of the signal (the second burst starts at {burst}): "
          f"max |pipewire - kem19-render| = {diff:.3g}")
    if diff <= ac.TOLERANCE:
        return None
    # Only a late change or a client that missed the dummy driver's deadline excuse a
    # mismatch: pw-record then drops the cycles it missed. kem19 drops nothing.
    if changed_at >= burst + int(LEAD_S * RATE):
        return True, "Boost changed too late, in the second burst"
    heard, sent = ac.sounding_length(y), ac.sounding_length(expected)
    if abs(heard - sent) >= QUANTUM // 2:
        return True, f"the sound lasted {heard} frames, not {sent}: a client missed cycles"
    return False, ac.mismatch(y, expected, lag)


def main():
    bundle, kem19_render, config = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3])
    with tempfile.TemporaryDirectory(prefix="kem19-pipewire-") as tmp:
        work = Path(tmp)
        try:
            source, shipped, expected, burst = expectations(work, kem19_render, config)
        except RuntimeError as e:
            print("FAILED:", e)
            return 1
        for attempt in range(1, ATTEMPTS + 1):
            session = work / f"take-{attempt}"
            session.mkdir()
            try:
                y, changed_at, live = take(session, bundle, config, source, len(expected))
            except (RuntimeError, subprocess.TimeoutExpired) as e:
                log = session / "pipewire.log"
                said = log.read_text(errors="replace").splitlines()[-20:] if log.exists() else []
                print("FAILED:", e)
                if said:
                    print("pipewire said:", *said, sep="\n")
                return 1
            wrong = {k: (live.get(f"kem19:{k}"), v) for k, v in shipped.items() if live.get(f"kem19:{k}") != v}
            if wrong:
                print(f"FAILED: the running filter's controls differ from the file's (live, file): {wrong}")
                return 1
            again = verdict(y, expected, changed_at, burst)
            if again is None:
                print("ok")
                return 0
            retry, why = again
            print(why)
            if not retry:
                print("FAILED: the recording is not kem19-render's")
                return 1
            print(f"again (attempt {attempt} of {ATTEMPTS})")
        print(f"FAILED: disturbed in all {ATTEMPTS} attempts")
        return 1


if __name__ == "__main__":
    sys.exit(main())
