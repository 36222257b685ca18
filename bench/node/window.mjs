// The invoke round trip in the real WebKitGTK window (page -> C++ -> page),
// the product's `greet`, sequential, timed in the page. Under a private Xvfb
// through WebKitWebDriver (tests/e2e/harness.mjs). Writes the samples (us) as JSON.
import { freshHome, start } from '../../tests/e2e/harness.mjs';

const count = Number(process.env.BENCH_COUNT ?? 2000);
const warmup = 200;
const app = freshHome();
const { driver, stop } = await start({ app: 'corvane-e2e', env: app.env });
try {
  await driver.manage().setTimeouts({ script: 600000 });
  const result = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [warmup, count] = arguments;
     const api = window.__CORVANE__;
     (async () => {
       const samples = [];
       let begun = 0;
       for (let i = 0; i < warmup + count; i++) {
         if (i === warmup) begun = performance.now();
         const t0 = performance.now();
         await api.invoke('greet', { name: 'Ada' });
         const t1 = performance.now();
         if (i >= warmup) samples.push((t1 - t0) * 1000);
       }
       const meanUs = ((performance.now() - begun) / count) * 1000;
       // The clock's step: the smallest difference it shows.
       let step = Infinity;
       for (let i = 0; i < 1000; i++) {
         const a = performance.now();
         let b = a;
         while (b === a) b = performance.now();
         step = Math.min(step, b - a);
       }
       return { samples, meanUs, clockStepUs: step * 1000 };
     })().then(done, (e) => done({ error: String(e) }));`,
    warmup, count);
  if (result.error) throw new Error(result.error);
  process.stdout.write(JSON.stringify(result));
} finally {
  await stop();
  app.remove();
}
