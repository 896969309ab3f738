"""Writing a voice file for orvek from a voice generator of your own, in Python.

A voice file is a list of pairs "amplitude count": move to this amplitude
over this many samples, each move drawn as one S-shaped swing. Amplitudes
are offset values, 32768 being silence (the zero line). This module turns
tones and rests into such pairs and writes them, with the standard library
alone, so a generator needs nothing else of orvek:

    #!/usr/bin/env python3
    import voice

    v = voice.Voice()                                  # opens at the zero line
    v.tone(440.0, voice.samples_for(0.5), 8000)        # an A for half a second
    v.rest(voice.samples_for(0.25))
    v.tone(523.25, voice.samples_for(1.0), 8000, release=0.3)  # a C, fading out
    raise SystemExit(0 if v.write("ezent1de1.kvl") else 1)

Save it as a program named after its voice (ezent1de1, no .py), chmod +x it
and put it in the run directory with this file beside it.

It is voice.h line for line: the same calls write the same voice file, byte
for byte. Every step is the same double arithmetic in the same order; where
C++ converts (a long to a double, a double to an int), the code below says
so, because Python would otherwise compute something else: exactly, or with
its own rounding.
"""

import dataclasses
import math
import operator
import os

zero_line = 32768
sample_rate = 44100.0


@dataclasses.dataclass(frozen=True)
class Pair:
    """One pair of a voice file: move to `amp` over `n` samples."""
    amp: int
    n: int


def _lround(x):
    """std::lround: to the nearest whole number, halves away from zero (Python's
    round() takes halves to the even one)."""
    whole = math.trunc(x)
    # Exact: a double minus its own whole part loses nothing.
    if abs(x - whole) >= 0.5:
        whole += 1 if x > 0 else -1
    return whole


def _int(x):
    """A long (or a double, truncated toward zero) converted to a C++ int,
    which keeps its low 32 bits."""
    return (int(x) + 2**31) % 2**32 - 2**31


def _whole_period(period):
    """The period a tone is drawn with, as voice.h's whole_period()."""
    best, best_error = period, 2.0
    count = 1
    while count == 1 or count * period <= whole_group:
        length = count * period
        error = abs(length - _lround(length)) / length
        if error < best_error:
            best, best_error = _lround(length) / count, error
        if error < whole_tolerance:
            break
        count += 1
    return best


def _whole_samples(call, samples):
    """`samples` as a whole number, or the program ends with one line that
    says how to give one: a length in seconds where samples are meant would
    otherwise make a piece of a sample or two without a word."""
    try:
        return operator.index(samples)
    except TypeError:
        if isinstance(samples, float) and samples.is_integer():
            raise SystemExit("voice.py: %s: %r is a float, not a whole number of samples: write %d, or give "
                             "seconds as voice.samples_for(seconds)" % (call, samples, samples)) from None
        raise SystemExit("voice.py: %s: %r is not a whole number of samples; give seconds as "
                         "voice.samples_for(seconds)" % (call, samples)) from None


def samples_for(seconds):
    """The samples that last `seconds`, rounded to the nearest."""
    return _lround(seconds * sample_rate)


@dataclasses.dataclass
class Envelope:
    """How a tone's loudness moves, in seconds: it rises over `attack`, falls
    towards `sustain` (a share of its peak) with the time constant `decay`, and
    fades out over its last `release`. A fade of a few tenths of a second ends
    a piece gently. `decay` must be above 0."""
    attack: float = 0.006
    decay: float = 0.4
    sustain: float = 0.35
    release: float = 0.005


@dataclasses.dataclass(frozen=True)
class Swing:
    """One swing of a wave: it ends `at` its share of the period (rising,
    0 < at <= 1, the last at 1) at `level`, its share of the tone's swing
    above (1) or below (-1) the zero line."""
    at: float
    level: float


