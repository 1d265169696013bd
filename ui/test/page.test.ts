import { afterEach, beforeEach, describe, expect, it, test, vi } from 'vitest';
import markSvg from '../../icons/mark.svg?raw';
import { startPage } from '../src/page';
import type { FoundUpdate } from '../src/launcher';
import { deferred, fakeBridge } from './fake-bridge';

type Fake = ReturnType<typeof fakeBridge>;

const flush = () => vi.advanceTimersByTimeAsync(0);
const $ = <T extends HTMLElement = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const button = (id: string) => {
  const found = document.getElementById(id);
  if (!(found instanceof HTMLButtonElement)) throw new Error(`no button #${id}`);
  return found;
};
const text = (selector: string) => $(selector)?.textContent;
const screenShown = () => ($('#app > .login') ? 'login' : $('#app > .launcher') ? 'status' : 'none');

const SIGNED_IN = { evt: 'status', loggedIn: true, email: 'kim@example.com', version: '2.0.1', root: '/data/ws' };
const GOOD_LOGIN = { jwt: 'token-1', orgId: 'org-1', email: 'kim@example.com', name: '김민지' };

let fake: Fake;

async function start(): Promise<Fake> {
  fake = fakeBridge();
  startPage(fake.bridge, document);
  await flush();
  return fake;
}

async function toStatusScreen(status: object = SIGNED_IN) {
  fake.emitStatus(status);
  await flush();
  expect(screenShown()).toBe('status');
}

