// Feeds the FIFO named on the command line as a microphone hears: a loud 440 Hz
// tone, interleaved float32 stereo at 48 kHz, at the stream's own pace (a regular
// file reads faster than real time). ALSA may open the device more than once: when
// the reading end closes, the write fails and the feed waits for the next reader
// and starts over. The test ends it with a signal.
import { closeSync, openSync, writeSync } from 'node:fs';

const [fifo] = process.argv.slice(2);
const rate = 48000;
const channels = 2;
const frames = 1024;  // 8 KiB a block: whole pages, so a read never splits a sample
const sleeper = new Int32Array(new SharedArrayBuffer(4));
const sleepUntil = (at) => {
  const ms = at - performance.now();
  if (ms > 0) Atomics.wait(sleeper, 0, 0, ms);
};

for (;;) {
  const fd = openSync(fifo, 'w');  // waits for a reader
  const started = performance.now();
  const block = new Float32Array(frames * channels);
  const bytes = new Uint8Array(block.buffer);
  try {
    for (let written = 0; ; written += frames) {
      for (let i = 0; i < frames; i++) {
        const v = 0.5 * Math.sin((2 * Math.PI * 440 * (written + i)) / rate);
        for (let c = 0; c < channels; c++) block[i * channels + c] = v;
      }
      for (let done = 0; done < bytes.length;) done += writeSync(fd, bytes, done);
      sleepUntil(started + ((written + frames) * 1000) / rate);
    }
  } catch (err) {
    if (err.code !== 'EPIPE') throw err;  // node ignores SIGPIPE: a closed reader shows here
  }
  closeSync(fd);
}
