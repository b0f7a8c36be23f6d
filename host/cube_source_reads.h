// The host's other server components at work on the main job's cubes: for
// every published cube, its owner asks, through the network server, for the
// cube's infos, sends it a command, evaluates on it, takes its first and
// second objects and runs a data request on it (operations 0 to 5). An
// answer counts when it speaks for the cube and the rows its report produced.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "host/cube_source_client.h"
#include "host/loaded_module.h"
#include "host/main_job.h"

namespace CubeHost {

struct CubeSourceReads {
  size_t asked = 0;
  size_t answered = 0;
  std::chrono::nanoseconds spent{0};
};

// The request of `operation` (0 to 5) for the cube of `report`, by `session`.
CubeSourceAnswer AskCubeSource(const CubeSourceClient& client, LONG operation, const CubeReport& report,
                               IUnknown* session, Host& host);
// Whether `answer` to `operation` speaks for the cube of `report`.
bool AnswerFitsReport(LONG operation, const CubeSourceAnswer& answer, const CubeReport& report);

// Every operation for every published report, by the report's owner.
CubeSourceReads ReadCubesThroughNetServer(const CubeSourceClient& client, Host& host,
                                          const std::vector<UserSessionFields>& users,
                                          const std::vector<CubeReport>& reports, const JobLog& log);

// The main job's step: the network server is started over the component's
// cube source, every published cube is read through it, and a summary line
// goes to `log`. False when the server cannot start or an answer is missing.
bool ReadCubesOfMainJob(const LoadedModule& module, const ComponentSession& component, Host& host,
                        const std::vector<CubeReport>& reports, const JobLog& log);

}  // namespace CubeHost
