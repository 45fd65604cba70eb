#pragma once
// Sharing web-engine objects with workers. Replies, JavaScript contexts and values and WebKit's
// GObjects may be released on the main thread only; a command's answer, though, travels through
// a worker that may let go of it last. A handle made here destroys its object on the main loop,
// whichever copy goes last.
//
// Threads: make it on the main thread; copies may be held and released on any thread.

#include <functional>
#include <memory>
#include <thread>

namespace larkspur::shell {

// Runs work on the main loop, in order; callable from any thread.
using MainLoopPost = std::function<void(std::function<void()>)>;

template <class T>
std::shared_ptr<T> share_released_on_main(
    std::unique_ptr<T> object, MainLoopPost post,
    std::thread::id main_thread = std::this_thread::get_id()) {
  return std::shared_ptr<T>(object.release(), [post = std::move(post), main_thread](T* p) {
    if (std::this_thread::get_id() == main_thread) {
      delete p;
    } else {
      post([p] { delete p; });
    }
  });
}

}  // namespace larkspur::shell
