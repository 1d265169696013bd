// The page's only link to the native launcher.
//
// The launcher injects `window.__launcher__` at document start, before any
// page script runs. Its shape is fixed by the interface below and nothing
// else is offered; everything the page asks of the backend goes through the
// client made by `createLauncherClient`.

/** What the native side injects as `window.__launcher__`. */
export interface LauncherBridge {
  /** Runs a backend command; resolves with its JSON result, rejects with the backend's error string. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a backend event; resolves with the function that unsubscribes. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  update: {
    /** Resolves with the newer release, or null when there is none; rejects with an error string on failure. */
    check(): Promise<FoundUpdate | null>;
    /** Downloads and installs the release that `update`, a check's answer, names. */
    downloadAndInstall(update: FoundUpdate): Promise<void>;
  };
  process: {
    /** Ends the launcher and starts it again. */
    restart(): Promise<void>;
  };
  page: {
    /** Keeps `state` (any JSON value) at the launcher for the page's next document. */
    saveState(state: unknown): Promise<void>;
    /** Resolves with the state saved last, or null when none was. */
    restoreState(): Promise<unknown>;
  };
}

/** A check's answer: the release's version and the offer that its install names. */
export interface FoundUpdate {
  version: string;
  offer: number;
}

declare global {
  interface Window {
    __launcher__?: LauncherBridge;
  }
}

/** A release offered by the update server. */
export interface Update {
  readonly version: string;
  downloadAndInstall(): Promise<void>;
}

export interface LauncherClient {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  /** Resolves with the newer release, or null when there is none. */
  checkUpdate(): Promise<Update | null>;
  restart(): Promise<void>;
  /**
   * The page's own state, kept by the launcher: the window lets its page go
   * while it waits in the tray, and the page that comes back takes up the
   * state the user left.
   */
  saveState(state: unknown): Promise<void>;
  restoreState(): Promise<unknown>;
}

export const OUTSIDE_LAUNCHER = 'tidewick 런처 밖에서는 사용할 수 없습니다.';

/**
 * Wraps the injected bridge. Without one (the page opened in a plain
 * browser) every call rejects with an Error instead of failing at load.
 * Rejections from the bridge are passed on untouched, so the backend's
 * error strings reach the screens as they are.
 */
export function createLauncherClient(bridge: LauncherBridge | undefined): LauncherClient {
  const call = <T>(use: (b: LauncherBridge) => Promise<T>): Promise<T> => {
    if (!bridge) return Promise.reject(new Error(OUTSIDE_LAUNCHER));
    try {
      return Promise.resolve(use(bridge));
    } catch (err) {
      return Promise.reject(err);
    }
  };

  return {
    invoke: (command, args) => call((b) => (args === undefined ? b.invoke(command) : b.invoke(command, args))),
    listen: (event, handler) => call((b) => b.listen(event, handler)),
    checkUpdate: () =>
      call(async (b) => {
        const found = await b.update.check();
        if (!found) return null;
        return {
          version: String(found.version ?? ''),
          // Each check's own find: another check meanwhile changes nothing.
          downloadAndInstall: () => call((bb) => bb.update.downloadAndInstall(found)),
        };
      }),
    restart: () => call((b) => b.process.restart()),
    saveState: (state) => call((b) => b.page.saveState(state)),
    restoreState: () => call((b) => b.page.restoreState()),
  };
}
