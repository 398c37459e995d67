#!/usr/bin/env python3
"""The peer race's patch for SuperCollider's server: writes the compiled SynthDefs and a binary
OSC score for non-real-time rendering (scsynth -N, block size 16), without the sclang language.

The same work as bench/peer/peer_song.cpp, which describes the patch in full:
  score       the same 24 chords of 12 notes: /s_new of one peerVoice per note at its tick,
              /n_set gate 0 when it is released; the voice frees itself when its envelope
              ends (doneAction 2), as our voice ends when its envelope reaches 2^-16
  peerVoice   UnisonOscillator (4 naive saws)  -> LFSaw (naive, -1..1) with the same phase
                                                  offsets and detune factors; the undetuned
                                                  voices 0 and 2 serve both lanes
              Biquad lowpass, two stages       -> two BLowPass per lane (the same cookbook
                                                  response, rq = 1/Q)
              Biquad high shelf                -> BHiShelf per lane, its slope chosen to give
                                                  our Q, gain 20 log10(A^2) dB
              Adsr (exponential), VoiceOut     -> EnvGen at audio rate: linear attack, then
                                                  curved decay and release segments as long as
                                                  ours take to reach 2^-16, scaled by velocity
  peerFx      channel level 0.25               -> times 0.25
              EchoDelay, ping-pong             -> LocalIn/LocalOut feedback (one block) plus
                                                  DelayL for the rest of the delay, each lane
                                                  reading the other's loop; OnePole with our
                                                  damping as its coefficient; dry/wet mix
              Reverb                           -> FreeVerb2 (eight combs, four allpasses per
                                                  lane), wet only, fed the mono sum times
                                                  level^3; LeakDC with our DC blocker's gain;
                                                  width and mix
Differences: scsynth computes in 32-bit floats, we in doubles; its B* filters recompute their
coefficients only when a control changes, ours every control period; FreeVerb2 scales room and
damping its own way.

usage: peer_scsynth.py OUT_DIR
writes OUT_DIR/peerVoice.scsyndef, OUT_DIR/peerFx.scsyndef and OUT_DIR/peer.osc, the score
(which carries both definitions); render it with
  scsynth -N OUT_DIR/peer.osc _ OUT.wav 44100 WAV float -o 2 -i 0 -z 16 -m 65536 -D 0
"""

import math
import os
import struct
import sys

SAMPLE_RATE = 44100
FRAMES_PER_TICK = 64
TOTAL_FRAMES = 2205056
CHORDS = 24
STEP_TICKS = 1378
HELD_TICKS = 1206
VELOCITY = 96
ROOTS = (45, 41, 48, 43)
THIRDS = (3, 4, 4, 4)
VOICE_BUS = 16  # a private audio bus, above the two outputs

# Our constants, as our nodes use them.
DETUNE_LEFT = 1.0011562349324257  # voices 1 and 3: +2 cents left, -2 cents right
DETUNE_RIGHT = 0.998845100402832
UNISON_GAIN = 0.125


def control_frequency(x):
    """A filter's frequency control as our biquad maps it, in Hz."""
    return min(1.0 / 2.0 ** (10.0 * (1.0 - x)), 0.997650146484375) * SAMPLE_RATE / 2


def adsr_frames(t):
    """An envelope time control in frames."""
    return t**3 * 418381.75 + 1


def exp_stage_frames(t, span):
    """Frames our exponential stage takes to bring `span` down to 2^-16."""
    return math.ceil((16 + math.log2(span)) * adsr_frames(t) / 10)


Q = 2.0 ** (10 * -0.046875)
LOW_CUT = control_frequency(0.6875)
SHELF_FREQ = control_frequency(0.3125)
SHELF_A = 2.0 ** ((0.84375 - 0.75) * 0.5 * 128 / 6)
SHELF_DB = 40 * math.log10(SHELF_A)
# BHiShelf takes the cookbook's shelf slope S as rs = 1/S: alpha = sin(w)/2 sqrt((A + 1/A)(rs - 1)
# + 2); the rs that makes this our sin(w) / (2 Q).
SHELF_RS = 1 + (1 / Q**2 - 2) / (SHELF_A + 1 / SHELF_A)
SUSTAIN = 0.625
ATTACK_S = adsr_frames(0.171875) / SAMPLE_RATE
DECAY_S = exp_stage_frames(0.3125, 1 - SUSTAIN) / SAMPLE_RATE
RELEASE_S = exp_stage_frames(0.28125, SUSTAIN) / SAMPLE_RATE
DECAY_CURVE = -(16 * math.log(2) + math.log(1 - SUSTAIN))
RELEASE_CURVE = -(16 * math.log(2) + math.log(SUSTAIN))

ECHO_FRAMES = 13230 - 1
ECHO_FEEDBACK = 0.4375
ECHO_DAMPING = 0.375
ECHO_MIX = 0.3125
BLOCK = 16

