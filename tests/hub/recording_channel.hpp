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
    forms_.push_back(ipc::TextForm::literal);
  }
  void send_text(std::string_view text) override { send_text(text, ipc::TextForm::literal); }
  void send_batch(const ipc::TextBatch& batch) override {
    for (std::size_t i = 0; i < batch.size(); ++i)
      send_text(batch[i], batch.form(i));
  }
  std::vector<ipc::Json> messages() const {
    std::lock_guard lock(m_);
    return messages_;
  }
  // How each message would reach the page: a value sent as one goes as its literal.
  std::vector<ipc::TextForm> forms() const {
    std::lock_guard lock(m_);
    return forms_;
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
  void send_text(std::string_view text, ipc::TextForm form) {
    std::lock_guard lock(m_);
    messages_.push_back(ipc::Json::parse(text));
    texts_.emplace_back(text);
    forms_.push_back(form);
  }

  mutable std::mutex m_;
  std::vector<ipc::Json> messages_;
  std::vector<std::string> texts_;
  std::vector<ipc::TextForm> forms_;
};

}  // namespace larkspur::hub::testing
