// The caller's user session: the session of the request context that the
// calling thread serves. Page-in and retrieval take from it the caller's
// locale (for the locale names of an offline message) and the two ids they
// hand to the statistics sink. A thread without a request context, or a
// context without a session, has locale 0 and null ids.
//
//   const CallerSession caller = CallerSession::OfCallingThread();
//   const LONG locale = caller.Locale(projectId);
#pragma once

#include <string_view>

#include "CubeServer/include/host/process_context.h"
#include "CubeServer/include/host/user_session.h"
#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"

class CLYRCubeInst;

class CallerSession {
 public:
  // The session of the calling thread's request context; empty when there
  // is no context or any step to the session fails.
  static CallerSession OfCallingThread();

  bool HasSession() const { return static_cast<bool>(session_); }
  // The caller's locale for the project (session slot 31, kind 1); 0
  // without a session or when the session cannot tell.
  LONG Locale(const GUID& projectId) const;
  // The user id (slot 5) and the second id (slot 6); null when unknown.
  GUID UserId() const;
  GUID SecondId() const;
  // Whether the caller may act on every user's cubes; false without a
  // session or when the session cannot tell.
  bool Privileged() const;

 private:
  ZrCOM::ComPtr<ICLYRUserSession> session_;
};

// Raises KPL_CUBE_OFFLINE for an inactive cube under `key`, with the cube's
// name and its locale names in the caller's locale for the project; returns
// the code.
HRESULT RaiseCubeOfflineForCaller(CLYRCubeInst& instance, const GUID& projectId, std::string_view key);
