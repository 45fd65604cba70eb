// The Assistants section of the settings: the user's assistants, and the form that creates, edits and
// deletes them.

import { useCallback, useEffect, useId, useState, type FormEvent } from "react";
import { errorText, isObject, list, obj, text } from "../json";
import { Icon } from "../icons/Icon";
import { useLive } from "../widgets/useLive";
import { useSingleFlight } from "../widgets/useSingleFlight";
import type { Backend } from "../ipc/backend";
import {
  assistantOf,
  deleteQuestion,
  FIELD_LIMITS,
  formFromAssistant,
  MODEL_CHOICES,
  newFormRecord,
  NOTE_LIMIT,
  requestBody,
  saveErrorText,
  STARTER_LIMIT,
  starterLines,
  toggled,
  type Assistant,
  type FormRecord,
} from "./assistants";
import { FormError } from "../widgets/FormError";

interface Listing {
  assistants: Assistant[];
  admin: boolean;
}

interface Choices {
  apps: { slug: string; name: string }[] | null;
  notes: { id: string; title: string }[];
}

function AssistantForm(props: {
  form: FormRecord;
  admin: boolean;
  choices: Choices;
  saving: boolean;
  error: string | null;
  onChange: (f: FormRecord) => void;
  onCancel: () => void;
  onSave: () => void;
}) {
  const { form: f, choices, onChange } = props;
  const id = useId();
  const set = (patch: Partial<FormRecord>) => onChange({ ...f, ...patch });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    props.onSave();
  };
  const tooMany = starterLines(f.starters).length > STARTER_LIMIT;
  return (
    <form className="pane-card assistant-form" aria-label={f.id !== null ? "Edit assistant" : "New assistant"} onSubmit={submit}>
      <div className="form-row">
        <label className="field field-icon">
          <span>Icon</span>
          <input value={f.emoji} placeholder="📝" maxLength={FIELD_LIMITS.emoji} onChange={(e) => set({ emoji: e.target.value })} />
        </label>
        <label className="field field-grow">
          <span>Name</span>
          <input value={f.name} required maxLength={FIELD_LIMITS.name} onChange={(e) => set({ name: e.target.value })} />
        </label>
      </div>
      <label className="field">
        <span>Description</span>
        <input
          value={f.description}
          placeholder="What it's for, in one line"
          maxLength={FIELD_LIMITS.description}
          onChange={(e) => set({ description: e.target.value })}
        />
      </label>
      <div className="field">
        <label htmlFor={`${id}-instructions`}>Instructions</label>
        <textarea
          id={`${id}-instructions`}
          rows={8}
          value={f.instructions}
          placeholder="How it should answer: the focus, the tone, the format, the steps."
          maxLength={FIELD_LIMITS.instructions}
          aria-describedby={`${id}-instructions-hint`}
          onChange={(e) => set({ instructions: e.target.value })}
        />
        <span id={`${id}-instructions-hint`} className="muted">
          No passwords, keys or tokens: they are refused. Connect the app instead.
        </span>
      </div>
      <div className="field">
        <label htmlFor={`${id}-starters`}>{`Conversation starters (one per line, up to ${STARTER_LIMIT})`}</label>
        <textarea id={`${id}-starters`} rows={3} value={f.starters} onChange={(e) => set({ starters: e.target.value })} />
        {tooMany && <span className="form-warning">{`Only ${STARTER_LIMIT} starters are kept.`}</span>}
      </div>
      <label className="field">
        <span>Model</span>
        <select value={f.tier} onChange={(e) => set({ tier: e.target.value })}>
          {MODEL_CHOICES.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
      </label>
      <fieldset className="field-group">
        <label className="check">
          <input type="checkbox" checked={f.limitApps} onChange={(e) => set({ limitApps: e.target.checked })} />
          Only some of my apps
        </label>
        {f.limitApps && choices.apps === null && <p className="muted">Loading your apps…</p>}
        {f.limitApps && choices.apps !== null && choices.apps.length === 0 && <p className="muted">No connected apps: this assistant will use none.</p>}
        {f.limitApps &&
          choices.apps?.map((app) => (
            <label key={app.slug} className="check">
              <input type="checkbox" checked={f.apps.includes(app.slug)} onChange={() => set({ apps: toggled(f.apps, app.slug) })} />
              {app.name}
            </label>
          ))}
      </fieldset>
      {choices.notes.length > 0 && (
        <fieldset className="field-group">
          <legend>{`Knowledge notes it always reads (up to ${NOTE_LIMIT})`}</legend>
          {choices.notes.map((n) => {
            const ticked = f.notes.includes(n.id);
            return (
              <label key={n.id} className="check">
                <input
                  type="checkbox"
                  checked={ticked}
                  disabled={!ticked && f.notes.length >= NOTE_LIMIT}
                  onChange={() => set({ notes: toggled(f.notes, n.id) })}
                />
                {n.title}
              </label>
            );
          })}
        </fieldset>
      )}
      {props.admin && (
        <label className="check">
          <input type="checkbox" checked={f.shared} onChange={(e) => set({ shared: e.target.checked })} />
          Share with my organization (everyone can use it; only its admins change it)
        </label>
      )}
      <FormError text={props.error} />
      <div className="form-actions">
        <button type="button" className="secondary" onClick={props.onCancel}>
          Cancel
        </button>
        <button type="submit" className="primary" disabled={props.saving || f.name.trim() === ""}>
          {props.saving ? "Saving…" : "Save"}
        </button>
      </div>
    </form>
  );
}

