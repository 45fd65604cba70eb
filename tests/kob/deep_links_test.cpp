#include "kob/deep_links.hpp"

#include <gtest/gtest.h>

namespace larkspur::kob {
namespace {

struct RecordingDesktop : shell::Desktop {
  std::vector<std::string> seen;
  void post(std::function<void()> w) override { w(); }
  void emit(std::string_view window, std::string_view event, shell::Json payload) override {
    seen.push_back(std::string(window) + " " + std::string(event) + " " + payload.dump());
  }
  void request_attention(std::string_view, bool) override {}
  void present(std::string_view window) override {
    seen.push_back("present " + std::string(window));
  }
  void open_dialog(shell::OpenDialog, std::function<void(std::vector<std::string>)>) override {}
  void save_dialog(shell::SaveDialog, std::function<void(std::optional<std::string>)>) override {}
  void message_dialog(shell::MessageDialog, std::function<void(bool)>) override {}
  void notify(std::string, std::string) override {}
  void listen_deep_links(shell::LinkListener) override {}
};

TEST(DeepLinks, TheLastGoodLinkWaitsAndEachOneBringsTheWindowForward) {
  RecordingDesktop desktop;
  DeepLinks links;
  links.arrive(desktop, {"larkspur://connect?app=gmail", "larkspur://other?app=x",
                         "larkspur://connect?app=slack&org=ab-12"});
  EXPECT_EQ(desktop.seen, (std::vector<std::string>{"present main", "main connect-link null",
                                                    "present main", "main connect-link null"}));
  EXPECT_EQ(links.take(), (ConnectLink{"slack", "ab-12"}));
  EXPECT_EQ(links.take(), std::nullopt);
}

TEST(DeepLinks, ARefusedLinkKeepsThePendingOneAndAnUnreadableArrivalIsDropped) {
  RecordingDesktop desktop;
  DeepLinks links;
  links.arrive(desktop, {"larkspur://connect?app=gmail"});
  links.arrive(desktop, {"larkspur://connect?app=Bad"});
  links.arrive(desktop, {"larkspur://connect?app=slack", "not a url"});
  EXPECT_EQ(desktop.seen.size(), 2u);
  EXPECT_EQ(links.take(), (ConnectLink{"gmail", std::nullopt}));
}

}  // namespace
}  // namespace larkspur::kob
