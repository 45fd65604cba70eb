// The parts of the workspace panel below the tabs: background commands, the check switch, the rules
// that are always allowed in the folder and the folder's export as a zip.

import { useEffect, useRef, useState, type FormEvent } from "react";
import { errorText, isObject, list, num, obj, text, type JsonObject } from "../json";
import type { Backend } from "../ipc/backend";
import { CodeText } from "../widgets/CodeText";
import { FormError } from "../widgets/FormError";
import { useLive } from "../widgets/useLive";
import { useSingleFlight } from "../widgets/useSingleFlight";
import type { ZipExport } from "../folders/zipExport";
import { useStore } from "../state/useStore";

export const BACKGROUND_POLL_MS = 3000;

interface BackgroundCommand {
  id: string;
  command: string;
  running: boolean;
  stopped: boolean;
  exitCode: number | undefined;
}

/** " running", " stopped" (its exit code is that of the stop, not the command's), or " ended · exit N". */
export function backgroundState(c: Pick<BackgroundCommand, "running" | "stopped" | "exitCode">): string {
  if (c.running) return " running";
  if (c.stopped) return " stopped";
  return " ended" + (c.exitCode !== undefined ? ` · exit ${c.exitCode}` : "");
}

export function BackgroundSection(props: {
  bridge: Pick<Backend, "backgroundList" | "backgroundStop">;
  chatId: string | null;
  version: string;
  pollMs?: number;
  /** Each list read of the chat's commands, for the chat's rows. */
  onListed?: ((chatId: string, commands: JsonObject[]) => void) | undefined;
}) {
  const { bridge, chatId, version } = props;
  const [commands, setCommands] = useState<BackgroundCommand[]>([]);
  const [tick, setTick] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const view = useLive();
  const single = useSingleFlight();
  const asked = useRef(0);
  // Told of each read; a new callback alone reads nothing again.
  const onListed = useRef(props.onListed);
  onListed.current = props.onListed;

  useEffect(() => {
    const ask = ++asked.current;
    if (chatId === null) {
      setCommands([]);
      return;
    }
    bridge.backgroundList(chatId).then(
      (answer) => {
        if (view.gone || ask !== asked.current) return;
        const listed = list(answer).filter(isObject);
        setCommands(
          listed.map((c) => ({
            id: text(c["id"]) ?? "",
            command: text(c["command"]) ?? "",
            running: c["running"] === true,
            stopped: c["stopped"] === true,
            exitCode: num(c["exit_code"]),
          })),
        );
        onListed.current?.(chatId, listed);
      },
      () => !view.gone && ask === asked.current && setCommands([]),
    );
  }, [bridge, chatId, version, tick, view]);

  const anyRunning = commands.some((c) => c.running);
  const pollMs = props.pollMs ?? BACKGROUND_POLL_MS;
  useEffect(() => {
    if (!anyRunning) return;
    const timer = setInterval(() => setTick((t) => t + 1), pollMs);
    return () => clearInterval(timer);
  }, [anyRunning, pollMs]);

  const stop = (id: string) => single(() => stopOnce(id));
  async function stopOnce(id: string) {
    setError(null);
    try {
      await bridge.backgroundStop(id);
    } catch (e) {
      if (!view.gone) setError(errorText(e));
    }
    if (!view.gone) setTick((t) => t + 1);
  }

  if (commands.length === 0) return null;
  return (
    <section className="workspace-background" aria-label="Background commands">
      <h3 className="panel-section">Background commands</h3>
      {error !== null && <p className="file-error">{error}</p>}
      {commands.map((c) => (
        <div key={c.id} className="change-row">
          <code title={c.command}>{c.command}</code>
          <span className="muted">{backgroundState(c)}</span>
          {c.running && (
            <button type="button" className="change-undo" aria-label={`Stop ${c.command}`} onClick={() => void stop(c.id)}>
              Stop
            </button>
          )}
        </div>
      ))}
    </section>
  );
}

export function CheckSwitch(props: { bridge: Pick<Backend, "setWorkspaceCheck">; folderId: string; check: unknown }) {
  const [on, setOn] = useState(props.check !== false);
  const [error, setError] = useState<string | null>(null);
  const view = useLive();
  async function change(value: boolean) {
    setOn(value);
    setError(null);
    try {
      await props.bridge.setWorkspaceCheck(props.folderId, value);
    } catch (e) {
      if (view.gone) return;
      setOn(!value);
      setError(errorText(e));
    }
  }
  return (
    <div className="workspace-check">
      <label title="Runs the project's typecheck, lint and tests after the agent's edits">
        <input type="checkbox" className="switch" checked={on} onChange={(e) => void change(e.target.checked)} /> Check after edits
      </label>
      {error !== null && <p className="file-error">{error}</p>}
    </div>
  );
}

