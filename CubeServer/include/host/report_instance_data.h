// The data interface of a report instance and the cube data object it gives:
// the road by which the module passes cube-data requests on to the host.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/unknown.h"

struct ICLYRCubeData;

struct ICLYRReportInstanceData : IUnknown {
  COM_INTERFACE_IID(ICLYRReportInstanceData, "019C1822-67A5-4F54-9C01-2C53FBBA19C9");
  static constexpr std::string_view kName = "ICLYRReportInstanceData";

  // S_OK with null when the instance holds no cube data.
  virtual HRESULT GetCubeData(ICLYRCubeData** data) = 0;  // 79

  static constexpr HostOperation kOperations[] = {
      {79, "GetCubeData"},
  };
};

// The cube data object as the data interface gives it.
struct ICLYRCubeData : IUnknown {
  COM_INTERFACE_IID(ICLYRCubeData, "5B0E7A43-C2D9-4F61-8A3B-96E1D4C7F208");
  static constexpr std::string_view kName = "ICLYRCubeData";

  virtual HRESULT SendCommand(SHORT command, IUnknown* session, IUnknown** result) = 0;  // 10

  static constexpr HostOperation kOperations[] = {
      {10, "SendCommand"},
  };
};

// The same object, queried for its query form.
struct ICLYRCubeDataQuery : IUnknown {
  COM_INTERFACE_IID(ICLYRCubeDataQuery, "005F9A6E-4C66-43EB-B936-4A2D2CA95027");
  static constexpr std::string_view kName = "ICLYRCubeDataQuery";

  virtual HRESULT RunRequest(IUnknown* request, LONG p, IUnknown* folder, IUnknown* session, LONG r, LONG s,
                             LONG* t, IUnknown** result) = 0;                                        // 6
  virtual HRESULT RunQuery(IUnknown* a, IUnknown* b, LONG c, LONG d, LONG e, LONG f, IUnknown* g) = 0;  // 7
  virtual HRESULT RunEvaluation(IUnknown* objectInfo, IUnknown* second, LONG reserved, LONG p, LONG q,
                                IUnknown* session, IUnknown* c, IUnknown** result) = 0;              // 10

  static constexpr HostOperation kOperations[] = {
      {6, "RunRequest"},
      {7, "RunQuery"},
      {10, "RunEvaluation"},
  };
};

static_assert(HostTableIsWellFormed(ICLYRReportInstanceData::kOperations));
static_assert(HostTableIsWellFormed(ICLYRCubeData::kOperations));
static_assert(HostTableIsWellFormed(ICLYRCubeDataQuery::kOperations));
