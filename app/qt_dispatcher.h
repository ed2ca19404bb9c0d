#pragma once
// The dispatcher over Qt's event loop: Post queues the closure into the main
// thread's loop (Invoke, built on Post by the base, waits for it).
//
// Made on the main thread (its thread becomes the main thread) after the
// QApplication. Shutdown (also run by the destructor) destroys the closures
// still queued without running them and every later one, which releases the
// workers that wait in Invoke: none waits for a loop that will not run again.
#include <functional>
#include <memory>
#include <thread>

#include "core/dispatcher.h"

class QObject;

namespace pelk::app {

class TQtDispatcher final : public Dispatcher {
 public:
  TQtDispatcher();
  ~TQtDispatcher() override;
  TQtDispatcher(const TQtDispatcher&) = delete;
  TQtDispatcher& operator=(const TQtDispatcher&) = delete;

  void Post(std::function<void()> fn) override;
  bool IsMainThread() const override { return std::this_thread::get_id() == main_; }

  // Main thread.
  void Shutdown();

 private:
  struct State;
  const std::thread::id main_;
  std::shared_ptr<State> state_;
};

}  // namespace pelk::app
