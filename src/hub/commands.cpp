#include "hub/commands.hpp"

#include <cstdio>

namespace larkspur::hub {
namespace {

ipc::CommandResult finish(const std::expected<void, ClientError>& outcome) {
  if (!outcome) return std::unexpected(Json(store::client_error_display(outcome.error())));
  return Json(nullptr);
}

// `after` must be a whole number from 0 to 2^64-1; JSON floats and negatives are refused
// rather than rounded or wrapped.
std::expected<std::uint64_t, std::string> read_cursor(const ipc::Args& args, std::string_view key) {
  const Json& raw = args.raw();
  auto it = raw.is_object() ? raw.find(key) : raw.end();
  if (it == raw.end()) return std::unexpected(args.missing(key));
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::unexpected(args.invalid(
      key, "expected a whole number from 0 to 18446744073709551615, got " + it->dump()));
}

template <class Body>
ipc::CommandResult guarded(Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "larkspur: turn command failed: %s\n", e.what());
    return std::unexpected(Json(std::string("internal error: ") + e.what()));
  } catch (...) {
    std::fprintf(stderr, "larkspur: turn command failed\n");
    return std::unexpected(Json("internal error"));
  }
}

}  // namespace

void register_commands(ipc::CommandTable& table, HubClientProvider provider, FollowTiming timing) {
  table.add("send_turn", ipc::CommandKind::async,
            [provider, timing](const ipc::Args& args) -> ipc::CommandResult {
              return guarded([&]() -> ipc::CommandResult {
                auto session = args.get<std::string>("sessionId");
                if (!session) return std::unexpected(Json(session.error()));
                auto body = args.get<Json>("body");
                if (!body) return std::unexpected(Json(body.error()));
                auto channel = args.channel("onEvent");
                if (!channel) return std::unexpected(Json(channel.error()));
                auto client = provider();
                if (!client) {
                  return std::unexpected(Json(store::client_error_display(client.error())));
                }
                FollowRequest request;
                request.session_id = std::move(*session);
                request.body = std::move(*body);
                return finish(follow_turn(*client, std::move(request), channel->get(), timing));
              });
            });

  table.add("attach_turn", ipc::CommandKind::async,
            [provider, timing](const ipc::Args& args) -> ipc::CommandResult {
              return guarded([&]() -> ipc::CommandResult {
                auto session = args.get<std::string>("sessionId");
                if (!session) return std::unexpected(Json(session.error()));
                auto turn = args.get<std::string>("turnId");
                if (!turn) return std::unexpected(Json(turn.error()));
                auto after = read_cursor(args, "after");
                if (!after) return std::unexpected(Json(after.error()));
                auto channel = args.channel("onEvent");
                if (!channel) return std::unexpected(Json(channel.error()));
                auto client = provider();
                if (!client) {
                  return std::unexpected(Json(store::client_error_display(client.error())));
                }
                FollowRequest request;
                request.session_id = std::move(*session);
                request.turn_id = std::move(*turn);
                request.cursor = *after;
                return finish(follow_turn(*client, std::move(request), channel->get(), timing));
              });
            });
}

}  // namespace larkspur::hub
