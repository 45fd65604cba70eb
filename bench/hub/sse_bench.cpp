// Throughput of the turn stream: the reader alone in memory, then, from a loopback server, a
// plain libcurl read (the physical limit here) beside the whole follower from the socket to a
// channel: one that only counts, and the window's real channel with its queue and its scripts
// for the page. Interleaved runs; medians and the ratios of the medians.
//
//   larkspur-bench-sse [events] [runs]      (default 200000 events, 7 runs)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <httplib.h>

#include "../common/page_stand_in.hpp"
#include "../common/timing.hpp"
#include "hub/follow.hpp"
#include "hub/turn_stream.hpp"

namespace {

using larkspur::ipc::Json;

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

// Counts what it is sent; the text as it stands, as the real channel takes it.
struct CountingChannel : larkspur::ipc::Channel {
  std::size_t events = 0;
  void send(Json) override { ++events; }
  void send_text(std::string_view) override { ++events; }
};

using larkspur::bench::median;
using larkspur::bench::seconds;

std::size_t discard(char*, std::size_t size, std::size_t n, void* user) {
  *static_cast<std::size_t*>(user) += size * n;
  return size * n;
}

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::string stream = make_stream(events);
  const double mb = static_cast<double>(stream.size()) / 1e6;

  // The reader alone, fed in 16 KiB pieces as curl hands them over: framing only, then framing
  // with the reading of every event and the cursor, to a counting channel and to the window's.
  {
    // As the follower reads: each piece's events go to the channel together.
    auto read_events = [&](larkspur::ipc::Channel* channel) {
      larkspur::hub::TurnStreamReader reader;
      larkspur::hub::StreamCursor cursor;
      larkspur::ipc::TextBatch batch;
      for (std::size_t off = 0; off < stream.size(); off += 16384) {
        auto read = larkspur::hub::read_turn_piece(
            reader, cursor, std::string_view(stream).substr(off, 16384), batch);
        if (!read) std::exit(1);
        larkspur::hub::forward_turn_events(channel, batch);
      }
    };
    std::vector<double> framing, reading, to_page;
    for (int r = 0; r < runs; ++r) {
      framing.push_back(seconds([&] {
        larkspur::hub::TurnStreamReader reader;
        std::size_t n = 0;
        for (std::size_t off = 0; off < stream.size(); off += 16384)
          if (!reader.read(std::string_view(stream).substr(off, 16384),
                           [&](const larkspur::hub::StreamEventView&) { return ++n, true; }))
            std::exit(1);
        if (n != static_cast<std::size_t>(events)) std::exit(1);
      }));
      reading.push_back(seconds([&] {
        CountingChannel channel;
        read_events(&channel);
        if (channel.events != static_cast<std::size_t>(events)) std::exit(1);
      }));
      larkspur::bench::PageStandIn page;
      auto channel = page.channel();
      to_page.push_back(seconds([&] {
        read_events(channel.get());
        page.finish();
      }));
      if (page.messages() != static_cast<std::size_t>(events)) std::exit(1);
    }
    std::printf("in memory, %d events, %.1f MB (median of %d)\n", events, mb, runs);
    std::printf("  reader, framing only              %8.1f MB/s\n", mb / median(framing));
    std::printf("  reader, framing + events + cursor %8.1f MB/s\n", mb / median(reading));
    std::printf("  the same to the window's channel  %8.1f MB/s\n", mb / median(to_page));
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
  curl_global_init(CURL_GLOBAL_DEFAULT);

  auto plain_read = [&] {
    CURL* c = curl_easy_init();
    std::size_t got = 0;
    const std::string url = base + "/sessions/s/turns/t/events?after=0";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    if (got != stream.size()) std::exit(1);
  };
  auto follow = [&](larkspur::ipc::Channel* channel) {
    larkspur::hub::FollowRequest request;
    request.session_id = "s";
    request.turn_id = "t";
    auto done =
        larkspur::hub::follow_turn(larkspur::hub::HubClient(base, "token"), request, channel);
    if (!done) {
      std::fprintf(stderr, "follow_turn: %s\n",
                   larkspur::store::client_error_display(done.error()).c_str());
      std::exit(1);
    }
  };

  std::vector<double> plain, counted, real;
  std::size_t page_bytes = 0, page_scripts = 0;
  for (int r = 0; r < runs; ++r) {
    plain.push_back(seconds(plain_read));
    counted.push_back(seconds([&] {
      CountingChannel channel;
      follow(&channel);
      if (channel.events != static_cast<std::size_t>(events)) std::exit(1);
    }));
    larkspur::bench::PageStandIn page;
    auto channel = page.channel();
    real.push_back(seconds([&] {
      follow(channel.get());
      page.finish();
    }));
    if (page.messages() != static_cast<std::size_t>(events)) std::exit(1);
    page_bytes = page.bytes();
    page_scripts = page.scripts();
  }
  server.stop();
  listener.join();

  const double p = median(plain), c = median(counted), w = median(real);
  std::printf("from a loopback server (median of %d interleaved runs)\n", runs);
  std::printf("  plain libcurl read (baseline)            %8.1f MB/s\n", mb / p);
  std::printf("  follow_turn to a counting channel        %8.1f MB/s   %.2fx the baseline\n",
              mb / c, p / c);
  std::printf(
      "  follow_turn to the window's channel      %8.1f MB/s   %.2fx the baseline"
      "   (%zu scripts, %.1f MB for the page)\n",
      mb / w, p / w, page_scripts, static_cast<double>(page_bytes) / 1e6);
  return 0;
}
