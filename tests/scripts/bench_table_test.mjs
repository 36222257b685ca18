// make bench's table (bench/node/table.mjs) of the voice bench's JSON: what it says of where
// the driver's cores went holds for the run it prints, and a JSON from before that figure
// still prints; of whisper.json's F16 against F32 encoder: it names the layout the run had.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(import.meta.url), '../../..');
const dir = mkdtempSync(join(tmpdir(), 'corvane-bench-table-test-'));
after(() => rmSync(dir, { recursive: true, force: true }));

// A voice bench's JSON of three runs; `obs` says where OBS and its display ran.
const voice = (obs, extra = {}) => ({
  cores: '0,1', hold_ms: 2000, road: 'short-input encoder, the product\'s floor', model: 'programmed checkpoint (F16)',
  openblas_core: 'Haswell', kernels: 'the CPU\'s widest', obs, latency_ms: [230, 240, 250], transcription_ms: [200, 205, 210],
  stage_ms: { encoder: [140, 145, 150] }, road_ms: {}, taken_ahead: 3, dropped_ahead: 0, decoder_steps: [10, 10, 10],
  audio_seconds: [2.1, 2.1, 2.1], ...extra,
});
const used = {
  driver: [300, 320, 310], obs: [70, 80, 75], display: [15, 17, 16], bench: [1, 2, 1], cores_idle: [50, 60, 55], cores_stolen: [0, 0, 0],
};

