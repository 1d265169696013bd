// The injected bridge script on its own: a fake message channel stands in for
// the launcher, and the launcher's answers and events are played back the way
// it runs them in the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../../src/shell/bridge.js', import.meta.url), 'utf8');

// The two web views' message channels: WebKit's script message handler and
// WebView2's own.
const channels = {
  webkit: (post) => ({ webkit: { messageHandlers: { launcher: { postMessage: post } } } }),
  webview2: (post) => ({ chrome: { webview: { postMessage: post } } }),
};

// A page with the bridge injected. `sent` holds the messages it posted,
// parsed, without the document's name, which `docs` collects.
function page(channel = 'webkit') {
  const sent = [];
  const docs = new Set();
  const reported = [];
  const window = {
    ...channels[channel]((text) => {
      const { doc, ...message } = JSON.parse(text);
      docs.add(doc);
      sent.push(message);
    }),
    reportError: (err) => reported.push(err),
  };
  const context = vm.createContext({ window });
  vm.runInContext(source, context);
  const run = (script) => vm.runInContext(script, context);
  return {
    bridge: window.__launcher__,
    window,
    sent,
    docs,
    reported,
    run,
    // What the launcher runs to answer and to deliver events (texts as JSON).
    answer: (id, ok, text, doc) =>
      run(`window.__launcher_answer__(${id}, ${ok}, ${JSON.stringify(text)}${doc === undefined ? '' : `, ${JSON.stringify(doc)}`})`),
    event: (name, text, number) =>
      run(`window.__launcher_event__(${JSON.stringify(name)}, ${JSON.stringify(text)}${number === undefined ? '' : `, ${number}`})`),
  };
}

// Values made in the page's realm, as plain values of this one.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

for (const channel of Object.keys(channels)) {
  test(`invoke posts one message (${channel}) and settles with the JSON result or the exact error string`, async () => {
    const p = page(channel);
    const ok = p.bridge.invoke('start_engine', { jwt: 't', email: null });
    const bad = assert.rejects(p.bridge.invoke('engine_retry'), (err) => err === '엔진이 실행 중이 아닙니다.');
    assert.deepEqual(p.sent, [
      { id: 1, op: 'invoke', command: 'start_engine', args: { jwt: 't', email: null } },
      { id: 2, op: 'invoke', command: 'engine_retry', args: {} },
    ]);
    p.answer(2, false, '엔진이 실행 중이 아닙니다.');
    p.answer(1, true, '{"email":"민지@example.com","jwt":"x","name":"","orgId":"w"}');
    assert.deepEqual(plain(await ok), { email: '민지@example.com', jwt: 'x', name: '', orgId: 'w' });
    await bad;
    const nothing = p.bridge.invoke('engine_logout', {});
    p.answer(3, true, 'null');
    assert.equal(await nothing, null);
  });
}

test('answers for unknown or already settled calls change nothing', async () => {
  const p = page();
  const call = p.bridge.invoke('engine_retry');
  p.answer(99, true, '1');
  p.answer(1, true, '"first"');
  p.answer(1, true, '"second"');
  assert.equal(await call, 'first');
});

test('every message names its document, and an answer naming another document settles nothing', async () => {
  const before = page();
  before.bridge.invoke('google_login');
  const p = page(); // the same view, reloaded: its ids count from 1 again
  const call = p.bridge.invoke('engine_retry');
  p.bridge.invoke('engine_logout');
  assert.equal(p.docs.size, 1);
  const [doc] = p.docs;
  assert.equal(typeof doc, 'string');
  assert.notEqual(doc, [...before.docs][0]);
  p.answer(1, true, '"late"', [...before.docs][0]);
  p.answer(1, true, '"mine"', doc);
  assert.equal(await call, 'mine');
});

test('a listen answer and the held events, in one script, reach the new listener in order', async () => {
  const p = page();
  const got = [];
  const listening = p.bridge.listen('engine-status', (payload) => got.push(plain(payload)));
  // As the launcher writes it: the answer, then the events once the page has
  // taken it.
  p.run(
    'window.__launcher_answer__&&window.__launcher_answer__(1,true,"null");' +
      'Promise.resolve().then(function(){' +
      'window.__launcher_event__&&window.__launcher_event__("engine-status","{\\"n\\":1}");' +
      'window.__launcher_event__&&window.__launcher_event__("engine-status","{\\"n\\":2}")})',
  );
  await listening;
  // A later event, in a script of its own, comes after them.
  p.event('engine-status', '{"n":3}');
  assert.deepEqual(got, [{ n: 1 }, { n: 2 }, { n: 3 }]);
});

