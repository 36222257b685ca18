// Prints the one table of make bench from the JSON files the benchmarks wrote:
//   node table.mjs DIR   (DIR holds core.json, chat.json, whisper.json, overlay.json, mouse_tracker.json, window.json,
//   whisper_avx2.json, window_floor.json, window_floor_jit.json, window_cpu.json, obs.json, startup.json, exit.json, song_queue.json, voice.json, voice_floor5.json,
//   voice_full.json, voice_f32.json, voice_avx2.json where the CPU has AVX-512)
// A ratio is Corvane's cost over the anchor's (time, memory; for MB/s the
// anchor's rate over Corvane's): below 1.0 Corvane is the cheaper.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { summary } from './stats.mjs';

const dir = process.argv[2];
const load = (name) => {
  const p = join(dir, name);
  return existsSync(p) && readFileSync(p, 'utf8').trim() ? JSON.parse(readFileSync(p, 'utf8')) : null;
};
const rows = [];
const fmt = (v, digits = 1) => (v === undefined || v === null || Number.isNaN(v) ? '—' : v.toFixed(digits));
const row = (figure, unit, ours, anchor, anchorName, { rate = false, digits = 1 } = {}) => {
  let ratio;
  if (ours !== undefined && anchor !== undefined && anchor !== null && ours !== null) ratio = rate ? anchor / ours : ours / anchor;
  rows.push([figure, unit, fmt(ours, digits), fmt(anchor, digits), fmt(ratio, 2), anchorName ?? '']);
};
const missing = (figure, why) => rows.push([figure, '', '—', '—', '—', why]);

const core = load('core.json');
if (core) {
  const byName = new Map(core.benchmarks.map((b) => [b.name.replace(/\/(real_time|min_time:[^/]*)/g, ''), b]));
  const ns = (b) => b && (b.time_unit === 'ns' ? b.real_time : b.time_unit === 'us' ? b.real_time * 1e3 : b.real_time * 1e6);
  const mbs = (b) => b && b.bytes_per_second / 1e6;
  for (const [name, label, anchorName] of [
    ['dispatch_greet', 'dispatcher: greet', 'the operation called by hand'],
    ['dispatch_save_app_settings', 'dispatcher: save_app_settings, full record', 'save_app_settings on a decoded record'],
    ['dispatch_async_get_obs_status', 'dispatcher: async get_obs_status', 'a bare hop to the runtime and back'],
  ]) row(label, 'ns/call', ns(byName.get(`${name}/corvane`)), ns(byName.get(`${name}/anchor`)), anchorName, { digits: 0 });
  for (const [name, label, anchorName] of [
    ['codec_read_large_settings', 'codec: parse + decode, large settings file', 'nlohmann parse only'],
    ['codec_write_large_settings', 'codec: encode + write, large settings file', 'nlohmann dump + write'],
    ['codec_read_history_1000', 'codec: parse + decode, 1000-entry history', 'nlohmann parse only'],
    ['codec_write_history_1000', 'codec: encode + write, 1000-entry history', 'nlohmann dump + write'],
  ]) row(label, 'MB/s', mbs(byName.get(`${name}/corvane`)), mbs(byName.get(`${name}/anchor`)), anchorName, { rate: true });
} else missing('dispatcher and codec', 'core_bench did not run');

const chat = load('chat.json');
if (chat) {
  const byName = new Map(chat.benchmarks.map((b) => [b.name.replace(/\/real_time$/, ''), b]));
  row('chat: parse one PRIVMSG line', 'lines/s', byName.get('ParsePrivmsgLine')?.['lines/s'], 500000, 'the goal', { rate: true, digits: 0 });
  for (const [name, label] of [['ListenerNoMatch', 'no command matches'], ['ListenerOneMatch', 'a custom command answers']])
    row(`chat listener: one message, ${label}`, 'µs', byName.get(name) && byName.get(name)['ns/message'] / 1e3, undefined, '');
} else missing('chat parser and listener', 'chat_bench did not run');

// The least a transcription takes at the cores' limits, as a share of what it took: the 110 ms
// goal on cores where that floor is 75 ms.
const kFloorShareGoal = 68;

// A dictation's one floor for its arrivals failed where it came out above any of them (the
// bench says so, or, before it did, marked that arrival's share alone).
const kArrivals = [['back_to_back', 'right after another'], ['after_idle', 'after 2 s idle'],
  ['after_idle_warmed', 'after 2 s idle, warmed in the wait']];
const floorFailed = (b) => Boolean(b.floor_failed) || kArrivals.some(([a]) => b[`${a}_floor_share_percent_failed`] !== undefined);

