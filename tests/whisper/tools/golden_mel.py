#!/usr/bin/env python3
"""Independent reference for a few log-mel values (plain Python, no numpy).

Run once by hand; its output is tests/whisper/data/golden_mel.txt. CI does not run it.
Recipe: periodic Hann window of 400, hop 160, reflect padding of 200 on a 30 s window,
power spectrum, 80 Slaney mel filters (area-normalised) from 0 to 8 kHz, log10 floored
at 1e-10, clamped to 8 below the maximum, then (x + 4) / 4.
"""
import math
import struct

SR, NFFT, HOP, NMELS = 16000, 400, 160, 80
NSAMP = 30 * SR
NFRAMES = NSAMP // HOP


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def signal():
    out, lcg = [], 12345
    for n in range(SR):
        lcg = (1103515245 * lcg + 12345) % (1 << 31)
        t = n / SR
        out.append(f32(0.5 * math.sin(2 * math.pi * 440 * t) + 0.25 * math.sin(2 * math.pi * 3000 * t)
                       + 0.05 * (lcg / (1 << 31) - 0.5)))
    return out


def mel_of_hz(f):
    return f * 3 / 200 if f < 1000 else 15 + math.log(f / 1000) * 27 / math.log(6.4)


def hz_of_mel(m):
    return m * 200 / 3 if m < 15 else 1000 * math.exp((m - 15) * math.log(6.4) / 27)


def filters():
    top = mel_of_hz(SR / 2)
    edges = [hz_of_mel(top * i / (NMELS + 1)) for i in range(NMELS + 2)]
    bank = []
    for m in range(NMELS):
        lo, mid, hi = edges[m], edges[m + 1], edges[m + 2]
        row = []
        for k in range(NFFT // 2 + 1):
            f = k * SR / NFFT
            w = max(0.0, min((f - lo) / (mid - lo), (hi - f) / (hi - mid)))
            row.append(w * 2 / (hi - lo))
        bank.append(row)
    return bank


def main():
    x = signal() + [0.0] * (NSAMP - SR)
    padded = [x[200 - i] for i in range(200)] + x + [x[NSAMP - 2 - i] for i in range(200)]
    win = [0.5 - 0.5 * math.cos(2 * math.pi * n / NFFT) for n in range(NFFT)]
    cos_t = [math.cos(2 * math.pi * i / NFFT) for i in range(NFFT)]
    sin_t = [math.sin(2 * math.pi * i / NFFT) for i in range(NFFT)]
    bank = filters()
    mel = [[0.0] * NFRAMES for _ in range(NMELS)]
    for t in range(NFRAMES):
        frame = [padded[t * HOP + n] * win[n] for n in range(NFFT)]
        if not any(frame):
            continue
        power = []
        for k in range(NFFT // 2 + 1):
            re = sum(frame[n] * cos_t[(n * k) % NFFT] for n in range(NFFT))
            im = sum(frame[n] * sin_t[(n * k) % NFFT] for n in range(NFFT))
            power.append(re * re + im * im)
        for m in range(NMELS):
            mel[m][t] = sum(b * p for b, p in zip(bank[m], power))
    logs = [[math.log10(max(v, 1e-10)) for v in row] for row in mel]
    peak = max(max(row) for row in logs)
    picks = [(2, 0), (9, 10), (10, 50), (11, 99), (40, 50), (50, 50), (51, 1), (60, 30),
             (79, 70), (20, 100), (30, 101), (5, 102), (45, 200), (0, 2999)]
    print("# mel frame value")
    for m, t in picks:
        print(m, t, "%.7f" % ((max(logs[m][t], peak - 8) + 4) / 4))


if __name__ == "__main__":
    main()
