#pragma once
// A channel that keeps what it was sent, for checking the events a command streamed.

#include <mutex>
#include <string>
#include <vector>

#include "ipc/command_table.hpp"

namespace larkspur::hub::testing {

class RecordingChannel : public ipc::Channel {
 public:
  void send(ipc::Json message) override {
    std::lock_guard lock(m_);
    texts_.push_back(message.dump());
    messages_.push_back(std::move(message));
  }
  void send_text(std::string_view text) override {
    std::lock_guard lock(m_);
    messages_.push_back(ipc::Json::parse(text));
    texts_.emplace_back(text);
  }
  std::vector<ipc::Json> messages() const {
    std::lock_guard lock(m_);
    return messages_;
  }
  // Each message as the page would get its text (a value sent as one has its keys sorted).
  std::vector<std::string> texts() const {
    std::lock_guard lock(m_);
    return texts_;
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
  std::vector<ipc::Json> messages_;
  std::vector<std::string> texts_;
};

}  // namespace larkspur::hub::testing
