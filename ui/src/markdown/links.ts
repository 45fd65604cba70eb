// Where a click on a link in the chat goes. The web view itself never navigates: local links open through
// the chat's folder, the hosted platform's pages in its own window, everything else in the system's
// default handler.

import { errorText } from "../json";

/** The hosted platform's web origin; its pages open in the platform window instead of a browser. */
export const KOB_WEB_ORIGIN = "https://kob.velmor.ai";

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
// The schemes a chat link may hand to the system's opener; the renderer empties every other one.
const OPENABLE = /^(https?|ircs?|mailto|xmpp):/i;

export function isLocalLink(target: string): boolean {
  const t = target.trim();
  if (t === "" || t.startsWith("#")) return false;
  if (t.toLowerCase().startsWith("file://")) return true;
  return !SCHEME.test(t);
}

export function isPageLink(target: string): boolean {
  if (!isLocalLink(target)) return false;
  const base = target.trim().split(/[?#]/, 1)[0] ?? "";
  return /\.html?$/i.test(base);
}

// [label](target) with an optional <target> and an optional quoted title.
const MD_LINK = /\]\(\s*(?:<([^\s)>]+)>|([^\s)>]+))(?:\s+(?:"[^"]*"|'[^']*'))?\s*\)/g;

/** The page-link targets written as Markdown links in the text, in order. */
export function pageLinksIn(markdown: string): string[] {
  const out: string[] = [];
  for (const m of markdown.matchAll(MD_LINK)) {
    const target = m[1] ?? m[2];
    if (target !== undefined && isPageLink(target)) out.push(target);
  }
  return out;
}

export interface LinkBridge {
  openKob(path: string): Promise<unknown>;
  openWorkspaceLink(workspaceId: string, href: string): Promise<unknown>;
  openUrl(url: string): Promise<unknown>;
}

/**
 * Opens what a link points to. Resolves once the opening was handed on; rejects with an Error whose
 * message is the sentence to show the user.
 */
export async function routeLink(
  bridge: LinkBridge,
  target: string,
  folderId?: string | null,
  onPage?: ((href: string) => void) | null,
  kobOrigin: string = KOB_WEB_ORIGIN,
): Promise<void> {
  if (target.startsWith(kobOrigin + "/")) {
    await bridge.openKob(target.slice(kobOrigin.length));
    return;
  }
  if (target.trim().startsWith("#")) return;
  if (isLocalLink(target)) {
    if (!folderId) throw new Error(`Couldn't open ${target}: open the chat's folder first.`);
    if (onPage && isPageLink(target)) {
      onPage(target);
      return;
    }
    try {
      await bridge.openWorkspaceLink(folderId, target);
    } catch (e) {
      throw new Error(`Couldn't open ${target}: ${errorText(e)}`);
    }
    return;
  }
  // A target from any other source with a scheme such as javascript: or data: opens nothing.
  if (!OPENABLE.test(target.trim())) return;
  try {
    await bridge.openUrl(target);
  } catch (e) {
    throw new Error(`Couldn't open ${target}: ${errorText(e)}`);
  }
}
