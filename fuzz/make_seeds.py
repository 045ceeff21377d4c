#!/usr/bin/env python3
"""Writes the fuzz seed corpus: make_seeds.py KEM19_RENDER

corpus/state/: blobs saved by the real processor (through kem19-render) and
variants of them. corpus/engine/: op sequences in EngineFuzz.cpp's input format.
Files named found-* are inputs the fuzzers found; they are kept as they are.
"""
import math
import pathlib
import struct
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
MAGIC = 0x21324356


def saved_blob(render, *options):
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "state.bin"
        subprocess.run([render, *options, "--save-state", str(path)], check=True, capture_output=True)
        return path.read_bytes()


def wrap(xml, length=None, magic=MAGIC, nul=True):
    text = xml.encode("utf-8") if isinstance(xml, str) else xml
    n = len(text) if length is None else length
    return struct.pack("<II", magic, n & 0xFFFFFFFF) + text + (b"\0" if nul else b"")


def xml_of(blob):
    return blob[8:-1].decode("utf-8")


def document(children, root="DunmerePrototypeState", prolog='<?xml version="1.0" encoding="UTF-8"?> '):
    return f"{prolog}<{root}>{children}</{root}>"


def param(pid, value):
    return f'<PARAM id="{pid}" value="{value}"/>'


def all_params(freq="100.0", boost="5.0", out="-4.0", bypass="0.0"):
    return (param("boostDb", boost) + param("bypass", bypass)
            + param("frequencyHz", freq) + param("outputDb", out))


