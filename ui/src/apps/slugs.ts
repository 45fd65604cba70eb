// The outside apps the tiles know by slug. Which of them ship a logo file or a drawn mark depends on
// the artwork at hand (artwork.ts); these lists say only which slugs exist where.

/** The apps a logo file is made for, when their mark is at hand. */
export const APP_LOGO_SLUGS: readonly string[] = [
  "airtable", "apaleo", "asana", "attio", "basecamp", "bitbucket", "boldsign", "box", "calendly", "canva",
  "clickup", "confluence", "contentful", "dart", "daytona", "dialpad", "discord", "discordbot", "dropbox", "dub",
  "dynamics365", "eventbrite", "exist", "facebook", "fathom", "figma", "freshbooks", "github", "gitlab", "gmail",
  "gong", "google_analytics", "google_calendar", "google_classroom", "google_docs", "google_drive", "google_maps",
  "google_search_console", "google_sheets", "google_slides", "googleads", "googlebigquery", "googlemeet",
  "googlephotos", "googlesuper", "googletasks", "gorgias", "greenhouse", "gumroad", "harvest", "hubspot",
  "instagram", "intercom", "jira", "kit", "linear", "linkedin", "linkhut", "mailchimp", "microsoft_excel",
  "microsoft_onedrive", "microsoft_outlook", "microsoft_sharepoint", "microsoft_teams", "miro", "moneybird",
  "mural", "notebook_lm", "notion", "omnisend", "pagerduty", "pinterest", "pinterest_ads", "prisma",
  "productboard", "pushbullet", "quickbooks", "reddit", "reddit_ads", "roam", "salesforce", "sentry", "servicem8",
  "shippo", "slack", "slackbot", "splitwise", "square", "stack_exchange", "stripe", "supabase", "ticketmaster",
  "ticktick", "tiktok_ads", "timely", "todoist", "trello", "twitch", "typeform", "wakatime", "whatsapp", "wrike",
  "yandex", "ynab", "youtube", "zendesk", "zeplin", "zoho", "zoho_bigin", "zoho_books", "zoho_desk", "zoho_mail",
  "zoom",
];

/** Apps with a logo slot but no brand entry: their tile is the logo file or a letter. */
const LOGO_ONLY_SLUGS: ReadonlySet<string> = new Set([
  "apaleo", "attio", "boldsign", "dart", "daytona", "dialpad", "dub", "eventbrite", "exist", "freshbooks", "gong",
  "gorgias", "harvest", "linkhut", "moneybird", "omnisend", "productboard", "roam", "servicem8", "shippo",
  "splitwise", "timely", "wrike", "yandex", "ynab", "zeplin",
]);

/** Brands drawn as a short text on their colour rather than as a mark. */
export const GLYPH_BRANDS: Readonly<Record<string, { glyph: string; hex: string }>> = {
  canva: { glyph: "C", hex: "00C4CC" },
  dynamics365: { glyph: "D", hex: "0B53CE" },
  googlesuper: { glyph: "G", hex: "4285F4" },
  linkedin: { glyph: "in", hex: "0A66C2" },
  microsoft_excel: { glyph: "X", hex: "107C41" },
  microsoft_onedrive: { glyph: "OD", hex: "0364B8" },
  microsoft_outlook: { glyph: "O", hex: "0078D4" },
  microsoft_sharepoint: { glyph: "S", hex: "038387" },
  microsoft_teams: { glyph: "T", hex: "5059C9" },
  microsoft_word: { glyph: "W", hex: "185ABD" },
  monday: { glyph: "m", hex: "6161FF" },
  salesforce: { glyph: "SF", hex: "00A1E0" },
  slack: { glyph: "#", hex: "4A154B" },
  slackbot: { glyph: "#", hex: "4A154B" },
};

/** Brands known to the brand table that have no logo slot. */
const BRAND_ONLY_SLUGS = [
  "cal", "digital_ocean", "google_contacts", "hugging_face", "microsoft_word", "monday", "sap_s4hana", "shopify",
];

/** Every slug of the brand table: drawn as a glyph, or as the brand's mark. */
export const BRAND_SLUGS: readonly string[] = [
  ...APP_LOGO_SLUGS.filter((s) => !LOGO_ONLY_SLUGS.has(s)),
  ...BRAND_ONLY_SLUGS,
];

/** The brand table's slugs that are drawn as the brand's mark (a path) rather than a glyph. */
export const MARK_SLUGS: readonly string[] = BRAND_SLUGS.filter((s) => !(s in GLYPH_BRANDS));

/** Apps the names lead to although no artwork is known for them at all. */
export const NAME_ONLY_SLUGS: readonly string[] = ["granola_mcp", "mercury_mcp", "plain", "pylon_mcp", "toneden"];
