// CLYRLoadCubeEvaluation: a job of the host's processing units that reads one
// cube's info file (a local cube, or a foreign one through the manager) or
// pages one cube into memory. A job cancelled before it runs does nothing.
//
//   ZrCOM::ComPtr<CLYRLoadCubeEvaluation> job = CLYRLoadCubeEvaluation::Create();
//   job->InitForCube(unit1, unit2, cube, folder, false, nullptr, false);
//   CLYREvaluation* jobs[] = {job.Get()};
//   units->RunEvaluations(1, jobs, 0);          // job->get_ResultCode(&hr) afterwards
#pragma once

#include <string>

#include "CubeServer/include/cube_manager_services.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/pu/evaluation.h"

class CLYRCubeInst;

class CLYRLoadCubeEvaluation : public CLYREvaluation {
 public:
  // Execution type of these jobs.
  static constexpr LONG kExecutionType = 2;

  // A new job with one reference; empty when memory is short.
  static ZrCOM::ComPtr<CLYRLoadCubeEvaluation> Create();

  // Reads the cube's info from `path` (its folder) when `loadInstance` is
  // false, else pages the cube in through `manager` (`pageInFlag`: only when
  // it is on the load-at-start list).
  HRESULT InitForCube(LONG executionId, LONG evaluationId, CLYRCubeInst* instance, const std::u16string& path,
                      bool loadInstance, ICLYRCubeManagerServices* manager, bool pageInFlag);
  // Reads a foreign cube's info from its node's folder through the manager.
  HRESULT InitForRemoteCubeInfo(LONG executionId, LONG evaluationId, ICLYRCubeManagerServices* manager,
                                const GUID& cubeId, const char16_t* remoteFolder);

  HRESULT Execute() override;

 protected:
  ~CLYRLoadCubeEvaluation() override;

 private:
  CLYRLoadCubeEvaluation();
  HRESULT Run();

  bool loadInstance_ = false;
  bool foreign_ = false;
  bool pageInFlag_ = false;
  ZrCOM::ComPtr<ICLYRCubeManagerServices> manager_;
  ZrCOM::ComPtr<CLYRCubeInst> instance_;
  std::u16string path_;
  GUID cubeId_{};
};