test('a saved state says, for each event, the number of the latest one the document has run', async () => {
  const p = page();
  const saved = () => p.sent.filter((m) => m.op === 'page.saveState').map((m) => [m.state, m.seen]);
  p.bridge.page.saveState({ n: 0 });
  const listening = p.bridge.listen('engine-status', (payload) => {
    // Saved while its event runs: the state may not show all of it yet.
    if (payload.save) p.bridge.page.saveState(plain(payload));
  });
  const other = p.bridge.listen('other', () => {});
  p.answer(2, true, 'null');
  p.answer(3, true, 'null');
  await Promise.all([listening, other]);
  p.event('engine-status', '{"n":3}', 3);
  p.event('other', '{"n":4}', 4);
  p.event('other', '{"n":5}'); // the page's own event: no number
  p.event('engine-status', '{"n":7,"save":true}', 7);
  p.bridge.page.saveState({ n: 7 });
  assert.deepEqual(plain(saved()), [
    [{ n: 0 }, {}],
    [{ n: 7, save: true }, { 'engine-status': 3, other: 4 }],
    [{ n: 7 }, { 'engine-status': 7, other: 4 }],
  ]);
});

test('arguments that cannot be sent reject the call without posting', async () => {
  const p = page();
  await assert.rejects(p.bridge.invoke('start_engine', { jwt: 1n }), (err) => typeof err === 'string');
  assert.deepEqual(p.sent, []);
});

test('a listener gets every later event of its name, none before it was registered, until unlisten', async () => {
  const p = page();
  const got = [];
  const first = p.bridge.listen('engine-status', (payload) => got.push(['first', plain(payload)]));
  assert.deepEqual(p.sent.at(-1), { id: 1, op: 'listen', event: 'engine-status' });
  // An event that the launcher delivers before it acknowledged the listener
  // predates the listener.
  p.event('engine-status', '{"n":0}');
  p.answer(1, true, 'null');
  const unlistenFirst = await first;
  const second = p.bridge.listen('engine-status', (payload) => got.push(['second', plain(payload)]));
  p.answer(2, true, 'null');
  await second;
  const other = p.bridge.listen('other', (payload) => got.push(['other', payload]));
  p.answer(3, true, 'null');
  await other;

  const line = '{"evt":"status","loggedIn":true,"root":"C:\\\\작업 \\"폴더\\""}';
  p.event('engine-status', line);
  assert.deepEqual(got, [
    ['first', JSON.parse(line)],
    ['second', JSON.parse(line)],
  ]);

  unlistenFirst();
  unlistenFirst();
  assert.deepEqual(p.sent.slice(3), [{ id: 4, op: 'unlisten', event: 'engine-status', listener: 1 }]);
  got.length = 0;
  p.event('engine-status', '{"n":2}');
  assert.deepEqual(got, [['second', { n: 2 }]]);
});

test('a failing handler does not keep the event from the other listeners', async () => {
  const p = page();
  const got = [];
  const a = p.bridge.listen('e', () => {
    throw new Error('boom');
  });
  const b = p.bridge.listen('e', (payload) => got.push(plain(payload)));
  p.answer(1, true, 'null');
  p.answer(2, true, 'null');
  await Promise.all([a, b]);
  p.event('e', '[1]');
  p.event('e', 'not json');
  assert.deepEqual(got, [[1]]);
  assert.equal(p.reported.length, 1);
  assert.equal(p.reported[0].message, 'boom');
});

test('a refused listen leaves no listener behind', async () => {
  const p = page();
  const got = [];
  const listening = p.bridge.listen('e', (payload) => got.push(payload));
  p.answer(1, false, 'Operation listen not allowed');
  await assert.rejects(listening, (err) => err === 'Operation listen not allowed');
  p.event('e', '1');
  assert.deepEqual(got, []);
  await assert.rejects(p.bridge.listen('e', 'not a function'), (err) => err.name === 'TypeError');
});

test('update, restart and emit post their operations', async () => {
  const p = page();
  const check = p.bridge.update.check();
  const install = p.bridge.update.downloadAndInstall({ version: '0.1.3', offer: 7 });
  const restart = assert.rejects(p.bridge.process.restart(), (err) => err === 'restart failed');
  const emit = p.bridge.emit('ping', { a: 1 });
  assert.deepEqual(p.sent, [
    { id: 1, op: 'update.check' },
    { id: 2, op: 'update.downloadAndInstall', offer: 7 },
    { id: 3, op: 'process.restart' },
    { id: 4, op: 'emit', event: 'ping', payload: { a: 1 } },
  ]);
  p.answer(1, true, '{"version":"0.1.3","offer":7}');
  p.answer(2, true, 'null');
  p.answer(3, false, 'restart failed');
  p.answer(4, true, 'null');
  assert.deepEqual(plain(await check), { version: '0.1.3', offer: 7 });
  assert.equal(await install, undefined);
  await restart;
  assert.equal(await emit, undefined);
});

test('the bridge cannot be replaced by the page, and a page without the channel gets none', () => {
  const p = page();
  const bridge = p.bridge;
  assert.throws(() => {
    p.window.__launcher__ = {};
  }, TypeError);
  assert.equal(p.window.__launcher__, bridge);
  assert.ok(Object.isFrozen(bridge) && Object.isFrozen(bridge.update) && Object.isFrozen(bridge.process));

  const bare = { window: {} };
  vm.runInContext(source, vm.createContext(bare));
  assert.equal(bare.window.__launcher__, undefined);
});
