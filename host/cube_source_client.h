// How the host's other server components reach the cube server's cube
// source: each operation is written as a serialized request (operation code,
// three pass-through values, then the operation's arguments), handed with a
// request context of the caller's session to the network server component
// (role 49), and its response is read back into an answer.
//
//   CubeSourceClient client(netServer);           // the role-49 component's processing entry
//   CubeSourceAnswer infos = client.GetCubeInfos(cubeId, session);
//   if (SUCCEEDED(infos.code)) ... infos.infoCount ...
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "CubeServer/include/component_interfaces.h"
#include "host/net_request_objects.h"
#include "platform/com/com_ptr.h"
#include "platform/messages/messages.h"

struct ICLYRObjectInfo;

namespace CubeHost {

// What came back for one request. Which fields are read depends on the
// operation; `code` is the network server's (or the first failing read of
// the response).
struct CubeSourceAnswer {
  HRESULT code = E_FAIL;
  // The whole response, to read again from its start (null when the server
  // wrote none).
  ZrCOM::ComPtr<ZrMessage::ICLYRReadMessage> response;
  // Operation 0: the number of cube infos in the collection.
  LONG infoCount = 0;
  // Operations 1 and 2: the data request that made the result, and the rows
  // of the cube it speaks for.
  LONG resultOperation = 0;
  uint64_t resultRows = 0;
  // Operations 3 and 4: the inner object's count; 3, 4 and 5: its masked flags.
  LONG count = 0;
  LONG flags = 0;
  // Operation 5: the request's result value.
  LONG t = 0;
  // Operations 3, 4 and 5: the object as it saved itself into the response.
  ZrCOM::ComPtr<NetRequestObject> object;
};

// The arguments every operation names its cube by.
struct CubeSourceTarget {
  std::u16string cubeId;
  std::u16string dataVersionId;
  // The caller's session; the operation acts with its rights.
  IUnknown* session = nullptr;
  // Handed to the cube source unchanged (operations 1 and 2).
  LONG passThrough[3] = {0, 0, 0};
};

class CubeSourceClient {
 public:
  // `server`: the network server's processing entry; `calls`: the host's
  // call switch for the objects read back from responses.
  CubeSourceClient(ICLYRProcess* server, std::shared_ptr<HostCallSwitch> calls);

  CubeSourceAnswer GetCubeInfos(const std::u16string& cubeId, IUnknown* session) const;                      // 0
  CubeSourceAnswer SendCubeDataCommand(const CubeSourceTarget& target, SHORT command) const;                  // 1
  // `second`, when given, is written into the request as it saves itself.
  CubeSourceAnswer Evaluate(const CubeSourceTarget& target, const std::u16string& objectId, LONG objectType,
                            ICLYRObjectInfo* second, LONG p, LONG q) const;                                   // 2
  CubeSourceAnswer GetCubeFirstObject(const CubeSourceTarget& target) const;                                 // 3
  CubeSourceAnswer GetCubeSecondObject(const CubeSourceTarget& target) const;                                // 4
  // `request` (required) and `second` (optional) as they save themselves.
  CubeSourceAnswer RunCubeDataRequest(const CubeSourceTarget& target, ICLYRObjectInfo* request, LONG p,
                                      ICLYRObjectInfo* second, LONG r, LONG s) const;                         // 5

 private:
  using WriteArguments = std::function<HRESULT(ICLYRWriteBlockStream&)>;
  using ReadResponse = std::function<HRESULT(ICLYRReadBlockStream&, CubeSourceAnswer&)>;

  CubeSourceAnswer Send(LONG operation, const CubeSourceTarget& target, const WriteArguments& write,
                        const ReadResponse& read) const;
  CubeSourceAnswer CubeObject(LONG operation, const CubeSourceTarget& target) const;
  // The object saved next in a response.
  HRESULT ReadSavedObject(ICLYRReadBlockStream& in, CubeSourceAnswer& answer) const;

  ICLYRProcess* server_;
  std::shared_ptr<HostCallSwitch> calls_;
};

}  // namespace CubeHost
