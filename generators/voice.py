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
class Drum:
    """A drum: a tone that falls in pitch as it dies away (a kick, a tom), or,
    with no pitch, a burst of quick swings of random lengths and sizes (a
    snare, a hi-hat, a cymbal), in seconds and Hz. Its loudness dies away with
    the time constant `decay` from the first swing on; `length` is how long
    it rings, the samples to give it."""
    from_: float = 0.0    # a tone's pitch at the stroke; 0 for a burst (C++'s `from`)
    to: float = 0.0       # ... the pitch it falls towards
    fall: float = 0.05    # ... the time constant of its fall
    shortest: int = 2     # a burst's swings last `shortest` to `longest` samples
    longest: int = 4
    decay: float = 0.1
    length: float = 0.3


class drums:
    """Drums to play as they are, or to start from."""
    kick = Drum(from_=150, to=45, fall=0.03, decay=0.15, length=0.35)
    snare = Drum(shortest=4, longest=11, decay=0.08, length=0.3)
    closed_hat = Drum(shortest=2, longest=4, decay=0.025, length=0.12)
    open_hat = Drum(shortest=2, longest=4, decay=0.2, length=0.6)
    crash = Drum(shortest=2, longest=6, decay=0.45, length=1.5)
    ride = Drum(shortest=2, longest=5, decay=0.3, length=1.0)
    # A tom of middle pitch; a drummer's toms are this one tuned up or down.
    tom = Drum(from_=140, to=90, fall=0.12, decay=0.14, length=0.45)


# A sound cut short before its release is over fades out over its last 5 ms
# all the same (or over its release, if that is shorter), so that it ends
# without a click.
cut_fade = 0.005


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
        envelope = dataclasses.replace(envelope if envelope is not None else Envelope(), **changes)
        # The arguments as C++ receives them: a double, a long, an int.
        frequency = float(frequency)
        samples = int(samples)
        amplitude = _int(amplitude)
        # C++ divides by 0 into infinity here and then rests; Python would raise.
        if frequency <= 0:
            self.rest(samples)
            return
        half_period = sample_rate / (2 * frequency)
        if half_period < 2 or float(samples) < 3 * half_period:
            self.rest(samples)
            return
        attack = float(envelope.attack) * sample_rate
        decay = float(envelope.decay) * sample_rate
        release = float(envelope.release) * sample_rate
        sustain = float(envelope.sustain)
        at = 0
        k = 1
        while True:
            next = _lround(k * half_period)
            if float(samples - next) < 1.5 * half_period:
                break
            # std::min(1.0, x) is 1.0 unless x < 1.0, as min() here.
            level = ((min(1.0, float(at) / attack) if attack > 0 else 1.0) *
                     (sustain + (1 - sustain) * math.exp(float(-at) / decay)) *
                     (min(1.0, float(samples - next) / release) if release > 0 else 1.0))
            swing = _int(amplitude * level)
            self._add(Pair(zero_line + swing if k % 2 else zero_line - swing, _int(next - at)))
            at = next
            k += 1
        # Back to the zero line over half a period, then resting on it: the
        # rest starts from the zero line itself, so the tone's last sample is
        # silence. A swing ends a little short of its amplitude, so a return
        # without a rest after it would end the tone off the zero line; where
        # too little is left for both (tones of a few kHz), the return is
        # shortened instead.
        left = samples - at
        back = min(_lround(half_period), left - 2)
        self._add(Pair(zero_line, _int(back)))
        self._add(Pair(zero_line, _int(left - back)))

    def drum(self, drum, samples, amplitude):
        """`drum` struck at full `amplitude` and ringing for `samples` samples
        (keep the sum over all voices of a set under 32767), back on the zero
        line at its end. The swings of a burst come from a pseudo-random
        sequence that the voice carries on from one burst to the next, so
        that no two strokes are alike, and a voice played again alike is
        alike."""
        samples = int(samples)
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
        at = 0
        end = 0.0
        sign = 1
        while True:
            size = 1.0
            if burst:
                lengths = max(1, longest - max(2, shortest) + 1)
                length = float(max(2, shortest) + (self._noise() >> 16) % lengths)
                size = 0.4 + 0.6 * ((self._noise() >> 8) / 16777216.0)
            else:
                pitch = float(drum.to) + (float(drum.from_) - float(drum.to)) * (
                    math.exp(float(-at) / fall) if fall > 0 else 0.0)
                length = max(2.0, sample_rate / (2 * pitch))
            end += length
            next = _lround(end)
            if float(samples - next) < 1.5 * length:
                break
            level = ((math.exp(float(-at) / decay) if decay > 0 else 1.0) *
                     min(1.0, float(samples - next) / fade) * size)
            swing = _int(amplitude * level)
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
        samples = int(samples)
        if samples > 0:
            self._add(Pair(zero_line, _int(samples)))

    def pairs(self):
        """The pairs so far, the opening one first."""
        return list(self._pairs)

    def samples(self):
        """The samples the voice lasts, as the header of the piece counts them."""
        return self._samples

    def write(self, name):
        """Writes the voice file `name`, as write_pairs() does."""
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
    when it could not be written in full."""
    text = "".join("%d %d\n" % (pair.amp, pair.n) for pair in pairs)
    try:
        with open(name, "w", encoding="ascii", newline="\n") as file:
            file.write(text)
    except OSError:
        return False
    return True
