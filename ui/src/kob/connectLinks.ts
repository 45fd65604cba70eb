// A connect link from outside (larkspur://connect?app=…&org=…): taken from the native side,
// checked against the user's platform account and organizations, and run as a connect watch,
// with every step told to the window's connect banner.

import { APP_SLUG, asAccount } from "./connections";
import { browserConnectNotice, connectProblemNotice, startConnectWatch, type WatchBridge } from "./connectWatch";

export interface ConnectLinkBridge extends WatchBridge {
  takeConnectLink(): Promise<unknown>;
  kobOrgs(): Promise<unknown>;
  kobCatalog(): Promise<unknown>;
}

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** Takes the pending link and runs it; `say` puts each message in the banner while `live()`. */
export async function handleConnectLink(
  bridge: ConnectLinkBridge,
  say: (text: string) => void,
  live: () => boolean = () => true,
): Promise<void> {
  const tell = (text: string) => {
    if (live()) say(text);
  };
  let link: unknown;
  try {
    link = await bridge.takeConnectLink();
  } catch {
    return;
  }
  if (typeof link !== "object" || link === null) return;
  const app = (link as { app?: unknown }).app;
  const orgId = (link as { org?: unknown }).org;
  const appText = typeof app === "string" ? app : "";

  let target: { org: string; slug: string; name: string };
  try {
    if (!APP_SLUG.test(appText)) return tell("Larkspur ignored a connect link: it didn't name an app.");
    const account = asAccount(await bridge.kobAccount());
    if (account?.state !== "linked")
      return tell("Link your Velmor account in Larkspur first (Settings → Account), then connect the app again.");
    let org = account.org ?? null;
    if (typeof orgId === "string") {
      const orgs = await bridge.kobOrgs();
      const found = Array.isArray(orgs)
        ? orgs.find((o) => typeof o === "object" && o !== null && (o as { uuid?: unknown }).uuid === orgId)
        : undefined;
      if (!found) return tell("Larkspur ignored a connect link: its organization isn't one of yours.");
      org = found as { uuid: string; name: string };
    }
    if (!org) return tell("Choose your Velmor organization in Larkspur first (Settings → Account).");
    let name = appText;
    try {
      const catalog = await bridge.kobCatalog();
      const entry = Array.isArray(catalog)
        ? catalog.find((c) => typeof c === "object" && c !== null && (c as { slug?: unknown }).slug === appText)
        : undefined;
      const n = (entry as { name?: unknown } | undefined)?.name;
      if (typeof n === "string" && n !== "") name = n;
    } catch {
      // the slug names the app then
    }
    target = { org: String(org.name), slug: appText, name };
  } catch (e) {
    return tell(`Larkspur couldn't start connecting ${appText}: ${errorText(e)}`);
  }

  const { org, name } = target;
  try {
    const outcome = await startConnectWatch(
      bridge,
      target,
      () => tell(`Connecting ${name} in ${org}: sign in and allow access in the Velmor window. It closes by itself once it's connected.`),
      () => tell(browserConnectNotice(name)),
    );
    const problem = connectProblemNotice(outcome.state, name);
    if (problem) tell(problem);
    else if (outcome.state === "connected") tell(`${name} is connected in ${org}.`);
    else if (outcome.state === "unconfirmed")
      tell(`${name} was added in ${org}, but the Velmor window closed before the authorization finished: if it didn't, connect it again.`);
    else if (outcome.state === "closed") tell(`The Velmor window closed before ${name} was connected.`);
    else tell(`No connection to ${name} came through yet.`);
  } catch (e) {
    tell(`Larkspur couldn't open the Velmor window to connect ${name}: ${errorText(e)}`);
  }
}
