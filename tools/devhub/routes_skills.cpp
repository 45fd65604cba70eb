// Skills: proposals of local skills, kept with every part as received, and the account's skill
// settings that the front end reads from /me.
#include "devhub/state.hpp"

namespace larkspur::devhub {

namespace {

// Two digits per byte, high half first: 0xAF gives "af". Archives are not valid UTF-8, which a
// JSON string must be when dumped, so parts are kept in this form.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // unsigned char matters: a signed byte from 0x80 up would be negative and index outside kDigits.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace

void add_skill_routes(DevHub::State& hub) {
  auto& s = hub.server;
  s.Post("/skills/proposals", hub.logged([&hub](auto& req, auto& res) {
    if (!req.is_multipart_form_data())
      return send_detail(res, 415, "a proposal is a multipart form");
    Json parts = Json::array();
    // Every part is taken, including names the Hub does not know. req.files is a multimap, so a
    // name sent twice gives two entries.
    for (const auto& [name, part] : req.files) {
      parts.push_back({{"name", part.name},
                       {"filename", part.filename},
                       {"content_type", part.content_type},
                       {"size", part.content.size()},
                       {"content_hex", hex(part.content)}});
    }
    // The parts gathered so far are local, so a proposal refused here or below leaves no trace in
    // hub.proposals.
    if (!req.has_file("archive") || !req.has_file("proposal"))
      return send_detail(res, 422, "a proposal has the parts archive and proposal");
    Json meta = Json::parse(req.get_file_value("proposal").content, nullptr, false);
    if (!meta.is_object()) return send_detail(res, 422, "the proposal part is not a JSON object");
    // Taken only now, after the hex and the parsing, so a big archive does not hold up other
    // routes; next_name and proposals both need it.
    std::lock_guard lock(hub.m);
    const std::string id = hub.next_name("proposal-");
    // Fields missing from the proposal part become empty strings rather than a refusal.
    Json answer{{"id", id},
                {"handle", meta.value("handle", "")},
                {"version", "1"},
                {"description", meta.value("description", "")},
                {"source", meta.value("source", "")},
                {"status", "proposed"},
                {"mine", true}};
    // The answer is copied because it is sent just below; the parts are not needed again and are
    // moved.
    hub.proposals.push_back({{"answer", answer}, {"parts", std::move(parts)}});
    send_json(res, answer);
  }));
  s.Get("/_devhub/proposals", hub.logged(
                                  [&hub](auto&, auto& res) {
                                    std::lock_guard lock(hub.m);
                                    send_json(res, hub.proposals);
                                  },
                                  false));
  // Members merged into every following /me answer (such as the account's `skills`).
  s.Post("/_devhub/me", hub.logged(
                            [&hub](auto& req, auto& res) {
                              Json extra = Json::parse(req.body, nullptr, false);
                              if (!extra.is_object())
                                return send_detail(res, 422, "an object of /me members");
                              std::lock_guard lock(hub.m);
                              // Replaces what an earlier call set: posting {"a": 1} and then {"b":
                              // 2} leaves only b, and {} clears it.
                              hub.me_extra = std::move(extra);
                              send_json(res, hub.me_extra);
                            },
                            false));
}

}  // namespace larkspur::devhub
