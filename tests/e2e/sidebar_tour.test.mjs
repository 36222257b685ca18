// The sidebar tour, short form: random sidebar entries, a few wheel steps on
// each view, in the real window. Bridge replies made in a JavaScriptCore VM of
// the app's own killed the window within a few hundred such rounds (an
// allocator panic or a crash in WebKit's string table); the long form is
// `ROUNDS=1000 node tests/e2e/sidebar_tour.mjs`.
import { test } from 'node:test';
import { tour } from './sidebar_tour.mjs';

// Hang check only, for a loaded machine: a round takes well under a second when idle.
test('100 rounds of sidebar clicks and wheel scrolling leave the window alive and its heap sound', { timeout: 900000 },
  async () => {
    await tour({ rounds: 100 });
  });
