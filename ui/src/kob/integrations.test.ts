import { asCatalog, categories, count, markConnected, pageCount, shownApps, type CatalogApp } from "./integrations";

const app = (slug: string, name: string, category = "Mail", connected = false): CatalogApp => ({
  slug,
  name,
  description: "",
  category,
  connected,
  tools: 1,
  triggers: 0,
});

const apps = [app("zoho_mail", "Zoho Mail"), app("gmail", "Gmail", "Mail", true), app("asana", "Asana", "Other"), app("box", "Box", "Files")];

describe("the apps shown", () => {
  it("puts connected apps first, then by name, without a query", () => {
    expect(shownApps({ apps, query: "", rows: [], filter: "all", category: null }).map((a) => a.slug)).toEqual([
      "gmail",
      "asana",
      "box",
      "zoho_mail",
    ]);
  });

  it("puts the search rows first, then other names containing the query", () => {
    const list = shownApps({ apps, query: "mail", rows: [{ slug: "box", matches: ["send mail"] }, { slug: "gone", matches: [] }], filter: "all", category: null });
    expect(list.map((a) => a.slug)).toEqual(["box", "zoho_mail", "gmail"]);
    expect(list[0]?.matches).toEqual(["send mail"]);
  });

  it("keeps only connected apps or one category when asked", () => {
    expect(shownApps({ apps, query: "", rows: [], filter: "connected", category: null }).map((a) => a.slug)).toEqual(["gmail"]);
    expect(shownApps({ apps, query: "", rows: [], filter: "all", category: "Files" }).map((a) => a.slug)).toEqual(["box"]);
  });

  it("marks an app connected when a shown record is it by its short name", () => {
    const sheets = [app("google_sheets", "Google Sheets")];
    const marked = markConnected(sheets, [{ uuid: "private", name: "", application: "Sheets", type: "", createdBy: "" }]);
    expect(marked[0]?.connected).toBe(true);
  });
});

it("lists categories by name with Other last, pages by 24, counts in words", () => {
  expect(categories(apps)).toEqual([["Files", 1], ["Mail", 2], ["Other", 1]]);
  expect([pageCount(0), pageCount(24), pageCount(25)]).toEqual([1, 1, 2]);
  expect([count(1, "action"), count(3, "trigger")]).toEqual(["1 action", "3 triggers"]);
  expect(asCatalog([{ slug: "x" }, { name: "no slug" }])).toEqual([app("x", "x", "")].map((a) => ({ ...a, tools: 0 })));
});