export function RulesEditor(props: { rules: string[]; onAdd: (rule: string) => Promise<void>; onRemove: (rule: string) => void }) {
  const [adding, setAdding] = useState(false);
  const [draft, setDraft] = useState("");
  const [error, setError] = useState<string | null>(null);
  const view = useLive();
  const single = useSingleFlight();
  function submit(e: FormEvent) {
    e.preventDefault();
    void single(() => add(draft.trim()));
  }
  async function add(rule: string) {
    if (rule === "") return;
    try {
      await props.onAdd(rule);
      if (view.gone) return;
      setDraft("");
      setAdding(false);
      setError(null);
    } catch (failure) {
      if (!view.gone) setError(errorText(failure));
    }
  }
  return (
    <div className="rules" aria-label="Permission rules">
      {props.rules.length === 0 ? (
        <p className="muted">No rules: what the mode doesn't allow asks each time.</p>
      ) : (
        <ul className="rules-list">
          {props.rules.map((r) => (
            <li key={r}>
              <code>{r}</code>
              <button type="button" className="link-button" aria-label={`Remove ${r}`} onClick={() => props.onRemove(r)}>
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
      {adding ? (
        <form className="rules-form" onSubmit={submit}>
          <input aria-label="New rule" placeholder="cmd.run: pnpm test*" autoFocus value={draft} onChange={(e) => setDraft(e.target.value)} />
          <button type="submit" disabled={draft.trim() === ""}>
            Add
          </button>
          <FormError className="rules-error" text={error === null ? null : <CodeText text={error} />} />
        </form>
      ) : (
        <button type="button" className="link-button" onClick={() => setAdding(true)}>
          Add a rule…
        </button>
      )}
    </div>
  );
}

const rulesOf = (v: unknown): string[] => list(v).filter((r): r is string => typeof r === "string");

export function RulesSection(props: {
  bridge: Pick<Backend, "permissions" | "allowRule" | "disallowRule">;
  folderId: string;
  first: unknown;
  version: string;
}) {
  const { bridge, folderId, version } = props;
  const [rules, setRules] = useState<string[]>(() => rulesOf(props.first));
  const [counter, setCounter] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const view = useLive();
  useEffect(() => {
    bridge.permissions(folderId, "").then(
      (answer) => !view.gone && setRules(rulesOf(obj(answer)["rules"])),
      () => undefined,
    );
  }, [bridge, folderId, version, counter, view]);

  return (
    <section className="workspace-rules" aria-label="Permissions">
      <h3 className="panel-section">Always allowed in this folder</h3>
      <RulesEditor
        rules={rules}
        onAdd={async (rule) => {
          await bridge.allowRule(folderId, rule);
          setCounter((c) => c + 1);
        }}
        onRemove={(rule) => {
          setError(null);
          bridge
            .disallowRule(folderId, rule)
            .catch((e: unknown) => !view.gone && setError(errorText(e)))
            .finally(() => !view.gone && setCounter((c) => c + 1));
        }}
      />
      {error !== null && (
        <p className="file-error">
          <CodeText text={error} />
        </p>
      )}
    </section>
  );
}

/**
 * The folder's export as a zip: the control of the window's one export. Made anew for each folder and
 * each opening of the panel, it shows an export still running (from any folder: none other starts
 * meanwhile) and what it saved or why it failed, but not the outcome of an export that had ended
 * before it was made.
 */
export function ExportSection(props: { exports: ZipExport; folderId: string; label: string }) {
  const { exports, folderId } = props;
  const [withGit, setWithGit] = useState(false);
  const [before] = useState(() => exports.state.get().run);
  const { run } = useStore(exports.state);
  const running = run?.running === true;
  const shown = run !== null && !running && run.folderId === folderId && run !== before ? run : null;
  return (
    <div className="workspace-zip">
      <div className="workspace-actions workspace-zip-row">
        <button type="button" disabled={running} onClick={() => void exports.start(folderId, props.label, withGit)}>
          {running ? "Exporting…" : "Export .zip…"}
        </button>
        <label>
          <input type="checkbox" className="switch" checked={withGit} onChange={(e) => setWithGit(e.target.checked)} /> with git history
        </label>
      </div>
      {shown && shown.saved !== null && (
        <p className="muted workspace-zip-status" role="status">
          {shown.saved}
        </p>
      )}
      <FormError text={shown?.error ?? null} className="file-error" />
    </div>
  );
}