/** What the section calls: the assistants, their notes and apps, and the delete question. */
export type AssistantsBridge = Pick<Backend, "createAssistant" | "updateAssistant" | "deleteAssistant" | "kobIntegrations" | "listNotes" | "confirm"> &
  Partial<Pick<Backend, "listAssistants">>;

export function AssistantsSection({ bridge }: { bridge: AssistantsBridge }) {
  const [listing, setListing] = useState<Listing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [form, setForm] = useState<FormRecord | null>(null);
  const [saving, setSaving] = useState(false);
  const [choices, setChoices] = useState<Choices>({ apps: null, notes: [] });
  const view = useLive();
  const single = useSingleFlight();

  const load = useCallback(async () => {
    if (!bridge.listAssistants) {
      setError("This Larkspur server keeps no assistants.");
      return;
    }
    try {
      const answer = obj(await bridge.listAssistants());
      if (view.gone) return;
      setListing({ assistants: list(answer["assistants"]).filter(isObject).map(assistantOf), admin: answer["admin"] === true });
      setError(null);
    } catch (e) {
      if (!view.gone) setError(errorText(e));
    }
  }, [bridge, view]);

  useEffect(() => {
    void load();
  }, [load]);

  function open(record: FormRecord) {
    setForm(record);
    setChoices({ apps: null, notes: [] });
    void bridge.kobIntegrations().then(
      (apps) => {
        const connected = list(apps)
          .filter(isObject)
          .filter((a) => a["connected"] === true)
          .map((a) => ({ slug: text(a["slug"]) ?? "", name: text(a["name"]) ?? text(a["slug"]) ?? "" }));
        if (!view.gone) setChoices((c) => ({ ...c, apps: connected }));
      },
      () => !view.gone && setChoices((c) => ({ ...c, apps: [] })),
    );
    void bridge.listNotes().then(
      (notes) => {
        const all = list(notes)
          .filter(isObject)
          .map((n) => ({ id: text(n["id"]) ?? "", title: text(n["title"]) ?? "" }));
        if (!view.gone) setChoices((c) => ({ ...c, notes: all }));
      },
      () => undefined,
    );
  }

  async function saveOnce() {
    if (!form || !listing) return;
    setSaving(true);
    setError(null);
    try {
      const body = requestBody(form, listing.admin);
      if (form.id !== null) await bridge.updateAssistant(form.id, body);
      else await bridge.createAssistant(body);
      if (view.gone) return;
      setForm(null);
      await load();
    } catch (e) {
      if (!view.gone) setError(saveErrorText(errorText(e)));
    } finally {
      if (!view.gone) setSaving(false);
    }
  }

  const save = () => single(saveOnce);

  async function removeOnce(a: Assistant) {
    if (!(await bridge.confirm(deleteQuestion(a)))) return;
    try {
      await bridge.deleteAssistant(a.id);
      await load();
    } catch (e) {
      if (!view.gone) setError(errorText(e));
    }
  }
  const remove = (a: Assistant) => single(() => removeOnce(a));

  let body;
  if (form !== null && listing !== null) {
    body = (
      <AssistantForm
        form={form}
        admin={listing.admin}
        choices={choices}
        saving={saving}
        error={error}
        onChange={setForm}
        onCancel={() => {
          setForm(null);
          setError(null);
        }}
        onSave={() => void save()}
      />
    );
  } else if (listing === null) {
    body = error === null ? <p className="muted">Loading…</p> : null;
  } else {
    body = (
      <>
        {listing.assistants.length === 0 ? (
          <div className="pane-card">No assistants yet.</div>
        ) : (
          <ul className="pane-card pane-list" aria-label="Your assistants">
            {listing.assistants.map((a) => (
              <li key={a.id} className="pane-row">
                <span className="assistant-emoji" aria-hidden="true">
                  {a.emoji || "·"}
                </span>
                <div className="pane-row-text">
                  <strong>{a.name}</strong>
                  <span className="muted">
                    {(a.scope === "shared" ? "Shared with your organization" : "Personal") + (a.description ? ` · ${a.description}` : "")}
                  </span>
                </div>
                {a.editable && (
                  <>
                    <button type="button" className="icon-button" aria-label={`Edit ${a.name}`} title="Edit" onClick={() => open(formFromAssistant(a))}>
                      <Icon name="pen" size={14} />
                    </button>
                    <button type="button" className="icon-button" aria-label={`Delete ${a.name}`} title="Delete" onClick={() => void remove(a)}>
                      <Icon name="trash" size={14} />
                    </button>
                  </>
                )}
              </li>
            ))}
          </ul>
        )}
        <div className="pane-actions">
          <button type="button" className="secondary" onClick={() => open(newFormRecord())}>
            New assistant
          </button>
        </div>
      </>
    );
  }

  return (
    <section className="settings-pane" aria-labelledby="assistants-title">
      <h2 id="assistants-title">Assistants</h2>
      {body}
      {form === null && <FormError text={error} />}
    </section>
  );
}