class waves:
    """The shape of one period of a tone: the swings it is drawn with, in
    order. The waves here go from the softest, each with the harmonics it
    gives, in dB below the fundamental; each averages to the zero line. Two swings a
    period, one up and one down, draw the plain tone, whose harmonics are odd
    and weak; swings of unequal lengths add the even harmonics, and more
    swings a period the higher ones. A wave is any sequence of Swing."""
    # Up and down: nearly a sine (the third harmonic at -16 dB, the fifth at -26).
    plain = (Swing(0.5, 1), Swing(1, -1))
    # Up over 0.4 of the period, down over 0.6: some second harmonic (-23, -16).
    mellow = (Swing(0.4, 1), Swing(1, -1))
    # Up over 0.3: more of it (-17, -15).
    warm = (Swing(0.3, 1), Swing(1, -1))
    # A triangle leaning one way: the second harmonic over the third (-15, -31, -18).
    round = (Swing(0.25, 1), Swing(0.75, -1), Swing(1, 0))
    # A steeper triangle: a plucked string's (-12, -19, -20).
    pluck = (Swing(0.2, 1), Swing(0.6, -1), Swing(1, 0.33))
    # Steep edges and flat tops: a square, odd harmonics only (-64, -10, -64, -15).
    hollow = (Swing(0.1, 1), Swing(0.5, 1), Swing(0.6, -1), Swing(1, -1))
    # A pulse of 35 %: the third harmonic all but gone (-6, -24, -11).
    twang = (Swing(0.06, 1), Swing(0.35, 1), Swing(0.41, -0.5385), Swing(1, -0.5385))
    # A struck string: a sharp rise and a stepped fall, every harmonic (-2, -7, -9).
    keys = (Swing(0.12, 1), Swing(0.3, 0.1), Swing(0.45, 0.4), Swing(1, -0.915))
    # Drawbars: the octave and the twelfth over the fundamental (-15, -6, -64, -12).
    organ = (Swing(0.125, 1), Swing(0.25, 0.2), Swing(0.375, 0.7), Swing(0.5, 0), Swing(0.625, -0.7),
             Swing(0.75, -0.2), Swing(0.875, -1), Swing(1, 0))
    # A sawtooth of four steps up and a quick fall: every harmonic (-6, -10, -10).
    bright = (Swing(0.23, -0.5), Swing(0.46, 0), Swing(0.69, 0.5), Swing(0.92, 1), Swing(1, -1))
    # Two peaks a period, a voice's vowel: the second and third harmonics over the fundamental (+5, -3, -12).
    vowel = (Swing(0.2, 1), Swing(0.4, -0.4), Swing(0.6, 0.4), Swing(1, -0.8))
    # A pulse of 25 %: no fourth harmonic (-2, -9, -61, -13).
    pulse = (Swing(0.05, 1), Swing(0.25, 1), Swing(0.3, -0.3333), Swing(1, -0.3333))
    # A sawtooth of five steps and a quicker fall: brighter still (-6, -10, -13, -12).
    brassy = (Swing(0.19, -0.6), Swing(0.38, -0.2), Swing(0.57, 0.2), Swing(0.76, 0.6), Swing(0.95, 1),
              Swing(1, -1))
    # A narrow pulse: strong harmonics up to the fifth (-1, -2, -6, -10).
    nasal = (Swing(0.04, 1), Swing(0.15, 1), Swing(0.19, -0.1765), Swing(1, -0.1765))
    # Ranks of pipes: the octaves and the twelfths over the fundamental, the
    # fifth harmonic all but gone (+6, -11, -5, -8, -3).
    pipes = (Swing(0.05, -0.7969), Swing(0.13, 0.1802), Swing(0.201, -0.2408), Swing(0.257, 0.8585),
             Swing(0.306, -0.1679), Swing(0.393, 0.8023), Swing(0.474, -0.0269), Swing(0.5, 0.1841),
             Swing(0.549, -1), Swing(0.625, -0.0643), Swing(0.699, -0.9931), Swing(0.761, 0.5056),
             Swing(0.802, -0.229), Swing(0.886, 0.6091), Swing(0.968, 0.0629), Swing(1, 0.3892))
    # A horn: the first six harmonics as strong as the fundamental, then
    # falling away (0, 3, 1, 0, 2, -1, -4).
    horn = (Swing(0.076, 0.9461), Swing(0.146, -0.6189), Swing(0.202, 0.1204), Swing(0.232, -0.0874),
            Swing(0.284, 1), Swing(0.381, -0.9385), Swing(0.454, 0.1773), Swing(0.526, -0.9346),
            Swing(0.617, 0.4146), Swing(0.666, -0.2473), Swing(0.729, 0.6637), Swing(0.848, -0.5365),
            Swing(0.891, -0.0835), Swing(0.921, -0.2982), Swing(0.966, 0.3881), Swing(1, 0.0675))
    # A horn: the octaves as strong as the fundamental, the third, fifth,
    # sixth and seventh harmonics well under them, so that a high tune keeps
    # its pitch; bright again from the eighth (0, -19, 0, -21, -16, -18, -3).
    flare = (Swing(0.057, 0.8841), Swing(0.127, 0.343), Swing(0.164, 0.9418), Swing(0.256, -1),
             Swing(0.292, -0.1833), Swing(0.323, -0.8936), Swing(0.36, 0.3062), Swing(0.396, -0.8975),
             Swing(0.434, 0.3907), Swing(0.481, -0.8946), Swing(0.588, 0.4504), Swing(0.635, -0.0301),
             Swing(0.672, 0.3987), Swing(0.757, -0.8259), Swing(0.861, 0.4285), Swing(0.895, 0.0366),
             Swing(0.942, 0.7329), Swing(1, -0.1674))
    # A cylindrical bore: odd harmonics, the fifth and seventh strongest
    # (-32, -6, -32, 3, -17, -2).
    bore = (Swing(0.123, 0.9292), Swing(0.22, -0.6517), Swing(0.281, 0.7949), Swing(0.346, -0.5114),
            Swing(0.392, 0.0741), Swing(0.432, -0.3993), Swing(0.51, 0.2225), Swing(0.616, -1),
            Swing(0.729, 0.6405), Swing(0.793, -0.9455), Swing(0.851, 0.7939), Swing(0.902, -0.0793),
            Swing(0.946, 0.2851), Swing(1, -0.1752))
    # A conical reed: the octave over the fundamental, the rest falling
    # (3, -4, -8, -11, -25).
    conical = (Swing(0.022, -0.4072), Swing(0.107, 0.5499), Swing(0.166, 0.0256), Swing(0.204, 0.1816),
               Swing(0.257, -0.1556), Swing(0.326, 0.4231), Swing(0.474, -0.376), Swing(0.596, 0.5902),
               Swing(0.636, 0.4805), Swing(0.691, 0.716), Swing(0.9, -1), Swing(1, -0.3871))
    # Breath over an edge: the octave nearly as strong as the fundamental
    # (-3, -10, -21, -19).
    breath = (Swing(0.08, -0.3507), Swing(0.135, -0.5004), Swing(0.382, 1), Swing(0.495, 0.0789),
              Swing(0.535, 0.1282), Swing(0.635, -0.3121), Swing(0.741, 0.4362), Swing(1, -0.845))


