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


class Voice:
    """A voice, built tone by tone. Every tone and rest lasts exactly the
    samples it is given, so voices built from notes of the same lengths stay
    equally long, as the voices of a set must be."""

    def __init__(self):
        # The first pair puts the voice on the zero line in one sample;
        # without it the voice would climb from 0, a full-scale click.
        self._pairs = [Pair(zero_line, 1)]
        self._samples = 1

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
        """Writes the voice file `name` whole, as write_pairs() does."""
        return write_pairs(name, self._pairs)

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
