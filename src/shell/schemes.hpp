#pragma once
// Custom URI schemes served by the program itself: the app scheme with the embedded front end and
// the workspace pages. Main thread only: WebKit asks on the main loop and each responder answers
// at once.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/assets.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace larkspur::shell {

struct PageRequest {
  std::string uri;
  std::string host;
  std::string path;
  std::string method;
};
// Answers one request of a custom scheme. Main thread.
using SchemeResponder = std::function<context::HttpResponse(const PageRequest&)>;

class SchemeTable {
 public:
  void add(std::string scheme, SchemeResponder responder);

  // Registers every scheme with `context` as secure; the app scheme is also CORS-enabled. The
  // table must outlive the context (WebKit keeps pointers to its entries).
  void register_on(WebKitWebContext* context) const;

 private:
  struct Entry {
    std::string scheme;
    SchemeResponder responder;
  };
  std::vector<std::unique_ptr<Entry>> entries_;  // stable addresses for WebKit's callbacks
};

}  // namespace larkspur::shell
