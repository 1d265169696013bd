// The launcher window's page: the login screen, the status screen and the
// rejection dialog, driven by the sign-in flow and the engine's status events.

import { createLauncherClient, type LauncherBridge, type LauncherClient } from './launcher';
import { appleMark, dialogMark, googleMark } from './marks';

const LOGO = '/Logo_Tidewick.svg';

const TEXT = {
  apple: 'Apple로 계속하기',
  google: 'Google로 계속하기',
  terms: '계속하면 이용약관 및 개인정보처리방침에 동의합니다.',
  appleNotReady: 'Apple 로그인은 준비 중입니다. Google로 계속하세요.',
  signingIn: '브라우저에서 로그인 중…',
  noToken: '세션 토큰을 받지 못했습니다.',
  noOrg: '연결된 조직이 없습니다. 웹에서 부서를 먼저 만든 뒤 다시 로그인하세요.',
  signInFailed: 'Google 로그인 실패: ',
  rootTooltip: '클릭하면 폴더를 바꿀 수 있어요',
  rootLabel: '타이드윌 데이터베이스 루트폴더 위치',
  update: '업데이트',
  updating: '업데이트 중…',
  upToDate: '최신 버전',
  updateFailed: '업데이트 실패',
  finishing: '업데이트를 마무리한 뒤 종료합니다…',
  logout: '로그아웃',
  rejectTitle: '다른 PC에서 실행 중',
  rejectDefault: '다른 PC에서 tidewick 런처가 실행 중입니다. 그 PC를 종료한 뒤 다시 시도하세요.',
  retry: '다시 시도',
  reconnecting: '재연결 중…',
} as const;

/** How long a finished action's result stays before its button comes back, in ms. */
export const UPDATE_SETTLE_MS = 1800;
export const ROOT_SETTLE_MS = 1200;
export const RETRY_SETTLE_MS = 1500;

/** Members of the engine's status event that the page reads; all optional, none type-checked. */
interface EngineStatus {
  loggedIn?: unknown;
  rejected?: unknown;
  rejectReason?: unknown;
  email?: unknown;
  name?: unknown;
  version?: unknown;
  root?: unknown;
}

interface SignInResult {
  jwt?: unknown;
  orgId?: unknown;
  email?: unknown;
  name?: unknown;
}

type Child = Node | string;

function element<K extends keyof HTMLElementTagNameMap>(
  doc: Document,
  tag: K,
  attrs: Record<string, string> = {},
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const node = doc.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, value);
  node.append(...children); // strings become text nodes, never markup
  return node;
}

const asObject = <T>(value: unknown): T => (value !== null && typeof value === 'object' ? value : {}) as T;

/**
 * Starts the page inside `doc`: subscribes to the engine's status, starts the
 * silent update check and draws the login screen, without waiting for either.
 */