// The table's rows of voice.json, as printed.
function voiceRows(json) {
  const case_ = mkdtempSync(join(dir, 'case-'));
  writeFileSync(join(case_, 'voice.json'), JSON.stringify(json));
  const r = spawnSync(process.execPath, [join(root, 'bench/node/table.mjs'), case_], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.split('\n').filter((l) => l.startsWith('voice to action (short-input'));
}

test('where OBS ran off the driver\'s cores its CPU time is not said to be of those cores', () => {
  const cases = [
    ['off the driver\'s cores', false],
    ['on the driver\'s cores', true],
  ];
  for (const [obs, shared] of cases) {
    const row = voiceRows(voice(obs, { cores_cpu_ms: used })).find((l) => l.includes('the driver\'s CPU'));
    assert.ok(row, obs);
    assert.match(row, /\b310\.0\b/, obs);
    assert.match(row, /OBS 75\b.*display 16\b.*idle 55\b.*stolen by the host 0 ms/, obs);
    assert.equal(/of its cores meanwhile: OBS/.test(row), shared, `${obs}: ${row}`);
  }
});

test('a voice JSON from before the cores\' figure prints its other rows and none for it', () => {
  const rows = voiceRows(voice('off the driver\'s cores'));
  assert.ok(rows.some((l) => l.includes('hotkey release to OBS\'s new scene') && /\b240\b/.test(l)), rows.join('\n'));
  assert.ok(!rows.some((l) => l.includes('the driver\'s CPU')), rows.join('\n'));
});

// The table's rows of whisper.json holding one EncoderPanelTypes run under `label`.
function panelRows(label) {
  const case_ = mkdtempSync(join(dir, 'case-'));
  const b = { name: 'EncoderPanelTypes/base_en_10s_floor/iterations:30', label, encoder_f16_ms: 80, encoder_f32_ms: 100,
    encoder_f16_over_f32: 0.8, products_f16_ms: 60, products_f32_ms: 80, products_f16_over_f32: 0.75 };
  writeFileSync(join(case_, 'whisper.json'), JSON.stringify({ benchmarks: [b] }));
  const r = spawnSync(process.execPath, [join(root, 'bench/node/table.mjs'), case_], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.split('\n').filter((l) => l.includes('base_en_10s_floor') && l.includes('ratio'));
}

test('the encoder\'s F16 against F32 rows say panels only where the kernels held the weights in them', () => {
  // Without AVX-512 both checkpoints' weights are F32 rows for OpenBLAS, the F16 one's widened.
  const cases = [
    ['kernels 512-bit; OpenBLAS core SkylakeX; peak with AVX-512', true],
    ['kernels 256-bit; OpenBLAS core Haswell; peak with AVX2', false],
  ];
  for (const [label, panels] of cases) {
    const rows = panelRows(label);
    const encoder = rows.find((l) => l.includes('the encoder '));
    assert.ok(encoder && /\b0\.800\b/.test(encoder) && /80\.0 against 100\.0 ms/.test(encoder), rows.join('\n'));
    // A counter the JSON lacks prints as none, not as a figure.
    const cross = rows.find((l) => l.includes('cross-attention'));
    assert.ok(cross && /\(— against — ms\)\s+ratio\s+—/.test(cross), rows.join('\n'));
    for (const l of rows) assert.equal(/F16 panels/.test(l), panels, `${label}: ${l}`);
  }
});

// The table's lines of the given files, as printed.
function tableLines(files) {
  const case_ = mkdtempSync(join(dir, 'case-'));
  for (const [name, json] of Object.entries(files)) writeFileSync(join(case_, name), JSON.stringify(json));
  const r = spawnSync(process.execPath, [join(root, 'bench/node/table.mjs'), case_], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.split('\n');
}

// A dictation's floor of 96 ms: 80 of compute, 2 a decoder pass.
const dictation = (extra) => ({ benchmarks: [{
  name: 'Dictation/base_en_voice_road/iterations:30', label: 'kernels 512-bit; OpenBLAS core Haswell', back_to_back_ms: 120,
  after_idle_ms: 130, after_idle_warmed_ms: 125, floor_ms: 96, floor_compute_ms: 80, floor_pass_ms: 2, floor_decoder_passes: 8,
  floor_peak_gflops: 400, floor_bandwidth_gbps: 50, ...extra }] });

test('a transcription\'s floor share is a figure against its goal only where the floor held beside every transcription', () => {
  const voice8 = (ms) => voice('off the driver\'s cores', { transcription_ms: [ms, ms, ms], decoder_steps: [8, 8, 8] });
  const cases = [
    // The speech bench's own share, as it gave it.
    [{ 'whisper.json': dictation({ after_idle_warmed_floor_share_percent: 76.8 }) }, /floor's share/, /%\s+77\s+68\s+0\.89/],
    [{ 'whisper.json': dictation({ after_idle_warmed_floor_share_percent_failed: 120, floor_failed: 1 }) }, /floor's share/,
      /%\s+failed\s+68\b/],
    [{ 'whisper.json': dictation({ floor_failed: 1 }) }, /its floor:/, /measured low/],
    // The voice road's against the bench's floor with its own passes (96 ms here).
    [{ 'whisper.json': dictation({}), 'voice.json': voice8(120) }, /transcription's floor/, /8 decoder passes.*%\s+80\s+68\s+0\.85/],
    [{ 'whisper.json': dictation({}), 'voice.json': voice8(90) }, /transcription's floor/, /%\s+failed\s+68\b/],
    [{ 'whisper.json': dictation({ floor_failed: 1 }), 'voice.json': voice8(130) }, /transcription's floor/, /%\s+failed\s+68\b/],
    [{ 'voice.json': voice8(120) }, /transcription's floor/, /%\s+—\s+68\s+—\s+no floor: the speech bench/],
    [{ 'whisper.json': dictation({}), 'voice.json': { ...voice8(120), decoder_steps: [] } }, /transcription's floor/,
      /%\s+—\s+68\s+—\s+no floor: the voice bench/],
    // A whisper.json from before the floor failed for all: only the arrival it came out above marked.
    ...[[/its floor:/, /measured low/], [/floor's share/, /%\s+failed\s+68\b/], [/transcription's floor/, /%\s+failed\s+68\b/]].map(
      ([which, shown]) => [{ 'whisper.json': dictation({ back_to_back_ms: 92, back_to_back_floor_share_percent_failed: 104,
        after_idle_warmed_floor_share_percent: 76.8 }), 'voice.json': voice8(130) }, which, shown]),
  ];
  for (const [files, which, shown] of cases) {
    const lines = tableLines(files);
    const line = lines.find((l) => which.test(l));
    assert.match(line ?? '', shown, `${JSON.stringify(files).slice(0, 300)}\n${lines.filter((l) => /floor/.test(l)).join('\n')}`);
  }
});

test('the encoder\'s share of the FMA loop\'s throughput measured in turn with it is a figure against 75 % unless it came out above the limit', () => {
  const layers = (extra) => ({ benchmarks: [{ name: 'EncoderLayers/base_en_10s_floor/iterations:9',
    label: 'kernels 512-bit; OpenBLAS core Haswell; peak with avx512f', ms: 80, gflop: 23, gflops: 287, peak_gflops: 400,
    peak_share_percent: 71.8, ...extra }] });
  const which = /encoder base_en_10s_floor .*throughput in turn with it/;
  const cases = [
    [{ paired_peak_share_percent: 76.4, paired_peak_share_limit: 380, paired_peak_share_pairs: 15 }, /median 380\.0 GFLOP\/s.*%\s+76\s+75\s+0\.98/],
    [{ paired_peak_share_percent_failed: 104, paired_peak_share_limit: 250, paired_peak_share_pairs: 15 }, /%\s+failed\s+75\b.*104 %/],
  ];
  for (const [extra, shown] of cases) {
    const lines = tableLines({ 'whisper.json': layers(extra) });
    assert.match(lines.find((l) => which.test(l)) ?? '', shown, lines.filter((l) => /encoder/.test(l)).join('\n'));
  }
  // A whisper.json from before the pairing prints the encoder's other shares and no row for it.
  const before = tableLines({ 'whisper.json': layers({}) });
  assert.ok(before.some((l) => /encoder base_en_10s_floor .*share of the peak\b/.test(l)), before.join('\n'));
  assert.ok(!before.some((l) => which.test(l)), before.join('\n'));
});