def centred(wave):
    """`wave` moved to average to the zero line, each swing drawn S-shaped
    from the last one's level (the period's last, for its first), and scaled
    so that its largest swing reaches 1."""
    wave = list(wave)
    if not wave:
        return tuple(wave)
    mean, start, level = 0.0, 0.0, float(wave[-1].level)
    for swing in wave:
        mean += (level + float(swing.level)) / 2 * (float(swing.at) - start)
        start = float(swing.at)
        level = float(swing.level)
    levels = [float(swing.level) - mean for swing in wave]
    # std::max(largest, x) is largest unless largest < x.
    largest = 0.0
    for value in levels:
        if largest < abs(value):
            largest = abs(value)
    if largest > 0:
        levels = [value / largest for value in levels]
    return tuple(Swing(float(swing.at), value) for swing, value in zip(wave, levels))


# Waves made to measure. The colour of a tone is in the shape of its swings:
# the steeper its edges, the more harmonics it has high up; the narrower a
# pulse, the more of them at the strength of the fundamental; and more
# swings a period ring at their own pitch above it.

def pulse_of(width, edge):
    """A pulse `width` of the period wide (0 < width < 1), each of its edges
    taking `edge` of the period: harmonics as strong as the fundamental up to
    about 1 / width, fewer the slower its edges."""
    width, edge = float(width), float(edge)
    return centred((Swing(edge, 1.0), Swing(width, 1.0), Swing(width + edge, -1.0), Swing(1.0, -1.0)))


