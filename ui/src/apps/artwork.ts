// The brands' own marks and colours. Most are from the simple-icons package (CC0): each one path
// drawn in a 24 by 24 box and the brand's colour. The app tiles draw them (appArt.ts) and the build
// makes the logo files from them (logoFiles.ts, through vite.config.ts), so the logos that ship are
// exactly the marks named here. A logo that package lacks is taken, where it carries the same brand,
// from another collection under CC0 or MIT terms, drawn in its own box and colours; an app that none
// of them carries has no entry and falls to a glyph or a letter.
import {
  siAirtable, siAsana, siBasecamp, siBitbucket, siBox, siCaldotcom, siCalendly, siClickup, siConfluence,
  siContentful, siDigitalocean, siDiscord, siDropbox, siFacebook, siFigma, siGithub, siGitlab, siGmail,
  siGoogle, siGoogleads, siGoogleanalytics, siGooglebigquery, siGooglecalendar, siGoogleclassroom,
  siGoogledocs, siGoogledrive, siGooglemaps, siGooglemeet, siGooglephotos, siGooglesearchconsole,
  siGooglesheets, siGoogleslides, siGoogletasks, siGreenhouse, siGumroad, siHubspot, siHuggingface,
  siInstagram, siIntercom, siJira, siLinear, siMailchimp, siMiro, siMural, siNotebooklm, siNotion,
  siPagerduty, siPinterest, siPrisma, siPushbullet, siQuickbooks, siReddit, siSap, siSentry, siShopify,
  siSquare, siStackexchange, siStripe, siSupabase, siTicketmaster, siTicktick, siTiktok, siTodoist,
  siTrello, siTwitch, siTypeform, siWakatime, siWhatsapp, siYoutube, siZendesk, siZoho, siZoom,
  type SimpleIcon,
} from "simple-icons";

/** Each app's mark, by the app's slug. The package's dart, fathom and kit are other brands than the
 * apps of those names (a programming language, a web-analytics service, a gear-list site), so those
 * apps have none. */
export const MARKS: Readonly<Record<string, SimpleIcon>> = {
  // The package spells these slugs as the apps do.
  airtable: siAirtable,
  asana: siAsana,
  basecamp: siBasecamp,
  bitbucket: siBitbucket,
  box: siBox,
  calendly: siCalendly,
  clickup: siClickup,
  confluence: siConfluence,
  contentful: siContentful,
  discord: siDiscord,
  dropbox: siDropbox,
  facebook: siFacebook,
  figma: siFigma,
  github: siGithub,
  gitlab: siGitlab,
  gmail: siGmail,
  googleads: siGoogleads,
  googlebigquery: siGooglebigquery,
  googlemeet: siGooglemeet,
  googlephotos: siGooglephotos,
  googletasks: siGoogletasks,
  greenhouse: siGreenhouse,
  gumroad: siGumroad,
  hubspot: siHubspot,
  instagram: siInstagram,
  intercom: siIntercom,
  jira: siJira,
  linear: siLinear,
  mailchimp: siMailchimp,
  miro: siMiro,
  mural: siMural,
  notion: siNotion,
  pagerduty: siPagerduty,
  pinterest: siPinterest,
  prisma: siPrisma,
  pushbullet: siPushbullet,
  quickbooks: siQuickbooks,
  reddit: siReddit,
  sentry: siSentry,
  shopify: siShopify,
  square: siSquare,
  stripe: siStripe,
  supabase: siSupabase,
  ticketmaster: siTicketmaster,
  ticktick: siTicktick,
  todoist: siTodoist,
  trello: siTrello,
  twitch: siTwitch,
  typeform: siTypeform,
  wakatime: siWakatime,
  whatsapp: siWhatsapp,
  youtube: siYoutube,
  zendesk: siZendesk,
  zoho: siZoho,
  zoom: siZoom,
  // The package spells these otherwise: without the underscore, or with the brand's own name.
  cal: siCaldotcom,
  digital_ocean: siDigitalocean,
  google_analytics: siGoogleanalytics,
  google_calendar: siGooglecalendar,
  google_classroom: siGoogleclassroom,
  google_docs: siGoogledocs,
  google_drive: siGoogledrive,
  google_maps: siGooglemaps,
  google_search_console: siGooglesearchconsole,
  google_sheets: siGooglesheets,
  google_slides: siGoogleslides,
  hugging_face: siHuggingface,
  notebook_lm: siNotebooklm,
  stack_exchange: siStackexchange,
  // Products that carry their maker's mark (a Zoho product's logo is the Zoho mark and its name).
  discordbot: siDiscord,
  googlesuper: siGoogle,
  pinterest_ads: siPinterest,
  reddit_ads: siReddit,
  sap_s4hana: siSap,
  tiktok_ads: siTiktok,
  zoho_bigin: siZoho,
  zoho_books: siZoho,
  zoho_desk: siZoho,
  zoho_mail: siZoho,
};

/** The other collections a logo is taken from, by their package names. */
export type Collection = "@iconify-json/devicon" | "@iconify-json/logos" | "@iconify-json/vscode-icons" | "super-tiny-icons";

/** A mark of another collection: the collection and the mark's name in it. */
export interface CollectionMark {
  collection: Collection;
  name: string;
}

/** The logos simple-icons lacks, by the app's slug. Only their logo files carry them (the build reads
 * the collections; nothing of them is in the page's script), so an app of these with a glyph keeps
 * it where no logo is shown. Each is the brand the app is, checked mark by mark; the full-colour
 * collection's Yandex is a wordmark too small to read in a tile, so the file-type collection's
 * letter stands for it. */
export const COLLECTION_MARKS: Readonly<Record<string, CollectionMark>> = {
  canva: { collection: "@iconify-json/devicon", name: "canva" },
  eventbrite: { collection: "@iconify-json/logos", name: "eventbrite-icon" },
  linkedin: { collection: "@iconify-json/logos", name: "linkedin-icon" },
  microsoft_excel: { collection: "@iconify-json/vscode-icons", name: "file-type-excel" },
  microsoft_onedrive: { collection: "@iconify-json/logos", name: "microsoft-onedrive" },
  microsoft_outlook: { collection: "super-tiny-icons", name: "outlook" },
  microsoft_teams: { collection: "@iconify-json/logos", name: "microsoft-teams" },
  productboard: { collection: "@iconify-json/logos", name: "productboard-icon" },
  salesforce: { collection: "@iconify-json/logos", name: "salesforce" },
  slack: { collection: "@iconify-json/logos", name: "slack-icon" },
  slackbot: { collection: "@iconify-json/logos", name: "slack-icon" },
  yandex: { collection: "@iconify-json/vscode-icons", name: "file-type-yandex" },
  zeplin: { collection: "@iconify-json/logos", name: "zeplin" },
};

/** The text of a logo file: the mark in the brand's colour. */
export function logoSvg(mark: SimpleIcon): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#${mark.hex}" d="${mark.path}"/></svg>\n`;
}
