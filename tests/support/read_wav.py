"""Prints what Python's own WAV reader makes of a file: channels, bytes per
sample, frame rate, frames in the header, frames in the data."""
import sys
import wave

with wave.open(sys.argv[1], "rb") as wav:
    frames = wav.getnframes()
    data = wav.readframes(frames + 1)
    print(wav.getnchannels(), wav.getsampwidth(), wav.getframerate(), frames,
          len(data) // wav.getsampwidth())