def saw_of(steps, edge):
    """A sawtooth: a rise in `steps` swings over all but `edge` of the
    period, and a fall over `edge`. Every harmonic, the steeper the fall the
    more."""
    steps, edge = _int(steps), float(edge)
    wave = [Swing((1 - edge) * k / steps, -1 + 2.0 * k / steps) for k in range(1, steps + 1)]
    wave.append(Swing(1.0, -1.0))
    return centred(wave)


def ringing_of(swings, damping):
    """A ringing: `swings` swings of equal length a period, up and down, each
    `damping` times the one before, as a body struck once a period rings.
    Its harmonics are strongest about swings / 2 times the fundamental."""
    swings, damping = _int(swings), float(damping)
    wave, size = [], 1.0
    for k in range(swings):
        wave.append(Swing(float(k + 1) / swings, size if k % 2 == 0 else -size))
        size *= damping
    return centred(wave)


@dataclasses.dataclass(frozen=True)
class Instrument:
    """A tone's envelope and wave together: the instruments of the General
    MIDI families, as the MIDI voice generator plays them. Struck and
    plucked ones die away (sustain 0); organs and winds hold their level;
    bowed strings and pads rise slowly."""
    envelope: Envelope
    wave: tuple

    def __post_init__(self):
        # A wave's name where the wave is meant would fail deep in the drawing.
        if isinstance(self.wave, str):
            fix = ("voice.waves." + self.wave if isinstance(getattr(waves, self.wave, None), (list, tuple))
                   else "one of voice.waves, or a list of voice.Swing")
            raise SystemExit("voice.py: Instrument: the wave %r is a name; give the wave itself, as %s"
                             % (self.wave, fix))


class instruments:
    """Instruments to play as they are, or to start from. Each rings out
    after its key is let go over its own release, a piano's and a guitar's
    long, an organ's short."""
    piano = Instrument(Envelope(attack=0.00075, decay=0.7, sustain=0, release=0.3), saw_of(2, 0.2))
    mallet = Instrument(Envelope(attack=0.0005, decay=0.5, sustain=0, release=0.5), waves.plain)
    organ = Instrument(Envelope(attack=0.008, decay=1, sustain=1, release=0.13), waves.mellow)
    church_organ = Instrument(Envelope(attack=0.0075, decay=1, sustain=1, release=0.13), waves.pipes)
    guitar = Instrument(Envelope(attack=0.00075, decay=0.7, sustain=0, release=0.3), waves.twang)
    overdrive = Instrument(Envelope(attack=0.001, decay=1.5, sustain=0.5, release=0.15), ringing_of(20, 0.8))
    bass = Instrument(Envelope(attack=0.001, decay=0.9, sustain=0.1, release=0.15), saw_of(4, 0.2))
    strings = Instrument(Envelope(attack=0.12, decay=1, sustain=1, release=0.2), saw_of(3, 0.02))
    plucked = Instrument(Envelope(attack=0.0005, decay=0.4, sustain=0, release=0.3), waves.pluck)
    ensemble = Instrument(Envelope(attack=0.15, decay=1, sustain=1, release=0.3), saw_of(4, 0.1))
    choir = Instrument(Envelope(attack=0.12, decay=1, sustain=1, release=0.3), waves.vowel)
    brass = Instrument(Envelope(attack=0.00875, decay=0.4, sustain=0.8, release=0.13), waves.flare)
    reed = Instrument(Envelope(attack=0.005, decay=1, sustain=1, release=0.13), waves.conical)
    clarinet = Instrument(Envelope(attack=0.005, decay=1, sustain=1, release=0.13), waves.bore)
    flute = Instrument(Envelope(attack=0.01, decay=1, sustain=1, release=0.13), waves.plain)
    lead = Instrument(Envelope(attack=0.00125, decay=1, sustain=1, release=0.12), pulse_of(0.3, 0.01))
    pad = Instrument(Envelope(attack=0.35, decay=1, sustain=1, release=0.6), saw_of(3, 0.3))
    synth_effects = Instrument(Envelope(attack=0.1, decay=1, sustain=1, release=0.8), saw_of(6, 0.1))
    ethnic = Instrument(Envelope(attack=0.0005, decay=0.8, sustain=0, release=0.5), pulse_of(0.2, 0.03))
    percussive = Instrument(Envelope(attack=0.00025, decay=0.3, sustain=0, release=0.5), waves.round)
    sound_effects = Instrument(Envelope(attack=0.05, decay=1, sustain=1, release=0.8), waves.bright)


