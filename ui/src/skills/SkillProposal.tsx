import { useCallback, useEffect, useRef, useState } from "react";
import { isObject, list, obj, text, type JsonObject } from "../json";
import { LoadingLine } from "../panes/LoadingLine";
import { RefreshButton } from "../panes/RefreshButton";
import { CodeList } from "./CodeList";
import { diffLines, paneError, plural, statusLabel } from "./localSkills";

export interface ProposeBridge {
  proposeSkill(workspaceId: string | null, handle: string): Promise<unknown>;
}

export interface ProposalControlProps {
  bridge: ProposeBridge;
  workspaceId: string | null;
  skill: JsonObject;
  onProposed?: ((answer: JsonObject) => void) | undefined;
}

/** "Propose to organization…", its confirmation, and the status once the Hub took it. */
export function ProposalControl({ bridge, workspaceId, skill, onProposed }: ProposalControlProps) {
  const [stage, setStage] = useState<"idle" | "confirming" | "sending">("idle");
  const [done, setDone] = useState<JsonObject | null>(null);
  const [error, setError] = useState<string | null>(null);
  const sending = useRef(false);
  const handle = text(skill["handle"]) ?? "";
  if (skill["source"] === "org") return null;

  const propose = async () => {
    if (sending.current) return;
    sending.current = true;
    setStage("sending");
    setError(null);
    try {
      const answer = obj(await bridge.proposeSkill(workspaceId, handle));
      setDone(answer);
      onProposed?.(answer);
    } catch (e) {
      setError(paneError(e));
    } finally {
      sending.current = false;
      setStage("idle");
    }
  };

  return (
    <div className="proposal-control">
      {done ? (
        <p role="status">
          Proposed as /{text(done["handle"]) ?? handle} v{String(done["version"] ?? "")}: waiting for an admin of your
          organization.
        </p>
      ) : stage === "idle" ? (
        <button type="button" className="link" onClick={() => setStage("confirming")}>
          Propose to organization…
        </button>
      ) : (
        <div role="group" aria-label={`Propose /${handle}`}>
          <p>
            Send <b>/{handle}</b> to your organization&apos;s admins? Larkspur packs its folder (
            {plural(list(skill["files"]).length, "file", "files")}); secret files like <code>.env</code> stay on this
            computer, and the server refuses a file with a credential in it. Once an admin approves, everyone in the
            organization gets it.
          </p>
          <button type="button" disabled={stage === "sending"} onClick={() => void propose()}>
            {stage === "sending" ? "Sending…" : "Propose"}
          </button>
          <button type="button" className="secondary" disabled={stage === "sending"} onClick={() => setStage("idle")}>
            Cancel
          </button>
        </div>
      )}
      {error !== null && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export interface ProposalsBridge {
  me(): Promise<unknown>;
  policy(): Promise<unknown>;
  skillProposals(status?: string | null): Promise<unknown>;
  skillProposal(id: string): Promise<unknown>;
  approveSkillProposal(id: string): Promise<unknown>;
  rejectSkillProposal(id: string, reason: string): Promise<unknown>;
}

export function DiffView({ diff }: { diff: string }) {
  return (
    <pre className="diff">
      {diffLines(diff).map((l, i) => (
        <span key={i} className={`diff-${l.kind}`}>
          {l.text}
          {"\n"}
        </span>
      ))}
    </pre>
  );
}

/** The proposals of the organisation: the user's own, or all of them for an admin, who decides. */
export function SkillProposalsPane({ bridge, refreshKey }: { bridge: ProposalsBridge; refreshKey: number }) {
  const [account, setAccount] = useState<{ skills: boolean; admin: boolean } | null>(null);
  const [filter, setFilter] = useState("proposed");
  const [items, setItems] = useState<JsonObject[] | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const asked = useRef(0);

  useEffect(() => {
    let gone = false;
    void (async () => {
      let me: JsonObject;
      try {
        me = obj(await bridge.me());
      } catch {
        if (!gone) setAccount({ skills: false, admin: false });
        return;
      }
      let admin = me["admin"] === true;
      if (typeof me["admin"] !== "boolean") {
        try {
          admin = obj(await bridge.policy())["admin"] === true;
        } catch {
          admin = false;
        }
      }
      if (!gone) setAccount({ skills: isObject(me["skills"]), admin });
    })();
    return () => {
      gone = true;
    };
  }, [bridge]);

  const read = useCallback(async () => {
    const mine = ++asked.current;
    setBusy(true);
    try {
      const answer = await bridge.skillProposals(filter === "" ? null : filter);
      if (mine !== asked.current) return;
      const rows = Array.isArray(answer) ? answer : list(obj(answer)["proposals"]);
      setItems(rows.filter(isObject));
      setError(null);
    } catch (e) {
      if (mine === asked.current) setError(paneError(e));
    } finally {
      if (mine === asked.current) setBusy(false);
    }
  }, [bridge, filter]);

  useEffect(() => {
    if (account?.skills) void read();
  }, [account, read, refreshKey]);

  if (!account?.skills) return null;

  const decided = (answer: JsonObject) => {
    setOpen(null);
    setItems((rows) => (rows ?? []).map((r) => (r["id"] === answer["id"] ? answer : r)));
    void read();
  };

  return (
    <section className="settings-pane skill-proposals" aria-label="Skill proposals">
      <h3>Proposed to the organization</h3>
      <p className="hint">
        {account.admin
          ? "Skills people proposed: read each one's changes, then publish it to the organization or say why not."
          : "Skills you proposed, and what your organization's admins decided."}
      </p>
      <div className="pane-toolbar">
        <select aria-label="Show proposals" value={filter} onChange={(e) => setFilter(e.target.value)}>
          <option value="proposed">Waiting</option>
          <option value="published">Published</option>
          <option value="rejected">Rejected</option>
          <option value="">All</option>
        </select>
        <RefreshButton busy={busy} onClick={() => void read()} />
      </div>
      {items === null ? (
        <LoadingLine label="Reading the proposals…" />
      ) : items.length === 0 ? (
        <p className="empty">No proposals here.</p>
      ) : (
        <ul className="proposal-list" aria-label="Proposals">
          {items.map((p) => {
            const id = text(p["id"]) ?? "";
            const reason = text(p["reason"]);
            return (
              <li key={id}>
                <div className="proposal-head">
                  <b>/{text(p["handle"])}</b> <span>v{String(p["version"] ?? "")}</span>
                  <span className="pill">{statusLabel(text(p["status"]) ?? "")}</span>
                  <span>
                    {p["mine"] === true ? "You" : (text(p["proposed_by"]) ?? "")}
                    {p["source"] === "project" && " · from a project"}
                  </span>
                  <button type="button" className="secondary" onClick={() => setOpen(open === id ? null : id)}>
                    {open === id ? "Close" : "Review"}
                  </button>
                </div>
                <p>{text(p["description"])}</p>
                {reason !== undefined && <p>Why not: {reason}</p>}
                {open === id && (
                  <ProposalDetail bridge={bridge} id={id} admin={account.admin} onDecided={decided} />
                )}
              </li>
            );
          })}
        </ul>
      )}
      {error !== null && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}

function ProposalDetail({
  bridge,
  id,
  admin,
  onDecided,
}: {
  bridge: ProposalsBridge;
  id: string;
  admin: boolean;
  onDecided: (answer: JsonObject) => void;
}) {
  const [detail, setDetail] = useState<JsonObject | null>(null);
  const [rejecting, setRejecting] = useState(false);
  const [reason, setReason] = useState("");
  const [deciding, setDeciding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const inFlight = useRef(false);

  useEffect(() => {
    let gone = false;
    bridge.skillProposal(id).then(
      (d) => !gone && setDetail(obj(d)),
      (e: unknown) => !gone && setError(paneError(e)),
    );
    return () => {
      gone = true;
    };
  }, [bridge, id]);

  const decide = async (act: () => Promise<unknown>) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setDeciding(true);
    setError(null);
    try {
      onDecided(obj(await act()));
    } catch (e) {
      setError(paneError(e));
    } finally {
      inFlight.current = false;
      setDeciding(false);
    }
  };

  if (!detail) return error ? <p role="alert">{error}</p> : <LoadingLine label="Opening the proposal…" />;
  const published = isObject(detail["published"]) ? detail["published"] : null;
  const diff = text(detail["diff"]);
  const files = list(detail["files"]).filter((f): f is string => typeof f === "string");
  return (
    <div className="proposal-detail">
      <p>
        {published
          ? `Changes against the published v${String(published["version"] ?? "")}:`
          : "New to the organization: its SKILL.md in full."}
      </p>
      {diff !== undefined ? <DiffView diff={diff} /> : <pre>{text(detail["skill_md"])}</pre>}
      {files.length > 0 && (
        <p>
          Files: <CodeList items={files} sep=" " />
        </p>
      )}
      {admin && detail["status"] === "proposed" && (
        <div className="proposal-decision">
          {rejecting ? (
            <form
              onSubmit={(e) => {
                e.preventDefault();
                void decide(() => bridge.rejectSkillProposal(id, reason.trim()));
              }}
            >
              <label>
                Why not
                <textarea
                  placeholder="What the proposer should change"
                  maxLength={500}
                  value={reason}
                  onChange={(e) => setReason(e.target.value)}
                />
              </label>
              <button type="submit" disabled={deciding}>
                Reject
              </button>
              <button type="button" className="secondary" disabled={deciding} onClick={() => setRejecting(false)}>
                Cancel
              </button>
            </form>
          ) : (
            <>
              <button type="button" disabled={deciding} onClick={() => void decide(() => bridge.approveSkillProposal(id))}>
                Publish v{String(detail["version"] ?? "")}
              </button>
              <button type="button" className="secondary" disabled={deciding} onClick={() => setRejecting(true)}>
                Reject…
              </button>
            </>
          )}
        </div>
      )}
      {error !== null && <p role="alert">{error}</p>}
    </div>
  );
}
