/*
 * Sends six cube-source requests for each published cube whose owner gets a session, and counts
 * the answers that match the cube's report. ReadCubesOfMainJob starts the network server over the
 * component's cube source, passes its client to ReadCubesThroughNetServer, stops the server and
 * turns the two counts into success or failure. For one request, AskCubeSource picks the arguments
 * and AnswerFitsReport holds the values expected back, so their two switches must change together.
 */
#include "host/cube_source_reads.h"

#include <cstdio>

#include "CubeServer/include/cube_server_interfaces.h"
#include "host/net_request_objects.h"
#include "host/net_server_session.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"

namespace CubeHost {
namespace {

// What the host's cube data answers with (report_data.h, report_objects.h).
constexpr LONG kCommandResult = 10;
constexpr LONG kEvaluationResult = 10;
// Answers carry their flags already masked, so the expected value goes through the same mask
// before the comparison.
constexpr LONG kDataRequestFlags = (0x100 | 6) & NetServerValue::kFlagMask;
constexpr LONG kInnerObjectFlags = 0x21;
// Arguments the readers send.
constexpr SHORT kCommand = 3;
constexpr LONG kDefinitionType = 3;
constexpr LONG kEvaluateP = 4, kEvaluateQ = 5;
constexpr LONG kRequestP = 1, kRequestR = 6, kRequestS = 8;

std::u16string Text(const GUID& id) { return ZrBase::Guid2String(id); }

std::string CodeText(HRESULT code) {
  // "0x", eight digits and the ending null take 11 of the 16 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(code));
  return text;
}

}  // namespace

CubeSourceAnswer AskCubeSource(const CubeSourceClient& client, LONG operation, const CubeReport& report,
                               IUnknown* session, Host& host) {
  CubeSourceTarget target;
  target.cubeId = Text(report.cubeId);
  target.dataVersionId = Text(GUID_NULL);  // whichever version the cube holds
  target.session = session;
  switch (operation) {
    // The cube infos are asked for by the cube's report.
    case 0: return client.GetCubeInfos(Text(report.reportId), session);
    case 1: return client.SendCubeDataCommand(target, kCommand);
    case 2: return client.Evaluate(target, Text(report.reportId), kDefinitionType, nullptr, kEvaluateP, kEvaluateQ);
    case 3: return client.GetCubeFirstObject(target);
    case 4: return client.GetCubeSecondObject(target);
    // Operation 5, and any number outside 0 to 4, ends here, as in AnswerFitsReport. The local
    // pointer keeps the request object alive until the client has returned.
    default: {
      const auto request = MakeHostObject<NetRequestObject>(host.SharedCalls());
      return client.RunCubeDataRequest(target, request.Get(), kRequestP, nullptr, kRequestR, kRequestS);
    }
  }
}

bool AnswerFitsReport(LONG operation, const CubeSourceAnswer& answer, const CubeReport& report) {
  // Only S_OK itself passes: another success code such as S_FALSE counts as not answered.
  if (answer.code != S_OK) return false;
  switch (operation) {
    case 0: return answer.infoCount == 1;
    case 1: return answer.resultOperation == kCommandResult && answer.resultRows == report.rows;
    case 2: return answer.resultOperation == kEvaluationResult && answer.resultRows == report.rows;
    case 3:
    case 4:
      // A negative count turns into a huge unsigned number here, so it cannot equal the report's
      // rows by accident.
      return static_cast<uint64_t>(answer.count) == report.rows && answer.flags == kInnerObjectFlags &&
             static_cast<bool>(answer.object);
    default: return answer.flags == kDataRequestFlags && answer.t == 0 && static_cast<bool>(answer.object);
  }
}

CubeSourceReads ReadCubesThroughNetServer(const CubeSourceClient& client, Host& host,
                                          const std::vector<UserSessionFields>& users,
                                          const std::vector<CubeReport>& reports, const JobLog& log) {
  CubeSourceReads reads;
  for (const CubeReport& report : reports) {
    if (!report.Published()) continue;
    ZrCOM::ComPtr<UserSession> owner;
    for (const UserSessionFields& user : users) {
      if (user.ownerName == report.owner) owner = host.MakeSession(user);
    }
    // A report whose owner is not among the users is skipped before anything is counted, so it
    // does not make the step fail.
    if (!owner) continue;
    for (LONG operation = 0; operation <= 5; ++operation) {
      const auto start = std::chrono::steady_clock::now();
      const CubeSourceAnswer answer = AskCubeSource(client, operation, report, owner->Unknown(), host);
      // The clock covers the request alone; checking and logging the answer stay out of the
      // average.
      reads.spent += std::chrono::steady_clock::now() - start;
      ++reads.asked;
      if (AnswerFitsReport(operation, answer, report)) {
        ++reads.answered;
        continue;
      }
      log("  cube-source request " + std::to_string(operation) + " for the cube of " +
          ZrBase::WideCharToUTF8Lossy(report.name) + " was not answered for its cube: " + CodeText(answer.code));
    }
  }
  return reads;
}

bool ReadCubesOfMainJob(const LoadedModule& module, const ComponentSession& component, Host& host,
                        const std::vector<CubeReport>& reports, const JobLog& log) {
  ZrCOM::ComPtr<ILYRCubeSource> source;
  HRESULT hr = component.GetCubeSource(source.Receive());
  NetServerSession server(host);
  if (SUCCEEDED(hr)) hr = server.Start(module, source.Get());
  if (FAILED(hr)) {
    log("the network server did not start: " + CodeText(hr));
    return false;
  }
  const CubeSourceReads reads = ReadCubesThroughNetServer(server.Client(), host, MainJobUsers(), reports, log);
  // Whole microseconds per request: 4,500,000 ns over 6 requests is 4500 us, then 750 us each.
  // With nothing asked the division is avoided.
  const auto each = reads.asked == 0 ? 0 : reads.spent.count() / 1000 / static_cast<int64_t>(reads.asked);
  log("the host's other components sent " + std::to_string(reads.asked) +
      " cube-source requests (operations 0 to 5 for each cube) through the network server: " +
      std::to_string(reads.answered) + " answered for their cubes, " + std::to_string(each) + " us each");
  server.Stop();
  // With no published cube both counts are 0, and the step succeeds.
  return reads.answered == reads.asked;
}

}  // namespace CubeHost