def state_seeds(render):
    default = saved_blob(render)
    edited = saved_blob(render, "--frequency", "97.3", "--boost", "7.77", "--output", "-3.21", "--bypass")
    top = saved_blob(render, "--frequency", "180", "--boost", "10", "--output", "10")
    bottom = saved_blob(render, "--frequency", "60", "--boost", "0", "--output", "-10")
    edited_xml = xml_of(edited)
    deep = "".join(f"<n{i}>" for i in range(60)) + "".join(f"</n{i}>" for i in reversed(range(60)))

    seeds = {
        "default": default,
        "edited": edited,
        "top-of-ranges": top,
        "bottom-of-ranges": bottom,
        "truncated-header": default[:6],
        "truncated-document": default[: len(default) // 2],
        "no-terminating-nul": default[:-1],
        "wrong-magic": b"VC2?" + default[4:],
        "length-huge": struct.pack("<II", MAGIC, 0x7FFFFFFF) + default[8:],
        "length-negative": struct.pack("<II", MAGIC, 0xFFFFFFF0) + default[8:],
        "length-zero": struct.pack("<II", MAGIC, 0) + default[8:],
        "length-cuts-document": struct.pack("<II", MAGIC, 120) + edited[8:],
        "root-lower-case": wrap(edited_xml.replace("DunmerePrototypeState", "dunmereprototypestate")),
        "root-upper-case": wrap(edited_xml.replace("DunmerePrototypeState", "DUNMEREPROTOTYPESTATE")),
        "ids-case-changed": wrap(document(all_params().replace("frequencyHz", "FrequencyHz").replace("boostDb", "BOOSTDB"))),
        "children-lower-case": wrap(document(all_params().replace("PARAM", "param"))),
        "extra-children": wrap(document(all_params() + param("mix", "0.5") + "<PRESET name='x'><PARAM id='boostDb' value='9'/></PRESET>"
                                        + '<PARAM id="frequencyHz" value="150"/><PARAM/>')),
        "one-parameter": wrap(document(param("outputDb", "7.5"))),
        "no-value": wrap(document('<PARAM id="boostDb"/>' + param("frequencyHz", "120"))),
        "empty-root": wrap(document("")),
        "values-not-finite": wrap(document(all_params(freq="nan", boost="inf", out="-inf", bypass="1e999"))),
        "values-out-of-range": wrap(document(all_params(freq="-1e30", boost="1e30", out="-100", bypass="-3"))),
        "values-as-text": wrap(document(all_params(freq="abc", boost="", out=" +5e0 ", bypass="0x1"))),
        "values-denormal": wrap(document(all_params(freq="1e-310", boost="4.9e-324", out="-1e-45", bypass="1e-40"))),
        "entities": wrap(document(all_params(freq="&#49;&#48;0", boost="&#x35;.5", out="-&#51;") + '<PARAM id="x&amp;y&lt;&gt;&quot;&apos;" value="1"/>')),
        "doctype-entities": wrap('<?xml version="1.0"?><!DOCTYPE DunmerePrototypeState [<!ENTITY f "133.3"><!ENTITY b "&f;&f;">]>'
                                 + document(all_params(freq="&f;", boost="&b;"), prolog="")),
        "deep-nesting": wrap(document(all_params() + deep)),
        "comments-cdata-pi": wrap(document("<!-- c -->" + all_params() + "<![CDATA[<PARAM id='boostDb' value='1'/>]]><?pi x?><a/>text")),
        "processing-instruction-then-text": wrap(document(all_params() + "<?pi x?>text")),
        "single-quotes-whitespace": wrap(document("\n\t<PARAM  id = 'boostDb'\n value='3.25' />" + param("bypass", "1"))),
        "utf8-bom-and-text": wrap("\ufeff" + document(all_params(out="\u00bd") + "\u00e9\u4e2d")),
        "invalid-utf8": wrap(b'<?xml version="1.0"?><DunmerePrototypeState><PARAM id="boostDb\xff\xfe" value="2\xc3"/></DunmerePrototypeState>'),
        "unclosed-root": wrap(document(all_params())[:-10]),
        "two-roots": wrap(document(all_params()) + document(param("boostDb", "1"))),
        "repeated-attribute": wrap(document(param("frequencyHz", "120") + '<PARAM id="bypass" value="1" value="0"/>')),
        "unfinished-character-reference": wrap(document(all_params())[: -len("</DunmerePrototypeState>")] + "&#x"),
        "utf8-lead-byte-at-end": wrap(document(all_params()).encode()[: -len("</DunmerePrototypeState>")] + b'<a b="\xf0'),
    }
    return seeds


# EngineFuzz.cpp's input format, op by op.
RATE_48K, RATE_44K1, RATE_96K, RATE_JUST_INSIDE, RATE_JUST_OUTSIDE = 0, 2, 3, 5, 6
RATE_NAN, RATE_HUGE = 13, 16
SPECIAL = {"nan": 0, "inf": 1, "-inf": 2, "dbl_max": 5, "dbl_true_min": 8, "1e300": 10, "flt_max": 13}
SAMPLE_SPECIAL = {"nan": 0, "inf": 1, "-inf": 2, "flt_max": 3, "-flt_max": 4, "flt_min": 7, "denormal": 9, "1e-40": 11}


def u16(v):
    return struct.pack("<H", v)


def spread(x):
    """A parameter value in [-250, 250] as the spread form."""
    return bytes([1]) + u16(round((x + 250.0) / 500.0 * 65535))


def special(name):
    return bytes([0, SPECIAL[name]])


def rawd(x):
    return bytes([2]) + struct.pack("<d", x)


def prepare(rate_index):
    return bytes([0, rate_index])


def reset():
    return bytes([1])


def params(f, boost, out, bypass=False, immediate=True):
    return bytes([2]) + f + boost + out + bytes([int(bypass) | (2 * int(immediate))])


def block(n, channels, stereo=True, null_first=False):
    layout = (1 if stereo else 0) | (0x42 if null_first else 0)
    body = bytes([4, layout]) + u16(n)
    for ch in channels:
        body += ch
    return body


def sine(amplitude=1.0, step=10, sprinkles=()):
    return bytes([1]) + u16(min(65535, round(amplitude * 4096))) + bytes([step]) + sprinkle(sprinkles)


def constant_special(name, sprinkles=()):
    return bytes([0x80 | 2, SAMPLE_SPECIAL[name]]) + sprinkle(sprinkles)


def impulse(amplitude=1.0):
    return bytes([3]) + u16(min(65535, round(amplitude * 4096))) + sprinkle(())


def silence():
    return bytes([4]) + u16(0) + sprinkle(())


def raw_floats(values):
    return bytes([0]) + u16(0) + b"".join(struct.pack("<f", v) for v in values) + sprinkle(())


def sprinkle(points):
    out = bytes([len(points)])
    for at, name in points:
        out += u16(at) + bytes([SAMPLE_SPECIAL[name]])
    return out


def engine_seeds():
    full = params(spread(100.0), spread(10.0), spread(0.0))
    stereo_sine = block(512, [sine(), sine(0.5, 30)])
    return {
        "sine-full-boost": bytes([RATE_48K]) + full + stereo_sine,
        "impulse-decay": bytes([RATE_48K]) + full + block(64, [impulse(), impulse(0.25)]) + block(1024, [silence(), silence()]) * 12,
        "nan-burst-recovers": bytes([RATE_48K]) + full + block(256, [sine(sprinkles=[(10, "nan"), (11, "inf")]), sine()]) + stereo_sine,
        "infinite-input": bytes([RATE_48K]) + full + block(128, [constant_special("inf"), constant_special("-inf")]) + stereo_sine,
        "denormal-input": bytes([RATE_48K]) + full + block(300, [constant_special("denormal"), constant_special("1e-40")]),
        "loud-input": bytes([RATE_48K]) + params(spread(60.0), spread(10.0), spread(-10.0)) + block(64, [sine(15.9, 3), sine(8.0)]),
        "rate-changes": bytes([RATE_48K]) + full + stereo_sine + prepare(RATE_44K1) + stereo_sine + prepare(RATE_JUST_INSIDE)
            + stereo_sine + prepare(RATE_JUST_OUTSIDE) + stereo_sine + prepare(RATE_96K) + stereo_sine,
        "odd-rates": bytes([RATE_NAN]) + full + stereo_sine + prepare(RATE_HUGE) + full + stereo_sine,
        "parameters-not-finite": bytes([RATE_48K]) + params(special("nan"), special("inf"), special("-inf")) + stereo_sine
            + params(special("dbl_max"), special("dbl_true_min"), rawd(-1e308), immediate=False) + stereo_sine,
        "ramps-one-sample-blocks": bytes([RATE_48K]) + params(spread(180.0), spread(10.0), spread(10.0), immediate=False)
            + block(1, [sine(), sine()]) * 20 + params(spread(60.0), spread(0.0), spread(-10.0), immediate=False) + block(1, [sine(), sine()]) * 20,
        "bypass-toggles": bytes([RATE_48K]) + full + stereo_sine + params(spread(100.0), spread(10.0), spread(0.0), bypass=True)
            + stereo_sine + reset() + full + stereo_sine,
        "mono-and-missing-channel": bytes([RATE_48K]) + full + block(200, [sine()], stereo=False)
            + block(200, [sine(), sine()], null_first=True) + block(0, [sine(), sine()]),
        "loudest-float": bytes([RATE_48K]) + params(spread(60.0), spread(0.0), spread(1.0)) + block(4, [raw_floats([3.4028234e38, -3.4028234e38, 1e38, 0.0]), sine()]),
        "raw-samples": bytes([RATE_48K]) + full + block(8, [raw_floats([0.1, -0.2, 1e-39, 3e38, -0.0, 0.5, 1e20, 2.0]),
                                                            raw_floats([1.0] * 8)]),
    }


def write(directory, seeds):
    directory.mkdir(parents=True, exist_ok=True)
    for old in directory.iterdir():
        if not old.name.startswith("found-"):
            old.unlink()
    for name, data in seeds.items():
        (directory / name).write_bytes(data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    write(HERE / "corpus" / "state", state_seeds(sys.argv[1]))
    write(HERE / "corpus" / "engine", engine_seeds())


if __name__ == "__main__":
    main()