SCALAR, CONTROL, AUDIO = 0, 1, 2
ADD, SUB, MUL = 0, 1, 2  # BinaryOpUGen operators


def pstring(text):
    data = text.encode("ascii")
    return struct.pack(">B", len(data)) + data


class SynthDef:
    """A SynthDef built by hand: unit generators in order, each input a unit output or a
    constant."""

    def __init__(self, name, params):
        self.name = name
        self.params = params  # [(name, default)]
        self.constants = []
        self.ugens = []
        if params:
            self.controls = self.ugen("Control", CONTROL, [], len(params))

    def const(self, value):
        value = struct.unpack(">f", struct.pack(">f", value))[0]
        if value not in self.constants:
            self.constants.append(value)
        return ("c", self.constants.index(value))

    def ugen(self, name, rate, inputs, outputs=1, special=0):
        ins = [x if isinstance(x, tuple) else self.const(x) for x in inputs]
        index = len(self.ugens)
        self.ugens.append((name, rate, ins, outputs, special))
        if outputs == 1:
            return ("u", index, 0)
        return [("u", index, i) for i in range(outputs)]

    def param(self, name):
        return self.controls[[p[0] for p in self.params].index(name)]

    def op(self, operator, a, b, rate=AUDIO):
        return self.ugen("BinaryOpUGen", rate, [a, b], special=operator)

    def encode(self):
        out = pstring(self.name)
        out += struct.pack(">i", len(self.constants))
        out += b"".join(struct.pack(">f", c) for c in self.constants)
        out += struct.pack(">i", len(self.params))
        out += b"".join(struct.pack(">f", d) for _, d in self.params)
        out += struct.pack(">i", len(self.params))
        out += b"".join(pstring(n) + struct.pack(">i", i) for i, (n, _) in enumerate(self.params))
        out += struct.pack(">i", len(self.ugens))
        for name, rate, ins, outputs, special in self.ugens:
            out += pstring(name) + struct.pack(">biih", rate, len(ins), outputs, special)
            for x in ins:
                if x[0] == "c":
                    out += struct.pack(">ii", -1, x[1])
                else:
                    out += struct.pack(">ii", x[1], x[2])
            out += struct.pack(">b", rate) * outputs
        out += struct.pack(">h", 0)  # no variants
        return out


def definition_file(synthdef):
    return b"SCgf" + struct.pack(">ih", 2, 1) + synthdef.encode()


def voice_def():
    d = SynthDef("peerVoice", [("freq", 440.0), ("amp", 0.5), ("gate", 1.0)])
    freq = d.param("freq")
    freq_left = d.op(MUL, freq, DETUNE_LEFT, CONTROL)
    freq_right = d.op(MUL, freq, DETUNE_RIGHT, CONTROL)

    # LFSaw runs from -1 to 1 from its initial phase: our phase offset b x 0.1 is 2 b 0.1 - 1.
    def saw(f, offset):
        return d.ugen("LFSaw", AUDIO, [f, 2 * offset - 1])

    v0, v2 = saw(freq, 0.0), saw(freq, 0.2)
    left = d.ugen("Sum4", AUDIO, [v0, saw(freq_left, 0.1), v2, saw(freq_left, 0.3)])
    right = d.ugen("Sum4", AUDIO, [v0, saw(freq_right, 0.1), v2, saw(freq_right, 0.3)])
    env = d.ugen(
        "EnvGen",
        AUDIO,
        [d.param("gate"), d.param("amp"), 0.0, 1.0, 2.0]  # gate, level scale and bias, time, free
        + [0.0, 3, 2, -99]  # start level, stages, release node, no loop
        + [1.0, ATTACK_S, 1, 0.0]  # linear attack
        + [SUSTAIN, DECAY_S, 5, DECAY_CURVE]
        + [0.0, RELEASE_S, 5, RELEASE_CURVE],
    )
    lanes = []
    for lane in (left, right):
        x = d.op(MUL, lane, UNISON_GAIN)
        for _ in range(2):
            x = d.ugen("BLowPass", AUDIO, [x, LOW_CUT, 1 / Q])
        x = d.ugen("BHiShelf", AUDIO, [x, SHELF_FREQ, SHELF_RS, SHELF_DB])
        lanes.append(d.op(MUL, x, env))
    d.ugen("Out", AUDIO, [float(VOICE_BUS)] + lanes, outputs=0)
    return d


