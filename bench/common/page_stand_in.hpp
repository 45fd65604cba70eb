#pragma once
// The window's real channels (shell::PageChannels) with a main loop of their own thread and a
// page of its own thread that is handed each script (a copy, as the engine gets one), counts its
// messages and answers: what a command's messages cost from `send` to the page, without a web
// engine.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/channels.hpp"

namespace larkspur::bench {

class PageStandIn {
 public:
  PageStandIn()
      : channels_([this](std::function<void()> work) { post(std::move(work)); },
                  [this](const std::string& script, std::function<void()> done) {
                    {
                      std::lock_guard lock(page_m_);
                      // The page's copy, in memory its allocator has used before (as an
                      // engine's does): fresh pages for every script would measure the kernel.
                      std::string copy;
                      if (!page_spare_.empty()) {
                        copy = std::move(page_spare_.back());
                        page_spare_.pop_back();
                      }
                      copy.assign(script);
                      page_work_.push_back({std::move(copy), std::move(done)});
                    }
                    page_cv_.notify_one();
                  }),
        loop_([this] { run(); }),
        page_([this] { run_page(); }) {}
  ~PageStandIn() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    loop_.join();
    {
      std::lock_guard lock(page_m_);
      page_stop_ = true;
    }
    page_cv_.notify_all();
    page_.join();
  }

  // A channel of the page, as a call's channel argument would make it.
  ipc::ChannelPtr channel(std::int64_t id = 1) {
    ipc::ChannelPtr out;
    on_loop([&] { out = channels_.resolver()(ipc::Json{{"__larkspurChannel", id}}); });
    return out;
  }
  // Delivers what is still queued (as before a command's answer) and waits until the page has
  // run every script.
  void finish() {
    on_loop([&] { channels_.flush(); });
    bool ran = false;
    {
      std::lock_guard lock(page_m_);
      page_work_.push_back({std::string(), [&] {
                              std::lock_guard inner(page_m_);
                              ran = true;
                            }});
    }
    page_cv_.notify_all();
    std::unique_lock lock(page_m_);
    page_cv_.wait(lock, [&] { return ran; });
  }
  // Messages of channel 1 the page counted.
  std::size_t messages() {
    std::lock_guard lock(page_m_);
    return messages_;
  }
  // Bytes and scripts the page was given so far.
  std::size_t bytes() {
    std::lock_guard lock(page_m_);
    return bytes_;
  }
  std::size_t scripts() {
    std::lock_guard lock(page_m_);
    return scripts_;
  }

 private:
  void post(std::function<void()> work) {
    {
      std::lock_guard lock(m_);
      work_.push_back(std::move(work));
    }
    cv_.notify_one();
  }
  void on_loop(const std::function<void()>& work) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post([&] {
      work();
      std::lock_guard lock(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
  void run() {
    for (;;) {
      std::deque<std::function<void()>> batch;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return stop_ || !work_.empty(); });
        if (work_.empty()) return;
        batch.swap(work_);
      }
      for (auto& w : batch)
        w();
    }
  }

  void run_page() {
    for (;;) {
      std::pair<std::string, std::function<void()>> job;
      {
        std::unique_lock lock(page_m_);
        page_cv_.wait(lock, [&] { return page_stop_ || !page_work_.empty(); });
        if (page_work_.empty()) return;
        job = std::move(page_work_.front());
        page_work_.pop_front();
      }
      // The messages of channel 1 begin "[1,", the first right after the call's "([".
      std::size_t n = 0;
      const std::string_view s = job.first;
      const bool finish_mark = s.empty();
      for (auto at = s.find("[1,"); at != std::string_view::npos; at = s.find("[1,", at + 3))
        if (s[at - 1] == ',' || s[at - 1] == '[') ++n;
      if (!s.empty()) {
        std::lock_guard lock(page_m_);
        bytes_ += s.size();
        ++scripts_;
        messages_ += n;
        if (page_spare_.size() < 16) page_spare_.push_back(std::move(job.first));
      }
      if (finish_mark) {
        job.second();  // finish(): everything before it has run
      } else if (job.second) {
        post(std::move(job.second));
      }
      page_cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
  bool stop_ = false;
  std::mutex page_m_;
  std::condition_variable page_cv_;
  std::deque<std::pair<std::string, std::function<void()>>> page_work_;
  std::vector<std::string> page_spare_;
  bool page_stop_ = false;
  std::size_t bytes_ = 0, scripts_ = 0, messages_ = 0;
  shell::PageChannels channels_;
  std::thread loop_, page_;
};

}  // namespace larkspur::bench
