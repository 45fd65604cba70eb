/*
 * Carries messages from senders on any thread to the page in batches. A channel object pushes into
 * the sink's queue; when the push says a flush is needed, a delivery is posted to the main loop,
 * which takes the queued scripts and evaluates them. The last script's completion callback ends
 * that delivery and starts the next if messages wait. A generation number, raised on each page
 * change, ties channels and queued messages to their page.
 */
#include "shell/channels.hpp"

#include <atomic>

#include "shell/channel_queue.hpp"

namespace larkspur::shell {

using ipc::Json;

// Where the messages of one web view wait. Channels hold it weakly.
struct ChannelSink {
  ChannelQueue queue;
  std::atomic<std::uint64_t> generation{0};
  std::function<void()> schedule_flush;
};

namespace {

class WebChannel final : public ipc::Channel {
 public:
  WebChannel(std::weak_ptr<ChannelSink> sink, std::uint64_t generation, std::int64_t id)
      : sink_(std::move(sink)), generation_(generation), id_(id) {}

  void send(Json message) override {
    auto sink = sink_.lock();
    // An early way out only: if the page changes between this test and the push, the message is
    // queued under the old generation and the next take drops it.
    if (!sink || sink->generation.load() != generation_) return;
    if (sink->queue.push(generation_, id_, message)) sink->schedule_flush();
  }

  void send_text(std::string_view json_text) override {
    auto sink = sink_.lock();
    if (!sink || sink->generation.load() != generation_) return;
    if (sink->queue.push_text(generation_, id_, json_text)) sink->schedule_flush();
  }

  void send_batch(const ipc::TextBatch& batch) override {
    auto sink = sink_.lock();
    if (!sink || sink->generation.load() != generation_) return;
    if (sink->queue.push_batch(generation_, id_, batch)) sink->schedule_flush();
  }

  void send_written(const std::function<void(std::string&)>& write) override {
    auto sink = sink_.lock();
    if (!sink || sink->generation.load() != generation_) return;
    if (sink->queue.push_written(generation_, id_, write)) sink->schedule_flush();
  }

  // The queue copies what is written into the script it delivers, and nothing reads it back.
  bool runs_written_as_script() const override { return true; }

 private:
  std::weak_ptr<ChannelSink> sink_;
  std::uint64_t generation_;
  std::int64_t id_;
};

}  // namespace

PageChannels::PageChannels(std::function<void(std::function<void()>)> post, Evaluate evaluate)
    : sink_(std::make_shared<ChannelSink>()), evaluate_(std::move(evaluate)) {
  sink_->schedule_flush = [this, post = std::move(post)] { post([this] { deliver(); }); };
}

PageChannels::~PageChannels() = default;

ipc::ChannelResolver PageChannels::resolver() const {
  // The generation is fixed when the resolver is made, so a resolver kept across a page change
  // yields channels whose sends do nothing.
  return [weak = std::weak_ptr(sink_),
          generation = sink_->generation.load()](const Json& v) -> ipc::ChannelPtr {
    if (!v.is_object()) return nullptr;
    auto it = v.find("__larkspurChannel");
    if (it == v.end() || !it->is_number_integer()) return nullptr;
    return std::make_shared<WebChannel>(weak, generation, it->get<std::int64_t>());
  };
}

void PageChannels::send_queued(bool tracked) {
  const std::uint64_t generation = sink_->generation.load();
  auto scripts =
      tracked ? sink_->queue.take_delivery(generation) : sink_->queue.take_scripts(generation);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    std::function<void()> done;
    // Only the last script reports back: of three, the one at index 2 gets the callback. With
    // nothing to send, running_ stays 0.
    if (tracked && i + 1 == scripts.size()) {
      running_ = ++serial_;
      done = [this, serial = serial_] {
        // A late callback of a voided delivery must not end a newer one: if 4 was voided and 5
        // runs, 4's callback stops here.
        if (running_ != serial) return;
        running_ = 0;
        // What came meanwhile asked for no flush: it goes now.
        if (sink_->queue.end_delivery() || asked_) deliver();
      };
    }
    evaluate_(scripts[i], std::move(done));
  }
  // The engine has taken its copy of each; their room serves the next messages.
  sink_->queue.give_back(std::move(scripts));
}

void PageChannels::deliver() {
  if (running_ != 0) {
    asked_ = true;
    return;
  }
  asked_ = false;
  send_queued(true);
}

void PageChannels::flush() {
  send_queued(false);
}

void PageChannels::page_changed() {
  // Raised before deliver below, so that take drops the old page's messages.
  sink_->generation.fetch_add(1);
  // The old page's deliveries are void; its answers may never come.
  running_ = 0;
  // end_delivery stands first because it must run even when asked_ is set: it also lets senders
  // ask for flushes again.
  if (sink_->queue.end_delivery() || asked_) {
    asked_ = false;
    deliver();
  }
}

}  // namespace larkspur::shell
