// The settings screen: a column of sections on the left, the chosen one's pane on the right. It takes
// the chat's place while it is open; Escape anywhere closes it.

import "./settings-screen.css";

import { useEffect, useState, type ReactNode } from "react";
import { AssistantsSection } from "../assistants/AssistantsSection";
import { Icon, type ChatIconName } from "../icons/Icon";
import { BrandMark } from "../icons/BrandMark";
import { HubForm } from "../signin/HubForm";
import { SkillsSection } from "../skills/SkillsSection";
import { KobAccountScope, KobAccountSection, KobIntegrationsSection } from "../kob/PlatformSettings";
import { LarkspurAccountPane } from "./AccountPane";
import type { SettingsBridge } from "./bridge";
import { FilesPane } from "./FilesPane";
import { MemoryPane } from "./MemoryPane";

export type SectionId = "account" | "integrations" | "skills" | "assistants" | "memory" | "files" | "advanced";

export interface SettingsScreenProps {
  bridge: SettingsBridge;
  workspaceId: string | null;
  firstSection?: string | undefined;
  hubUrl: string | null;
  onCancel: () => void;
  onSaved: () => void;
  onSignedOut: () => void;
}

/** What a section's pane is given. */
export interface SectionContext extends SettingsScreenProps {
  open: (section: SectionId) => void;
}

interface Section {
  id: SectionId;
  label: string;
  icon: ReactNode;
}

const icon = (name: ChatIconName, size?: number) => <Icon name={name} {...(size ? { size } : {})} />;

/** Every section, in the column's order. */
export const SECTIONS: readonly Section[] = [
  { id: "account", label: "Velmor account", icon: <BrandMark size={16} /> },
  { id: "integrations", label: "Integrations", icon: icon("bolt") },
  { id: "skills", label: "Skills", icon: icon("book") },
  { id: "assistants", label: "Assistants", icon: icon("pen", 16) },
  { id: "memory", label: "Memory", icon: icon("brain") },
  { id: "files", label: "Files", icon: icon("folder", 16) },
  { id: "advanced", label: "Advanced", icon: icon("sliders") },
];

function AdvancedPane(c: SectionContext) {
  return (
    <section className="settings-pane" aria-labelledby="advanced-title">
      <h2 id="advanced-title">Advanced</h2>
      <p className="muted">The Larkspur Hub runs the conversation and the Velmor agents. Change it only to use another Hub.</p>
      <div className="pane-card">
        <HubForm bridge={c.bridge} firstHubUrl={c.hubUrl} onSaved={c.onSaved} onCancel={c.onCancel} />
      </div>
    </section>
  );
}

/** The built panes by section; a section shows in the column once it has one. */
export const SECTION_PANES: Partial<Record<SectionId, (c: SectionContext) => ReactNode>> = {
  account: (c) => (
    <>
      <LarkspurAccountPane bridge={c.bridge} onSignedOut={c.onSignedOut} />
      <KobAccountSection />
    </>
  ),
  skills: (c) => <SkillsSection bridge={c.bridge} workspaceId={c.workspaceId} onAccount={() => c.open("account")} />,
  integrations: (c) => <KobIntegrationsSection onAccount={() => c.open("account")} />,
  assistants: (c) => <AssistantsSection bridge={c.bridge} />,
  memory: (c) => <MemoryPane bridge={c.bridge} />,
  files: (c) => <FilesPane bridge={c.bridge} />,
  advanced: (c) => <AdvancedPane {...c} />,
};

const shownSections = () => SECTIONS.filter((s) => SECTION_PANES[s.id] !== undefined);

function firstOf(asked: string | undefined): SectionId {
  return shownSections().find((s) => s.id === asked)?.id ?? "account";
}

export function SettingsScreen(props: SettingsScreenProps) {
  const [section, setSection] = useState<SectionId>(() => firstOf(props.firstSection));
  const { onCancel } = props;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onCancel();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onCancel]);

  const pane = SECTION_PANES[section];
  return (
    <KobAccountScope>
    <div className="preferences">
      <nav className="preferences-nav" aria-label="Settings sections">
        <h1 className="settings-title">Settings</h1>
        {shownSections().map((s) => (
          <button
            key={s.id}
            type="button"
            className="preferences-tab"
            aria-current={s.id === section ? "page" : undefined}
            onClick={() => setSection(s.id)}
          >
            {s.icon}
            {s.label}
          </button>
        ))}
      </nav>
      {/* Outside the scrolling pane, so it stays in reach however far the pane is scrolled. */}
      <button type="button" className="icon-button preferences-close" aria-label="Close settings" title="Close (Esc)" onClick={onCancel}>
        <Icon name="cross" size={15} />
      </button>
      <div className="preferences-content">
        {/* Each pane reads its data again whenever it is shown. */}
        <div key={section}>{pane?.({ ...props, open: setSection })}</div>
      </div>
    </div>
    </KobAccountScope>
  );
}
