// ZrSynch threads: a Runnable body run on a new thread of the runtime in
// force. The thread object owns the body; deleting the thread object waits
// for the thread to end, then deletes the body.
//
//   class Worker : public ZrSynch::Runnable { void Run() override { ... } };
//   std::unique_ptr<ZrSynch::Thread> thread =
//       ZrSynch::SpawnThread(std::make_unique<Worker>());   // may throw ThreadException
#pragma once

#include <memory>

#include "platform/base/message.h"
#include "platform/runtime/runtime.h"

namespace ZrSynch {

class Runnable {
 public:
  virtual ~Runnable() = default;
  // Must not throw; an escaping exception is caught and reported by the runtime.
  virtual void Run() = 0;
};

// Thrown by SpawnThread when no thread could be started.
class ThreadException : public ZrBase::MessageException {
 public:
  using ZrBase::MessageException::MessageException;
};

class Thread {
 public:
  Thread(std::unique_ptr<Runnable> body, std::unique_ptr<ZrRuntime::Thread> thread)
      : body_(std::move(body)), thread_(std::move(thread)) {}
  ~Thread() { Join(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void Join() { thread_->Join(); }
  bool IsRunning() const { return thread_->IsRunning(); }

 private:
  // Declared first so that it is destroyed after the thread has been joined.
  std::unique_ptr<Runnable> body_;
  std::unique_ptr<ZrRuntime::Thread> thread_;
};

std::unique_ptr<Thread> SpawnThread(std::unique_ptr<Runnable> body);

}  // namespace ZrSynch