@dataclasses.dataclass(frozen=True)
class Change:
    """A change while a sound plays: from sample `at` of the sound on (0 its
    first), `value`."""
    at: int
    value: float


@dataclasses.dataclass
class Motion:
    """What moves while a sound plays, besides its envelope, each followed
    swing by swing from where the swing starts; the changes of each in order
    of `at`: `gain`, a share of the amplitude, 0 … 1, 1 until the first
    change; `pitch`, a multiple of the frequency, above 0, 1 until the first
    change. Each is a sequence of Change. `let_go` is where the release
    begins, the key let go: from there the sound fades out over its
    envelope's release; below 0, the release is the sound's last `release`
    seconds. A sound that ends before its release does fades out over its
    last cut_fade all the same."""
    gain: list = dataclasses.field(default_factory=list)
    pitch: list = dataclasses.field(default_factory=list)
    let_go: int = -1


@dataclasses.dataclass(frozen=True)
class Drum:
    """A drum: a tone that falls in pitch as it dies away (a kick, a tom), or,
    with no pitch, a burst of quick swings of random lengths and sizes (a
    snare, a hi-hat, a cymbal), in seconds and Hz. Its loudness dies away with
    the time constant `decay` from the first swing on; `length` is how long
    it rings, the samples to give it. A tone may have a burst over it,
    `noise` of the stroke (the tone the rest), dying away with its own time
    constant: a snare's wires over its shell, a beater's click on a kick; the
    burst sounds until it has died to a hundredth, the tone alone after
    it."""
    from_: float = 0.0    # a tone's pitch at the stroke; 0 for a burst (C++'s `from`)
    to: float = 0.0       # ... the pitch it falls towards
    fall: float = 0.05    # ... the time constant of its fall
    shortest: int = 2     # a burst's swings last `shortest` to `longest` samples
    longest: int = 4
    decay: float = 0.1
    length: float = 0.3
    noise: float = 0.0         # a tone's burst, a share of the stroke, 0 … 1
    noise_decay: float = 0.01  # ... its time constant
    level: float = 1.0         # the drum's loudness against a tone's of its velocity
    attack: float = 0.0        # the time its stroke takes to reach full loudness


class drums:
    """Drums to play as they are, or to start from, balanced as a mixed
    kit's: the cymbals and hats well under the kick."""
    kick = Drum(from_=150, to=45, fall=0.03, shortest=3, longest=8, decay=0.15, length=0.35,
                noise=0.35, noise_decay=0.012, level=1.5, attack=0.008)
    snare = Drum(from_=330, to=185, fall=0.015, shortest=4, longest=16, decay=0.07, length=0.3,
                 noise=0.4, noise_decay=0.06, level=1.5, attack=0.005)
    closed_hat = Drum(shortest=2, longest=4, decay=0.025, length=0.08, level=0.525, attack=0.008)
    open_hat = Drum(shortest=2, longest=4, decay=0.2, length=0.6, level=0.27, attack=0.008)
    crash = Drum(shortest=2, longest=6, decay=0.45, length=1.5, level=0.56, attack=0.005)
    ride = Drum(shortest=2, longest=5, decay=0.3, length=1.0, level=0.27, attack=0.005)
    # A tom of middle pitch; a drummer's toms are this one tuned up or down.
    tom = Drum(from_=140, to=90, fall=0.12, shortest=3, longest=8, decay=0.14, length=0.45,
               noise=0.3, noise_decay=0.005, level=1.5, attack=0.005)


