// A small external store: plain state, a setter, listeners. React reads it through one hook built on
// useSyncExternalStore (useStore.ts).

export type Listener = () => void;

export interface StoreOptions {
  /**
   * When given, changes made with `defer` are told to listeners at most once per scheduled call (the
   * window passes a frame callback, so a fast stream of tokens redraws once per frame). Other changes,
   * such as typing in a controlled input, are always told at once.
   */
  schedule?: (flush: () => void) => void;
}

export class Store<S extends object> {
  private state: S;
  private readonly listeners = new Set<Listener>();
  private pending = false;
  private readonly schedule: ((flush: () => void) => void) | undefined;

  constructor(initial: S, options: StoreOptions = {}) {
    this.state = initial;
    this.schedule = options.schedule;
  }

  readonly get = (): S => this.state;

  set(change: Partial<S> | ((s: S) => Partial<S>), options: { defer?: boolean } = {}): void {
    const patch = typeof change === "function" ? change(this.state) : change;
    let changed = false;
    for (const k of Object.keys(patch) as (keyof S)[]) {
      if (this.state[k] !== patch[k]) {
        changed = true;
        break;
      }
    }
    if (!changed) return;
    this.state = { ...this.state, ...patch };
    if (options.defer && this.schedule) this.later();
    else this.flush();
  }

  readonly subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private later(): void {
    if (this.pending || !this.schedule) return;
    this.pending = true;
    this.schedule(() => {
      this.pending = false;
      this.flush();
    });
  }

  private flush(): void {
    for (const l of [...this.listeners]) l();
  }
}

export interface FrameClock {
  now(): number;
  frame(run: () => void): void;
  after(run: () => void, ms: number): void;
}

function windowClock(): FrameClock {
  return {
    now: () => performance.now(),
    frame: (run) => {
      if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => run());
      else setTimeout(run, 0);
    },
    after: (run, ms) => setTimeout(run, ms),
  };
}

/**
 * A schedule for the store that tells deferred changes on an animation frame no sooner than `gapMs`
 * after the last one it told: a reply streaming a hundred tokens a second is drawn some twenty times
 * a second, each time with every token since, instead of on every frame. Changes told at once are not
 * held back, and they carry the deferred ones made before them.
 */
export function pacedFrames(gapMs: number, clock: FrameClock = windowClock()): (flush: () => void) => void {
  let told = -Infinity;
  const tell = (flush: () => void) => {
    told = clock.now();
    flush();
  };
  return (flush) => {
    const wait = told + gapMs - clock.now();
    if (wait <= 0) clock.frame(() => tell(flush));
    else clock.after(() => clock.frame(() => tell(flush)), wait);
  };
}
