import { AppPreviews } from "./appPreviews";

const p = (id: string, chat: string, state = "running") => ({ preview_id: id, session_id: chat, state, url: `http://127.0.0.1:8080/p/${id}/` });

describe("app previews", () => {
  it.each<[string, unknown, unknown[], (string | undefined)[]]>([
    ["nothing before the seeding", undefined, [[p("a", "c1")]], [undefined]],
    ["each new preview once", [], [[p("a", "c1")], [p("a", "c1")]], ["http://127.0.0.1:8080/p/a/", undefined]],
    ["another chat's preview is seen, not opened", [], [[p("a", "c2")], [p("a", "c2"), p("b", "c1")]], [undefined, "http://127.0.0.1:8080/p/b/"]],
    ["a destroyed one is passed over", [], [[p("a", "c1", "destroyed"), p("b", "c1")]], ["http://127.0.0.1:8080/p/b/"]],
    ["ones that existed at the seeding never open", [p("a", "c1")], [[p("a", "c1")]], [undefined]],
    ["a listing that isn't a list opens nothing", [], [{ previews: [p("a", "c1")] }, null], [undefined, undefined]],
  ])("%s", (_n, seed, listings, want) => {
    const previews = new AppPreviews();
    if (seed !== undefined) previews.seed(seed);
    expect(listings.map((l) => previews.afterTurn(l, "c1"))).toEqual(want);
  });
});
