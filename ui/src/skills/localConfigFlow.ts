// The local configuration of the open folder: loaded whenever the folder, the configuration version,
// the skills settings, the allowed modes or the organisation's skills change; the answers to its
// notices; and the organisation's skills, read once when the composer first wants them. The policy
// handed to the native side with each load is what the native permission checks obey.

import { highestAllowedMode } from "../constants";
import type { ShellState, SkillsSettings } from "../state/shellState";
import type { Store } from "../state/store";
import { SLASH_COMMAND_NAMES } from "./slash";
import { orgSkillEntries } from "./skills";

export interface LocalConfigBridge {
  localConfig(workspaceId: string | null, policy: object, orgSkills: object[], commands: string[]): Promise<unknown>;
  answerLocalConfig(workspaceId: string, answer: string, handles?: string[]): Promise<void>;
  kobSkills(): Promise<unknown>;
}

export interface OrgPolicy {
  skill_sources: unknown;
  project_rules: unknown;
  max_mode: string | null;
}

/** The organisation's policy as the Hub's account record states it. */
export function policyFor(skills: SkillsSettings, allowedModes: readonly string[] | undefined): OrgPolicy {
  return {
    skill_sources: skills.sources ?? null,
    project_rules: skills.project_rules ?? null,
    max_mode: highestAllowedMode(allowedModes) ?? null,
  };
}

export class LocalConfigFlow {
  private asked = 0;
  private orgAsked = false;
  // Raised by each read of the organisation's skills and by each sign-out: an answer for another
  // sign-in than the current one is dropped.
  private orgRead = 0;

  constructor(
    private readonly store: Store<ShellState>,
    private readonly bridge: LocalConfigBridge,
  ) {}

  private inputs(s: ShellState): unknown[] {
    return [s.phase.kind, s.folder.open?.id, s.configVersion, s.skills, s.allowedModes, s.orgSkills];
  }

  /** Keeps the configuration in step with its inputs; returns the unsubscribe. */
  follow(): () => void {
    let last = this.inputs(this.store.get());
    void this.load();
    return this.store.subscribe(() => {
      const now = this.inputs(this.store.get());
      if (now.every((v, i) => v === last[i])) return;
      last = now;
      if (this.store.get().phase.kind !== "ready") this.forgetOrg();
      void this.load();
    });
  }

  // Signed out: the organisation's skills are read again for the next sign-in, whose organisation may
  // be another, and a read still running answers for no one.
  private forgetOrg(): void {
    this.orgAsked = false;
    this.orgRead += 1;
  }

  /** One load; an answer that arrives after newer inputs were asked for (a sign-out too) is dropped. */
  async load(): Promise<void> {
    const s = this.store.get();
    const asked = ++this.asked;
    if (s.phase.kind !== "ready") return;
    const policy = policyFor(s.skills, s.allowedModes);
    const org = (s.orgSkills ?? []).map((o) => ({ handle: o.handle, description: o.description, version: o.version }));
    let config: unknown = null;
    try {
      config = await this.bridge.localConfig(s.folder.open?.id ?? null, policy, org, [...SLASH_COMMAND_NAMES]);
    } catch {
      config = null;
    }
    if (asked === this.asked) this.store.set({ localConfig: config });
  }

  /** Records an answer to a notice; the configuration is read again afterwards. Throws the failure's text. */
  async answer(answer: string, handles?: string[]): Promise<void> {
    const id = this.store.get().folder.open?.id;
    if (id === undefined) return;
    await this.bridge.answerLocalConfig(id, answer, handles);
    this.store.set((s) => ({ configVersion: s.configVersion + 1 }));
  }

  /** The organisation's skills, read once per sign-in; a failure leaves them unknown. */
  wantSkills(): void {
    if (this.orgAsked || this.store.get().phase.kind !== "ready") return;
    this.orgAsked = true;
    const read = ++this.orgRead;
    void this.bridge.kobSkills().then(
      (answer) => {
        if (read === this.orgRead) this.store.set({ orgSkills: orgSkillEntries(answer) });
      },
      () => undefined,
    );
  }
}