// A share of a limit measured beside its figure, against its goal (the decoder's 70 % of the
// bandwidth, the encoder's 75 % of the peak); above 100 % the bench gives no share but a failed
// measurement of the limit.
const shareRow = (figure, b, key, anchorName, goal = 70) => {
  if (b[key] === undefined && b[`${key}_failed`] !== undefined)
    return rows.push([figure, '%', 'failed', fmt(goal, 0), '—',
      `a failed measurement: ${fmt(b[`${key}_failed`], 0)} % of a limit measured low beside it`]);
  row(figure, '%', b[key], goal, anchorName, { rate: true, digits: 0 });
};

// The figures against the cores' own limits: the encoder's share of the FP32 peak, the
// decoder step's of the read bandwidth. `suffix` names a run with forced kernels.
function speechCores(whisper, suffix) {
  const caseName = (b) => b.name.replace(/\/iterations:\d+.*$/, '');
  const ms = (b) => b && (b.time_unit === 'ms' ? b.real_time : b.time_unit === 'us' ? b.real_time / 1e3 : b.real_time / 1e6);
  for (const b of whisper.benchmarks.filter((b) => /^Features\//.test(b.name)))
    row(`speech: log-mel ${caseName(b).replace(/^[^/]*\//, '')}`, 'ms', ms(b), undefined, '');
  const steps = whisper.benchmarks.filter((b) => /^DecoderStep\//.test(b.name));
  for (const b of steps) {
    const what = `speech${suffix}: decoder step ${caseName(b).replace(/^[^/]*\//, '')} (${b.label ?? '?'})`;
    row(`${what}, median (mean ${fmt(ms(b), 2)})`, 'ms', b.step_ms ?? ms(b), undefined, '', { digits: 2 });
    if (b.gbps === undefined) continue;
    row(`${what}: read bandwidth of the ${b.bandwidth_cores} cores beside it (before ${fmt(b.bandwidth_before_gbps)}, after ${fmt(b.bandwidth_after_gbps)}; the loop got ${fmt(b.bandwidth_got_gbps)})`,
      'GB/s', b.bandwidth_gbps, undefined, 'a 96 MB buffer per core, 0.5 s each side, each core\'s p90 pass, the higher kept');
    row(`${what}: ${fmt(b.mb_per_step)} MB read a step, at`, 'GB/s', b.gbps, b.bandwidth_gbps, 'the read bandwidth', { rate: true });
    shareRow(`${what}: share of the read bandwidth`, b, 'bandwidth_share_percent',
      `the goal; others took ${fmt(b.others_busy_percent, 0)} % of the cores, load ${fmt(b.load_average)}`);
    shareRow(`${what}: share of one core's bandwidth per CPU second (CPU ${fmt(b.step_cpu_ms, 2)} ms a step)`, b,
      'bandwidth_share_by_cpu_percent', 'steady under other load');
    if (b.paired_bandwidth_share_pairs !== undefined)
      shareRow(`${what}: share of the read bandwidth in turn with it (median ${fmt(b.paired_bandwidth_share_limit)} GB/s)`,
        b, 'paired_bandwidth_share_percent', `the goal; ${fmt(b.paired_bandwidth_share_pairs, 0)} groups of 5 steps, each against 15 ms of reading on either side`);
  }
  for (const b of whisper.benchmarks.filter((b) => /^CrossKeysValues\//.test(b.name))) {
    const what = `speech${suffix}: cross-attention keys and values ${caseName(b).replace(/^[^/]*\//, '')} (${b.label ?? '?'})`;
    row(what, 'ms', ms(b), undefined, '');
    if (b.gflops === undefined) continue;
    row(`${what}: ${fmt(b.gflop, 2)} GFLOP in ${fmt(b.ms, 1)} ms (median), achieved`, 'GFLOP/s', b.gflops, b.peak_gflops,
      'the peak beside it', { rate: true });
    shareRow(`${what}: share of the peak`, b, 'peak_share_percent', 'the encoder\'s goal', 75);
  }
  // An F16 checkpoint's encoder on F16 panels against an F32 one's on F32 panels, run by run in turn;
  // without the 512-bit kernels both hold F32 rows for OpenBLAS (the F16 one's widened).
  for (const b of whisper.benchmarks.filter((b) => /^EncoderPanelTypes\//.test(b.name))) {
    const [ours, theirs] = /^kernels 512-bit/.test(b.label ?? '') ? ['on F16 panels', 'F32 panels']
      : ['of an F16 checkpoint in F32 rows (no panels without the 512-bit kernels)', 'an F32 checkpoint\'s'];
    for (const [k, label] of [['encoder', 'the encoder'], ['products', 'its products'], ['cross_kv', 'the cross-attention keys and values']])
      row(`speech${suffix}: ${label} ${caseName(b).replace(/^[^/]*\//, '')} ${ours}, median of the runs' ratios to ${theirs} (${fmt(b[`${k}_f16_ms`], 1)} against ${fmt(b[`${k}_f32_ms`], 1)} ms)`,
        'ratio', b[`${k}_f16_over_f32`], undefined, '', { digits: 3 });
  }
  for (const b of whisper.benchmarks.filter((b) => /^DecoderWindow\//.test(b.name)))
    row(`speech${suffix}: a window's decoding ${caseName(b).replace(/^[^/]*\//, '')} (${b.label ?? '?'}): the prompt's step, median (the no-speech read after it ${fmt(b.no_speech_ms, 2)})`,
      'ms', b.prompt_step_ms, b.step_ms, 'a later step', { digits: 2 });
  const kinds = ['conv1', 'conv2', 'projections', 'mlp', 'attention_scores', 'softmax', 'attention_values', 'attention', 'layer_norm', 'gelu', 'other'];
  const layers = whisper.benchmarks.filter((b) => b.name.startsWith('EncoderLayers/'));
  for (const b of layers) {
    const what = `speech${suffix}: encoder ${caseName(b).replace('EncoderLayers/', '')} (${b.label ?? '?'})`;
    const load = `others took ${fmt(b.others_busy_percent, 0)} % of the cores, load ${fmt(b.load_average)}`;
    row(`${what}: FP32 FMA peak of the ${b.peak_cores} cores beside it (before ${fmt(b.peak_before_gflops)}, after ${fmt(b.peak_after_gflops)}; the loop got ${fmt(b.peak_got_gflops)})`,
      'GFLOP/s', b.peak_gflops, undefined, 'a register-blocked FMA loop, 0.5 s each side, each core\'s p90 of 1 ms slices, the higher kept');
    row(`${what}: ${fmt(b.gflop)} GFLOP in ${fmt(b.ms, 0)} ms (CPU ${fmt(b.cpu_ms, 0)} ms), achieved`, 'GFLOP/s', b.gflops,
      b.peak_gflops, 'the peak', { rate: true });
    shareRow(`${what}: share of the peak`, b, 'peak_share_percent', `the goal; ${load}`, 75);
    shareRow(`${what}: share of one core's peak per CPU second`, b, 'peak_share_by_cpu_percent', 'steady under other load', 75);
    if (b.paired_peak_share_pairs !== undefined)
      shareRow(`${what}: share of the loop's throughput in turn with it (median ${fmt(b.paired_peak_share_limit)} GFLOP/s)`, b,
        'paired_peak_share_percent', `the goal; ${fmt(b.paired_peak_share_pairs, 0)} runs, each against what the FMA loop got in 20 ms on either side`, 75);
    for (const k of kinds) {
      // Kinds the kernels fold into another (the attention's three steps) show nothing.
      if (b[`${k}_ms`] === undefined || (b[`${k}_ms`] === 0 && b[`${k}_gflops`] === undefined)) continue;
      const rate = b[`${k}_gflops`] === undefined ? '' :
        `, ${fmt(b[`${k}_gflops`])} GFLOP/s (${fmt(b[`${k}_gflops_per_core`])} per CPU s)`;
      row(`${what}:   ${k} (CPU ${fmt(b[`${k}_cpu_ms`], 0)} ms${rate})`, 'ms', b[`${k}_ms`], undefined, '');
    }
  }
}

const whisper = load('whisper.json');
if (whisper) {
  const caseName = (b) => b.name.replace(/\/iterations:\d+.*$/, '');
  // The goals of the figures that have one; the others stand beside real time.
  const rtfGoals = { 'Transcribe/base_en_30s': 0.025, 'SubtitleCycle/distil_medium_en_4s_48k_short_input': 0.15 };
  for (const b of whisper.benchmarks.filter((b) => b.rtf !== undefined)) {
    const goal = rtfGoals[caseName(b)];
    row(`speech: ${caseName(b)} (${b.label ?? '?'}), compute s per audio s (CPU s of all threads: ${fmt(b.cpu_rtf, 3)})`, 'rtf', b.rtf, goal ?? 1,
      goal ? 'the goal' : 'real time', { digits: 3 });
  }
  // A dictation's transcription after another, after a hold's idle, and after it with the warm-up.
  for (const b of whisper.benchmarks.filter((b) => /^Dictation\//.test(b.name))) {
    const what = `speech: dictation ${caseName(b).replace(/^[^/]*\//, '')} (${b.label ?? '?'})`;
    for (const [arrival, label] of kArrivals) {
      row(`${what}: transcription ${label}, median (worst ${fmt(b[`${arrival}_worst_ms`], 0)})`, 'ms', b[`${arrival}_ms`],
        arrival === 'back_to_back' ? undefined : b.back_to_back_ms, arrival === 'back_to_back' ? '' : 'right after another',
        { digits: 1 });
      row(`${what}:   encoder ${fmt(b[`${arrival}_encoder_ms`])}, decoder ${fmt(b[`${arrival}_decoder_ms`])}, cross K/V ${fmt(b[`${arrival}_cross_kv_ms`])}, log-mel`,
        'ms', b[`${arrival}_log_mel_ms`], undefined, '');
    }
    row(`${what}: the warm-up itself, median`, 'ms', b.warm_up_ms, undefined, 'in the wait, before the transcription', { digits: 2 });
    if (b.floor_ms !== undefined) {
      row(`${what}: its floor: encoder and cross K/V at ${fmt(b.floor_peak_gflops)} GFLOP/s, ${fmt(b.floor_decoder_passes, 0)} decoder passes at ${fmt(b.floor_bandwidth_gbps)} GB/s`,
        'ms', b.floor_ms, undefined, floorFailed(b) ? 'a failed measurement: above a transcription, so its limits were measured low'
          : 'the peak and the bandwidth beside it, the higher kept', { digits: 1 });
      const key = 'after_idle_warmed_floor_share_percent';
      shareRow(`${what}: the floor's share of the transcription after 2 s idle, warmed`,
        floorFailed(b) ? { [`${key}_failed`]: b[key] ?? b[`${key}_failed`] } : b, key, 'the goal', kFloorShareGoal);
    }
  }
  speechCores(whisper, '');
} else missing('speech models', 'whisper_bench did not run (or BENCH_WHISPER=0)');
const whisperAvx2 = load('whisper_avx2.json');
if (whisperAvx2) speechCores(whisperAvx2, ' (AVX2 forced)');

const overlay = load('overlay.json');
if (overlay) {
  const cores = overlay.server_cores.join(',');
  row(`overlay server: ${overlay.clients} keep-alive clients, server on cores ${cores}`, 'req/s', overlay.requests_per_second, 10000,
    'the goal', { rate: true, digits: 0 });
  for (const [route, r] of Object.entries(overlay.routes)) {
    row(`overlay server: ${route} (${r.body_bytes} B), p50 of ${r.n}`, 'µs', r.p50_us, undefined, '', { digits: 0 });
    row(`overlay server: ${route}, p99`, 'µs', r.p99_us, 5000, 'the goal', { digits: 0 });
  }
  row('overlay server: CPU per request, its threads', 'µs', overlay.server_cpu_us_per_request, undefined, '');
  row('overlay server: waiting for a core per request, its threads', 'µs', overlay.server_runqueue_wait_us_per_request, undefined,
    'the pinned cores are shared with other load');
  const f = overlay.flood;
  if (f) {
    const what = `overlay server: /tasks/state on a new connection, ${f.hostile_connections} hostile connections open`;
    row(`${what}, p50 of ${f.requests} (${f.failed} failed)`, 'µs', f.p50_us, undefined, '', { digits: 0 });
    row(`${what}, p99`, 'µs', f.p99_us, 100000, 'the goal', { digits: 0 });
    row('overlay server: resident memory before the flood', 'MiB', f.resident_mib_before, undefined, '');
    row('overlay server: resident memory during the flood', 'MiB', f.resident_mib_during, f.resident_mib_before + 50,
      'before + 50 MiB');
    row('overlay server: resident memory after the flood', 'MiB', f.resident_mib_after, f.resident_mib_before, 'before');
  }
} else missing('overlay server', 'overlay_state_bench did not run');

const mouse = load('mouse_tracker.json');
if (mouse) {
  row('mouse tracker: loop steps against the fake OBS', 'steps/s', mouse.loop_steps_per_second, 1000 / 17, 'a 16 ms pause + 1 ms', { rate: true });
  row('mouse tracker: time a step adds to its 16 ms pause', 'ms', mouse.loop_ms_over_pause, 1, 'the goal', { digits: 2 });
  const share = (what, us) => row(`mouse tracker: of a step, ${what}`, 'µs', us, mouse.loop_ms_over_pause * 1000, 'the whole addition', { digits: 0 });
  share('the cursor query (a fake one)', mouse.step_cursor_us);
  share('the cursor query of X (cursor and monitors)', mouse.x11_cursor_query_us ?? undefined);
  share('the transform request until its answer', mouse.step_request_us);
  share('the pause beyond its 16 ms', mouse.step_pause_overrun_us);
  share('the rest (settings, transform, log)', mouse.step_rest_us);
  row(`mouse tracker: /api/mouse-position, ${mouse.idle_keep_alive_connections} idle keep-alive connections open`, 'req/s',
    mouse.position_answers_per_second, 60, 'the page polls 60/s', { rate: true, digits: 0 });
} else missing('mouse tracker', 'mouse_tracker_bench did not run');

const window = load('window.json');
const floor = load('window_floor.json');
const floorJit = load('window_floor_jit.json');
if (window) {
  const s = summary(window.samples);
  row(`window invoke round trip (greet), mean of ${s.n}`, 'µs', window.meanUs, floor?.page_us.bare,
    'the bare WebKit message round trip');
  row(`window invoke round trip (greet), median of ${s.n}`, 'µs', s.median, undefined, `page clock step ${fmt(window.clockStepUs)} µs`);
  row(`window invoke round trip (greet), p99 of ${s.n}`, 'µs', s.p99, undefined, '');
} else missing('window invoke round trip', 'did not run');
for (const [f, jit] of [[floor, 'off'], [floorJit, 'on']]) {
  if (!f) {
    missing(`window floor, JIT ${jit}`, 'window_floor_bench did not run');
    continue;
  }
  row(`window floor, JIT ${jit}: bare WebKit message round trip, mean of ${f.count}`, 'µs', f.page_us.bare, undefined,
    `UI process gap median ${fmt(f.ui.bare?.median_us)} µs`);
  row(`window floor, JIT ${jit}: with the bridge's page work`, 'µs', f.page_us.bridge, f.page_us.bare, 'bare');
  row(`window floor, JIT ${jit}: answered with a reply value`, 'µs', f.page_us.value, f.page_us.bare, 'bare');
}

const cpu = load('window_cpu.json');
if (cpu?.idle) {
  const i = cpu.idle;
  const what = `window idle CPU over ${i.seconds} s, Dashboard shown, OBS connected`;
  row(`${what}, "Reduce animations" off`, '% core', i.animations, i.floor, 'a bare WebKitGTK window idle; goal: within 1 point', { digits: 2 });
  row(`${what}, "Reduce animations" on`, '% core', i.reduced, i.floor, 'a bare WebKitGTK window idle; goal: within 1 point', { digits: 2 });
  if (i.ptt !== undefined) row(`${what}, Global PTT on`, '% core', i.ptt, i.floor, 'a bare WebKitGTK window idle; goal: within 1 point', { digits: 2 });
  if (i.lost3 !== undefined) {
    row(`${what}, Global PTT on, after OBS was lost and connected again three times`, '% core', i.lost3, i.ptt, 'the same after a fresh start; goal: within 1 point', { digits: 2 });
  }
} else missing('window idle CPU', 'window_cpu.mjs did not run');
if (cpu?.inUse) {
  const u = cpu.inUse;
  const what = `window CPU in use over ${u.seconds} s, the pointer moving over the Dashboard every 0.5 s, OBS connected`;
  const anchor = 'a bare WebKitGTK window under the same pointer; goal: within 2 points';
  row(`${what}, "Reduce animations" off`, '% core', u.animations, u.floor, anchor, { digits: 2 });
  row(`${what}, "Reduce animations" on`, '% core', u.reduced, u.floor, anchor, { digits: 2 });
} else missing('window CPU in use', 'window_cpu.mjs did not run');
if (cpu?.chat) {
  for (const rate of [20, 200])
    row(`window CPU, chat at ${rate} lines/s from the chat fake, Dashboard shown, over ${cpu.chat.seconds} s`, '% core',
      cpu.chat.window?.[rate], cpu.chat.driver?.[rate], rate === 20 ? 'the driver; goal: window under 5 %' : 'the driver');
} else missing('window CPU under chat', 'window_cpu.mjs did not run');

const obs = load('obs.json');
if (obs) {
  const peer = { GetVersion: summary(obs.peer.GetVersion), GetSceneList: summary(obs.peer.GetSceneList) };
  const paths = [
    ['dispatcher', 'GetVersion', 'obs_request through the dispatcher'],
    ['dispatcher', 'GetSceneList', 'get_scenes through the dispatcher'],
    ['driver', 'GetSceneList', 'get_scenes through the driver'],
  ];
  for (const [path, request, label] of paths) {
    const s = summary(obs[path][request]);
    const rounds = path === 'dispatcher' && obs.rounds ? ` in ${obs.rounds} rounds interleaved with the peer's` : '';
    row(`OBS ${request}: ${label}, median of ${s.n}${rounds}`, 'µs', s.median, peer[request].median, 'obs-websocket-js 5');
    row(`OBS ${request}: ${label}, p99`, 'µs', s.p99, peer[request].p99, 'obs-websocket-js 5');
  }
  const d = summary(obs.dispatcher.get_obs_status);
  const p = summary(obs.driver.get_obs_status);
  row('driver pipe: get_obs_status (no OBS request) through the driver, median', 'µs', p.median, d.median, 'the same through the dispatcher');
  row('driver pipe: get_obs_status through the driver, p99', 'µs', p.p99, d.p99, 'the same through the dispatcher');
  if (obs.pipeFloor) {
    const f = summary(obs.pipeFloor);
    row('driver pipe: get_obs_status through the driver, median over the bare pipe', 'µs', p.median, f.median, 'the same line echoed by cat');
    row('driver pipe: the same line echoed by cat, p99', 'µs', f.p99, undefined, 'the floor of any process behind a pipe');
  }
} else missing('OBS request round trip', 'did not run');

const startup = load('startup.json');
if (startup) {
  const med = (xs) => xs.sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
  const runs = startup.product;
  row(`start-up: exec to first painted Dashboard frame, median of ${runs.length}`, 'ms', med(runs.map((r) => r.startupMs)), med(startup.floor.map((r) => r.startupMs)), "a bare WebKitGTK window's first frame", { digits: 0 });
  row('  of which exec to the main window shown', 'ms', med(runs.map((r) => r.shownMs)), undefined, 'the back end set up, then the 100 ms delay', { digits: 0 });
  row('  of which the window shown to the Dashboard painted', 'ms', med(runs.map((r) => r.startupMs - r.shownMs)), undefined, 'the page loaded, its first calls, two frames', { digits: 0 });
  const pss = med(runs.map((r) => r.pss.total));
  row('memory: PSS of the UI process and every WebKit child, Dashboard shown', 'MiB', pss, startup.anchor.pss.total, 'the framework test app showing one page');
  const last = runs[runs.length - 1].pss.parts;
  for (const [name, v] of Object.entries(last).sort((a, b) => b[1] - a[1]))
    // The UI processes stand side by side under their own names.
    row(`  of which ${name}`, 'MiB', v, startup.anchor.pss.parts[name === 'corvane' ? 'fw-test-app' : name], '');
  row('  of which the UI process\'s own executable', 'MiB', runs[runs.length - 1].pss.executable, startup.anchor.pss.executable, 'the test app\'s');
  row('memory: driver idle RSS', 'MiB', startup.driverRssMiB, undefined, '');
} else missing('start-up and memory', 'did not run');

const exitRun = load('exit.json');
if (exitRun) {
  const { fresh, used } = exitRun;
  const minutes = fmt(used.usedSeconds / 60, 0);
  row(`exit: window closed to process ended, after ${minutes} min of use (OBS, chat, views)`, 'ms', used.closeToEndMs,
    fresh.closeToEndMs, 'the same close after 5 s', { digits: 0 });
  row('  of which named by no step', 'ms', used.unnamedMs, fresh.unnamedMs, 'what the log\'s steps of 20 ms or more leave', { digits: 0 });
  row('  of which the exit steps', 'ms', used.exitStepsMs, fresh.exitStepsMs, '', { digits: 0 });
  row('  of which the teardown after the exit steps', 'ms', used.teardownMs, fresh.teardownMs, '', { digits: 0 });
  row('    of which named by no step', 'ms', used.teardownUnnamedMs, fresh.teardownUnnamedMs, 'steps under 20 ms', { digits: 0 });
  row('  of which after the log\'s last line', 'ms', used.afterLastLineMs, fresh.afterLastLineMs, 'the process\'s own end', { digits: 0 });
  for (const step of used.steps.filter((s) => s.startsWith('⏱️ Exit step took')))
    row(`  ${step.replace('⏱️ Exit step took ', 'step: ')}`, '', undefined, undefined, '');
  const { busy, streamer } = exitRun;
  for (const [run, name] of [
    [busy, busy && `during ${fmt(busy.rate, 0)} lines/s of chat with song lookups running`],
    [streamer, 'after a streamer\'s use (OBS lost and found, every view, outputs moved, a wrong port)']]) {
    if (!run) continue;
    row(`exit: window closed to process ended, ${name}`, 'ms', run.closeToEndMs, 300, 'the goal', { digits: 0 });
    row('  of which the teardown after the exit steps', 'ms', run.teardownMs, undefined,
      Number.isNaN(run.teardownMs) ? 'no teardown line' : '', { digits: 0 });
    row('    of which named by no step', 'ms', run.teardownUnnamedMs, undefined, 'steps under 20 ms', { digits: 0 });
    row('  of which after the log\'s last line', 'ms', run.afterLastLineMs, undefined, 'the process\'s own end', { digits: 0 });
    for (const step of run.steps.filter((s) => s.startsWith('⏱️ Exit step took')))
      row(`  ${step.replace('⏱️ Exit step took ', 'step: ')}`, '', undefined, undefined, '');
  }
} else missing('exit after use', 'did not run');

const songs = load('song_queue.json');
if (songs) {
  const span = `last ${fmt(songs.over_seconds / 60, 0)} of ${fmt(songs.minutes, 0)} min of !sr at 1/s`;
  const { full, filling } = songs.cases;
  row(`driver's anonymous memory, song queue full (${full.cap} songs), slope over the ${span}`, 'MiB/h', full.slope_mib_per_hour,
    5, 'the goal', { digits: 2 });
  row(`driver's anonymous memory, song queue filling (${filling.queue.tail_start} to ${filling.queue.end} songs), slope over the ${span}`,
    'MiB/h', filling.slope_mib_per_hour, filling.file_mib_per_hour, 'the queue\'s own growth, as its file', { digits: 2 });
} else missing('song queue memory', 'did not run');

const voiceRun = (file, name, optional = false, goals = { median: 500, worst: 700 }) => {
  const voice = load(file);
  if (!voice && optional) return;
  if (!voice) return missing(`voice to action (${name})`, 'voice_latency_bench did not run (or BENCH_VOICE_RUNS=0)');
  const n = voice.latency_ms.length;
  const median = (xs) => summary(xs).median;
  const shares = voice.latency_ms.map((l, i) => (100 * voice.transcription_ms[i]) / l);
  const road = `${voice.road ?? name}${voice.model?.includes('(F32)') ? ', F32 checkpoint' : ''}` +
    `${voice.kernels?.startsWith('AVX2') ? ', kernels held to AVX2' : ''}` +
    `${voice.obs === "on the driver's cores" ? ', OBS and the display on the same cores' : ''}`;
  row(`voice to action (${road}): hotkey release to OBS's new scene, median of ${n}, cores ${voice.cores}`, 'ms',
    median(voice.latency_ms), goals.median, 'the goal', { digits: 0 });
  row(`voice to action (${road}): worst of ${n}`, 'ms', Math.max(...voice.latency_ms), goals.worst,
    goals.worst ? 'the goal' : '', { digits: 0 });
  row(`voice to action (${road}): share spent in transcription, median`, '%', median(shares), undefined,
    `${fmt(median(voice.audio_seconds), 2)} s of audio, base.en-sized, OpenBLAS core ${voice.openblas_core ?? '?'}`);
  row(`voice to action (${road}): transcription, median`, 'ms', median(voice.transcription_ms), goals.transcription,
    goals.transcription ? 'the goal' : '');
  // Against the floor the speech bench measured on the same cores, with this road's passes; a
  // floor it found above one of its own transcriptions is no floor here either.
  const dictation = whisper?.benchmarks.find((b) => /^Dictation\//.test(b.name));
  if (goals.transcription) {
    const floorRow = `voice to action (${road}): transcription's floor (the speech bench's limits`;
    if (dictation?.floor_pass_ms === undefined || !voice.decoder_steps?.length) {
      rows.push([`${floorRow}), as a share of it`, '%', '—', fmt(kFloorShareGoal, 0), '—',
        dictation?.floor_pass_ms === undefined ? 'no floor: the speech bench\'s dictation did not run, or gave none'
          : 'no floor: the voice bench gave no decoder passes']);
    } else {
      const passes = median(voice.decoder_steps), floor = dictation.floor_compute_ms + passes * dictation.floor_pass_ms;
      const share = (100 * floor) / median(voice.transcription_ms);
      shareRow(`${floorRow}, ${fmt(passes, 0)} decoder passes), as a share of it`,
        share > 100 || floorFailed(dictation) ? { floor_share_failed: share } : { floor_share: share }, 'floor_share', 'the goal',
        kFloorShareGoal);
    }
  }
  for (const [stage, label] of [['warm_up', 'warm-up in the wait, before it'], ['log_mel', 'log-mel'], ['encoder', 'encoder'], ['cross_kv', 'cross K/V'],
    ['language', 'language'], ['decoder', 'decoder']]) {
    const xs = voice.stage_ms?.[stage];
    if (!xs?.length) continue;
    const extra = stage === 'decoder' ? ` over ${median(voice.decoder_steps)} steps` : '';
    row(`voice to action (${road}):   ${label}${extra}, median`, 'ms', median(xs), undefined, '');
  }
  // Where the driver's cores went from the release to the event: a slow transcription beside
  // OBS's or the host's share of them. OBS's time is of those cores only where it was held to them.
  const used = voice.cores_cpu_ms;
  if (used?.driver?.length) {
    const obsUse = `OBS ${fmt(median(used.obs), 0)}, its display ${fmt(median(used.display), 0)}`;
    const coresUse = `idle ${fmt(median(used.cores_idle), 0)}, stolen by the host ${fmt(median(used.cores_stolen), 0)} ms`;
    row(`voice to action (${road}): the driver's CPU from the release to the event, median`, 'ms', median(used.driver), undefined,
      voice.obs === "on the driver's cores" ? `of its cores meanwhile: ${obsUse}, ${coresUse}`
        : `meanwhile ${obsUse} ms, not held to its cores; of its cores ${coresUse}`);
  }
  // Outside the transcription, by the driver's log (whole milliseconds).
  if (voice.taken_ahead !== undefined) {
    row(`voice to action (${road}): runs that took the transcription begun in the wait`, 'runs', voice.taken_ahead, n,
      `the runs; ${voice.dropped_ahead} had one the driver could not take`, { digits: 0 });
  }
  for (const [part, label, note] of [['release_to_transcription_start', 'release to the transcription\'s start', 'begun in the wait once the recording is final'],
    ['release_to_transcribing', 'release to the wait\'s end', 'the 200 ms wait, the buffer copied'],
    ['wait_to_transcript', 'the wait\'s end to the transcript', 'what is left of the transcription after the wait'],
    ['dispatch', 'transcript to its OBS request', 'the phrase matched, its action started'], ['obs_answer', 'OBS request to its answer handled', 'OBS\'s own time and the reply\'s hand-over'],
    ['answer_to_event', 'answer to the new scene\'s event', 'OBS\'s next video frame']]) {
    const xs = voice.road_ms?.[part];
    if (!xs?.length) { row(`voice to action (${road}):   ${label}`, 'ms', undefined, undefined, 'not measured: the driver logged no OBS request or answer'); continue; }
    row(`voice to action (${road}):   ${label}, median`, 'ms', median(xs), undefined, note);
    row(`voice to action (${road}):   ${label}, worst`, 'ms', Math.max(...xs), undefined, '');
  }
};
// A spoken command acts within a third of a second on the product's road.
voiceRun('voice.json', 'the product\'s floor', false, { median: 330, worst: 400, transcription: 110 });
voiceRun('voice_floor5.json', '5 s floor');
voiceRun('voice_full.json', 'full window');
voiceRun('voice_f32.json', 'the product\'s floor, F32 checkpoint');
// Only where the CPU has AVX-512: elsewhere the first run is the AVX2 one.
voiceRun('voice_avx2.json', 'the product\'s floor, AVX2 kernels', true, { median: 400, worst: 470 });
// The goal there is the median's alone.
voiceRun('voice_shared.json', 'the product\'s floor, OBS on the same cores', false, { median: 600 });

const header = ['figure', 'unit', 'Corvane', 'anchor', 'ratio', 'anchor is'];
const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
const line = (r) => r.map((c, i) => (i >= 2 && i <= 4 ? String(c).padStart(widths[i]) : String(c).padEnd(widths[i]))).join('  ');
console.log(line(header));
console.log(widths.map((w) => '-'.repeat(w)).join('  '));
for (const r of rows) console.log(line(r));

// Where one request goes: every place it passed, its thread, the time since the last.
const hops = obs?.dispatcher?.hops;
if (hops) {
  for (const [command, marks] of Object.entries(hops)) {
    const count = marks.filter((m, i) => i > 0 && m.thread !== marks[i - 1].thread).length;
    console.log(`\nhops of one ${command} through the dispatcher (the median of 21): ${count} between threads`);
    for (const [i, m] of marks.entries()) {
      const hop = i > 0 && m.thread !== marks[i - 1].thread ? '  hop' : '';
      console.log(`  ${m.at.padEnd(18)} thread ${m.thread}  +${m.us.toFixed(1).padStart(7)} µs${hop}`);
    }
  }
}
