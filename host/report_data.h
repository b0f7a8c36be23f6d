// The data objects of a report instance: the report data object (its table
// object and its index memory), and the cube data object through which cube
// requests reach the data. Both are made on demand and hold their instance.
#pragma once

#include <memory>

#include "CubeServer/include/host/net_server_objects.h"
#include "CubeServer/include/host/report_data.h"
#include "CubeServer/include/host/report_instance_data.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"
#include "host/object_info.h"

namespace CubeHost {

class ReportInstance;

class ReportData : public HostObject<ICLYRReportData> {
 public:
  ReportData(std::shared_ptr<HostCallSwitch> calls, ReportInstance* instance);

  HRESULT GetTable(ICLYRReportTable** table) override;
  HRESULT FreeIndexMemory(LONGLONG bytesToFree, LONGLONG* freedBytes) override;
  HRESULT Save(ICLYRWriteBlockStream* stream) override;
  HRESULT Load(ICLYRReadBlockStream* stream) override;

 protected:
  ~ReportData() override;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  ZrCOM::ComPtr<ReportInstance> instance_;
};

// The object a cube request's result is: it answers the result interfaces the
// module asks for, tells which request made it, and writes itself into a
// network response (the request's operation and the cube's row count; as a
// data object its flags are 0x100 | the operation, and it saves itself).
class CubeRequestResult
    : public HostObject<ICLYRCommandResult, ICLYREvaluationResult, ICLYRCubeDataObject, ObjectInfoPart> {
 public:
  CubeRequestResult(std::shared_ptr<HostCallSwitch> calls, int32_t operation, uint64_t rows);
  int32_t Operation() const { return operation_; }
  uint64_t Rows() const { return rows_; }

  HRESULT WriteResult(IUnknown* session, ICLYRWriteBlockStream* stream) override;
  HRESULT WriteResult(ICLYRWriteBlockStream* stream) override;
  HRESULT GetFlags(LONG* flags) override;

 protected:
  IUnknown* FindInterface(REFIID riid) override;

 private:
  HRESULT WriteOperationAndRows(ICLYRWriteBlockStream* stream) const;

  const int32_t operation_;
  const uint64_t rows_;
};

class CubeData : public HostObject<ICLYRCubeData, ICLYRCubeDataQuery> {
 public:
  CubeData(std::shared_ptr<HostCallSwitch> calls, ReportInstance* instance);

  HRESULT SendCommand(SHORT command, IUnknown* session, IUnknown** result) override;
  HRESULT RunRequest(IUnknown* request, LONG p, IUnknown* folder, IUnknown* session, LONG r, LONG s, LONG* t,
                     IUnknown** result) override;
  HRESULT RunQuery(IUnknown* a, IUnknown* b, LONG c, LONG d, LONG e, LONG f, IUnknown* g) override;
  HRESULT RunEvaluation(IUnknown* objectInfo, IUnknown* second, LONG reserved, LONG p, LONG q, IUnknown* session,
                        IUnknown* c, IUnknown** result) override;

 protected:
  ~CubeData() override;

 private:
  HRESULT MakeResult(int32_t operation, const HostCallOutcome& call, IUnknown** result);

  std::shared_ptr<HostCallSwitch> calls_;
  ZrCOM::ComPtr<ReportInstance> instance_;
};

}  // namespace CubeHost
