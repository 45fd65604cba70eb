// Throughput of the turn stream: the reader alone in memory, a plain libcurl read of a loopback
// stream (the physical limit here), and the whole follower from the socket to a channel, with
// the follower's cost as a ratio of the plain read.
//
//   larkspur-bench-sse [events]      (default 200000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <curl/curl.h>
#include <httplib.h>

#include "hub/follow.hpp"
#include "hub/turn_stream.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using larkspur::app::Json;

std::string make_stream(int events) {
  std::string s;
  s.reserve(static_cast<std::size_t>(events) * 110);
  s += "id: 1\ndata: {\"type\":\"turn_start\",\"turn_id\":\"t\",\"route\":\"chat\"}\n\n";
  for (int i = 2; i < events; ++i) {
    s += "id: " + std::to_string(i) +
         "\ndata: {\"type\":\"token\",\"session_id\":\"s\",\"text\":\"a piece of the reply "
         "text\"}\n\n";
  }
  s +=
      "id: " + std::to_string(events) +
      "\ndata: {\"type\":\"message_done\",\"content\":\"\",\"file_refs\":[],\"stopped\":false}\n\n";
  return s;
}

struct CountingChannel : larkspur::app::Channel {
  std::size_t events = 0;
  void send(Json) override { ++events; }
};

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void report(const char* what, std::size_t bytes, std::size_t events, double secs) {
  std::printf("%-34s %8.1f MB/s %10.0f events/s  (%.3f s)\n", what, bytes / secs / 1e6,
              events / secs, secs);
}

std::size_t discard(char*, std::size_t size, std::size_t n, void* user) {
  *static_cast<std::size_t*>(user) += size * n;
  return size * n;
}

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 200000;
  const std::string stream = make_stream(events);

  // 1. The reader alone, fed in 16 KiB pieces as curl hands them over: framing only, then
  // framing with the JSON decoding and cursor handling of every event.
  {
    larkspur::hub::TurnStreamReader reader;
    std::size_t framed = 0;
    const auto t = Clock::now();
    for (std::size_t off = 0; off < stream.size(); off += 16384) {
      auto batch = reader.split_stream_lines(std::string_view(stream).substr(off, 16384));
      if (!batch) return 1;
      framed += batch->size();
    }
    report("reader (framing only)", stream.size(), framed, seconds_since(t));
  }
  {
    CountingChannel channel;
    larkspur::hub::TurnStreamReader reader;
    larkspur::hub::StreamCursor cursor;
    const auto t = Clock::now();
    for (std::size_t off = 0; off < stream.size(); off += 16384) {
      auto batch = reader.split_stream_lines(std::string_view(stream).substr(off, 16384));
      if (!batch) return 1;
      larkspur::hub::handle_stream_events(cursor, *batch, &channel);
    }
    report("reader (framing + JSON + cursor)", stream.size(), channel.events, seconds_since(t));
  }

  // A loopback server that sends the stream as a real Hub would: chunked, in 64 KiB writes.
  httplib::Server server;
  server.Get(R"(/sessions/s/turns/t/events)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
          for (std::size_t off = 0; off < stream.size(); off += 65536) {
            const std::size_t n = std::min<std::size_t>(65536, stream.size() - off);
            if (!sink.write(stream.data() + off, n)) return false;
          }
          sink.done();
          return true;
        });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  double plain_secs = 0;
  // 2. Plain libcurl: the same request, bytes discarded.
  {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* c = curl_easy_init();
    std::size_t got = 0;
    const std::string url = base + "/sessions/s/turns/t/events?after=0";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
    const auto t = Clock::now();
    curl_easy_perform(c);
    plain_secs = seconds_since(t);
    curl_easy_cleanup(c);
    report("plain libcurl read", got, events, plain_secs);
  }

  // 3. The follower: socket, framing, JSON, cursor, channel.
  {
    CountingChannel channel;
    larkspur::hub::FollowRequest request;
    request.session_id = "s";
    request.turn_id = "t";
    const auto t = Clock::now();
    auto done =
        larkspur::hub::follow_turn(larkspur::hub::HubClient(base, "token"), request, &channel);
    const double secs = seconds_since(t);
    if (!done) {
      std::fprintf(stderr, "follow_turn: %s\n",
                   larkspur::store::client_error_display(done.error()).c_str());
      return 1;
    }
    report("follow_turn, socket to channel", stream.size(), channel.events, secs);
    std::printf("follower / plain read: %.2fx (%+.0f%%)\n", secs / plain_secs,
                (secs / plain_secs - 1) * 100);
  }

  server.stop();
  listener.join();
  return 0;
}