# A sound cut short before its release is over fades out over its last 5 ms
# all the same (or over its release, if that is shorter), so that it ends
# without a click.
cut_fade = 0.005

# A tone is drawn with a period a few of which make a whole number of
# samples, as voice.h says.
whole_group = 1024.0
whole_tolerance = 0.0005


def _phase_at(drum, at):
    """The periods a drum's tone has swung through by sample `at`, its pitch
    falling from `from_` towards `to`: the integral of its pitch."""
    fall = float(drum.fall) * sample_rate
    t = float(at)
    falling = (float(drum.from_) - float(drum.to)) * fall * (1 - math.exp(-t / fall)) if fall > 0 else 0.0
    return (float(drum.to) * t + falling) / sample_rate


class Voice:
    """A voice, built tone by tone. Every tone and rest lasts exactly the
    samples it is given, so voices built from notes of the same lengths stay
    equally long, as the voices of a set must be."""

    def __init__(self):
        # The first pair puts the voice on the zero line in one sample;
        # without it the voice would climb from 0, a full-scale click.
        self._pairs = [Pair(zero_line, 1)]
        self._samples = 1
        self._noise_state = 1

    def tone(self, frequency, samples, amplitude, envelope=None, **changes):
        """A tone of `frequency` Hz lasting `samples` samples, swinging at most
        `amplitude` away from the zero line (keep the sum over all voices of a
        set under 32767). Every half period is placed at its exact position,
        rounded, so the pitch stays true whatever the frequency, and the tone
        ends back on the zero line.

        The envelope is `envelope` (an Envelope, the default one if None) with
        the fields named in `changes` changed: tone(f, n, a, release=0.4) is
        C++'s tone(f, n, a, {.release = 0.4})."""
        if "wave" in changes:
            raise SystemExit("voice.py: tone() draws the plain wave; for another, play an instrument: "
                             "v.play(voice.Instrument(voice.Envelope(), wave), frequency, samples, amplitude)")
        samples = _whole_samples("tone", samples)
        envelope = dataclasses.replace(envelope if envelope is not None else Envelope(), **changes)
        self._draw(frequency, samples, amplitude, envelope, waves.plain, Motion())

    def play(self, instrument, frequency, samples, amplitude, motion=None):
        """A note of `instrument`: a tone drawn with its envelope and its
        wave, every swing placed at its exact position in the period, its
        loudness and pitch moving as `motion` (a Motion, none if None) says.
        A change of pitch takes effect at the next swing, from where the
        swings before it left the period, so a bend slides without a jump."""
        samples = _whole_samples("play", samples)
        self._draw(frequency, samples, amplitude, instrument.envelope, instrument.wave,
                   motion if motion is not None else Motion())

    def _draw(self, frequency, samples, amplitude, envelope, wave, motion):
        # The arguments as C++ receives them: a double, a long, an int.
        frequency = float(frequency)
        samples = int(samples)
        amplitude = _int(amplitude)
        # C++ divides by 0 into infinity here and then rests; Python would raise.
        if frequency <= 0:
            self.rest(samples)
            return
        half_period = sample_rate / (2 * frequency)
        if half_period < 2 or float(samples) < 3 * half_period or len(wave) == 0:
            self.rest(samples)
            return
        attack = float(envelope.attack) * sample_rate
        decay = float(envelope.decay) * sample_rate
        release = float(envelope.release) * sample_rate
        sustain = float(envelope.sustain)
        let_go = int(motion.let_go)
        release_end = float(samples) if let_go < 0 else let_go + release
        fade = min(release, cut_fade * sample_rate)
        # Swing s of the tone ends at its place in its period, counted from
        # the last change of pitch (at first, the tone's start), so that no
        # rounding adds up: at `origin` samples the wave stood at `phase`
        # periods.
        period = _whole_period(2 * half_period)
        ratio, origin, phase = 1.0, 0.0, 0.0
        last_end, last_phase = 0.0, 0.0
        gain_change, pitch_change = 0, 0
        gain = 1.0
        at = 0
        s = 0
        while True:
            wanted = ratio
            while pitch_change < len(motion.pitch) and motion.pitch[pitch_change].at <= at:
                wanted = float(motion.pitch[pitch_change].value)
                pitch_change += 1
            if wanted != ratio and wanted > 0:
                ratio = wanted
                # No higher than a half period of two samples, as the tone itself.
                period = _whole_period(max(4.0, 2 * half_period / ratio))
                origin = last_end
                phase = last_phase
            swing = wave[s % len(wave)]
            swing_phase = float(s // len(wave)) + float(swing.at)
            s += 1
            end = origin + (swing_phase - phase) * period
            next = _lround(end)
            if float(samples - next) < 1.5 * (period / 2):
                break
            last_end = end
            last_phase = swing_phase
            # A swing shorter than a sample, of a wave too fine for a high
            # tone, is left out.
            if next <= at:
                continue
            while gain_change < len(motion.gain) and motion.gain[gain_change].at <= at:
                gain = float(motion.gain[gain_change].value)
                gain_change += 1
            # The attack is measured to the swing's end, so that the first
            # swing already rises: a note sounds from its start.
            # std::min(1.0, x) is 1.0 unless x < 1.0, as min() here.
            level = ((min(1.0, float(next) / attack) if attack > 0 else 1.0) *
                     # A level that holds needs no exponential.
                     (1.0 if sustain == 1 else sustain + (1 - sustain) * math.exp(float(-at) / decay)) *
                     (max(0.0, min(1.0, (release_end - next) / release, float(samples - next) / fade))
                      if release > 0 else 1.0) * gain)
            self._add(Pair(zero_line + _int(amplitude * level * float(swing.level)), _int(next - at)))
            at = next
        # Back to the zero line over half a period, then resting on it: the
        # rest starts from the zero line itself, so the tone's last sample is
        # silence. A swing ends a little short of its amplitude, so a return
        # without a rest after it would end the tone off the zero line; where
        # too little is left for both (tones of a few kHz), the return is
        # shortened instead.
        left = samples - at
        back = min(_lround(period / 2), left - 2)
        self._add(Pair(zero_line, _int(back)))
        self._add(Pair(zero_line, _int(left - back)))

    def drum(self, drum, samples, amplitude, motion=None):
        """`drum` struck at full `amplitude` and ringing for `samples` samples
        (keep the sum over all voices of a set under 32767), back on the zero
        line at its end, its loudness moving as `motion.gain` says (its
        pitch is its own). The swings of a burst come from a pseudo-random
        sequence that the voice carries on from one burst to the next, so
        that no two strokes are alike, and a voice played again alike is
        alike."""
        motion = motion if motion is not None else Motion()
        samples = _whole_samples("drum", samples)
        amplitude = _int(amplitude)
        if samples < 6:
            self.rest(samples)
            return
        decay = float(drum.decay) * sample_rate
        fall = float(drum.fall) * sample_rate
        fade = cut_fade * sample_rate
        burst = not (float(drum.from_) > 0)
        shortest = _int(drum.shortest)
        longest = _int(drum.longest)
        noise_share = float(drum.noise)
        noise_decay = float(drum.noise_decay) * sample_rate
        drum_level = float(drum.level)
        attack = float(drum.attack) * sample_rate
        # A tone's burst, while it sounds: each swing goes to the tone's
        # value at its end, sampled, with the burst's swing added.
        mixed = not burst and noise_share > 0 and noise_decay > 0
        at = 0
        end = 0.0
        gain_change = 0
        gain = 1.0
        sign = 1
        while True:
            size = 1.0
            pitch = 0.0
            if not burst:
                pitch = float(drum.to) + (float(drum.from_) - float(drum.to)) * (
                    math.exp(float(-at) / fall) if fall > 0 else 0.0)
            noise_level = noise_share * math.exp(float(-at) / noise_decay) if mixed else 0.0
            if mixed and noise_level < noise_share / 100:
                # The tone alone from here, from its next crest or trough on.
                mixed = False
                phase = _phase_at(drum, at) + 0.25
                crest = float(math.floor(2 * phase))
                sign = 1 if crest - 2 * float(math.floor(crest / 2)) == 0 else -1
                to_crest = 0.5 * (crest + 1) - phase
                length = min(sample_rate, max(2.0, to_crest * sample_rate / pitch)) if pitch > 0 else sample_rate
            elif burst or mixed:
                lengths = max(1, longest - max(2, shortest) + 1)
                length = float(max(2, shortest) + (self._noise() >> 16) % lengths)
                size = 0.4 + 0.6 * ((self._noise() >> 8) / 16777216.0)
            else:
                # A swing lasts two samples at the least and a second at the most.
                length = min(sample_rate, max(2.0, sample_rate / (2 * pitch))) if pitch > 0 else sample_rate
            end += length
            next = _lround(end)
            if float(samples - next) < 1.5 * length:
                break
            while gain_change < len(motion.gain) and motion.gain[gain_change].at <= at:
                gain = float(motion.gain[gain_change].value)
                gain_change += 1
            envelope = (math.exp(float(-at) / decay) if decay > 0 else 1.0) * min(1.0, float(samples - next) / fade)
            level = envelope * size
            if mixed:
                tone = (1 - noise_share) * envelope * math.sin(2 * math.pi * _phase_at(drum, next))
                level = sign * (tone + sign * noise_level * size * min(1.0, float(samples - next) / fade))
            elif not burst and noise_share > 0:
                level *= 1 - noise_share
            # The attack is measured to the swing's end, as a tone's is.
            rise = min(1.0, float(next) / attack) if attack > 0 else 1.0
            swing = _int(amplitude * drum_level * level * gain * rise)
            self._add(Pair(zero_line + sign * swing, _int(next - at)))
            at = next
            sign = -sign
        # Back to the zero line and resting on it, as a tone ends.
        left = samples - at
        back = min(_lround(length), left - 2)
        self._add(Pair(zero_line, _int(back)))
        self._add(Pair(zero_line, _int(left - back)))

    def rest(self, samples):
        """Silence for `samples` samples."""
        samples = _whole_samples("rest", samples)
        if samples > 0:
            self._add(Pair(zero_line, _int(samples)))

    def pairs(self):
        """The pairs so far, the opening one first."""
        return list(self._pairs)

    def take_pairs(self):
        """The pairs added since the voice began, or since the last
        take_pairs(), taken out of it: a voice played note by note can be
        handed on a note at a time, and goes on from where it stands."""
        taken, self._pairs = self._pairs, []
        return taken

    def samples(self):
        """The samples the voice lasts, as the header of the piece counts them."""
        return self._samples

    def write(self, name):
        """Writes the voice file `name` whole, as write_pairs() does."""
        return write_pairs(name, self._pairs)

    def _noise(self):
        # The next number of a linear congruential sequence of 32 bits (the
        # constants of Numerical Recipes), as voice.h computes it.
        self._noise_state = (self._noise_state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self._noise_state

    def _add(self, pair):
        self._pairs.append(pair)
        self._samples += pair.n if pair.n >= 2 else 1


def write_pairs(name, pairs):
    """Writes `pairs` to the voice file `name`, one pair a line. Returns False
    when it could not be written in full, and leaves `name` as it was.

    As voice.h does, the file is written as "{name}.part", created new, and
    renamed onto `name` only when every byte is written: a generator killed
    halfway leaves the last voice file, or none, never a cut one. Nothing
    planted under either name is written through: a stale .part (left by a
    generator killed outright, or a link) is removed first, and the rename
    replaces whatever stands under `name` (a link, a FIFO) rather than
    opening it."""
    data = "".join("%d %d\n" % (pair.amp, pair.n) for pair in pairs).encode("ascii")
    part = os.fsdecode(name) + ".part"
    try:
        try:
            os.unlink(part)
        except FileNotFoundError:
            pass
        fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
    except OSError:
        return False
    try:
        try:
            left = memoryview(data)
            while left:
                written = os.write(fd, left)
                if not written:
                    raise OSError("the file takes no more")
                left = left[written:]
        finally:
            os.close(fd)
        os.replace(part, name)
    except BaseException as error:
        # Ctrl-C as much as a full disk: the cut file goes.
        try:
            os.unlink(part)
        except OSError:
            pass
        if isinstance(error, OSError):
            return False
        raise
    return True
