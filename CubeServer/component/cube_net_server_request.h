// One request of the network server: the request's streams and session, and
// the operations 0 to 5 that read their arguments from the request, call the
// cube source and write the response.
#pragma once

#include "CubeServer/include/cube_server_interfaces.h"
#include "CubeServer/include/host/net_server_objects.h"
#include "platform/com/com_ptr.h"
#include "platform/serialization/com_block_stream.h"

namespace NetServerRequest {

using NetServerValue::Operation;

struct Header {
  LONG operation = 0;
  LONG passThrough[3] = {0, 0, 0};
};

struct Request {
  ILYRCubeSource* cubeSource;
  ICLYRNetObjectSource* objectSource;
  IUnknown* session;
  ICLYRReadBlockStream* in;
  ICLYRWriteBlockStream* out;
  Header header;
};

// The four header integers; the first failing read is returned.
HRESULT ReadHeader(ICLYRReadBlockStream& in, Header& header);

// Runs the header's operation; a code outside 0 to 5 does nothing (S_OK).
HRESULT Dispatch(const Request& request);

}  // namespace NetServerRequest