export function startPage(bridge: LauncherBridge | undefined, doc: Document = document): void {
  const launcher: LauncherClient = createLauncherClient(bridge);
  const app = doc.getElementById('app');
  if (!app) throw new Error('#app is missing from the page');

  let screen: 'login' | 'status' = 'login';
  let lastStatus: EngineStatus | null = null;
  let dialogReason: string | null = null;

  // What the page shows is kept at the launcher, which lets the page go
  // while the window waits in the tray: the page that comes back restores
  // it. One save for all the changes of a task.
  let saving = false;
  function save(): void {
    if (saving) return;
    saving = true;
    queueMicrotask(() => {
      saving = false;
      launcher.saveState({ screen, status: lastStatus, dialog: dialogReason }).catch(() => {});
    });
  }

  const byId = <T extends HTMLElement>(id: string) => doc.getElementById(id) as T | null;

  // A button disabled while it has the focus loses it to the page; the
  // returned function gives it back once the button is usable again, unless
  // the user has moved on meanwhile.
  function holdFocus(button: HTMLButtonElement): () => void {
    const had = doc.activeElement === button;
    return () => {
      const now = doc.activeElement;
      if (had && button.isConnected && (!now || now === doc.body || now === button)) button.focus();
    };
  }

  function showMessage(text: string): void {
    const line = byId('msg');
    if (line) line.textContent = text;
  }

  // ---- login screen ----

  function drawLogin(): void {
    screen = 'login';
    save();
    const apple = element(doc, 'button', { id: 'apple', class: 'oauth oauth-apple', type: 'button' },
      appleMark(doc), element(doc, 'span', {}, TEXT.apple));
    const google = element(doc, 'button', { id: 'google', class: 'oauth oauth-google', type: 'button' },
      googleMark(doc), element(doc, 'span', {}, TEXT.google));
    app!.replaceChildren(
      element(doc, 'div', { class: 'login' },
        element(doc, 'div', { class: 'brand' }, element(doc, 'img', { src: LOGO, alt: 'tidewick' })),
        element(doc, 'div', { class: 'actions' },
          apple,
          google,
          // Sign-in messages and failures are read out as they appear.
          element(doc, 'div', { id: 'msg', class: 'msg-line', role: 'status' }),
          element(doc, 'p', { class: 'terms' }, TEXT.terms))));
    apple.addEventListener('click', () => showMessage(TEXT.appleNotReady));
    google.addEventListener('click', () => void signIn(google));
  }

  async function signIn(button: HTMLButtonElement): Promise<void> {
    const content = Array.from(button.childNodes);
    const refocus = holdFocus(button);
    const restore = () => {
      button.disabled = false;
      button.replaceChildren(...content);
      refocus();
    };
    button.disabled = true;
    button.textContent = TEXT.signingIn;
    try {
      const result = asObject<SignInResult>(await launcher.invoke('google_login'));
      if (!result.jwt) throw new Error(TEXT.noToken);
      if (!result.orgId) {
        restore();
        showMessage(TEXT.noOrg);
        return;
      }
      await launcher.invoke('start_engine', {
        jwt: result.jwt,
        email: result.email ?? null,
        name: result.name ?? null,
      });
      drawStatus();
    } catch (err) {
      // The button may have left the document meanwhile; the message goes to
      // whichever screen is shown now, if it has a message line.
      restore();
      showMessage(TEXT.signInFailed + String(err));
    }
  }

  // ---- status screen ----

  function drawStatus(): void {
    screen = 'status';
    save();
    const root = element(doc, 'button', { id: 'dbloc', class: 'dbloc', type: 'button', title: TEXT.rootTooltip },
      element(doc, 'div', { class: 'dbloc-label' }, TEXT.rootLabel),
      element(doc, 'div', { id: 'ws-path', class: 'dbloc-path', title: '' }));
    const update = element(doc, 'button', { id: 'update', class: 'pill', type: 'button' }, TEXT.update);
    const logout = element(doc, 'button', { id: 'logout', class: 'link', type: 'button' }, TEXT.logout);
    // The update button's changing label, read out without moving the focus.
    const updateNews = element(doc, 'div', { id: 'update-status', class: 'visually-hidden', role: 'status' });
    app!.replaceChildren(
      element(doc, 'div', { class: 'launcher' },
        element(doc, 'div', { class: 'logo' }, element(doc, 'img', { src: LOGO, alt: 'tidewick' })),
        root,
        update,
        updateNews,
        element(doc, 'div', { class: 'foot' },
          element(doc, 'div', { id: 'account', class: 'account' }, '-'),
          logout,
          element(doc, 'div', { id: 'ver', class: 'ver' }))));
    update.addEventListener('click', () => void runUpdate(update, updateNews));
    logout.addEventListener('click', signOut);
    root.addEventListener('click', () => void changeRoot(root));
    refreshStatus();
  }

  function refreshStatus(): void {
    if (screen !== 'status' || !lastStatus) return;
    const { email, name, version, root } = lastStatus;
    const account = byId('account');
    const ver = byId('ver');
    const path = byId('ws-path');
    if (account) account.textContent = email ? String(email) : name ? String(name) : '-';
    if (ver) ver.textContent = version ? 'v' + String(version) : 'v?';
    if (path) {
      path.textContent = root ? String(root) : '—';
      path.title = root ? String(root) : '';
    }
  }

  async function runUpdate(button: HTMLButtonElement, news: HTMLElement): Promise<void> {
    const label = button.textContent || TEXT.update;
    const refocus = holdFocus(button);
    const show = (text: string) => {
      button.textContent = text;
      news.textContent = text;
    };
    button.disabled = true;
    show(TEXT.updating);
    try {
      const update = await launcher.checkUpdate();
      if (update) {
        await update.downloadAndInstall();
        await launcher.restart();
      } else {
        show(TEXT.upToDate);
      }
    } catch {
      show(TEXT.updateFailed);
    }
    setTimeout(() => {
      button.disabled = false;
      button.textContent = label;
      news.textContent = ''; // the button is back as it was: nothing to read out
      refocus();
    }, UPDATE_SETTLE_MS);
  }

  function signOut(): void {
    launcher.invoke('engine_logout').catch(() => {});
    lastStatus = null;
    drawLogin();
  }

  async function changeRoot(button: HTMLButtonElement): Promise<void> {
    const refocus = holdFocus(button);
    button.disabled = true;
    try {
      await launcher.invoke('change_workspace');
    } catch {
      // The folder picker's outcome is not shown; a new root arrives as a status event.
    }
    setTimeout(() => {
      if (!button.isConnected) return;
      button.disabled = false;
      refocus();
    }, ROOT_SETTLE_MS);
  }

  // ---- rejection dialog ----

  let focusBeforeDialog: HTMLElement | null = null;

  function showRejection(reason: string): void {
    dialogReason = reason;
    save();
    if (byId('reject-modal')) {
      const text = byId('reject-reason');
      if (text) text.textContent = reason;
      return;
    }
    const retry = element(doc, 'button', { id: 'reject-retry', class: 'modal-btn', type: 'button' }, TEXT.retry);
    const mark = element(doc, 'div', { class: 'modal-mark', 'aria-hidden': 'true' }, dialogMark(doc));
    doc.body.append(
      element(doc, 'div', { id: 'reject-modal', class: 'modal-backdrop' },
        element(doc, 'div', {
          class: 'modal-card',
          role: 'alertdialog',
          'aria-modal': 'true',
          'aria-labelledby': 'reject-title',
          'aria-describedby': 'reject-reason',
        },
          mark,
          element(doc, 'h2', { id: 'reject-title', class: 'modal-title' }, TEXT.rejectTitle),
          // A new reason for an open dialog is read out; the focus stays on the retry button.
          element(doc, 'p', { id: 'reject-reason', class: 'modal-desc', 'aria-live': 'polite' }, reason),
          retry)));
    // The screen underneath cannot be reached while the dialog is up; the
    // control that had the focus gets it back when the dialog goes.
    focusBeforeDialog = doc.activeElement instanceof HTMLElement && app!.contains(doc.activeElement)
      ? doc.activeElement : null;
    app!.setAttribute('inert', '');
    retry.addEventListener('click', () => void retryEngine(retry));
    retry.focus();
  }

  function removeRejection(): void {
    dialogReason = null;
    save();
    const modal = byId('reject-modal');
    if (!modal) return;
    modal.remove();
    app!.removeAttribute('inert');
    if (focusBeforeDialog?.isConnected) focusBeforeDialog.focus();
    focusBeforeDialog = null;
  }

  async function retryEngine(button: HTMLButtonElement): Promise<void> {
    const refocus = holdFocus(button);
    button.disabled = true;
    button.textContent = TEXT.reconnecting;
    try {
      await launcher.invoke('engine_retry');
    } catch {
      // The engine answers with a new status event; nothing to show here.
    }
    setTimeout(() => {
      if (!button.isConnected) return;
      button.disabled = false;
      button.textContent = TEXT.retry;
      refocus();
    }, RETRY_SETTLE_MS);
  }

  // ---- engine status ----

  function onStatus(payload: unknown): void {
    const status = asObject<EngineStatus>(payload);
    lastStatus = status;
    save();

    if (status.rejected) showRejection(status.rejectReason ? String(status.rejectReason) : TEXT.rejectDefault);
    else removeRejection();

    if (status.loggedIn) {
      if (screen === 'status') refreshStatus();
      else drawStatus();
    } else if (screen !== 'login') {
      drawLogin();
    }
  }

  // ---- start-up ----

  async function silentUpdate(): Promise<void> {
    try {
      const update = await launcher.checkUpdate();
      if (!update) return;
      await update.downloadAndInstall();
      await launcher.restart();
    } catch {
      // Nothing is shown for the check made at start-up.
    }
  }

  // A quit while an update puts its files in place waits for it; past a
  // moment the launcher says so, and the page shows it on whichever screen is
  // up: the update button (read out) or the login screen's message line.
  function onUpdateFinishing(): void {
    const button = byId('update');
    if (button instanceof HTMLButtonElement) {
      button.disabled = true;
      button.textContent = TEXT.finishing;
    }
    const news = byId('update-status');
    if (news) news.textContent = TEXT.finishing;
    showMessage(TEXT.finishing);
  }

  // A page made again (the window's page was let go while it waited in the
  // tray) takes up the state saved before; a Launcher's first page has none.
  // Its status listener comes after, so that the status the Engine reported
  // meanwhile is drawn over what was saved.
  function restore(saved: unknown): boolean {
    const state = asObject<{ screen?: unknown; status?: unknown; dialog?: unknown }>(saved);
    if (state.screen !== 'login' && state.screen !== 'status') return false;
    lastStatus = state.status !== null && typeof state.status === 'object' ? (state.status as EngineStatus) : null;
    if (state.screen === 'status') drawStatus();
    else drawLogin();
    if (typeof state.dialog === 'string') showRejection(state.dialog);
    return true;
  }

  void launcher
    .restoreState()
    .catch(() => null)
    .then((saved) => {
      const restored = restore(saved);
      if (!restored) drawLogin();
      launcher.listen('engine-status', onStatus).catch(() => {});
      launcher.listen('update-finishing', onUpdateFinishing).catch(() => {});
      // The update check belongs to the Launcher's start, not to a page made again.
      if (!restored) void silentUpdate();
    });
}
