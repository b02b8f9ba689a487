#!/usr/bin/env python3
"""Writes theme/call-notification.wav, the ring of an incoming call: two soft
chimes (a major third up, with a decaying envelope) and silence, five seconds
in all, so that nine rings in a row last about 45 seconds. Mono, 16 kHz,
16-bit PCM, which every sound back end plays."""

import math
import struct
import sys
import wave
from pathlib import Path

RATE = 16000
LENGTH_S = 5.0
# (start in seconds, frequency in Hz)
CHIMES = [(0.0, 659.25), (0.35, 830.61), (1.2, 659.25), (1.55, 830.61)]
CHIME_S = 0.9
PEAK = 0.35 * 32767


def sample(t: float) -> float:
    value = 0.0
    for start, frequency in CHIMES:
        local = t - start
        if 0.0 <= local < CHIME_S:
            # A short attack, then an exponential decay; a quiet octave above
            # makes it a bell rather than a beep.
            envelope = min(1.0, local / 0.01) * math.exp(-local * 5.0)
            value += envelope * (math.sin(2 * math.pi * frequency * local)
                                 + 0.3 * math.sin(4 * math.pi * frequency * local))
    return value


def main() -> int:
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "theme" / "call-notification.wav"
    frames = bytearray()
    for i in range(int(RATE * LENGTH_S)):
        value = max(-32767, min(32767, int(PEAK * sample(i / RATE))))
        frames += struct.pack("<h", value)
    with wave.open(str(target), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))
    return 0


if __name__ == "__main__":
    sys.exit(main())
