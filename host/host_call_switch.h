// The log of host calls and the switch that makes any of them fail.
//
// Every host operation of the stand-in enters the switch of its host first:
// the call is logged (interface, operation number, method, arguments) and the
// switch decides its outcome. A test can make an operation answer a code:
//   - a negative code: the call fails and does nothing else;
//   - a positive code (such as S_FALSE): the call does its work and answers it;
// or make it succeed without giving its object (AnswerNothing). A test that
// wants a failure at each host call in turn runs once, counts the calls and
// then fails call k with FailCallAt(k).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "CubeServer/include/host/host_operation.h"
#include "host/striped_counter.h"
#include "platform/com/guid.h"
#include "platform/com/types.h"

namespace CubeHost {

// Argument text for the log: integers in decimal, GUIDs as braced text, texts
// quoted, objects as "obj" or "null", joined by ", ".
std::string FormatHostArgument(int64_t value);
std::string FormatHostArgument(uint64_t value);
std::string FormatHostArgument(double value);
std::string FormatHostArgument(const GUID& value);
std::string FormatHostArgument(const char16_t* text);
std::string FormatHostArgument(std::u16string_view text);
std::string FormatHostArgument(const void* object);

// A call's arguments, kept by reference and formatted only when the switch
// logs the call: formatting every GUID of every call costs more than most
// host operations do.
template <class... Arguments>
class HostArgList {
 public:
  explicit HostArgList(const Arguments&... arguments) : arguments_(arguments...) {}

  std::string Text() const {
    std::string text;
    std::apply([&text](const auto&... each) { (Append(text, each), ...); }, arguments_);
    return text;
  }

 private:
  template <class A>
  static void Append(std::string& text, const A& argument) {
    if (!text.empty()) text += ", ";
    if constexpr (std::is_same_v<A, bool>) {
      text += argument ? "1" : "0";
    } else if constexpr (std::is_integral_v<A> && std::is_signed_v<A>) {
      text += FormatHostArgument(static_cast<int64_t>(argument));
    } else if constexpr (std::is_integral_v<A>) {
      text += FormatHostArgument(static_cast<uint64_t>(argument));
    } else {
      text += FormatHostArgument(argument);
    }
  }

  std::tuple<const Arguments&...> arguments_;
};

// A view of a HostArgList for the length of one call (the list is a temporary
// of the calling expression, so the view must not be kept).
class HostArguments {
 public:
  HostArguments() = default;
  template <class... Arguments>
  HostArguments(const HostArgList<Arguments...>& list)  // NOLINT: converts at every call site
      : list_(&list), format_([](const void* at) { return static_cast<const HostArgList<Arguments...>*>(at)->Text(); }) {}

  std::string Text() const { return list_ == nullptr ? std::string() : format_(list_); }

 private:
  const void* list_ = nullptr;
  std::string (*format_)(const void*) = nullptr;
};

template <class... Arguments>
HostArgList<Arguments...> HostArgs(const Arguments&... arguments) {
  return HostArgList<Arguments...>(arguments...);
}

struct HostCallRecord {
  std::string interfaceName;
  int32_t operation = 0;
  std::string method;
  std::string arguments;
  // What the switch decided: S_OK when the call went through unchanged.
  HRESULT injected = S_OK;
  bool answeredNothing = false;
};

struct HostCallOutcome {
  HRESULT code = S_OK;
  bool nothing = false;
  bool Fails() const { return code < 0; }
  // The result of a call that did its work: the injected positive code, if any.
  HRESULT Answer(HRESULT own) const { return code != S_OK ? code : own; }
};

class HostCallSwitch {
 public:
  // The operation answers `code` after `passes` unchanged calls, for `times`
  // calls (0: every later call).
  void Fail(std::string_view interfaceName, int32_t operation, HRESULT code = E_FAIL, uint32_t passes = 0,
            uint32_t times = 0);
  // The call with this position in the sequence of calls (0: the first call
  // through this switch, counted since the last ResetSequence) answers `code`.
  void FailCallAt(uint64_t index, HRESULT code = E_FAIL);
  // The operation succeeds but gives no object (its out-parameter stays null).
  void AnswerNothing(std::string_view interfaceName, int32_t operation);
  // Every call goes through unchanged again.
  void ClearFailures();

  void ClearLog();
  // Restarts the position count of FailCallAt and clears the log.
  void ResetSequence();
  void SetLogging(bool on);
  // Whether calls are logged (read without the switch's lock).
  bool Logging() const { return logging_.load(std::memory_order_relaxed); }
  std::vector<HostCallRecord> Calls() const;
  std::vector<HostCallRecord> CallsOf(std::string_view interfaceName, int32_t operation) const;
  size_t CountOf(std::string_view interfaceName, int32_t operation) const;
  uint64_t CallsSoFar() const;

  // Called by each host operation as it starts.
  HostCallOutcome Enter(std::string_view interfaceName, int32_t operation, std::string_view method,
                        HostArguments arguments);

  template <class Interface, int32_t Operation>
  HostCallOutcome Enter(HostArguments arguments = {}) {
    constexpr std::string_view method = HostMethodOf(Interface::kOperations, Operation);
    static_assert(!method.empty(), "the operation is not in the interface's table");
    return Enter(Interface::kName, Operation, method, arguments);
  }

 private:
  struct Rule {
    std::string interfaceName;
    int32_t operation;
    HRESULT code;
    uint32_t passes;
    uint32_t times;  // 0: unlimited
    bool nothing;
    uint32_t seen = 0;
    uint32_t applied = 0;
  };
  // Called under mutex_ whenever the rules or the logging change.
  void UpdateIdle();
  // The calls counted on the idle road.
  uint64_t IdleCalls() const;

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<std::pair<uint64_t, HRESULT>> failAt_;
  std::vector<HostCallRecord> log_;
  // The position of the next call is sequence_ plus the idle calls.
  std::atomic<uint64_t> sequence_{0};
  // An idle call counts itself here, without meeting the other threads' calls.
  StripedCounter idleCalls_;
  // Written under mutex_; atomic so that Logging() needs no lock.
  std::atomic<bool> logging_{true};
  // No rule, no call to fail and no logging: a call only counts itself.
  std::atomic<bool> idle_{false};
};

}  // namespace CubeHost
