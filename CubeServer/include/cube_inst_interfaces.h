// ICLYRCubeInst: what a cube instance offers the report instances it holds
// (its loaded one and, while a job publishes, the job's): the cube's object
// files, opened as block streams. ObjectStreamHolder is the caller's side of
// one open object stream.
//
//   ObjectStreamHolder holder;                       // closes what it holds when it goes
//   HRESULT hr = cube->OpenObjectForWrite(reportInstance, &objectId, 3, &holder);
//   if (hr == S_OK) holder.Writer()->WriteInt(42);   // S_FALSE: refused without error
//   holder.Close();
#pragma once

#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/serialization/com_block_stream.h"

struct ICLYRReportInstance;
struct ObjectStreamHolder;

struct ICLYRCubeInst : IUnknown {
  COM_INTERFACE_IID(ICLYRCubeInst, "54068E87-DC8A-409A-BFC7-6B20A8F941F9");

  // The token is the caller's report instance, compared by identity: the
  // current folder serves only the cube's loaded report instance, the
  // publishing folder only another one. S_OK opened; S_FALSE refused (store
  // closed, token test failed, object already open in that folder, folder
  // not usable); E_OUTOFMEMORY; E_FAIL when the file could not be opened;
  // or the failure of closing what the holder held before.
  virtual HRESULT OpenObjectForWrite(ICLYRReportInstance* token, const GUID* objectId, LONG version,
                                     ObjectStreamHolder* holder) = 0;  // 3
  virtual HRESULT OpenPublishingObjectForWrite(ICLYRReportInstance* token, const GUID* objectId, LONG version,
                                               ObjectStreamHolder* holder) = 0;  // 4
  // As above; 0x800645DF when the stored version is higher than
  // `highestVersion`; `storedVersion` gets the version read.
  virtual HRESULT OpenObjectForRead(ICLYRReportInstance* token, const GUID* objectId, LONG highestVersion,
                                    ObjectStreamHolder* holder, LONG* storedVersion) = 0;  // 5
  virtual HRESULT OpenPublishingObjectForRead(ICLYRReportInstance* token, const GUID* objectId, LONG highestVersion,
                                              ObjectStreamHolder* holder, LONG* storedVersion) = 0;  // 6
  // S_OK, S_FALSE for a stream this cube did not hand out, E_FAIL when
  // finishing the object file failed.
  virtual HRESULT CloseObject(IUnknown* stream) = 0;  // 7
};

// One open object stream and the cube that opened it (one reference held).
// Assigning a new stream closes the held one through its own cube first; when
// that close fails, its result is returned and the holder stays empty.
struct ObjectStreamHolder {
  ObjectStreamHolder() = default;
  ObjectStreamHolder(const ObjectStreamHolder&) = delete;
  ObjectStreamHolder& operator=(const ObjectStreamHolder&) = delete;
  ~ObjectStreamHolder() { Close(); }

  // Closes the held stream through its cube and forgets both.
  HRESULT Close() {
    IUnknown* const held = std::exchange(stream, nullptr);
    ZrCOM::ComPtr<ICLYRCubeInst> cube = std::move(owner);
    return held != nullptr && cube ? cube->CloseObject(held) : S_OK;
  }
  HRESULT Assign(IUnknown* newStream, ICLYRCubeInst* newOwner) {
    if (const HRESULT hr = Close(); FAILED(hr)) return hr;
    stream = newStream;
    owner = ZrCOM::ComPtr<ICLYRCubeInst>(newOwner);
    return S_OK;
  }

  // The stream as the kind it was opened for.
  ICLYRWriteBlockStream* Writer() const { return static_cast<ICLYRWriteBlockStream*>(stream); }
  ICLYRReadBlockStream* Reader() const { return static_cast<ICLYRReadBlockStream*>(stream); }

  IUnknown* stream = nullptr;  // not counted: the cube's open entry holds the stream
  ZrCOM::ComPtr<ICLYRCubeInst> owner;
};