def fx_def():
    d = SynthDef("peerFx", [])
    bus_left, bus_right = d.ugen("In", AUDIO, [float(VOICE_BUS)], outputs=2)
    dry = [d.op(MUL, bus_left, 0.25), d.op(MUL, bus_right, 0.25)]
    # The loop value comes back one block late through LocalIn; the delay line adds the rest.
    looped = d.ugen("LocalIn", AUDIO, [0.0, 0.0], outputs=2)
    echo_rest = (ECHO_FRAMES - BLOCK) / SAMPLE_RATE
    taps, loops, echoed = [], [], []
    for lane in (0, 1):
        # ping-pong: each lane reads the other lane's loop
        taps.append(d.ugen("DelayL", AUDIO, [looped[1 - lane], 4.0, echo_rest]))
    for lane in (0, 1):
        v = d.ugen("MulAdd", AUDIO, [taps[lane], ECHO_FEEDBACK, dry[lane]])
        loops.append(d.ugen("OnePole", AUDIO, [v, ECHO_DAMPING]))
        echoed.append(
            d.ugen("MulAdd", AUDIO, [d.op(SUB, taps[lane], dry[lane]), ECHO_MIX, dry[lane]])
        )
    d.ugen("LocalOut", AUDIO, loops, outputs=0)

    mono = d.op(MUL, d.op(ADD, echoed[0], echoed[1]), 0.5**3)
    wet = d.ugen("FreeVerb2", AUDIO, [mono, mono, 1.0, 0.75, 0.375], outputs=2)
    wet = [d.ugen("LeakDC", AUDIO, [w, 0.99432373046875]) for w in wet]
    width, mix = 1.0, 0.25
    outs = []
    for lane in (0, 1):
        w = d.ugen(
            "MulAdd",
            AUDIO,
            [wet[1 - lane], (1 - width) * 0.5, d.op(MUL, wet[lane], (1 + width) * 0.5)],
        )
        outs.append(d.ugen("MulAdd", AUDIO, [d.op(SUB, w, echoed[lane]), mix, echoed[lane]]))
    d.ugen("Out", AUDIO, [0.0] + outs, outputs=0)
    return d


def osc_pad(data):
    return data + b"\0" * (4 - len(data) % 4)


def osc_message(address, *args):
    tags, payload = ",", b""
    for a in args:
        if isinstance(a, bytes):
            tags += "b"
            payload += struct.pack(">i", len(a)) + a + b"\0" * (-len(a) % 4)
        elif isinstance(a, str):
            tags += "s"
            payload += osc_pad(a.encode("ascii"))
        elif isinstance(a, int):
            tags += "i"
            payload += struct.pack(">i", a)
        else:
            tags += "f"
            payload += struct.pack(">f", a)
    return osc_pad(address.encode("ascii")) + osc_pad(tags.encode("ascii")) + payload


def osc_bundle(seconds, messages):
    # NTP-style time tag; half a sample late, so that a bundle on a block boundary is not
    # rounded into the block before.
    tag = round((seconds + 0.5 / SAMPLE_RATE) * 2**32)
    body = b"#bundle\0" + struct.pack(">Q", tag)
    for m in messages:
        body += struct.pack(">i", len(m)) + m
    return struct.pack(">i", len(body)) + body


def tick_seconds(tick):
    return tick * FRAMES_PER_TICK / SAMPLE_RATE


def score(definitions):
    events = [(0.0, 0, osc_message("/d_recv", d)) for d in definitions]
    # the effects after every voice: voices go to the head of the root group, effects to its tail
    events.append((0.0, 1, osc_message("/s_new", "peerFx", 1000, 1, 0)))
    node = 2000
    for chord in range(CHORDS):
        root = ROOTS[chord % 4]
        start = chord * STEP_TICKS
        for octave in range(4):
            for key in (root, root + THIRDS[chord % 4], root + 7):
                freq = 440 * 2 ** ((key + 12 * octave - 69) / 12)
                on = osc_message("/s_new", "peerVoice", node, 0, 0, "freq", freq,
                                 "amp", VELOCITY / 128)
                off = osc_message("/n_set", node, "gate", 0.0)
                events.append((tick_seconds(start), 2, on))
                events.append((tick_seconds(start + HELD_TICKS), 2, off))
                node += 1
    # the render ends with the last bundle
    events.append((TOTAL_FRAMES / SAMPLE_RATE, 3, osc_message("/c_set", 0, 0.0)))
    events.sort(key=lambda e: (e[0], e[1]))
    out, i = b"", 0
    while i < len(events):
        j = i
        while j < len(events) and events[j][0] == events[i][0]:
            j += 1
        out += osc_bundle(events[i][0], [e[2] for e in events[i:j]])
        i = j
    return out


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        print(__doc__.strip().split("\n\n")[-1])
        return 0
    if len(argv) != 2:
        print("usage: peer_scsynth.py OUT_DIR", file=sys.stderr)
        return 2
    out_dir = argv[1]
    try:
        os.makedirs(out_dir, exist_ok=True)
        definitions = []
        for synthdef in (voice_def(), fx_def()):
            data = definition_file(synthdef)
            with open(os.path.join(out_dir, synthdef.name + ".scsyndef"), "wb") as f:
                f.write(data)
            definitions.append(data)
        with open(os.path.join(out_dir, "peer.osc"), "wb") as f:
            f.write(score(definitions))
    except OSError as e:
        print(f"peer_scsynth.py: {e.filename}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