beforeEach(() => {
  vi.useFakeTimers();
  document.body.replaceChildren();
  const app = document.createElement('div');
  app.id = 'app';
  document.body.append(app);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('start-up', () => {
  it('subscribes to engine-status, checks for updates and draws the login screen', async () => {
    await start();
    expect(fake.bridge.listen).toHaveBeenCalledWith('engine-status', expect.any(Function));
    expect(fake.bridge.update.check).toHaveBeenCalledTimes(1);

    expect(screenShown()).toBe('login');
    expect($<HTMLImageElement>('.login .brand img')?.getAttribute('src')).toBe('/Logo_Tidewick.svg');
    expect($<HTMLImageElement>('.login .brand img')?.alt).toBe('tidewick');
    expect(button('apple').className).toBe('oauth oauth-apple');
    expect(button('apple').textContent).toBe('Apple로 계속하기');
    expect(button('google').className).toBe('oauth oauth-google');
    expect(button('google').textContent).toBe('Google로 계속하기');
    expect(button('google').querySelectorAll('svg path')).toHaveLength(4);
    expect(text('#msg.msg-line')).toBe('');
    expect(text('.actions .terms')).toBe('계속하면 이용약관 및 개인정보처리방침에 동의합니다.');
    expect(fake.commands()).toEqual([]);
  });

  test.each([
    { name: 'an update is found', found: true, downloadFails: false, installs: true, restarts: true },
    { name: 'no update exists', found: false, downloadFails: false, installs: false, restarts: false },
    { name: 'the install fails', found: true, downloadFails: true, installs: true, restarts: false },
  ])('silent update check when $name', async ({ found, downloadFails, installs, restarts }) => {
    fake = fakeBridge();
    fake.bridge.update.check.mockResolvedValue(found ? { version: '0.2.0', offer: 1 } : null);
    if (downloadFails) fake.bridge.update.downloadAndInstall.mockRejectedValue('signature mismatch');
    startPage(fake.bridge, document);
    await flush();

    expect(fake.bridge.update.downloadAndInstall).toHaveBeenCalledTimes(installs ? 1 : 0);
    expect(fake.bridge.process.restart).toHaveBeenCalledTimes(restarts ? 1 : 0);
    expect(screenShown()).toBe('login');
    expect(text('#msg')).toBe('');
  });

  it('keeps working silently when the update check or the subscription fails', async () => {
    fake = fakeBridge();
    fake.bridge.update.check.mockRejectedValue('network down');
    fake.bridge.listen.mockRejectedValue('no events');
    startPage(fake.bridge, document);
    await flush();
    expect(screenShown()).toBe('login');
    expect(text('#msg')).toBe('');
  });

  it('draws the login screen outside the launcher and explains why sign-in cannot work', async () => {
    startPage(undefined, document);
    await flush();
    expect(screenShown()).toBe('login');
    button('google').click();
    await flush();
    expect(text('#msg')).toBe('Google 로그인 실패: Error: tidewick 런처 밖에서는 사용할 수 없습니다.');
  });
});

describe('status handler', () => {
  test.each([
    { from: 'login', status: { loggedIn: true }, to: 'status' },
    { from: 'login', status: { loggedIn: false }, to: 'login' },
    { from: 'login', status: {}, to: 'login' },
    { from: 'status', status: { loggedIn: true, email: 'new@example.com' }, to: 'status' },
    { from: 'status', status: { loggedIn: false }, to: 'login' },
    { from: 'status', status: { loggedIn: 0 }, to: 'login' },
  ])('$from + $status → $to', async ({ from, status, to }) => {
    await start();
    if (from === 'status') await toStatusScreen();
    else button('apple').click(); // leaves a message that an unchanged login screen keeps
    const before = $('#app > *');

    fake.emitStatus(status);
    await flush();

    expect(screenShown()).toBe(to);
    const redrawn = $('#app > *') !== before;
    expect(redrawn).toBe(from !== to);
    if (to === 'login') {
      expect(text('#msg')).toBe(from === 'login' ? 'Apple 로그인은 준비 중입니다. Google로 계속하세요.' : '');
    }
    if (from === 'status' && to === 'status') expect(text('#account')).toBe('new@example.com');
  });

  it('draws the status screen markup', async () => {
    await start();
    await toStatusScreen();
    expect($<HTMLImageElement>('.launcher .logo img')?.getAttribute('src')).toBe('/Logo_Tidewick.svg');
    const root = button('dbloc');
    expect(root.type).toBe('button');
    expect(root.title).toBe('클릭하면 폴더를 바꿀 수 있어요');
    expect(root.querySelector('.dbloc-label')?.textContent).toBe('타이드윌 데이터베이스 루트폴더 위치');
    expect(root.querySelector('#ws-path.dbloc-path')).not.toBeNull();
    expect(button('update').className).toBe('pill');
    expect(button('update').textContent).toBe('업데이트');
    expect(button('logout').className).toBe('link');
    expect(button('logout').textContent).toBe('로그아웃');
    expect($('.launcher .foot #account.account')).not.toBeNull();
    expect($('.launcher .foot #ver.ver')).not.toBeNull();
  });

  test.each([
    { fields: { email: 'kim@example.com', name: '김민지' }, account: 'kim@example.com' },
    { fields: { email: '', name: '김민지' }, account: '김민지' },
    { fields: { name: '김민지' }, account: '김민지' },
    { fields: { email: '', name: '' }, account: '-' },
    { fields: { version: '1.4.0' }, ver: 'v1.4.0' },
    { fields: { version: '' }, ver: 'v?' },
    { fields: {}, ver: 'v?', path: '—', tooltip: '' },
    { fields: { root: 'D:\\tidewick\\root' }, path: 'D:\\tidewick\\root', tooltip: 'D:\\tidewick\\root' },
    { fields: { root: '' }, path: '—', tooltip: '' },
  ])('status fields for $fields', async ({ fields, account, ver, path, tooltip }) => {
    await start();
    await toStatusScreen({ loggedIn: true, ...fields });
    if (account !== undefined) expect(text('#account')).toBe(account);
    if (ver !== undefined) expect(text('#ver')).toBe(ver);
    if (path !== undefined) expect(text('#ws-path')).toBe(path);
    if (tooltip !== undefined) expect($('#ws-path')?.getAttribute('title')).toBe(tooltip);
  });

  it('shows payload values literally, never as markup', async () => {
    await start();
    const email = '<img src=x onerror="window.hacked=1">';
    const root = 'C:\\a&amp;b\\<b>x</b>';
    await toStatusScreen({ loggedIn: true, email, version: '<i>9</i>', root });
    expect(text('#account')).toBe(email);
    expect(text('#ver')).toBe('v<i>9</i>');
    expect(text('#ws-path')).toBe(root);
    expect($('#ws-path')?.title).toBe(root);

    // Both when the dialog is built and when its reason is replaced.
    for (const rejectReason of ['<b>one</b> &amp;', '<script>x()</script> & <b>']) {
      fake.emitStatus({ loggedIn: true, email, version: '<i>9</i>', root, rejected: true, rejectReason });
      await flush();
      expect(text('#reject-reason')).toBe(rejectReason);
    }
    expect(document.querySelectorAll('#app img')).toHaveLength(1); // the logo only
    expect(document.querySelectorAll('script, b, i')).toHaveLength(0);
  });

  it('after sign-in with no status yet, shows the initial fields', async () => {
    await start();
    fake.respond('google_login', () => Promise.resolve(GOOD_LOGIN));
    button('google').click();
    await flush();
    expect(screenShown()).toBe('status');
    expect(text('#account')).toBe('-');
    expect(text('#ver')).toBe('');
    expect(text('#ws-path')).toBe('');
    expect($('#ws-path')?.getAttribute('title')).toBe('');
  });
});

describe('rejection dialog', () => {
  const DEFAULT_REASON = '다른 PC에서 tidewick 런처가 실행 중입니다. 그 PC를 종료한 뒤 다시 시도하세요.';

  test.each([
    { status: { rejected: true }, reason: DEFAULT_REASON },
    { status: { rejected: true, rejectReason: '' }, reason: DEFAULT_REASON },
    { status: { rejected: true, rejectReason: '회사 PC에서 실행 중입니다.' }, reason: '회사 PC에서 실행 중입니다.' },
    { status: { rejected: 1, loggedIn: true, rejectReason: '다른 곳' }, reason: '다른 곳' },
  ])('opens for $status', async ({ status, reason }) => {
    await start();
    fake.emitStatus(status);
    await flush();

    const modal = document.getElementById('reject-modal');
    expect(modal?.parentElement).toBe(document.body);
    expect(modal?.className).toBe('modal-backdrop');
    const card = modal?.querySelector('.modal-card');
    expect(card?.getAttribute('role')).toBe('alertdialog');
    expect(card?.getAttribute('aria-modal')).toBe('true');
    expect(card?.querySelector('h2.modal-title')?.textContent).toBe('다른 PC에서 실행 중');
    expect(text('#reject-reason.modal-desc')).toBe(reason);
    expect(button('reject-retry').className).toBe('modal-btn');
    expect(button('reject-retry').textContent).toBe('다시 시도');
    expect(document.activeElement).toBe(button('reject-retry'));
  });

  it('draws the mark from icons/mark.svg', async () => {
    await start();
    fake.emitStatus({ rejected: true });
    await flush();
    const svg = $('.modal-mark svg');
    expect(svg?.getAttribute('width')).toBe('44');
    expect(svg?.getAttribute('height')).toBe('42');
    expect(svg?.getAttribute('viewBox')).toBe('0 0 48 46');
    expect(svg?.getAttribute('aria-hidden')).toBe('true');
    const source = new DOMParser().parseFromString(markSvg, 'image/svg+xml').querySelector('path');
    expect(svg?.querySelector('path')?.getAttribute('d')).toBe(source?.getAttribute('d'));
    expect(svg?.querySelector('path')?.getAttribute('fill')).toBe('#0915FF');
  });

  it('keeps one dialog and replaces its reason when rejected twice', async () => {
    await start();
    fake.emitStatus({ rejected: true, rejectReason: '첫 번째' });
    await flush();
    const first = document.getElementById('reject-modal');
    fake.emitStatus({ rejected: true, rejectReason: '두 번째' });
    await flush();

    expect(document.querySelectorAll('#reject-modal')).toHaveLength(1);
    expect(document.getElementById('reject-modal')).toBe(first);
    expect(text('#reject-reason')).toBe('두 번째');
  });

  it('survives screen changes and goes only when a status is no longer rejected', async () => {
    await start();
    fake.emitStatus({ rejected: true, loggedIn: true });
    await flush();
    expect(screenShown()).toBe('status');
    fake.emitStatus({ rejected: true, loggedIn: false });
    await flush();
    expect(screenShown()).toBe('login');
    expect(document.querySelectorAll('#reject-modal')).toHaveLength(1);

    fake.emitStatus({ rejected: false, loggedIn: true });
    await flush();
    expect(document.getElementById('reject-modal')).toBeNull();
    expect(screenShown()).toBe('status');

    fake.emitStatus({ rejected: false, loggedIn: true });
    await flush();
    expect(document.getElementById('reject-modal')).toBeNull();
  });

  it('retry asks the engine again and is usable 1500 ms after the answer', async () => {
    await start();
    fake.emitStatus({ rejected: true });
    await flush();
    const answer = deferred();
    fake.respond('engine_retry', () => answer.promise);

    const retry = button('reject-retry');
    retry.click();
    expect(retry.disabled).toBe(true);
    expect(retry.textContent).toBe('재연결 중…');
    expect(fake.commands()).toEqual(['engine_retry']);

    await vi.advanceTimersByTimeAsync(5000); // no timer before the answer
    expect(retry.disabled).toBe(true);
    answer.reject('엔진이 실행 중이 아닙니다.');
    await vi.advanceTimersByTimeAsync(1499);
    expect(retry.disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(retry.disabled).toBe(false);
    expect(retry.textContent).toBe('다시 시도');
    expect(document.getElementById('reject-modal')).not.toBeNull();
  });

  it('leaves a retry button alone once its dialog is gone', async () => {
    await start();
    fake.emitStatus({ rejected: true });
    await flush();
    const retry = button('reject-retry');
    retry.click();
    await flush();
    fake.emitStatus({ rejected: false });
    await vi.advanceTimersByTimeAsync(1500);
    expect(retry.isConnected).toBe(false);
    expect(retry.disabled).toBe(true);
    expect(retry.textContent).toBe('재연결 중…');
  });
});

describe('Google sign-in', () => {
  it('shows progress, hands the session to the engine and draws the status screen', async () => {
    await start();
    const login = deferred();
    fake.respond('google_login', () => login.promise);
    const google = button('google');
    google.click();
    expect(google.disabled).toBe(true);
    expect(google.textContent).toBe('브라우저에서 로그인 중…');
    expect(google.querySelector('svg')).toBeNull();

    login.resolve(GOOD_LOGIN);
    await flush();
    expect(fake.bridge.invoke.mock.calls).toEqual([
      ['google_login'],
      ['start_engine', { jwt: 'token-1', email: 'kim@example.com', name: '김민지' }],
    ]);
    expect(screenShown()).toBe('status');
  });

  test.each([
    { result: { jwt: 't', orgId: 'o' }, sent: { jwt: 't', email: null, name: null } },
    { result: { jwt: 't', orgId: 'o', email: null, name: 'N' }, sent: { jwt: 't', email: null, name: 'N' } },
    { result: { jwt: 't', orgId: 'o', email: '', name: '' }, sent: { jwt: 't', email: '', name: '' } },
  ])('sends missing email and name as null: $result', async ({ result, sent }) => {
    await start();
    fake.respond('google_login', () => Promise.resolve(result));
    button('google').click();
    await flush();
    expect(fake.bridge.invoke).toHaveBeenLastCalledWith('start_engine', sent);
  });

  const NO_ORG = '연결된 조직이 없습니다. 웹에서 부서를 먼저 만든 뒤 다시 로그인하세요.';
  test.each([
    {
      name: 'google_login rejects',
      login: () => Promise.reject('로그인 시간이 초과됐습니다.'),
      message: 'Google 로그인 실패: 로그인 시간이 초과됐습니다.',
      startsEngine: false,
    },
    {
      name: 'no jwt',
      login: () => Promise.resolve({ orgId: 'org-1', email: 'a@b.c' }),
      message: 'Google 로그인 실패: Error: 세션 토큰을 받지 못했습니다.',
      startsEngine: false,
    },
    {
      name: 'empty jwt',
      login: () => Promise.resolve({ jwt: '', orgId: 'org-1' }),
      message: 'Google 로그인 실패: Error: 세션 토큰을 받지 못했습니다.',
      startsEngine: false,
    },
    {
      name: 'null result',
      login: () => Promise.resolve(null),
      message: 'Google 로그인 실패: Error: 세션 토큰을 받지 못했습니다.',
      startsEngine: false,
    },
    {
      name: 'no orgId',
      login: () => Promise.resolve({ jwt: 'token-1', orgId: '' }),
      message: NO_ORG,
      startsEngine: false,
    },
    {
      name: 'start_engine rejects',
      login: () => Promise.resolve(GOOD_LOGIN),
      engine: () => Promise.reject('엔진이 실행 중이 아닙니다.'),
      message: 'Google 로그인 실패: 엔진이 실행 중이 아닙니다.',
      startsEngine: true,
    },
  ])('when $name: shows the message and gives the button back', async ({ login, engine, message, startsEngine }) => {
    await start();
    fake.respond('google_login', login);
    if (engine) fake.respond('start_engine', engine);
    const google = button('google');
    const [mark, label] = Array.from(google.childNodes);

    google.click();
    await flush();

    expect(screenShown()).toBe('login');
    expect(text('#msg')).toBe(message);
    expect(fake.commands().includes('start_engine')).toBe(startsEngine);
    expect(google.disabled).toBe(false);
    expect(Array.from(google.childNodes)).toEqual([mark, label]);
    expect(google.textContent).toBe('Google로 계속하기');
  });

  it('when a status event drew the status screen meanwhile, a failure shows nothing', async () => {
    await start();
    const login = deferred();
    fake.respond('google_login', () => login.promise);
    button('google').click();
    await toStatusScreen();

    login.reject('로그인 시간이 초과됐습니다.');
    await flush();
    expect(screenShown()).toBe('status');
    expect(document.body.textContent).not.toContain('로그인 시간이 초과됐습니다.');
    expect(text('#account')).toBe('kim@example.com');
  });

  it('when the screen went status and back to login meanwhile, a failure writes into the new login screen', async () => {
    await start();
    const login = deferred();
    fake.respond('google_login', () => login.promise);
    const clicked = button('google');
    clicked.click();
    await toStatusScreen();
    fake.emitStatus({ loggedIn: false });
    await flush();
    const fresh = button('google');
    expect(fresh).not.toBe(clicked);

    login.reject('access_denied');
    await flush();
    expect(text('#msg')).toBe('Google 로그인 실패: access_denied');
    expect(fresh.disabled).toBe(false);
    expect(clicked.disabled).toBe(false);
    expect(clicked.textContent).toBe('Google로 계속하기');
  });

  it('when a status event drew the status screen meanwhile, success draws it again', async () => {
    await start();
    const login = deferred();
    fake.respond('google_login', () => login.promise);
    button('google').click();
    await toStatusScreen();
    const first = $('#app > .launcher');

    login.resolve(GOOD_LOGIN);
    await flush();
    expect(screenShown()).toBe('status');
    expect($('#app > .launcher')).not.toBe(first);
    expect(text('#account')).toBe('kim@example.com');
    expect(text('#ver')).toBe('v2.0.1');
  });

  it('the Apple button only explains that it is not ready', async () => {
    await start();
    button('apple').click();
    await flush();
    expect(text('#msg')).toBe('Apple 로그인은 준비 중입니다. Google로 계속하세요.');
    expect(fake.commands()).toEqual([]);
  });
});

describe('update button', () => {
  test.each([
    { name: 'no update', check: () => Promise.resolve(null), shows: '최신 버전', restarts: false },
    { name: 'check fails', check: () => Promise.reject('HTTP 500'), shows: '업데이트 실패', restarts: false },
    {
      name: 'install fails',
      check: () => Promise.resolve({ version: '0.2.0', offer: 1 }),
      install: () => Promise.reject('signature'),
      shows: '업데이트 실패',
      restarts: false,
    },
    {
      name: 'restart fails',
      check: () => Promise.resolve({ version: '0.2.0', offer: 1 }),
      restart: () => Promise.reject('restart'),
      shows: '업데이트 실패',
      restarts: true,
    },
    { name: 'update installed', check: () => Promise.resolve({ version: '0.2.0', offer: 1 }), shows: '업데이트 중…', restarts: true },
  ])('$name: shows "$shows", then the label again after 1800 ms', async ({ check, install, restart, shows, restarts }) => {
    await start();
    await toStatusScreen();
    fake.bridge.update.check.mockImplementation(check);
    if (install) fake.bridge.update.downloadAndInstall.mockImplementation(install);
    if (restart) fake.bridge.process.restart.mockImplementation(restart);
    const update = button('update');

    update.click();
    expect(update.disabled).toBe(true);
    expect(update.textContent).toBe('업데이트 중…');
    await flush();

    expect(update.textContent).toBe(shows);
    expect(fake.bridge.process.restart).toHaveBeenCalledTimes(restarts ? 1 : 0);
    await vi.advanceTimersByTimeAsync(1799);
    expect(update.disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(update.disabled).toBe(false);
    expect(update.textContent).toBe('업데이트');
  });

  it('starts its timer only when the check has finished', async () => {
    await start();
    await toStatusScreen();
    const check = deferred<FoundUpdate | null>();
    fake.bridge.update.check.mockReturnValue(check.promise);
    const update = button('update');
    update.click();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(update.textContent).toBe('업데이트 중…');
    check.resolve(null);
    await vi.advanceTimersByTimeAsync(1799);
    expect(update.textContent).toBe('최신 버전');
    await vi.advanceTimersByTimeAsync(1);
    expect(update.textContent).toBe('업데이트');
  });
});

describe('a quit while an update is put in place', () => {
  it('says so on the update button, read out, until the launcher ends', async () => {
    await start();
    await toStatusScreen();
    fake.emit('update-finishing');
    const update = button('update');
    expect(update.disabled).toBe(true);
    expect(update.textContent).toBe('업데이트를 마무리한 뒤 종료합니다…');
    expect(text('#update-status')).toBe('업데이트를 마무리한 뒤 종료합니다…');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(update.textContent).toBe('업데이트를 마무리한 뒤 종료합니다…');
  });

  it('says so on the login screen', async () => {
    await start();
    fake.emit('update-finishing');
    expect(text('#msg')).toBe('업데이트를 마무리한 뒤 종료합니다…');
  });
});

describe('root folder button', () => {
  test.each([
    { outcome: 'a chosen folder', settle: (d: ReturnType<typeof deferred>) => d.resolve('/new/root') },
    { outcome: 'a cancelled picker', settle: (d: ReturnType<typeof deferred>) => d.resolve(null) },
    { outcome: 'an engine error', settle: (d: ReturnType<typeof deferred>) => d.reject('엔진이 실행 중이 아닙니다.') },
  ])('stays disabled while the picker is open and 1200 ms after $outcome', async ({ settle }) => {
    await start();
    await toStatusScreen();
    const picker = deferred();
    fake.respond('change_workspace', () => picker.promise);
    const root = button('dbloc');

    root.click();
    expect(root.disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(root.disabled).toBe(true);

    settle(picker);
    await vi.advanceTimersByTimeAsync(1199);
    expect(root.disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(root.disabled).toBe(false);
    expect(text('#ws-path')).toBe('/data/ws'); // only a status event changes the path
    expect(fake.commands()).toEqual(['change_workspace']);
  });

  it('leaves a button alone once its screen was replaced', async () => {
    await start();
    await toStatusScreen();
    const root = button('dbloc');
    root.click();
    await flush();
    fake.emitStatus({ loggedIn: false });
    await flush();
    await vi.advanceTimersByTimeAsync(1200);
    expect(root.isConnected).toBe(false);
    expect(root.disabled).toBe(true);
  });
});

describe('logout', () => {
  test.each([
    { name: 'the engine accepts', answer: () => Promise.resolve(null) },
    { name: 'the engine is not running', answer: () => Promise.reject('엔진이 실행 중이 아닙니다.') },
  ])('returns to a fresh login screen and forgets the last status when $name', async ({ answer }) => {
    await start();
    await toStatusScreen();
    fake.respond('engine_logout', answer);

    button('logout').click();
    await flush();
    expect(fake.commands()).toEqual(['engine_logout']);
    expect(screenShown()).toBe('login');
    expect(text('#msg')).toBe('');

    // Signing in again shows no leftovers from the previous account.
    fake.respond('google_login', () => Promise.resolve(GOOD_LOGIN));
    button('google').click();
    await flush();
    expect(screenShown()).toBe('status');
    expect(text('#account')).toBe('-');
    expect(text('#ver')).toBe('');
    expect(text('#ws-path')).toBe('');
  });
});

describe('announcements', () => {
  // A polite live region: read out when its text changes, without taking the focus.
  const isPoliteRegion = (el: Element | null) =>
    !!el && (el.getAttribute('role') === 'status' || el.getAttribute('aria-live') === 'polite');

  it('sign-in messages and failures appear in a polite live region', async () => {
    await start();
    expect(isPoliteRegion($('#msg'))).toBe(true);
    fake.respond('google_login', () => Promise.reject('로그인 시간이 초과됐습니다.'));
    const google = button('google');
    google.focus();
    google.click();
    await flush();
    expect(text('#msg')).toBe('Google 로그인 실패: 로그인 시간이 초과됐습니다.');
    expect(document.activeElement).toBe(google);
  });

  test.each([
    { name: 'no update', check: () => Promise.resolve(null), result: '최신 버전' },
    { name: 'a failed check', check: () => Promise.reject('HTTP 500'), result: '업데이트 실패' },
  ])("the update button's label is read out as it changes, after $name", async ({ check, result }) => {
    await start();
    await toStatusScreen();
    const region = $('#update-status');
    expect(isPoliteRegion(region)).toBe(true);
    expect(region?.textContent).toBe('');
    expect(region?.className).toBe('visually-hidden'); // the button itself shows the label
    const answer = deferred<FoundUpdate | null>();
    fake.bridge.update.check.mockReturnValue(answer.promise);
    const update = button('update');
    update.focus();

    update.click();
    expect(region?.textContent).toBe('업데이트 중…');
    check().then(answer.resolve, answer.reject);
    await flush();
    expect(region?.textContent).toBe(result);
    expect(update.textContent).toBe(result);
    expect(document.activeElement).not.toBe(region);

    // The button back as it was has nothing new to say.
    await vi.advanceTimersByTimeAsync(1800);
    expect(update.textContent).toBe('업데이트');
    expect(region?.textContent).toBe('');
  });

  it("a new reason for the open dialog is read out and the focus stays on its retry button", async () => {
    await start();
    fake.emitStatus({ rejected: true, rejectReason: '첫 번째' });
    await flush();
    const reason = $('#reject-reason');
    expect(isPoliteRegion(reason)).toBe(true);
    expect($('.modal-card')?.getAttribute('aria-describedby')).toBe('reject-reason');
    expect(document.activeElement).toBe(button('reject-retry'));

    fake.emitStatus({ rejected: true, rejectReason: '두 번째' });
    await flush();
    expect($('#reject-reason')).toBe(reason);
    expect(reason?.textContent).toBe('두 번째');
    expect(document.activeElement).toBe(button('reject-retry'));
  });
});

describe('focus around the dialog', () => {
  it('takes the focus to the retry button and gives it back to the control that had it', async () => {
    await start();
    await toStatusScreen();
    const update = button('update');
    update.focus();

    fake.emitStatus({ ...SIGNED_IN, rejected: true });
    await flush();
    expect(document.activeElement).toBe(button('reject-retry'));
    expect($('#app')?.hasAttribute('inert')).toBe(true);

    fake.emitStatus({ ...SIGNED_IN, rejected: false });
    await flush();
    expect($('#app')?.hasAttribute('inert')).toBe(false);
    expect(document.activeElement).toBe(update);
  });

  it('leaves the focus alone when the control that had it is gone with its screen', async () => {
    await start();
    button('google').focus();
    fake.emitStatus({ loggedIn: true, rejected: true });
    await flush();
    fake.emitStatus({ loggedIn: true, rejected: false });
    await flush();
    expect(document.activeElement).toBe(document.body);
  });
});

describe('focus on a busy button', () => {
  // A browser takes the focus off a button as it is disabled; the test DOM
  // does not, and blurs only what could take the focus.
  async function pressWithKeyboard(id: string) {
    const pressed = button(id);
    pressed.focus();
    pressed.click();
    const busy = pressed.disabled;
    pressed.disabled = false;
    pressed.blur();
    pressed.disabled = busy;
    await flush();
    return pressed;
  }

  test.each([
    { id: 'update', screen: 'status', settle: 1800 },
    { id: 'dbloc', screen: 'status', settle: 1200 },
    { id: 'reject-retry', screen: 'dialog', settle: 1500 },
    { id: 'google', screen: 'login', settle: 0 },
  ])('#$id gets the focus back once it is usable again', async ({ id, screen, settle }) => {
    await start();
    if (screen === 'status') await toStatusScreen();
    if (screen === 'dialog') {
      fake.emitStatus({ rejected: true });
      await flush();
    }
    const answer = deferred<null>();
    fake.bridge.update.check.mockReturnValue(answer.promise);
    for (const command of ['change_workspace', 'engine_retry', 'google_login']) fake.respond(command, () => answer.promise);

    const pressed = await pressWithKeyboard(id);
    expect(document.activeElement).toBe(document.body);
    answer.reject('실패');
    await vi.advanceTimersByTimeAsync(settle);
    expect(pressed.disabled).toBe(false);
    expect(document.activeElement).toBe(pressed);
  });

  it('leaves the focus where the user has moved it meanwhile', async () => {
    await start();
    await toStatusScreen();
    await pressWithKeyboard('update');
    button('logout').focus();
    await vi.advanceTimersByTimeAsync(1800);
    expect(document.activeElement).toBe(button('logout'));
  });
});

describe('a page made again after the window let it go', () => {
  // The window's page goes while it waits in the tray; the next document
  // starts on the same launcher, which kept what the page saved.
  async function again(): Promise<Fake> {
    const saved = fake.saved();
    document.body.replaceChildren();
    const app = document.createElement('div');
    app.id = 'app';
    document.body.append(app);
    fake = fakeBridge(saved);
    startPage(fake.bridge, document);
    await flush();
    return fake;
  }

  test.each([
    ['the status screen with the last status', async () => toStatusScreen(), 'status', false, 'kim@example.com'],
    ['the login screen after a logout', async () => {
      await toStatusScreen();
      button('logout').click();
      await flush();
    }, 'login', false, undefined],
    ['the status screen of a sign-in that ended before any status came', async () => {
      fake.respond('google_login', () => Promise.resolve(GOOD_LOGIN));
      button('google').click();
      await flush();
      expect(fake.commands()).toEqual(['google_login', 'start_engine']);
    }, 'status', false, '-'],
    ['an open rejection dialog over the status screen', async () => {
      await toStatusScreen();
      fake.emitStatus({ ...SIGNED_IN, rejected: true, rejectReason: '사무실 PC에서 실행 중' });
      await flush();
    }, 'status', true, 'kim@example.com'],
  ])('comes back with %s', async (_what, before, screen, dialog, account) => {
    await start();
    await before();
    await flush();
    await again();
    expect(screenShown()).toBe(screen);
    expect(text('#account')).toBe(account);
    expect(!!$('#reject-modal')).toBe(dialog);
    if (dialog) {
      expect(text('#reject-reason')).toBe('사무실 PC에서 실행 중');
      expect(document.activeElement?.id).toBe('reject-retry');
    }
    // Only the Launcher's first page checks for updates.
    expect(fake.bridge.update.check).not.toHaveBeenCalled();
  });

  it('draws the status that came while it was gone over what was saved', async () => {
    await start();
    await toStatusScreen();
    await again();
    expect(fake.bridge.listen).toHaveBeenCalledWith('engine-status', expect.any(Function));
    fake.emitStatus({ ...SIGNED_IN, version: '2.0.2', rejected: true });
    await flush();
    expect(text('#ver')).toBe('v2.0.2');
    expect(text('#reject-reason')).toBe('다른 PC에서 tidewick 런처가 실행 중입니다. 그 PC를 종료한 뒤 다시 시도하세요.');
    fake.emitStatus({ evt: 'status', loggedIn: false });
    await flush();
    await again();
    expect(screenShown()).toBe('login');
    expect($('#reject-modal')).toBeNull();
  });
});
