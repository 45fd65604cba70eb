#pragma once
// A channel that keeps what it was sent, for checking the events a command streamed.

#include <mutex>
#include <vector>

#include "app/command_table.hpp"

namespace larkspur::hub::testing {

class RecordingChannel : public app::Channel {
 public:
  void send(app::Json message) override {
    std::lock_guard lock(m_);
    messages_.push_back(std::move(message));
  }
  std::vector<app::Json> messages() const {
    std::lock_guard lock(m_);
    return messages_;
  }
  // The "type" member of each message, in order ("?" for messages without one).
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& m : messages()) {
      out.push_back(m.is_object() && m.contains("type") && m["type"].is_string()
                        ? m["type"].get<std::string>()
                        : "?");
    }
    return out;
  }

 private:
  mutable std::mutex m_;
  std::vector<app::Json> messages_;
};

}  // namespace larkspur::hub::testing
