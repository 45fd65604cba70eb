// Assistants: the Hub's named presets (instructions, knowledge notes, apps, model tier). The form
// record the section edits, and the request body it sends.

import { list, obj, text } from "../json";

export const STARTER_LIMIT = 4;
export const NOTE_LIMIT = 10;
export const FIELD_LIMITS = { emoji: 16, name: 60, description: 200, instructions: 8000 } as const;

export const MODEL_CHOICES: readonly { value: string; label: string }[] = [
  { value: "", label: "Larkspur picks (auto)" },
  { value: "light", label: "Light" },
  { value: "default", label: "Default" },
  { value: "strong", label: "Strong" },
];

export interface Assistant {
  id: string;
  name: string;
  emoji: string;
  description: string;
  instructions: string;
  starters: string[];
  tier: string | null;
  apps: string[] | null;
  note_ids: string[];
  scope: string;
  editable: boolean;
}

export interface FormRecord {
  id: string | null;
  name: string;
  emoji: string;
  description: string;
  instructions: string;
  /** One starter per line. */
  starters: string;
  /** Empty for the Hub's choice. */
  tier: string;
  limitApps: boolean;
  apps: string[];
  notes: string[];
  shared: boolean;
}

const texts = (v: unknown): string[] => list(v).filter((x): x is string => typeof x === "string");

export function assistantOf(v: unknown): Assistant {
  const o = obj(v);
  return {
    id: text(o["id"]) ?? "",
    name: text(o["name"]) ?? "",
    emoji: text(o["emoji"]) ?? "",
    description: text(o["description"]) ?? "",
    instructions: text(o["instructions"]) ?? "",
    starters: texts(o["starters"]),
    tier: text(o["tier"]) ?? null,
    apps: Array.isArray(o["apps"]) ? texts(o["apps"]) : null,
    note_ids: texts(o["note_ids"]),
    scope: text(o["scope"]) ?? "personal",
    editable: o["editable"] === true,
  };
}

export function newFormRecord(): FormRecord {
  return { id: null, name: "", emoji: "", description: "", instructions: "", starters: "", tier: "", limitApps: false, apps: [], notes: [], shared: false };
}

export function formFromAssistant(a: Assistant): FormRecord {
  return {
    id: a.id,
    name: a.name,
    emoji: a.emoji,
    description: a.description,
    instructions: a.instructions,
    starters: a.starters.join("\n"),
    tier: a.tier ?? "",
    limitApps: a.apps !== null,
    apps: a.apps ?? [],
    notes: [...a.note_ids],
    shared: a.scope === "shared",
  };
}

/** The starter lines that hold text, trimmed. */
export function starterLines(starters: string): string[] {
  return starters
    .split("\n")
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

/** What create and update send; `scope` only for an admin, so no one else changes who shares it. */
export function requestBody(f: FormRecord, admin: boolean): Record<string, unknown> {
  const body: Record<string, unknown> = {
    name: f.name.trim(),
    emoji: f.emoji.trim(),
    description: f.description.trim(),
    instructions: f.instructions,
    starters: starterLines(f.starters),
    tier: f.tier === "" ? null : f.tier,
    apps: f.limitApps ? [...f.apps] : null,
    note_ids: [...f.notes],
  };
  if (admin) body["scope"] = f.shared ? "shared" : "personal";
  return body;
}

/** A save failure's text; the Hub's own refusal loses its code. */
export function saveErrorText(t: string): string {
  for (const prefix of ["invalid_assistant: ", "Error: invalid_assistant: "]) {
    if (t.startsWith(prefix)) return t.slice(prefix.length);
  }
  return t;
}

export function deleteQuestion(a: Assistant): string {
  const shared = a.scope === "shared" ? " Everyone in your organization loses it." : "";
  return `Delete the assistant "${a.name}"?${shared} Chats started with it keep going.`;
}

/** Adds the value to the list, or removes it when it is there. */
export function toggled(values: readonly string[], value: string): string[] {
  return values.includes(value) ? values.filter((v) => v !== value) : [...values, value];
}
