// The summary of one project's cube manager that administrators read: its
// limits, its use and its folder. The automation ILYRGeneralCubeInfo and the
// native ICLYRGeneralCubeInfo (which adds the stream form) in slot order; the
// manager fills a new one through ZrCOMShared::CLYRGeneralCubeInfoBase.
// Memory values are in MB; the maximum cube memory is -1 when unlimited.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

struct ICLYRWriteBlockStream;
struct ICLYRReadBlockStream;

struct ILYRGeneralCubeInfo : IDispatch {
  COM_INTERFACE_IID(ILYRGeneralCubeInfo, "534441E3-DCFD-450D-99DA-EECC7554D72B");

  virtual HRESULT get_MaxCubeCount(LONG* count) = 0;       // 4
  virtual HRESULT get_MaxCubeMemory(LONG* megabytes) = 0;  // 5
  virtual HRESULT get_CubeDirectory(BSTR* folder) = 0;     // 6: a copy; null when none
  virtual HRESULT get_CubeCount(LONG* count) = 0;          // 7
  virtual HRESULT get_CubeMemoryUsage(LONG* megabytes) = 0;  // 8
  virtual HRESULT get_BucketExponent(LONG* exponent) = 0;  // 9
};

struct ICLYRGeneralCubeInfo : IUnknown {
  COM_INTERFACE_IID(ICLYRGeneralCubeInfo, "BC14FA36-5F34-48D7-99D4-47C388D964BE");

  virtual HRESULT get_MaxCubeCount(LONG* count) = 0;         // 3
  virtual HRESULT get_MaxCubeMemory(LONG* megabytes) = 0;    // 4
  virtual HRESULT get_CubeDirectory(BSTR* folder) = 0;       // 5
  virtual HRESULT get_CubeCount(LONG* count) = 0;            // 6
  virtual HRESULT get_CubeMemoryUsage(LONG* megabytes) = 0;  // 7
  // The six values as plain items, no block of their own.
  virtual HRESULT Save(ICLYRWriteBlockStream* stream) = 0;   // 8
  virtual HRESULT Load(ICLYRReadBlockStream* stream) = 0;    // 9
  virtual HRESULT get_BucketExponent(LONG* exponent) = 0;    // 10
};

namespace ZrCOMShared {

// The setters through which the manager fills a general cube info before it
// hands it out (it never changes afterwards).
class CLYRGeneralCubeInfoBase {
 public:
  virtual void SetMaxCubeCount(LONG count) = 0;           // 0
  virtual void SetMaxCubeMemory(LONG megabytes) = 0;      // 1
  // Keeps a copy of the text (null: no folder).
  virtual HRESULT SetCubeDirectory(BSTR folder) = 0;      // 2
  virtual void SetCubeCount(LONG count) = 0;              // 3
  virtual void SetCubeMemoryUsage(LONG megabytes) = 0;    // 4
  virtual void SetBucketExponent(LONG exponent) = 0;      // 5

 protected:
  ~CLYRGeneralCubeInfoBase() = default;
};

}  // namespace ZrCOMShared
